// Prints the MIME type Qt's QMimeDatabase gives each file named on the command
// line, one per line: the lookup the desktop program's file dialogs and
// Qt-based file managers make. Used by the packaging checks, which point
// XDG_DATA_HOME and XDG_DATA_DIRS at a database holding our entry.
#include <QCoreApplication>
#include <QMimeDatabase>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList files = app.arguments().mid(1);
    if (files.isEmpty()) {
        std::fputs("usage: tavrin-mime-lookup FILE...\n", stderr);
        return 2;
    }
    const QMimeDatabase database;
    for (const QString& file : files)
        std::printf("%s\n", qPrintable(database.mimeTypeForFile(file).name()));
    return 0;
}
