// Project files that reach the window from the desktop: named on the command
// line (the desktop entry's %f, "Open with") or dropped on the window. Each
// is loaded as if chosen in the open dialog.

#include "TestPaths.h"
#include "UiTestSupport.h"

#include "StartUp.h"
#include "XmlTreeModel.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <memory>

namespace tavrin::ui::test {
namespace {

// Adjacent literals join into one string, so the file holds no line breaks or blanks between its
// elements and the tree gets no text entries from them.
constexpr std::string_view kProject = "<REVAVProject><TrackList>"
                                      "<Track Name=\"Ch 1\" FriendlyName=\"Kick\"><Region Name=\"Region_1.wav\"/></Track>"
                                      "</TrackList></REVAVProject>";
// What TreeItemLines gives for kProject, two spaces deeper per level: Region is at depth three, so
// six spaces. The comparison is exact, trailing blanks included, so a change to kProject needs the
// same change here.
const QStringList kProjectTree = {
    "REVAVProject = ",
    "  TrackList = ",
    "    Track   (Name = \"Ch 1\")  (FriendlyName = \"Kick\") ",
    "      Region   (Name = \"Region_1.wav\") ",
};

// The form and the recorded errors come from MainWindowTest. The two Expect helpers describe the
// opposite end states of a start or a drop. They use EXPECT, so one failed run reports the
// differences together.
class OpenFromDesktopTest : public MainWindowTest {
protected:
    // Fits files written with kProject alone, because the tree is compared with kProjectTree. The
    // name is compared with native separators, so on Windows "C:/a/project.xml" has to show as
    // "C:\a\project.xml" in both the field and the label.
    void ExpectLoaded(const QString& path)
    {
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(form->XmlFileName, QDir::toNativeSeparators(path));
        EXPECT_EQ(form->LabelFileName->text(), QDir::toNativeSeparators(path));
        EXPECT_EQ(TreeItemLines(*form->TreeView1), kProjectTree);
        EXPECT_TRUE(form->XmlLoaded);
        EXPECT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
        EXPECT_EQ(dialogsShown, 0); // nothing asked
    }

    // Leaves the error list alone: a caller that also expects silence checks `errors` itself.
    void ExpectNothingLoaded()
    {
        EXPECT_FALSE(form->XmlLoaded);
        EXPECT_TRUE(form->XmlFileName.isEmpty());
        EXPECT_EQ(form->TreeView1->model()->rowCount(), 0);
        EXPECT_FALSE(form->ButtonConvertTavrinproject->isEnabled());
    }

    // Drags `data` onto the window and drops it, as the desktop does: true
    // when the window accepted the drag.
    bool DragAndDrop(const QMimeData& data)
    {
        const QPoint where(20, 20);
        QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack and its answer can be read on the next line.
        QApplication::sendEvent(form.get(), &enter);
        // A refused drag ends here without a drop, the way a desktop behaves that waits for the
        // answer.
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        return true;
    }

