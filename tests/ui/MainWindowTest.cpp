// The main window driven through its real widgets: start state, the two
// sizes, loading (also failed and cancelled), converting and closing.

#include "UiTestSupport.h"

#include "ConvertProject.h"
#include "ErrorBox.h"
#include "Platform.h"
#include "ProjectRunLock.h"
#include "XmlTreeModel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QTest>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

#include <string>
#include <vector>

namespace tavrin::ui::test {
namespace {

// Exercises the project converter's window through its real buttons, memo and tree. A typical test
// writes a project into a temporary folder, loads it, clicks a button, and then compares the
// window's fields, the texts it shows and the files on disk. Errors and messages are collected in
// lists instead of opening boxes, except where a test builds its own TForm1 to meet the real box
// or dialog. The order of calls matters: a load enables the convert button, a completed conversion
// disables it, and only another load brings it back. The run summary is checked apart from the
// window, on reports built by hand.
const QString kPlainTextCaption = QStringLiteral("Plain Text View of XML - Document");
const QString kLogFileCaption = QStringLiteral("Log File :");
const QString kLogFilePrefix = QStringLiteral("Tavrin-Converter-Logfile ");

// Walks the memo's text blocks, which carry no line break characters, so the expected lists can be
// written without them. An empty memo still has one block and gives a list with one empty string,
// not an empty list.
QStringList MemoLines(const QPlainTextEdit& memo)
{
    QStringList lines;
    for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

// Decodes each line as UTF-8, so log lines kept as std::string can be compared with what the memo
// shows.
QStringList ToQStrings(const std::vector<std::string>& lines)
{
    QStringList out;
    for (const std::string& line : lines)
        out << QString::fromStdString(line);
    return out;
}

// Returns bare file names without the folder, so a caller has to join them with the folder before
// opening one. Subfolders are not searched.
QStringList LogFilesIn(const QString& folder)
{
    return QDir(folder).entryList({kLogFilePrefix + QStringLiteral("*.txt")}, QDir::Files);
}

// A project as the mixer writes it, with mixed line breaks and a channel
// name outside ASCII.
constexpr std::string_view kProjectXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!-- before -->\n"
    "<REVAVProject Version=\"2\">\r"
    "  <TrackList>\n"
    "    <Track FriendlyName=\"Stimme \xC3\x9C\" Name=\"Track 01\">\n"
    "      <Region Name=\"Region001.wav\"/>\n"
    "      <Region Name=\"Region002.wav\"/>\n"
    "    </Track>\r\n"
    "  </TrackList>\n"
    "</REVAVProject>\n"
    "<!-- after -->";

// The memo's view of kProjectXml. The CR LF, lone LF and lone CR in that text each end exactly one
// line, and since nothing follows the last comment there is no empty line at the end.
const QStringList kProjectMemo = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    "<!-- before -->",
    "<REVAVProject Version=\"2\">",
    "  <TrackList>",
    QString::fromUtf8("    <Track FriendlyName=\"Stimme \xC3\x9C\" Name=\"Track 01\">"),
    "      <Region Name=\"Region001.wav\"/>",
    "      <Region Name=\"Region002.wav\"/>",
    "    </Track>",
    "  </TrackList>",
    "</REVAVProject>",
    "<!-- after -->",
};

// The tree's view of the same file, with two more blanks of indent for each level. The comment
// before the root element has no item while the one after it has, Name comes before FriendlyName
// although the file has them the other way round, and the white space between elements gives no
// items.
const QStringList kProjectTree = {
    "REVAVProject   (Version = \"2\") ",
    "  TrackList = ",
    QString::fromUtf8("    Track   (Name = \"Track 01\")  (FriendlyName = \"Stimme \xC3\x9C\") "),
    "      Region   (Name = \"Region001.wav\") ",
    "      Region   (Name = \"Region002.wav\") ",
    "#comment =  after ",
};

// Well-formed but without a track list, so it loads and enables the convert button, while a click
// on that button moves nothing and leaves it enabled. Several tests use it to get a loaded window
// with the log caption showing.
constexpr std::string_view kOtherXml = "<Other><Item>text</Item></Other>";
const QStringList kOtherTree = {"Other = ", "  Item = ", "    #text = text"};

// ---------------------------------------------------------------------------

TEST_F(MainWindowTest, StartsSmallAtTopLeftWithNothingLoaded)
{
    // Checks the window before anything is loaded. The later tests rely on this start state, above
    // all on the small size and the disabled convert button.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tavrin Project Converter  V 1.02"));
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    EXPECT_EQ(form->size(), QSize(650, 145));
    EXPECT_FALSE(form->WindowBig);
    EXPECT_TRUE(form->LabelFileName->text().isEmpty());
    EXPECT_FALSE(form->ButtonConvertTavrinproject->isEnabled());
    EXPECT_FALSE(form->XmlLoaded);
    EXPECT_EQ(form->XmlDoc, nullptr);
    EXPECT_TRUE(form->XmlFileName.isEmpty());
    EXPECT_TRUE(form->ProjectFolder.isEmpty());
    EXPECT_EQ(form->TreeView1->model()->rowCount(), 0);
    EXPECT_FALSE(form->AboutForm->isVisible());
}

TEST_F(MainWindowTest, ControlsSitWhereTheLayoutPutsThem)
{
    // An empty caption means the control has no text to compare; its geometry is still checked.
    struct Control {
        QWidget* widget;
        QRect geometry;
        QString caption;
    };
    const std::vector<Control> controls = {
        {form->Image1, {24, 8, 90, 90}, {}},
        {form->ButtonLoad, {136, 40, 376, 25}, "load XML File"},
        {form->ButtonConvertTavrinproject, {136, 73, 376, 25}, "Convert Project"},
        {form->ButtonSmallBig1, {520, 73, 115, 25}, "About"},
        {form->ButtonClose, {24, 112, 488, 25}, "Close Application"},
        {form->ButtonSmallBig, {520, 112, 115, 25}, "more / less"},
        {form->Label3, {24, 160, 234, 20}, "Plain Text View of XML - Document"},
        {form->Memo1, {16, 176, 1096, 312}, {}},
        {form->Label1, {16, 496, 195, 20}, "TreeView of XML - Document"},
        {form->TreeView1, {16, 520, 1096, 289}, {}},
    };
    for (const Control& control : controls) {
        SCOPED_TRACE(control.caption.toStdString());
        EXPECT_EQ(control.widget->geometry(), control.geometry);
        // The table mixes widget types, so the cast decides which check applies: it gives null for
        // a widget that is not a button.
        if (auto* button = qobject_cast<QAbstractButton*>(control.widget)) {
            EXPECT_EQ(button->text(), control.caption);
        }
        // The second condition leaves out a label that has no caption in the table, so it is
        // checked for its geometry alone.
        if (auto* label = qobject_cast<QLabel*>(control.widget); label && !control.caption.isEmpty()) {
            EXPECT_EQ(label->text(), control.caption);
        }
    }
    // Only the position is fixed here, because this label's width follows the file name it shows.
    EXPECT_EQ(form->LabelFileName->pos(), QPoint(136, 16));
    EXPECT_FALSE(form->Image1->pixmap().isNull());
    EXPECT_EQ(form->Memo1->font().pixelSize(), 16);
    EXPECT_EQ(form->TreeView1->font().pixelSize(), 16);
}

TEST_F(MainWindowTest, FocusMovesInTheLayoutOrder)
{
    // The order Tab should follow, starting at the memo. It is not the order from top to bottom on
    // screen.
    const std::vector<QWidget*> expected = {form->Memo1,     form->ButtonLoad,     form->ButtonClose,
                                            form->TreeView1, form->ButtonSmallBig, form->ButtonConvertTavrinproject,
                                            form->ButtonSmallBig1};
    std::vector<QWidget*> order;
    QWidget* widget = form->Memo1;
    // The focus chain is a ring, so the walk ends when it is back at the memo. It also passes
    // through widgets that are not in the list, such as inner parts of the memo and the tree, so
    // only the expected ones are kept, each at its first appearance.
    do {
        if (std::find(expected.begin(), expected.end(), widget) != expected.end() &&
            std::find(order.begin(), order.end(), widget) == order.end())
            order.push_back(widget);
        widget = widget->nextInFocusChain();
    } while (widget != form->Memo1);
    EXPECT_EQ(order, expected);
}

TEST_F(MainWindowTest, MoreLessTogglesBetweenTheTwoFixedSizes)
{
    const QSize small(650, 145);
    const QSize big(1129, 822);
    // Three clicks: the first enlarges the window, the second shrinks it and the third enlarges it
    // again, which shows that the toggle works from both states.
    for (const auto& [expectedSize, expectedBig] : {std::pair{big, true}, {small, false}, {big, true}}) {
        form->ButtonSmallBig->click();
        EXPECT_EQ(form->size(), expectedSize);
        EXPECT_EQ(form->minimumSize(), expectedSize); // nobody can resize it
        EXPECT_EQ(form->maximumSize(), expectedSize);
        EXPECT_EQ(form->WindowBig, expectedBig);
        EXPECT_EQ(form->pos(), QPoint(0, 0));
    }
    // The window can be closed but neither minimized nor maximized, which fits its fixed sizes.
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(MainWindowTest, LoadShowsTextTreeAndEnablesConvert)
{
    TempFolder folder;
    // The file mixes three kinds of line break and holds a letter outside ASCII, so one load
    // covers line splitting, UTF-8 decoding and the building of the tree.
    const QString path = folder.Write("project.xml", kProjectXml);
    Load(path);

    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(form->Label3->text(), kPlainTextCaption);
    EXPECT_EQ(form->XmlFileName, path);
    EXPECT_EQ(form->LabelFileName->text(), path);
    EXPECT_EQ(form->LabelFileName->width(), form->LabelFileName->sizeHint().width()); // sized to its text
    EXPECT_EQ(MemoLines(*form->Memo1), kProjectMemo);
    EXPECT_EQ(TreeItemLines(*form->TreeView1), kProjectTree); // every item expanded
    EXPECT_TRUE(form->XmlLoaded);
    EXPECT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
    ASSERT_NE(form->XmlDoc, nullptr);
    // The tree's model must hold the same document as the window, not a second one parsed from the
    // same file.
    EXPECT_EQ(form->TreeView1->Model().Document(), form->XmlDoc);
    EXPECT_TRUE(form->ProjectFolder.isEmpty()); // set only when a conversion starts
}

TEST_F(MainWindowTest, MemoTextHasCrLfLineBreaksAndIsDecodedAsUtf8)
{
    // Each CR LF, lone CR or lone LF becomes one CR LF. In "a\r\r\nb\n\rc" the first CR stands
    // alone and the next pairs with the LF, giving two breaks before b; LF followed by CR is no
    // pair, so it gives two breaks before c as well. A byte that is not valid UTF-8 turns into the
    // replacement character.
    const std::vector<std::pair<std::string_view, QString>> cases = {
        {"a\r\nb", "a\r\nb"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\rb\r", "a\r\nb\r\n"},
        {"a\r\r\nb\n\rc", "a\r\n\r\nb\r\n\r\nc"},
        {"\n\n", "\r\n\r\n"},
        {"", ""},
        {"no break", "no break"},
        {"\xC3\xBC\xE2\x82\xAC", QString::fromUtf8("\xC3\xBC\xE2\x82\xAC")},
        {"bad \xFF byte", QStringLiteral("bad \uFFFD byte")},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(std::string(bytes));
        EXPECT_EQ(MemoTextFromBytes(bytes), text);
    }
}

TEST_F(MainWindowTest, MemoWrapsLongLinesInsteadOfScrollingSideways)
{
    TempFolder folder;
    // One line of 2007 characters, far wider than the memo, with no blank at which it could be
    // broken.
    const std::string longLine = "<a>" + std::string(2000, 'x') + "</a>";
    form->ButtonSmallBig->click(); // large, so the memo is in sight
    Load(folder.Write("long.xml", longLine));
    // Lets pending layout and paint events run, so the line count below is that of the memo at its
    // large size.
    QApplication::processEvents();

    // The text must still be one block: the extra lines counted below then come from wrapping and
    // not from breaks put into the text.
    ASSERT_EQ(form->Memo1->document()->blockCount(), 1);
    const QTextLayout* layout = form->Memo1->document()->firstBlock().layout();
    ASSERT_NE(layout, nullptr);
    EXPECT_GT(layout->lineCount(), 1);
    EXPECT_FALSE(form->Memo1->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(form->Memo1->isReadOnly());
}

TEST_F(MainWindowTest, SecondLoadReplacesTextTreeAndDocument)
{
    TempFolder folder;
    Load(folder.Write("first/project.xml", kProjectXml));
    // Kept so that the check below can tell a new document from the old one changed in place.
    const auto firstDoc = form->XmlDoc;
    const QString second = folder.Write("second/other.xml", kOtherXml);
    Load(second);

    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(form->XmlFileName, second);
    // The whole file is one line, so the memo must hold exactly this one entry and nothing left
    // over from the eleven lines of the first project.
    EXPECT_EQ(MemoLines(*form->Memo1), QStringList{QString::fromUtf8(kOtherXml.data(), kOtherXml.size())});
    EXPECT_EQ(TreeItemLines(*form->TreeView1), kOtherTree);
    EXPECT_NE(form->XmlDoc, firstDoc);
    EXPECT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
}

TEST_F(MainWindowTest, CancelledDialogChangesNothing)
{
    TempFolder folder;
    const QString path = folder.Write("project.xml", kOtherXml);
    Load(path);
    // A load sets the caption to the plain text one. Changing it first makes it visible if a
    // cancelled dialog ran any part of loading.
    form->ButtonConvertTavrinproject->click(); // no track list: only the caption changes
    ASSERT_EQ(form->Label3->text(), kLogFileCaption);

    const QStringList memo = MemoLines(*form->Memo1);
    const QStringList tree = TreeItemLines(*form->TreeView1);
    const auto doc = form->XmlDoc;
    form->ButtonLoad->click(); // the dialog answers "cancel"

    // One dialog for the first load and one for the cancelled click, which proves that the click
    // really asked for a file.
    EXPECT_EQ(dialogsShown, 2);
    EXPECT_EQ(form->Label3->text(), kLogFileCaption);
    EXPECT_EQ(form->LabelFileName->text(), path);
    EXPECT_EQ(form->XmlFileName, path);
    EXPECT_EQ(MemoLines(*form->Memo1), memo);
    EXPECT_EQ(TreeItemLines(*form->TreeView1), tree);
    EXPECT_EQ(form->XmlDoc, doc);
    EXPECT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(MainWindowTest, FailedLoadReportsTheErrorAndLeavesConvertDisabled)
{
    // One row for each way a load can fail. documentReplaced tells whether the window's XmlDoc
    // changes although the load did not succeed.
    struct Case {
        const char* name;
        const char* file;
        std::string_view bytes; // not written when empty
        QStringList memoAfter;
        bool documentReplaced;
    };
    const std::vector<Case> cases = {
        {"file cannot be read", "missing.xml", {}, {QString()}, false},
        {"file not well-formed", "broken.xml", "<REVAVProject>\n<TrackList>\n</REVAVProject>",
         {"<REVAVProject>", "<TrackList>", "</REVAVProject>"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // A good load comes first, so that the failing one has an enabled button to disable and an
        // earlier tree to leave standing.
        Load(folder.Write("good/other.xml", kOtherXml));
        form->ButtonConvertTavrinproject->click(); // no track list: stays enabled
        ASSERT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
        ASSERT_EQ(form->Label3->text(), kLogFileCaption);
        const auto goodDoc = form->XmlDoc;
        // The list also holds the error of the previous case; without this the count of one below
        // would fail in the second round.
        errors.clear();

        // For the case without bytes only the path is made and no file is written, so opening it
        // must fail.
        const QString badPath = c.bytes.empty() ? folder.Path(c.file) : folder.Write(c.file, c.bytes);
        Load(badPath);

        ASSERT_EQ(errors.size(), 1);
        if (c.bytes.empty()) {
            EXPECT_EQ(errors[0], QStringLiteral("Unable to open file \"%1\"").arg(badPath));
        } else {
            // The message begins with the file's URL, which depends on the temporary folder, so
            // only its start and the line number are compared.
            EXPECT_TRUE(errors[0].startsWith(QStringLiteral("In 'file://"))) << errors[0].toStdString();
            EXPECT_TRUE(errors[0].contains(QStringLiteral("(line 3 pos"))) << errors[0].toStdString();
        }
        EXPECT_EQ(form->Label3->text(), kPlainTextCaption);
        EXPECT_EQ(form->XmlFileName, badPath);
        EXPECT_EQ(form->LabelFileName->text(), badPath);
        EXPECT_EQ(MemoLines(*form->Memo1), c.memoAfter);
        EXPECT_EQ(TreeItemLines(*form->TreeView1), kOtherTree); // still the earlier document
        // Compares two booleans: the document must have changed exactly when the case says so.
        EXPECT_EQ(form->XmlDoc != goodDoc, c.documentReplaced);
        EXPECT_FALSE(form->XmlLoaded);
        EXPECT_FALSE(form->ButtonConvertTavrinproject->isEnabled());

        // Only a later successful load enables it again.
        Load(folder.Write("good/project.xml", kProjectXml));
        EXPECT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
    }
}

// ---------------------------------------------------------------------------
// Converting

struct ProjectFixture {
    // Holds the project and its recordings on disk. The paths handed out by the members below lie
    // inside this folder.
    TempFolder folder;
    QString xmlPath;

    // Writes two recordings for the first track and one for the second beside the project file,
    // whatever the XML says. Tests with a project that cannot be converted can therefore check
    // that these files stayed where they were.
    explicit ProjectFixture(std::string_view xml)
    {
        folder.Write("Track01/Region001.wav", "kick 1");
        folder.Write("Track01/Region002.wav", "kick 2");
        folder.Write("Track02/Region001.wav", "snare 1");
        xmlPath = folder.Write("project.xml", xml);
    }
    // Ends with the separator, because the window's ProjectFolder and the log's "Path = " line
    // carry one too.
    QString Folder() const { return folder.Path() + QDir::separator(); }
    // The name is relative to the project folder. It is true for folders as well as files, so a
    // test can also ask whether "Track01" or "001" exists.
    bool Has(const QString& name) const { return QFileInfo::exists(folder.Path(name)); }
};

// The folder on disk is the track's name without its blank: "Track 01" lies in Track01. After a
// conversion the region's number gives the folder and the track's number the prefix, so
// Region002.wav of Track 01, called Kick, ends as 002/01 Kick002.wav.
constexpr std::string_view kConvertibleXml = "<REVAVProject><TrackList>"
                                             "<Track Name=\"Track 01\" FriendlyName=\"Kick\">"
                                             "<Region Name=\"Region001.wav\"/><Region Name=\"Region002.wav\"/></Track>"
                                             "<Track Name=\"Track 02\" FriendlyName=\"Snare\">"
                                             "<Region Name=\"Region001.wav\"/></Track>"
                                             "</TrackList></REVAVProject>";

TEST_F(MainWindowTest, CompletedConversionShowsLogDisablesButtonAndSavesLog)
{
    ProjectFixture project(kConvertibleXml);
    Load(project.xmlPath);
    form->ButtonConvertTavrinproject->click();

    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(form->ProjectFolder, project.Folder());
    EXPECT_EQ(form->Label3->text(), kLogFileCaption);
    EXPECT_FALSE(form->ButtonConvertTavrinproject->isEnabled());

    // The log proper: a head with the path, then one block for each track, closed by a separator.
    // A file that moves without trouble leaves no line here.
    const QStringList log = {
        "Path = " + project.Folder(),
        "--------------------------------------------",
        "SubfolderName = " + Native("Track01/"),
        "--------------------------------------------",
        "SubfolderName = " + Native("Track02/"),
        "--------------------------------------------",
    };
    // Memo1Lines holds the log without the summary line, which appears only in the memo itself;
    // both are compared below.
    EXPECT_EQ(ToQStrings(form->Memo1Lines.Lines()), log);

    EXPECT_TRUE(project.Has("001/01 Kick001.wav"));
    EXPECT_TRUE(project.Has("002/01 Kick002.wav"));
    EXPECT_TRUE(project.Has("001/02 Snare001.wav"));
    // With both of its recordings moved out, the track's own folder is gone as well.
    EXPECT_FALSE(project.Has("Track01"));

    const QStringList logFiles = LogFilesIn(project.folder.Path());
    // An assertion rather than an expectation, because the lines below read the first entry.
    ASSERT_EQ(logFiles.size(), 1);
    // The memo ends with what the run came to; the log file holds the log alone.
    EXPECT_EQ(MemoLines(*form->Memo1),
              log + QStringList {"Summary: 3 region files moved, 0 not moved; log saved as " + logFiles[0]});
    QFile logFile(project.folder.Path(logFiles[0]));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    // Each line ends with CR LF, the last one too, hence the extra break after the join.
    EXPECT_EQ(QString::fromUtf8(logFile.readAll()), log.join("\r\n") + "\r\n");

    // Loading the file again is the only way back to an enabled button.
    Load(project.xmlPath);
    EXPECT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
}

TEST(RunSummaryLine, CountsWhatWasDoneAndWhyTheRestWasNot)
{
    // The report's counts come from the log as the run writes it.
    struct Case {
        // The three counts are given by hand because they go into the report's moves, while the
        // other reasons are counted from what the write function logs. notReached comes last with
        // a default, so only the case of a stopped run has to name it.
        const char* name;
        Operation operation;
        std::function<void(RunLog&)> write;
        std::size_t done, alreadyDone, missing;
        std::string logFile;
        QString expected;
        std::size_t notReached = 0;
    };
    const std::vector<Case> cases = {
        {"conversion with every kind of problem", Operation::Convert,
         [](RunLog& log) {
             // The log has two "not found" lines but the case says one missing and one already in
             // place, and the summary must follow those counts. The total of 5 is 1 missing, 2
             // with an existing target, 1 denied and 1 unsafe name.
             log.Begin("/p/");
             log.Subfolder("Ch1/");
             log.FileNotFound("Region_1.wav");
             log.FileNotFound("Region_2.wav");
             // The target's name has brackets of its own; the reason counted must still be "target
             // exists".
             log.NotMoved("Region_3.wav", "/p/001/01 A (x)_3.wav", "target exists");
             log.NotMoved("Region_4.wav", "/p/001/01 A_4.wav", "Permission denied");
             log.NotMoved("Region_5.wav", "/p/001/01 A_5.wav", "target exists");
             log.UnsafeName("..");
             log.Separator();
         },
         7, 1, 1, "/p/Tavrin-Converter-Logfile 2026-12-16 20-00-00.txt",
         "Summary: 7 region files moved, 1 already in place, 5 not moved (1 missing, 2 target exists, "
         "1 Permission denied, 1 unsafe name); log saved as Tavrin-Converter-Logfile 2026-12-16 20-00-00.txt"},
        {"one file, nothing wrong", Operation::Convert, [](RunLog& log) { log.Begin("/p/"); }, 1, 0, 0, "/p/L.txt",
         "Summary: 1 region file moved, 0 not moved; log saved as L.txt"},
        {"restore: a missing file, a NotRestored line gives its reason", Operation::Restore,
         [](RunLog& log) {
             // Two files are not restored: the missing one, and the one whose place is taken,
             // which is listed under the reason given in its line.
             log.FileNotFound("Region_1.wav");
             log.NotRestored("/p/001/01 A_1.wav", "/p/Ch1/Region_1.wav", "original place taken");
         },
         0, 2, 1, "", "Summary: 0 region files restored, 2 already in place, 2 not restored (1 missing, 1 original place "
                      "taken); no log file saved"},
        {"export", Operation::Export,
         [](RunLog& log) {
             // Three different causes, each counted once: 1 target exists, 1 failed verification
             // and 1 missing make the 3 not copied.
             log.NotCopied("Region_1.wav", "/d/S/001/01 A_1.wav", "target exists");
             log.VerifyFailed("/d/S/002/01 A_2.wav", "content differs");
             log.FileNotFound("Region_3.wav");
         },
         4, 3, 1, "/d/S/E.txt",
         "Summary: 4 region files copied, 3 exported before, 3 not copied (1 missing, 1 target exists, 1 verify "
         "failed: content differs); log saved as E.txt"},
        {"export repairing headers: a repair is no reason a file was not exported", Operation::Export,
         [](RunLog& log) {
             // The same object is logged as two repairs and then, with its kind changed, as one
             // failed repair. All three files count as copied, since the one not repaired is
             // copied as it is, so "not copied" stays at 0.
             HeaderFix fix;
             fix.kind = HeaderFix::Kind::Repaired;
             fix.dataSize = 96;
             log.Repaired("Region_1.wav", fix);
             log.Repaired("Region_2.wav", fix);
             fix.kind = HeaderFix::Kind::NotRepaired;
             fix.why = "no room for a 64-bit header";
             log.NotRepaired("Region_3.wav", fix);
         },
         3, 0, 0, "/d/S/E.txt",
         "Summary: 3 region files copied, 2 unfinished WAV headers repaired, 1 could not be (copied as it is), 0 not "
         "copied; log saved as E.txt"},
        {"export whose project file's copy was refused: no region file is counted for it", Operation::Export,
         [](RunLog& log) {
             // The refused project file must not raise the count of region files: one region file
             // was refused, so the summary says 1 not copied and names the project file
             // separately.
             log.NotCopied("Region_1.wav", "/d/S/001/01 A_1.wav", "target exists");
             log.ProjectFileNotCopied("Song.xml", "/d/S/Song.xml", "target exists");
         },
         3, 0, 0, "/d/S/E.txt",
         "Summary: 3 region files copied, 1 not copied (1 target exists), the project file not copied (target "
         "exists); log saved as E.txt"},
        {"export stopped: the files it never came to are not copied", Operation::Export,
         [](RunLog& log) { log.FileNotFound("Region_9.wav"); }, 23, 0, 1, "/d/S/E.txt",
         "Summary: 23 region files copied, 75 not copied (1 missing, 74 not reached); log saved as E.txt", 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log for each case, so no counts carry over from the case before.
        LogLines lines;
        RunLog log(lines);
        c.write(log);
        RunReport report;
        report.operation = c.operation;
        // The same for all cases, including the stopped export: its "74 not reached" comes from
        // the count set below, which together with 1 missing makes the 75 not copied.
        report.outcome = RunOutcome::Whole;
        report.moves.done = c.done;
        report.moves.inPlace = c.alreadyDone;
        report.moves.missing = c.missing;
        report.log = log.Counts();
        report.repaired = report.log.repaired;
        report.notRepaired = report.log.notRepaired;
        // True just for the case that logs repairs (2 + 1 > 0), the only one whose expected
        // summary speaks of headers.
        report.plan.repairHeaders = report.log.repaired + report.log.notRepaired > 0;
        report.logFile = c.logFile;
        report.notReached = c.notReached;
        EXPECT_EQ(RunSummary(report), c.expected);
    }
}

TEST_F(MainWindowTest, AFileThatIsPlainlyNotTextIsRefusedAtOnce)
{
    TempFolder folder;
    // A recording picked by mistake: 256 MB, mostly a hole on disk.
    const QString wav = folder.Write("take.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    {
        // The inner block closes the file before the window opens it. Growing it to 256 MB adds
        // nothing but NUL bytes, and on file systems that support holes it takes up hardly any
        // disk space.
        QFile file(wav);
        ASSERT_TRUE(file.resize(256ll << 20));
    }
    // The limit is generous, as the aim is only to tell a look at the start of the file from
    // reading and decoding all 256 MB.
    QElapsedTimer clock;
    clock.start();
    Load(wav);
    EXPECT_LT(clock.elapsed(), 5000) << "the whole file was read";
    // The first NUL is the sixth byte, after the four letters and the byte 0x24, hence position 6.
    // The path appears as an encoded URL, as in the parser's own messages.
    EXPECT_EQ(errors, QStringList {"In '" + QUrl::fromLocalFile(wav).toString(QUrl::FullyEncoded) +
                                   "' (line 1 pos 6): not a text file (NUL byte)"});
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
    EXPECT_FALSE(form->XmlLoaded);
    EXPECT_FALSE(form->ButtonConvertTavrinproject->isEnabled());

    struct Case {
        const char* name;
        std::string bytes;
        QString error; // empty: loads
    };
    // Little-endian UTF-16: the two bytes of the mark, then a zero byte after each ASCII
    // character. Every second byte is thus a NUL, which must not count as a sign of a file that is
    // not text.
    const std::string utf16Project = [] {
        std::string bytes = "\xFF\xFE";
        for (const char c : std::string_view("<REVAVProject><TrackList/></REVAVProject>"))
            bytes += std::string {c, '\0'};
        return bytes;
    }();
    // Positions count characters and not bytes: on the third line the two-byte letter is 1, x is 2
    // and the NUL is 3. In the last case the tag takes 14 characters and the blanks 70000, so the
    // NUL stands at 70015. The explicit length of 13 keeps the NUL that would otherwise end the
    // literal.
    const std::vector<Case> cases = {
        {"NUL on the third line, after a two-byte character", std::string("<a>\r\n<b>\n\xC3\xA9x\0", 13),
         "(line 3 pos 3): not a text file (NUL byte)"},
        {"UTF-16 with its byte order mark is left to the parser", utf16Project, ""},
        {"a NUL beyond the first 64 KiB is the parser's to find",
         "<REVAVProject>" + std::string(70000, ' ') + std::string(1, '\0') + "</REVAVProject>",
         "(line 1 pos 70015): not well-formed (invalid token)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes the same file name again, so an error left in the list could be
        // mistaken for one from the new bytes.
        errors.clear();
        Load(folder.Write("case.xml", c.bytes));
        if (c.error.isEmpty()) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            EXPECT_TRUE(form->XmlLoaded);
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].endsWith(c.error)) << errors[0].toStdString();
            EXPECT_FALSE(form->XmlLoaded);
        }
    }
}

TEST_F(MainWindowTest, ConversionWorksInTheFolderThatReallyHoldsTheFile)
{
    // The file chosen through a link to its folder and a ".." step: the
    // project is converted where the file really lies, and the log says so.
#ifdef _WIN32
    GTEST_SKIP() << "links to folders need a privilege on Windows (QFile::link makes a shortcut there)";
#endif
    ProjectFixture project(kConvertibleXml);
    TempFolder elsewhere;
    // The link needs a folder inside the project to point to, so that the ".." step after it leads
    // into the project folder.
    QDir().mkpath(project.folder.Path("deeper"));
    ASSERT_TRUE(QFile::link(project.folder.Path("deeper"), elsewhere.Path("sub")));
    // Followed on disk, sub leads to deeper, and ".." from there is the project folder. Shortening
    // the path as mere text would instead give project.xml in the other folder, where there is no
    // such file.
    Load(elsewhere.Path("sub/../project.xml"));
    form->ButtonConvertTavrinproject->click();

    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(form->ProjectFolder, project.Folder());
    EXPECT_EQ(MemoLines(*form->Memo1).value(0), "Path = " + project.Folder());
    EXPECT_TRUE(project.Has("001/02 Snare001.wav"));
    EXPECT_EQ(LogFilesIn(project.folder.Path()).size(), 1);
    // The folder the user went through must get no log file; it belongs beside the recordings that
    // were moved.
    EXPECT_TRUE(LogFilesIn(elsewhere.Path()).isEmpty());
}

TEST_F(MainWindowTest, SecondRunAtTheSameTimeShowsTheErrorAndChangesNothing)
{
    ProjectFixture project(kConvertibleXml);
    Load(project.xmlPath);
    // Held until the end of the test, so the click below meets a project that is already taken. It
    // is made after the load, which makes the conversion the step that is refused.
    const ProjectRunLock busy(project.xmlPath.toStdString()); // as another run would hold it
    form->ButtonConvertTavrinproject->click();

    EXPECT_EQ(errors, QStringList {"Another run is working on \"" + project.xmlPath + "\"; nothing was done"});
    // The button stays enabled, so the user can try again once the other run has ended, without
    // loading the file anew.
    EXPECT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
    EXPECT_TRUE(project.Has("Track01/Region001.wav"));
    EXPECT_FALSE(project.Has("001"));
    EXPECT_TRUE(LogFilesIn(project.folder.Path()).isEmpty());
}

TEST_F(MainWindowTest, ConversionThatDoesNotCompleteKeepsTheButtonAndSavesNoLog)
{
    // One row for each way a conversion ends early, with the boxes it must show and what is left
    // in the memo.
    struct Case {
        const char* name;
        std::string_view xml;
        QStringList messages;
        QStringList errors;
        bool memoShowsLog; // otherwise it still shows the file's text
    };
    // A track without FriendlyName marks an old project and brings a message. With no track list
    // nothing is said and the file's text stays. The third number does not fit a 32-bit integer,
    // whose largest value is 2147483647, and the error quotes just its digits.
    const std::vector<Case> cases = {
        {"old project", "<REVAVProject><TrackList><Track Name=\"Track 01\"/></TrackList></REVAVProject>",
         {QString::fromUtf8(kOldProjectMessage)}, {}, true},
        {"no track list", "<REVAVProject><Other/></REVAVProject>", {}, {}, false},
        {"track number too large",
         "<REVAVProject><TrackList><Track Name=\"Track 99999999999\" FriendlyName=\"X\"/></TrackList></REVAVProject>",
         {}, {"\"99999999999\" is an invalid integer"}, true},
    };
    QStringList memoAtBox; // what the memo shows while a box is open
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectFixture project(c.xml);
        Load(project.xmlPath);
        messages.clear();
        errors.clear();
        // Emptied so that a copy taken in the previous case cannot satisfy the check in this one.
        memoAtBox.clear();
        // Replaces the message handler with one that also copies the memo at the moment the box
        // would be open. Looking only after the click could not show whether the log was already
        // visible by then.
        form->ShowMessage = [&](const QString& text) {
            messages << text;
            memoAtBox = MemoLines(*form->Memo1);
        };
        form->ShowError = [&](const QString& message) {
            errors << message;
            memoAtBox = MemoLines(*form->Memo1);
        };
        form->ButtonConvertTavrinproject->click();

        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(form->Label3->text(), kLogFileCaption);
        // The folder is set as soon as a conversion starts, even when it ends early.
        EXPECT_EQ(form->ProjectFolder, project.Folder());
        EXPECT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
        EXPECT_TRUE(LogFilesIn(project.folder.Path()).isEmpty());
        EXPECT_TRUE(project.Has("Track01/Region001.wav")); // nothing moved
        // Where the log is shown, the memo must match it both while the box is open and
        // afterwards, with no summary line added as after a completed run.
        if (c.memoShowsLog) {
            EXPECT_EQ(MemoLines(*form->Memo1), ToQStrings(form->Memo1Lines.Lines()));
            EXPECT_EQ(memoAtBox, ToQStrings(form->Memo1Lines.Lines())); // the log is visible behind the box
        } else {
            EXPECT_EQ(MemoLines(*form->Memo1), QStringList{QString::fromUtf8(c.xml.data(), c.xml.size())});
        }
    }
}

TEST_F(MainWindowTest, OldProjectMessageBoxHasNoIconAndOneOkButton)
{
    // A second window that keeps its own message handler, so a real box opens; errors are still
    // collected and would not block the test.
    TForm1 real; // with its own message box
    real.ShowError = [this](const QString& message) { errors << message; };
    ProjectFixture project("<REVAVProject><TrackList><Track Name=\"Track 01\"/></TrackList></REVAVProject>");
    real.LoadXmlFile(project.xmlPath);

    bool seen = false;
    // Has to be set up before the click, because the click does not return while the box is open.
    WhenModalOpens([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // Set only after the cast has succeeded. A failed assertion leaves just this function and
        // not the test, so the flag is what tells the test that the right box appeared.
        seen = true;
        EXPECT_EQ(box->text(), QString::fromUtf8(kOldProjectMessage));
        EXPECT_EQ(box->windowTitle(), ApplicationTitle());
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->buttons().size(), 1);
        EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
        box->button(QMessageBox::Ok)->click();
    });
    real.ButtonConvertTavrinproject->click(); // returns once the box is closed
    EXPECT_TRUE(seen);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(real.ButtonConvertTavrinproject->isEnabled());
}

// ---------------------------------------------------------------------------
// The open-file dialog itself

TEST_F(MainWindowTest, OpenDialogOffersAllFilesAndStartsInTheProgramFolderEveryTime)
{
    // A window with its own open dialog, in contrast to the shared one, whose dialog is answered
    // for it.
    TForm1 real; // with its own dialog
    real.ShowError = [this](const QString& message) { errors << message; };
    TempFolder folder;
    const QString path = folder.Write("project.xml", kOtherXml);
    // Made absolute and normalized in the same way as the dialog's directory, so the two strings
    // can be compared.
    const QString programFolder = QDir(QString::fromStdString(platform::ExecutableFolder())).absolutePath();

    // First time: it starts in the program's folder; choose a file elsewhere.
    WhenModalOpens([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Open existing file"));
        EXPECT_EQ(dialog->directory().absolutePath(), programFolder);
        // Typed into the file name box, as a user would; then "Open".
        auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(fileName, nullptr);
        fileName->setText(path);
        // QFileDialog declares accept as protected. Through the base class it is public, and being
        // virtual it still runs the file dialog's version.
        static_cast<QDialog*>(dialog)->accept();
    });
    real.ButtonLoad->click();
    EXPECT_EQ(real.XmlFileName, path);
    EXPECT_TRUE(real.ButtonConvertTavrinproject->isEnabled());

    // Again: back in the program's folder, not where the last file was, and
    // with an empty file name box, so that a name typed now is not appended
    // to the path typed before.
    WhenModalOpens([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->directory().absolutePath(), programFolder);
        auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(fileName, nullptr);
        EXPECT_EQ(fileName->text(), QString());
        dialog->reject();
    });
    real.ButtonLoad->click();
    // The second dialog was rejected, so the file from the first round is still the loaded one.
    EXPECT_EQ(real.XmlFileName, path);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(MainWindowTest, NoCompletionListStaysOverTheDialogAfterReturn)
{
    TForm1 real; // with its own dialog
    real.ShowError = [this](const QString& message) { errors << message; };
    TempFolder folder;
    // Two folders with the same beginning, so that typing "sess" leaves the completion list
    // something to offer.
    folder.Write("session one/project.xml", kOtherXml);
    folder.Write("session two/project.xml", kOtherXml);
    // Polls for up to five seconds, letting the dialog's file system model work.
    auto waitFor = [](const std::function<bool()>& condition) {
        // Gives the result of a last look at the condition, so running out of time shows up as
        // false instead of hanging the test.
        QElapsedTimer clock;
        clock.start();
        while (!condition() && clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    };
    // Both flags start at the value that fails the test, so a dialog that never opens, or an
    // assertion that leaves the function below early, cannot pass unnoticed.
    bool popupSeen = false;
    bool popupAfterReturn = true;
    WhenModalOpens([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(fileName, nullptr);
        ASSERT_NE(fileName->completer(), nullptr);
        QAbstractItemView* popup = fileName->completer()->popup();
        // A folder's path typed as a user would: the completion list opens.
        fileName->setFocus();
        QTest::keyClicks(fileName, folder.Path() + "/sess");
        popupSeen = waitFor([&] { return popup->isVisible(); });
        // Completes the path to "session one/", a folder that holds one file, so that Return
        // enters the folder instead of opening a file.
        QTest::keyClicks(fileName, "ion one/");
        // Its list of the folder's files, once they are known.
        waitFor([&] { return popup->isVisible(); });
        QTest::keyClick(fileName, Qt::Key_Return);

        // The folder's files load after a while; the list must not open over them.
        QElapsedTimer clock;
        clock.start();
        // Cleared only now, when the watch begins; from here on a single sight of the list sets it
        // again and ends the loop.
        popupAfterReturn = false;
        // The list could open late, when the folder's files arrive, so a single look would prove
        // little. A good run therefore takes the full 1.5 seconds.
        while (!popupAfterReturn && clock.elapsed() < 1500) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            popupAfterReturn = popup->isVisible();
        }
        EXPECT_EQ(fileName->text(), QString()) << "the folder's path is not completed again";
        dialog->reject();
    });
    real.ButtonLoad->click();
    // Without this check the test would also pass if completion did not work at all.
    EXPECT_TRUE(popupSeen) << "the completion list never opened: the test tried nothing";
    EXPECT_FALSE(popupAfterReturn) << "the completion list stayed over the folder's files";
}

TEST_F(MainWindowTest, OpenDialogFileTypeMatchesNamesWithoutADot)
{
    TempFolder folder;
    folder.Write("README", "x");
    folder.Write("project.xml", "x");
    folder.Write("archive.tar.gz", "x");

    QFileDialog* dialog = form->OpenDialog1;
    QComboBox* fileTypes = nullptr;
    // The dialog has other combo boxes too, so the one for file types is found by the text of its
    // first entry.
    for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
        if (combo->count() > 0 && combo->itemText(0).startsWith(QStringLiteral("All files")))
            fileTypes = combo;
    }
    ASSERT_NE(fileTypes, nullptr);
    EXPECT_EQ(fileTypes->count(), 1);
    EXPECT_EQ(fileTypes->itemText(0), QStringLiteral("All files (*.*)"));

    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    // The spy must exist before the directory is set, or the signal could come before anyone
    // listens.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dialog->setDirectory(folder.Path());
    dialog->show();
    const QString root = QDir(folder.Path()).absolutePath();
    // The model may report other folders as well, so the loop looks through all signals so far for
    // the one naming this folder. If none arrives within five seconds the assertion ends the test.
    while (!std::any_of(loaded.begin(), loaded.end(), [&](const QList<QVariant>& args) {
        return args.value(0).toString() == root;
    })) {
        ASSERT_TRUE(loaded.wait(5000));
    }
    QStringList shown;
    const QModelIndex rootIndex = model->index(root);
    for (int row = 0; row < model->rowCount(rootIndex); ++row)
        shown << model->index(row, 0, rootIndex).data().toString();
    // The model's order depends on its sorting, so the names are sorted here. The comparison is by
    // character code, which puts README in capitals before the small letters.
    shown.sort();
    dialog->hide();
    EXPECT_EQ(shown, (QStringList{"README", "archive.tar.gz", "project.xml"}));
}

// ---------------------------------------------------------------------------

TEST_F(MainWindowTest, CloseApplicationClosesBothWindows)
{
    // Opens the About window first, since closing must take it along; left open, it would keep a
    // window on screen after the main one is gone.
    form->ButtonSmallBig1->click();
    ASSERT_TRUE(form->AboutForm->isVisible());
    form->ButtonClose->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->AboutForm->isVisible());
}

} // namespace
} // namespace tavrin::ui::test
