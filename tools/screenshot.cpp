// Renders the main window, large, with a project file loaded, into a PNG
// file: the picture for the README. Loads through the same code as the load
// button, minus the dialog. With --preview it renders the preview window of
// that project instead.
//
//   tavrin-screenshot [--preview] PROJECT.xml OUTPUT.png

#include "AboutDialog.h"
#include "MainUnit.h"
#include "PreviewForm.h"

#include <QApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    const bool preview = args.size() > 1 && args.at(1) == QStringLiteral("--preview");
    if (preview)
        args.removeAt(1);
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: tavrin-screenshot [--preview] PROJECT.xml OUTPUT.png\n");
        return 2;
    }

    tavrin::ui::TForm1 form;
    form.AboutForm = new tavrin::ui::TAboutForm(&form);
    bool failed = false;
    form.ShowError = [&failed](const QString& message) {
        std::fprintf(stderr, "tavrin-screenshot: %s\n", qPrintable(message));
        failed = true;
    };
    form.show();
    form.LoadXmlFile(args.at(1));
    if (failed)
        return 1;
    form.ButtonSmallBigClick();
    QWidget* shown = &form;
    if (preview) {
        form.ButtonPreviewClick();
        if (failed || !form.PreviewForm)
            return 1;
        shown = form.PreviewForm;
    }
    QApplication::processEvents();

    if (!shown->grab().save(args.at(2), "PNG")) {
        std::fprintf(stderr, "tavrin-screenshot: cannot write %s\n", qPrintable(args.at(2)));
        return 1;
    }
    return 0;
}
