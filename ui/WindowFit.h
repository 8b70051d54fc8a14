#pragma once

// Our own windows open at a size that fits the screen they open on.

#include <QSize>

class QWidget;

namespace tavrin::ui {

// Makes `window` at most `preferred` and no larger than the available part
// of its screen (that of its parent window, when it has one), frame
// included, and moves it inside that part. For a showEvent that is not
// spontaneous: each time the window is shown.
void FitToScreen(QWidget& window, QSize preferred);

} // namespace tavrin::ui
