/*
 * Turns exceptions into a message and lets the user go on or end the program. RunGuarded catches
 * what its body throws and passes the text to a callback; ShowErrorBox shows such a text and ends
 * the program unless OK is pressed. The two Make functions only build a box and leave exec() to
 * the caller.
 */
#include "ErrorBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>
#include <exception>

namespace tavrin::ui {

QString ApplicationTitle()
{
    // Only the last suffix is cut: "tool.1.exe" gives "tool.1".
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QString ErrorBoxText(const QString& message)
{
    QString text = message;
    // "Failed" becomes "Failed." and "Failed." stays as it is; an empty message becomes a lone
    // full stop.
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    text += QStringLiteral("\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill the program.");
    return text;
}

std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& message)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message),
                                             QMessageBox::Ok | QMessageBox::Cancel, parent);
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Cancel);
    return box;
}

void ShowErrorBox(QWidget* parent, const QString& message, const EndProgram& endProgram)
{
    const auto box = MakeErrorBox(parent, message);
    box->exec();
    // Closing the box by its close box or Escape counts as the escape button.
    if (box->clickedButton() == box->button(QMessageBox::Ok))
        return;
    // If endProgram returns, so does this function. Without one, _Exit ends the process at once,
    // with no destructors or atexit handlers run.
    if (endProgram)
        endProgram();
    else
        std::_Exit(EXIT_FAILURE);
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, parent);
    box->setDefaultButton(QMessageBox::Ok);
    // With OK as the escape button too, Escape and the close box answer the same as OK.
    box->setEscapeButton(QMessageBox::Ok);
    return box;
}

void RunGuarded(const std::function<void()>& body, const std::function<void(const QString&)>& reportError)
{
    QString message;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        // Copied into a QString here because the exception, and the text what() points to, may be
        // gone after the handler.
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    try {
        reportError(message);
    } catch (...) {
        // The error display itself failed (out of memory, most likely): there
        // is no safe way left to tell the user.
        std::_Exit(EXIT_FAILURE);
    }
}

} // namespace tavrin::ui
