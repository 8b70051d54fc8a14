// Start-up of the desktop program: the application object, the main window,
// the about dialog (hidden), the project file named on the command line if
// any, then the event loop until the main window closes. --help and --version
// print their answer and end the program before any window is made.
//   tavrin-project-converter [PROJECT.xml] | --help | --version

#include "AboutDialog.h"
#include "MainUnit.h"
#include "StartUp.h"

#include "Console.h"

#include <QApplication>

#include <cstdio>
#include <string>

int main(int argc, char* argv[])
{
    // Answered before the application object exists: it needs a display,
    // which --help and --version do not.
    // The arguments as the system has them (UTF-16 on Windows), as UTF-8.
    QStringList arguments;
    for (const std::string& argument : tavrin::platform::CommandLineArguments(argc, argv))
        arguments << QString::fromStdString(argument);
    if (const auto answer = tavrin::ui::AnswerCommandLine(arguments)) {
        // A Windows GUI program has no console of its own: it answers in the
        // one it was started from.
        tavrin::platform::AttachParentConsole();
        tavrin::platform::UseUtf8Console();
        const QByteArray text = answer->text.toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        std::fflush(stdout);
        return answer->exitStatus;
    }

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("example.tavrin.ProjectConverter"));

    tavrin::ui::TForm1 form1;
    form1.AboutForm = new tavrin::ui::TAboutForm(&form1); // owned by the main window, hidden

    tavrin::ui::StartMainWindow(form1, QCoreApplication::arguments());
    return app.exec();
}