    // The caller owns the data. In DragAndDrop(*Urls(...)) the temporary lives to the end of the
    // full expression, which outlasts both events.
    static std::unique_ptr<QMimeData> Urls(const QList<QUrl>& urls)
    {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(urls);
        return data;
    }
};

TEST_F(OpenFromDesktopTest, FileOnTheCommandLineIsLoadedAtStart)
{
    TempFolder folder;
    const QString path = folder.Write("song/project.xml", kProject);
    StartMainWindow(*form, {"tavrin-project-converter", path});
    EXPECT_TRUE(form->isVisible());
    ExpectLoaded(path);
}

// Named in German and Japanese: the name reaches the core whole (UTF-8 to
// it, UTF-16 to Windows), not through a code page.
TEST_F(OpenFromDesktopTest, FileNamedInAnyScriptIsLoaded)
{
    TempFolder folder;
    // The Japanese characters have no place in a Western code page, nor ü and ß in the Japanese
    // one, so a detour through either would damage this path.
    const QString path = folder.Write(QStringLiteral(u"Aufnahme Grüße 東京/Projekt.xml"), kProject);
    StartMainWindow(*form, {"tavrin-project-converter", path});
    ExpectLoaded(path);
}

TEST_F(OpenFromDesktopTest, RelativePathOnTheCommandLineIsTakenFromTheCurrentFolder)
{
    TempFolder folder;
    const QString path = folder.Write("project.xml", kProject);
    // The current folder belongs to the whole process, so it is put back straight after the start.
    // The check then runs from the old folder, where a bare "project.xml" would no longer lead to
    // the file.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.Path()));
    StartMainWindow(*form, {"tavrin-project-converter", "project.xml"});
    QDir::setCurrent(before);
    // The folder the conversion works in is the file's, not an empty one.
    ExpectLoaded(QFileInfo(path).absoluteFilePath());
}

TEST_F(OpenFromDesktopTest, WithoutAFileNothingIsLoaded)
{
    // The second list lacks even the program's name, so the start must not count on a first
    // element.
    for (const QStringList& arguments : {QStringList {"tavrin-project-converter"}, QStringList {}}) {
        StartMainWindow(*form, arguments);
        EXPECT_TRUE(form->isVisible());
        ExpectNothingLoaded();
        EXPECT_TRUE(errors.isEmpty());
    }
}

TEST_F(OpenFromDesktopTest, UnreadableFileOnTheCommandLineShowsTheUsualError)
{
    TempFolder folder;
    const QString missing = folder.Path("missing.xml");
    StartMainWindow(*form, {"tavrin-project-converter", missing});
    EXPECT_TRUE(form->isVisible());
    // The whole list is compared: exactly one message, with the path in native form. The window is
    // up nevertheless.
    EXPECT_EQ(errors, QStringList {"Unable to open file \"" + QDir::toNativeSeparators(missing) + "\""});
    EXPECT_FALSE(form->XmlLoaded);
    EXPECT_FALSE(form->ButtonConvertTavrinproject->isEnabled());
}

// --help and --version answer on standard output and end the program with 0,
// without a display and without a window; they were taken for file names.
TEST(DesktopCommandLine, HelpAndVersionAnswerWithoutAWindow)
{
    struct Case {
        QStringList arguments;
        QString expected; // in the output
    };
    const Case cases[] = {
        {{"--help"}, "Usage: tavrin-project-converter [options] [PROJECT.xml]"},
        {{"-h"}, "Usage: tavrin-project-converter [options] [PROJECT.xml]"},
        {{"--help-all"}, "Usage: tavrin-project-converter [options] [PROJECT.xml]"},
        {{"--version"}, QStringLiteral("tavrin-project-converter V ")},
        {{"-v"}, QStringLiteral("tavrin-project-converter V ")},
        {{"-V"}, QStringLiteral("tavrin-project-converter V ")}, // tavrin-convert's letter too
    };
    for (const Case& c : cases) {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child would inherit these from the test run. A platform set there, such as
        // offscreen, would let it start a GUI without a display, and the test would then prove
        // nothing.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.setProcessEnvironment(environment);
        program.start(QString::fromUtf8(TAVRIN_DESKTOP_PROGRAM), c.arguments);
        // An assertion, because output and exit code mean nothing before the program has ended.
        // The limit is 20 seconds per case.
        ASSERT_TRUE(program.waitForFinished(20000)) << c.arguments.join(' ').toStdString();
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(out.contains(c.expected)) << out.toStdString();
        EXPECT_TRUE(program.readAllStandardError().isEmpty());
    }
    // The same answer taken inside this process. A value means "print this and end", no value
    // means "open the window".
    const auto help = AnswerCommandLine({"tavrin-project-converter", "--help"});
    ASSERT_TRUE(help.has_value());
    EXPECT_TRUE(help->text.contains("--version")) << help->text.toStdString();
    EXPECT_TRUE(help->text.contains("PROJECT.xml")) << help->text.toStdString();
}

TEST(DesktopCommandLine, AProjectFileOrQtsOwnOptionsOpenTheWindow)
{
    // After "--" a name may begin with a dash, and "-platform offscreen" belongs to Qt, so none of
    // these four lists may be answered with text.
    for (const QStringList& arguments :
         {QStringList {"tavrin-project-converter"}, QStringList {"tavrin-project-converter", "song/project.xml"},
          QStringList {"tavrin-project-converter", "--", "-odd name.xml"},
          QStringList {"tavrin-project-converter", "-platform", "offscreen", "project.xml"}})
        EXPECT_FALSE(AnswerCommandLine(arguments).has_value()) << arguments.join(' ').toStdString();
}

TEST_F(OpenFromDesktopTest, FileNamedAfterTheEndOfOptionsIsLoaded)
{
    TempFolder folder;
    const QString path = folder.Write("-project.xml", kProject);
    StartMainWindow(*form, {"tavrin-project-converter", "--", path});
    ExpectLoaded(path);
}

TEST_F(OpenFromDesktopTest, DroppedProjectFileIsLoaded)
{
    TempFolder folder;
    const QString path = folder.Write("project.xml", kProject);
    EXPECT_TRUE(form->acceptDrops());
    ASSERT_TRUE(DragAndDrop(*Urls({QUrl::fromLocalFile(path)})));
    ExpectLoaded(path);

    // A second drop replaces the first project, as a second load does.
    const QString other = folder.Write("other/session.xml", kProject);
    // The content is the same as before, so only the file name tells the two loads apart. The
    // exact tree also shows that the second project was not appended to the first.
    ASSERT_TRUE(DragAndDrop(*Urls({QUrl::fromLocalFile(other)})));
    ExpectLoaded(other);
}

TEST_F(OpenFromDesktopTest, OtherDropsAreRefusedAndChangeNothing)
{
    TempFolder folder;
    // Both are sound projects, so the refusal of the pair comes from their number and not from
    // their content.
    const QString a = folder.Write("a.xml", kProject);
    const QString b = folder.Write("b.xml", kProject);
    auto text = std::make_unique<QMimeData>();
    text->setText(a);
    struct Case {
        const char* what;
        std::unique_ptr<QMimeData> data;
    };
    // A plain array, since the cases own their data through unique_ptr and a vector filled from a
    // braced list would have to copy them.
    Case cases[] = {
        {"two files", Urls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)})},
        {"a remote file", Urls({QUrl("https://tavrin.example/project.xml")})},
        {"no URL at all", Urls({})},
        {"a path as plain text", std::move(text)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DragAndDrop(*c.data));
        // Dropped anyway (a desktop that does not wait for the answer): still nothing.
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, c.data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        EXPECT_FALSE(drop.isAccepted());
        ExpectNothingLoaded();
        EXPECT_TRUE(errors.isEmpty());
    }
}

TEST_F(OpenFromDesktopTest, DroppedUnreadableFileShowsTheUsualError)
{
    TempFolder folder;
    const QString missing = folder.Path("gone.xml");
    // The drag and the drop are both accepted although no file stands at this path: reading comes
    // with the drop, and the failure is reported as an error message.
    ASSERT_TRUE(DragAndDrop(*Urls({QUrl::fromLocalFile(missing)})));
    EXPECT_EQ(errors, QStringList {"Unable to open file \"" + QDir::toNativeSeparators(missing) + "\""});
    EXPECT_FALSE(form->XmlLoaded);
}

} // namespace
} // namespace tavrin::ui::test
