#pragma once

// The desktop program's start: the main window is shown, then the project
// file named on the command line, if any, is loaded.

#include <QStringList>

namespace tavrin::ui {

class TForm1;

// Shows `form` and, when `arguments` (the program's name first, as
// QCoreApplication::arguments() gives them) name a file, loads it as if it had
// been chosen in the open dialog: by its absolute path. A file that cannot be
// read is reported the usual way, through the form's ShowError.
void StartMainWindow(TForm1& form, const QStringList& arguments);

} // namespace tavrin::ui
