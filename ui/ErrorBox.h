#pragma once

// How errors raised inside an event handler reach the user: a modal box with
// the message and the choice between going on and ending the program. No
// exception is let out of a handler into Qt's event loop.

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace tavrin::ui {

// The executable file's name without folder and extension; the title of every
// message box.
QString ApplicationTitle();

// The box text for an error message: the message with a full stop added when
// it does not end in one, a blank line and the two instructions.
QString ErrorBoxText(const QString& message);

// The error box itself, ready to be shown: error icon, the application title,
// OK (the default) and Cancel (also what Escape and the close box give).
std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& message);

// Shows the error box modally. OK returns; Cancel, Escape or closing the box
// calls `endProgram`, which by default ends the process at once.
using EndProgram = std::function<void()>;
void ShowErrorBox(QWidget* parent, const QString& message, const EndProgram& endProgram = {});

// The old-project message box: no icon, one OK button, the application title.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text);

// Runs one handler body; whatever it throws is caught here and handed to
// `reportError` as the message text. Nothing escapes, not even from
// `reportError` itself.
void RunGuarded(const std::function<void()>& body, const std::function<void(const QString&)>& reportError);

} // namespace tavrin::ui
