#pragma once

// The desktop program's start: the main window is shown, then the project
// file named on the command line, if any, is loaded.

#include <QString>
#include <QStringList>

#include <optional>

namespace tavrin::ui {

class TForm1;

// The answer to a command line that asks for no window: for --help (-h) the
// usage text, for --version (-v) the program's name and version, each with
// the exit status the program ends with. None for a command line that opens
// the window (no argument, a project file, or options the parser does not
// know, which may be Qt's own). `arguments` start with the
// program's name, as QCoreApplication::arguments() gives them.
struct CommandLineAnswer {
    QString text;
    int exitStatus = 0;
};
std::optional<CommandLineAnswer> AnswerCommandLine(const QStringList& arguments);

// Shows `form` and, when `arguments` (the program's name first, as
// QCoreApplication::arguments() gives them) name a file, loads it as if it had
// been chosen in the open dialog: by its absolute path. A file that cannot be
// read is reported the usual way, through the form's ShowError.
void StartMainWindow(TForm1& form, const QStringList& arguments);

} // namespace tavrin::ui
