// Start-up of the desktop program: the application object, the main window,
// the about dialog (hidden), then the event loop until the main window closes.

#include "AboutDialog.h"
#include "MainUnit.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("example.tavrin.ProjectConverter"));

    tavrin::ui::TForm1 form1;
    form1.AboutForm = new tavrin::ui::TAboutForm(&form1); // owned by the main window, hidden

    form1.show();
    return app.exec();
}
