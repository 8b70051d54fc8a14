#include "WindowFit.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tavrin::ui {

namespace {

// Room left for the window's frame and title bar before the window manager
// has told their size.
constexpr int kFrameAllowanceWidth = 16;
constexpr int kFrameAllowanceHeight = 48;

} // namespace

void FitToScreen(QWidget& window, QSize preferred)
{
    const QScreen* on = window.screen();
    if (const QWidget* main = window.parentWidget(); main && main->screen())
        on = main->screen();
    if (!on)
        return;
    const QRect room = on->availableGeometry();
    // The frame's size once known, else a generous allowance for it.
    QSize frame = window.frameGeometry().size() - window.geometry().size();
    if (frame.isEmpty())
        frame = QSize(kFrameAllowanceWidth, kFrameAllowanceHeight);
    const QSize fits(std::max(1, std::min(preferred.width(), room.width() - frame.width())),
                     std::max(1, std::min(preferred.height(), room.height() - frame.height())));
    window.setMinimumSize(std::min(window.minimumSizeHint().width(), fits.width()),
                          std::min(window.minimumSizeHint().height(), fits.height()));
    window.resize(std::min(window.width(), fits.width()), std::min(window.height(), fits.height()));
    const int left = std::clamp(window.x(), room.left(),
                                std::max(room.left(), room.right() + 1 - window.width() - frame.width()));
    const int top = std::clamp(window.y(), room.top(),
                               std::max(room.top(), room.bottom() + 1 - window.height() - frame.height()));
    window.move(left, top);
}

} // namespace tavrin::ui
