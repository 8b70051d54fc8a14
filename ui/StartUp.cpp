#include "StartUp.h"

#include "MainUnit.h"

#include <QFileInfo>

namespace tavrin::ui {

void StartMainWindow(TForm1& form, const QStringList& arguments)
{
    form.show();
    if (arguments.size() > 1 && !arguments.at(1).isEmpty())
        form.LoadXmlFile(QFileInfo(arguments.at(1)).absoluteFilePath());
}

} // namespace tavrin::ui
