// Start-up of the desktop program: the application object, the main window,
// the about dialog (hidden), the project file named on the command line if
// any, then the event loop until the main window closes.
//   tavrin-project-converter [PROJECT.xml]

#include "AboutDialog.h"
#include "MainUnit.h"
#include "StartUp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("example.tavrin.ProjectConverter"));

    tavrin::ui::TForm1 form1;
    form1.AboutForm = new tavrin::ui::TAboutForm(&form1); // owned by the main window, hidden

    tavrin::ui::StartMainWindow(form1, QCoreApplication::arguments());
    return app.exec();
}
