#pragma once

#include <QPixmap>

namespace tavrin::ui {

// A picture embedded in the program (see ProductSettings.h for the paths).
// Null when the path names no embedded picture.
QPixmap LoadPicture(const char* resourcePath);

} // namespace tavrin::ui
