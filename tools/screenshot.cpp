// Renders the main window, large, with a project file loaded, into a PNG
// file: the picture for the README. Loads through the same code as the load
// button, minus the dialog. With --preview it renders the preview window of
// that project instead, with --recordings its Recordings window once the
// levels are read (into a cache folder of its own, removed afterwards).
//
//   tavrin-screenshot [--preview | --recordings] PROJECT.xml OUTPUT.png

#include "AboutDialog.h"
#include "MainUnit.h"
#include "PreviewForm.h"
#include "RecordingsWindow.h"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    const bool preview = args.size() > 1 && args.at(1) == QStringLiteral("--preview");
    const bool recordings = args.size() > 1 && args.at(1) == QStringLiteral("--recordings");
    if (preview || recordings)
        args.removeAt(1);
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: tavrin-screenshot [--preview | --recordings] PROJECT.xml OUTPUT.png\n");
        return 2;
    }

    tavrin::ui::TForm1::OpenRecordingsOnLoad = false;
    tavrin::ui::TForm1 form;
    const QTemporaryDir cache;
    form.LevelsCacheFolder = cache.path();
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
    if (recordings) {
        form.ShowRecordings();
        if (failed || !form.RecordingsWindow)
            return 1;
        while (form.RecordingsWindow->Scanning())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        shown = form.RecordingsWindow;
    }
    QApplication::processEvents();

    if (!shown->grab().save(args.at(2), "PNG")) {
        std::fprintf(stderr, "tavrin-screenshot: cannot write %s\n", qPrintable(args.at(2)));
        return 1;
    }
    return 0;
}
