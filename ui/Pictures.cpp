#include "Pictures.h"

#include <QString>

// The resource initialiser lives in this static library; referencing it here
// keeps the linker from dropping the pictures. It must be called outside any
// namespace.
static void InitPictureResources()
{
    Q_INIT_RESOURCE(pictures);
}

namespace tavrin::ui {

QPixmap LoadPicture(const char* resourcePath)
{
    static const bool initialised = (InitPictureResources(), true);
    (void)initialised;
    return QPixmap(QString::fromUtf8(resourcePath));
}

} // namespace tavrin::ui
