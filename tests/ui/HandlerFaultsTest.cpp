// The load and convert handlers of the main window when things go wrong:
// file-system faults and exceptions of every kind while a project file is
// read, while a conversion runs and while its log file is written, and
// hostile project files. The buttons are clicked with the mouse and the real
// error box is answered with OK. Each error reaches the box exactly once,
// nothing escapes into Qt's event loop, the window is left as the handler
// decides, nothing outside the project folder is touched, every recording is
// still there exactly once, and afterwards the same window loads and
// converts a good project completely.

#include "UiTestSupport.h"

#include "ErrorBox.h"
#include "NameRules.h"
#include "Platform.h"
#include "XmlDoc.h"
#include "XmlTreeModel.h"

#include "ScriptedFaults.h"
#include "Recordings.h"
#include "SmallProject.h"
#include "TestSupport.h"
#include "XmlFixtures.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::ui::test {
namespace {

namespace fs = std::filesystem;
using platform::Fault;
using platform::Service;
using ::tavrin::test::FaultRule;
using ::tavrin::test::ScriptedFaults;
using ::tavrin::test::TreeSnapshot;

const std::string kLogFilePrefix(::tavrin::test::kConversionLogPrefix);

const std::string& kProject = ::tavrin::test::kSmallProjectXml;
const TreeSnapshot& kBefore = ::tavrin::test::kSmallProjectBefore;
const TreeSnapshot& kConverted = ::tavrin::test::kSmallProjectConverted;

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A project folder "proj" as the recorder leaves it, in a folder that also
// holds files of others: "outside" next to it and a region file of the
// same name one level up.
class ProjectOnDisk {
public:
    ProjectOnDisk(const std::string& xml, const TreeSnapshot& files)
    {
        ::tavrin::test::LayOutTree(Proj(), files);
        ::tavrin::test::WriteBytes(Xml(), xml);
        ::tavrin::test::WriteBytes(root_.Path() / "outside" / "keep.wav", "not ours");
        ::tavrin::test::WriteBytes(root_.Path() / "outside" / "Region_1.wav", "not ours either");
        ::tavrin::test::WriteBytes(root_.Path() / "Region_1.wav", "above the project");
    }

    fs::path Proj() const { return root_.Path() / "proj"; }
    fs::path Xml() const { return Proj() / "project.xml"; }
    std::string Folder() const { return Proj().string() + static_cast<char>(fs::path::preferred_separator); }

    // The project folder without the project file and log files.
    TreeSnapshot Regions() const { return ::tavrin::test::Recordings(Proj(), kLogFilePrefix); }

    // Everything but the project folder.
    TreeSnapshot Outside() const
    {
        TreeSnapshot tree = ::tavrin::test::SnapshotTree(root_.Path());
        std::erase_if(tree, [](const auto& entry) { return StartsWith(entry.first, "proj/"); });
        return tree;
    }

    std::vector<fs::path> LogFiles() const
    {
        std::vector<fs::path> logs;
        for (const auto& entry : fs::directory_iterator(Proj()))
            if (StartsWith(entry.path().filename().string(), kLogFilePrefix))
                logs.push_back(entry.path());
        return logs;
    }

private:
    ::tavrin::test::TempFolder root_;
};

// Answers every message box with OK as soon as it opens and keeps what it
// showed, however many open.
class BoxAnswerer {
public:
    struct Box {
        QMessageBox::Icon icon;
        QString text;
    };

    BoxAnswerer()
    {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            shown.push_back({box->icon(), box->text()});
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        });
        poll_.start(2);
    }

    std::vector<Box> shown;

private:
    QTimer poll_;
};

class HandlerFaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window as the program makes it, with its own error box; only
        // the file dialog is replaced.
        form = std::make_unique<TForm1>();
        form->AboutForm = new TAboutForm(form.get());
        form->ChooseFile = [this] { return std::exchange(chosenFile_, QString()); };
        form->show();
    }

    void Load(const fs::path& file)
    {
        chosenFile_ = QString::fromStdString(file.string());
        EXPECT_NO_THROW(QTest::mouseClick(form->ButtonLoad, Qt::LeftButton)) << "an exception left the handler";
    }

    void Convert()
    {
        EXPECT_NO_THROW(QTest::mouseClick(form->ButtonConvertTavrinproject, Qt::LeftButton))
            << "an exception left the handler";
    }

    // The texts of the boxes shown since the last call.
    QStringList NewBoxes()
    {
        QStringList texts;
        for (std::size_t i = boxesSeen_; i < boxes_.shown.size(); ++i) {
            EXPECT_EQ(boxes_.shown[i].icon, QMessageBox::Critical) << boxes_.shown[i].text.toStdString();
            texts << boxes_.shown[i].text;
        }
        boxesSeen_ = boxes_.shown.size();
        return texts;
    }

    QStringList LogLines() const
    {
        QStringList lines;
        for (const std::string& line : form->Memo1Lines.Lines())
            lines << QString::fromStdString(line);
        return lines;
    }

    QString MemoText() const { return form->Memo1->toPlainText(); }

    // After whatever went before, the same window loads a good project and
    // converts it completely.
    void ExpectWindowStillWorks()
    {
        ProjectOnDisk good(kProject, kBefore);
        Load(good.Xml());
        EXPECT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
        EXPECT_EQ(MemoText(), MemoTextFromBytes(kProject).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        Convert();
        EXPECT_EQ(NewBoxes(), QStringList());
        EXPECT_FALSE(form->ButtonConvertTavrinproject->isEnabled());
        EXPECT_EQ(good.Regions(), kConverted);
        const auto logs = good.LogFiles();
        ASSERT_EQ(logs.size(), 1u);
        // The log, then the line that sums it up: all three region files moved.
        EXPECT_EQ(MemoText(), LogLines().join(QLatin1Char('\n')) +
                                  QStringLiteral("\nSummary: 3 region files moved, 0 not moved; log saved as ") +
                                  QString::fromStdString(logs[0].filename().string()));
        EXPECT_EQ(QString::fromStdString(::tavrin::test::ReadBytes(logs[0])),
                  LogLines().join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    }

    std::unique_ptr<TForm1> form;

private:
    QString chosenFile_;
    BoxAnswerer boxes_;
    std::size_t boxesSeen_ = 0;
};

// ---------------------------------------------------------------------------
// File-system faults and exceptions inside the handlers

std::function<void(const std::string&)> Throws(std::function<void()> doThrow)
{
    return [doThrow = std::move(doThrow)](const std::string&) { doThrow(); };
}

TEST_F(HandlerFaultsTest, ErrorInAHandlerIsShownOnceAndTheWindowGoesOn)
{
    enum class Stage { Load, Convert };
    enum class Memo { Empty, FileText, Log };
    struct Case {
        const char* name;
        Stage stage;                  // the handler the rules are in force for
        std::vector<FaultRule> rules; // "{hit}" in `error`: the last path a rule without action met
        std::string error;            // "{xml}" the project file, "{uri}" it as a URI
        bool convertEnabled;
        Memo memo;
        TreeSnapshot after;
        std::string xml = kProject;
    };
    // Larger than one read, so that the second read fails half way.
    const std::string largeProject = kProject + "<!--" + std::string(300000, ' ') + "-->\n";
    const TreeSnapshot firstRegionMoved = {
        {"001/", ""},         {"001/01 Vox_1.wav", "c1r1"}, {"002/", ""}, {"Ch1/", ""}, {"Ch1/Region_2.wav", "c1r2"},
        {"Ch2/", ""},         {"Ch2/Region_1.wav", "c2r1"},
    };
    const std::vector<Case> cases = {
        // Reading the project file. The window reads the whole file before it
        // parses it; both a refused open and a failed read say "open".
        {"open refused", Stage::Load, {{Service::OpenForReading, "project.xml", Fault::AccessDenied}},
         "Unable to open file \"{xml}\"", false, Memo::Empty, kBefore},
        {"read fails half way", Stage::Load,
         {{Service::Read, "project.xml", Fault::None, {}, 1}, {Service::Read, "project.xml", Fault::IoError}},
         "Unable to read file \"{xml}\"", false, Memo::Empty, kBefore, largeProject},
        {"out of memory while reading", Stage::Load,
         {{Service::Read, "project.xml", Fault::None, Throws([] { throw std::bad_alloc(); })}}, "std::bad_alloc",
         false, Memo::Empty, kBefore},
        {"not well-formed", Stage::Load, {}, "In '{uri}' (line 3 pos 3): mismatched tag", false, Memo::FileText,
         kBefore, "<REVAVProject>\n<TrackList>\n</REVAVProject>\n"},
        {"unsupported encoding", Stage::Load, {},
         "In '{uri}' (line 1 pos 31): Encoding 'EBCDIC-US' is not supported", false, Memo::FileText, kBefore,
         "<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?>\n" + kProject.substr(kProject.find('\n') + 1)},

        // Converting: checked before anything is moved.
        {"track number too large", Stage::Convert, {}, "\"99999999999\" is an invalid integer", true, Memo::Log,
         kBefore, Replace(kProject, "Ch 2", "Ch 99999999999")},

        // Converting: the log file. Everything is moved by then.
        {"log file not creatable", Stage::Convert, {{Service::CreateForWriting, "", Fault::AccessDenied}},
         "Unable to create file \"{hit}\": " + ::tavrin::test::ReasonFor(Fault::AccessDenied), false, Memo::Log, kConverted},
        {"disk full while the log is written", Stage::Convert, {{Service::Write, "", Fault::NoSpace}},
         "Unable to write file \"{hit}\": " + ::tavrin::test::ReasonFor(Fault::NoSpace), false, Memo::Log, kConverted},
        {"close fails", Stage::Convert, {{Service::Close, "", Fault::IoError}},
         "Unable to write file \"{hit}\": " + ::tavrin::test::ReasonFor(Fault::IoError), false, Memo::Log, kConverted},

        // Converting: exceptions of other kinds, half way through.
        {"runtime error on the second move", Stage::Convert,
         {{Service::Rename, "", Fault::None, {}, 1},
          {Service::Rename, "", Fault::None, Throws([] { throw std::runtime_error("the drive went away"); })}},
         "the drive went away", true, Memo::Log, firstRegionMoved},
        // What ran out and where; the log of the run so far is saved.
        {"out of memory making a folder", Stage::Convert,
         {{Service::MakeFolder, "", Fault::None, Throws([] { throw std::bad_alloc(); })}},
         "Out of memory while converting: stopped after 0 of 3 region files; the log of what was done is saved as "
         "\"{saved}\"",
         true, Memo::Log, kBefore},
        {"not a standard exception", Stage::Convert,
         {{Service::Stat, "", Fault::None, Throws([] { throw 42; })}}, "Unknown error", true, Memo::Log, kBefore},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectOnDisk project(c.xml, kBefore);
        const TreeSnapshot outside = project.Outside();
        const std::string xmlPath = project.Xml().string();

        // A good project loaded before: a failed load must disable "Convert".
        if (c.stage == Stage::Load) {
            ProjectOnDisk earlier(kProject, kBefore);
            Load(earlier.Xml());
            ASSERT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
        } else {
            Load(project.Xml());
            ASSERT_EQ(NewBoxes(), QStringList());
            ASSERT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
        }

        std::string hit;
        std::vector<FaultRule> rules = c.rules;
        for (FaultRule& rule : rules)
            if (!rule.action)
                rule.action = [&hit](const std::string& path) { hit = path; };
        bool allHit = false;
        {
            ScriptedFaults faults(rules);
            if (c.stage == Stage::Load)
                Load(project.Xml());
            else
                Convert();
            allHit = faults.AllRulesHit();
        }
        EXPECT_TRUE(allHit) << "a rule met no call";

        std::string error = Replace(Replace(c.error, "{xml}", xmlPath), "{uri}", FileUri(xmlPath));
        if (c.error.find("{hit}") != std::string::npos) {
            EXPECT_TRUE(StartsWith(hit, project.Folder() + kLogFilePrefix)) << hit;
            error = Replace(error, "{hit}", hit);
        }
        if (c.error.find("{saved}") != std::string::npos) {
            std::string saved;
            for (const auto& entry : fs::directory_iterator(project.Proj()))
                if (StartsWith(entry.path().filename().string(), kLogFilePrefix))
                    saved = project.Folder() + entry.path().filename().string();
            EXPECT_FALSE(saved.empty()) << "no log saved";
            error = Replace(error, "{saved}", saved);
        }
        EXPECT_EQ(NewBoxes(), QStringList{ErrorBoxText(QString::fromStdString(error))});

        EXPECT_EQ(form->ButtonConvertTavrinproject->isEnabled(), c.convertEnabled);
        switch (c.memo) {
        case Memo::Empty:
            EXPECT_EQ(MemoText(), QString());
            break;
        case Memo::FileText:
            EXPECT_EQ(MemoText(), MemoTextFromBytes(c.xml).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            break;
        case Memo::Log:
            ASSERT_FALSE(form->Memo1Lines.Lines().empty());
            EXPECT_EQ(form->Memo1Lines.Lines().front(), "Path = " + project.Folder());
            EXPECT_EQ(MemoText(), LogLines().join(QLatin1Char('\n')));
            break;
        }
        // A click on "Convert" after a failed load does nothing.
        if (c.stage == Stage::Load) {
            Convert();
            EXPECT_EQ(NewBoxes(), QStringList());
        }
        EXPECT_EQ(project.Regions(), c.after);
        // Memory running out is the one failure after which the log so far
        // is saved; after any other, there is no log, not even a short one.
        EXPECT_EQ(project.LogFiles().size(), c.error.find("{saved}") != std::string::npos ? 1u : 0u);
        EXPECT_EQ(project.Outside(), outside);

        ExpectWindowStillWorks();
    }
}

// ---------------------------------------------------------------------------
// Hostile project files

std::string EntityBombDtd()
{
    const std::string lol9 = ::tavrin::test::EntityBombDeclarations("lol", 9, 10, "lol", "\n", '"');
    return "<!DOCTYPE REVAVProject [\n" + lol9 + "]>\n";
}

std::string Project(const std::string& tracks, const std::string& prolog = {})
{
    return prolog + "<REVAVProject><TrackList>" + tracks + "</TrackList></REVAVProject>\n";
}

// Every text of the document, found through its node array rather than by
// walking the tree: entity references share their nodes.
std::string DocumentTexts(const XmlDoc& doc)
{
    std::string texts;
    for (std::uint32_t i = 0; i < doc.NodeCount(); ++i) {
        const XmlNode node(&doc, i);
        texts.append(node.Name()).append("\n").append(node.Value()).append("\n");
        for (std::size_t a = 0; a < node.AttributeCount(); ++a)
            texts.append(node.Attribute(a).name).append("=").append(node.Attribute(a).value).append("\n");
    }
    return texts;
}

// Every item text of the tree view, without indentation.
QString TreeTexts(const QAbstractItemModel& model)
{
    QString texts;
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty()) {
        const QModelIndex parent = pending.back();
        pending.pop_back();
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex child = model.index(row, 0, parent);
            texts += child.data().toString() + QLatin1Char('\n');
            pending.push_back(child);
        }
    }
    return texts;
}

TEST_F(HandlerFaultsTest, HostileProjectFileGivesAClearErrorOrACleanResult)
{
    const std::string secret = "SECRET-5b1e-never-shown";
    const std::string bigValue(4 << 20, 'v');
    const std::string bigRegion = "Region_" + std::string(4 << 20, 'r') + ".wav";
    const std::string deepStart = "<Track Name=\"Ch 1\" FriendlyName=\"Vox\"><Region Name=\"Region_1.wav\"/>";
    std::string deep = deepStart;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    deep += "</Track>";

    struct Case {
        const char* name;
        std::string xml;
        TreeSnapshot files;     // the project folder before, besides the project file
        std::string error;      // empty: loads and converts; "{uri}": the project file as a URI
        TreeSnapshot after;     // the project folder after a conversion
        std::vector<std::string> logHas; // lines the conversion's log holds
        std::vector<std::string> neverShown = {}; // in the memo, the tree or the document
        // The folder holds names Windows cannot (control characters, any of
        // \":<>|*?, a trailing dot): the case is left out there.
        bool posixNames = false;
    };
    const TreeSnapshot oneRegion = {{"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}};
    const TreeSnapshot oneRegionMoved = {{"001/", ""}, {"001/01 Vox_1.wav", "c1r1"}};
    const std::string track1 = "<Track Name=\"Ch 1\" FriendlyName=\"Vox\"><Region Name=\"Region_1.wav\"/>";

    // The system's words for a name that is too long.
    const std::string tooLong = ::tavrin::platform::NameTooLongReason();
    using ::tavrin::test::Host;

    const std::vector<Case> cases = {
        {"entity bomb in content", Project(track1 + "&lol9;</Track>", EntityBombDtd()), oneRegion,
         "In '{uri}' (line 13 pos 93): entity references expand to more than a million nodes", oneRegion, {}},
        {"entity bomb in an attribute",
         Project("<Track Name=\"Ch 1\" FriendlyName=\"&lol9;\"><Region Name=\"Region_1.wav\"/></Track>",
                 EntityBombDtd()),
         oneRegion, "In '{uri}' (line 13 pos 26): limit on input amplification factor (from DTD and entities) breached",
         oneRegion, {}},
        {"external entity of a system file", Project(track1 + "&ext;</Track>",
                                                     "<!DOCTYPE REVAVProject [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>\n"),
         oneRegion, "", oneRegionMoved, {}, {"root:x:0:0"}},
        {"external entity next to the project, in content",
         Project(track1 + "&ext;</Track>", "<!DOCTYPE REVAVProject [<!ENTITY ext SYSTEM \"secret.txt\">]>\n"),
         {{"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}, {"secret.txt", secret}}, "",
         {{"001/", ""}, {"001/01 Vox_1.wav", "c1r1"}, {"secret.txt", secret}}, {}, {secret}},
        {"external entity next to the project, in an attribute",
         Project("<Track Name=\"Ch 1\" FriendlyName=\"&ext;\"><Region Name=\"Region_1.wav\"/></Track>",
                 "<!DOCTYPE REVAVProject [<!ENTITY ext SYSTEM \"secret.txt\">]>\n"),
         {{"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}, {"secret.txt", secret}},
         "In '{uri}' (line 2 pos 59): reference to external entity in attribute",
         {{"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}, {"secret.txt", secret}}, {}, {secret}},
        // Its entities stay undeclared: an error also in an attribute value,
        // where expat would drop them.
        {"external DTD next to the project",
         Project("<Track Name=\"Ch 1\" FriendlyName=\"&chan;\"><Region Name=\"&reg;\"/></Track>",
                 "<!DOCTYPE REVAVProject SYSTEM \"secret.dtd\">\n"),
         {{"Ch1/", ""},
          {"Ch1/Region_1.wav", "c1r1"},
          {"secret.dtd", "<!ENTITY chan \"" + secret + "\"><!ENTITY reg \"Region_1.wav\">"}},
         "In '{uri}' (line 2 pos 26): undefined entity 'chan'",
         {{"Ch1/", ""},
          {"Ch1/Region_1.wav", "c1r1"},
          {"secret.dtd", "<!ENTITY chan \"" + secret + "\"><!ENTITY reg \"Region_1.wav\">"}},
         {}, {secret}},
        {"attribute values of megabytes",
         Project("<Track Name=\"Ch 1\" FriendlyName=\"" + bigValue + "\"><Region Name=\"Region_1.wav\"/></Track>"
                 "<Track Name=\"Ch 2\" FriendlyName=\"Gtr\"><Region Name=\"" + bigRegion + "\"/></Track>"),
         {{"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}, {"Ch2/", ""}, {"Ch2/Region_1.wav", "c2r1"}}, "",
         {{"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}, {"Ch2/", ""}, {"Ch2/Region_1.wav", "c2r1"}},
         {"NotMoved :  \"Region_1.wav\" -> \"{P}" + Host("001/01 ") + bigValue + "_1.wav\" (" + tooLong + ")",
#ifdef _WIN32
          // Windows finds no file of a name longer than any it can hold.
          "FileNotFound :  \"" + bigRegion + "\""}},
#else
          "NotMoved :  \"" + bigRegion + "\" -> \"{P}" + Host(RegionNumber(bigRegion)) +
              NewFileName(2, "Gtr", bigRegion) + "\" (" + tooLong + ")"}},
#endif
        // The project element is on level 1, the track on level 3: the
        // 9,998th <a> would be on level 10,001.
        {"elements nested 100,000 deep", Project(deep), oneRegion,
         "In '{uri}' (line 1 pos " +
             std::to_string(std::string("<REVAVProject><TrackList>").size() + deepStart.size() + 9997 * 3 + 1) +
             "): elements and entity references nested more than 10000 levels deep",
         oneRegion, {}},
        {"control characters XML allows",
         Project("<Track Name=\"Ch&#9;1\x7F\" FriendlyName=\"V&#10;o&#13;x\xC2\x85\">"
                 "<Region Name=\"Region_1.wav\"/><Region Name=\"Region_2&#9;.wav\"/></Track>"),
         {{"Ch\t1\x7F/", ""}, {"Ch\t1\x7F/Region_1.wav", "c1r1"}, {"Ch\t1\x7F/Region_2\t.wav", "c1r2"}}, "",
         {{"001/", ""}, {"001/01 V\no\rx\xC2\x85_1.wav", "c1r1"}, {"01 V\no\rx\xC2\x85_2\t.wav", "c1r2"}}, {}, {}, true},
        {"control character XML forbids",
         Project("<Track Name=\"Ch 1\" FriendlyName=\"V&#1;x\"><Region Name=\"Region_1.wav\"/></Track>"), oneRegion,
         "In '{uri}' (line 1 pos 60): reference to invalid character number", oneRegion, {}},
        {"every character forbidden in file names",
         Project("<Track Name=\"Ch 1&quot;:&lt;>|\" FriendlyName=\"V&quot;*/:&lt;>?\\|x\">"
                 "<Region Name=\"Region_1.wav\"/><Region Name=\"Region_2&quot;:&lt;>|.wav\"/></Track>"
                 "<Track Name=\"Ch 2*?\" FriendlyName=\"Gtr\"><Region Name=\"Region_1.wav\"/></Track>"
                 "<Track Name=\"Ch 3\" FriendlyName=\"Key\">"
                 "<Region Name=\"Region_1\\x.wav\"/><Region Name=\"Region_2*?.wav\"/></Track>"),
         {{"Ch1\":<>|/", ""},
          {"Ch1\":<>|/Region_1.wav", "c1r1"},
          {"Ch1\":<>|/Region_2\":<>|.wav", "c1r2"},
          {"Ch2*?/", ""},
          {"Ch2*?/Region_1.wav", "c2r1"},
          {"Ch3/", ""},
          {"Ch3/Region_1\\x.wav", "c3r1"},
          {"Ch3/Region_2*?.wav", "c3r2"}},
         "",
         {{"001/", ""},
          {"001/01 V---------x_1.wav", "c1r1"},
          {"001/02 Gtr_1.wav", "c2r1"}, // wildcards in a folder name are ordinary characters
          {"01 V---------x_2-----.wav", "c1r2"},
          {"Ch3/", ""},
          {"Ch3/Region_1\\x.wav", "c3r1"},
          {"Ch3/Region_2*?.wav", "c3r2"}},
         {"UnsafeName :  \"Region_1\\x.wav\"", "FileNotFound :  \"Region_2*?.wav\""}, {}, true},
        {"names that lead out of the project folder",
         Project("<Track Name=\"..\" FriendlyName=\"A\"><Region Name=\"Region_1.wav\"/></Track>"
                 "<Track Name=\". .\" FriendlyName=\"B\"><Region Name=\"Region_1.wav\"/></Track>"
                 "<Track Name=\"../outside\" FriendlyName=\"C\"><Region Name=\"Region_1.wav\"/></Track>"
                 "<Track Name=\"..\\outside\" FriendlyName=\"D\"><Region Name=\"Region_1.wav\"/></Track>"
                 "<Track Name=\"Ch 1\" FriendlyName=\"../../outside/x\">"
                 "<Region Name=\"Region_1.wav\"/><Region Name=\"Region..\"/>"
                 "<Region Name=\"Region/../../outside/keep.wav\"/><Region Name=\"Region_1.wav/..\"/></Track>"
                 "<Track Name=\" \" FriendlyName=\"Root\"><Region Name=\"Region_3.wav\"/></Track>"),
         {{"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}, {"Ch1/Region..", "c1 dots"}, {"Region_3.wav", "r3"}}, "",
         {{"001/", ""},
          {"001/01 ..-..-outside-x_1.wav", "c1r1"},
          {"01 ..-..-outside-x..", "c1 dots"},
          {"003/", ""},
          {"003/00 Root_3.wav", "r3"}},
         {"UnsafeName :  \"..\"", "UnsafeName :  \". .\"", "UnsafeName :  \"../outside\"",
          "UnsafeName :  \"..\\outside\"", "UnsafeName :  \"Region/../../outside/keep.wav\"",
          "UnsafeName :  \"Region_1.wav/..\""}, {}, true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (c.posixNames) {
            std::printf("left out on Windows, whose file names cannot hold these: %s\n", c.name);
            continue;
        }
#endif
        ProjectOnDisk project(c.xml, c.files);
        const TreeSnapshot outside = project.Outside();
        const std::string xmlPath = project.Xml().string();

        // Which files are opened, through the whole load and conversion.
        std::vector<std::string> opened;
        {
            ScriptedFaults watch({{Service::OpenForReading, "", Fault::None,
                                   [&opened](const std::string& path) { opened.push_back(path); }}});
            Load(project.Xml());
            if (c.error.empty()) {
                EXPECT_EQ(NewBoxes(), QStringList());
                ASSERT_TRUE(form->ButtonConvertTavrinproject->isEnabled());
                EXPECT_EQ(MemoText(), MemoTextFromBytes(c.xml).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            } else {
                const std::string error = Replace(c.error, "{uri}", FileUri(xmlPath));
                EXPECT_EQ(NewBoxes(), QStringList{ErrorBoxText(QString::fromStdString(error))});
                EXPECT_FALSE(form->ButtonConvertTavrinproject->isEnabled());
            }
            const QString memo = MemoText();
            const QString tree = TreeTexts(*form->TreeView1->model());
            const std::string document = form->XmlDoc ? DocumentTexts(*form->XmlDoc) : std::string();
            for (const std::string& text : c.neverShown) {
                EXPECT_FALSE(memo.contains(QString::fromStdString(text))) << text;
                EXPECT_FALSE(tree.contains(QString::fromStdString(text))) << text;
                EXPECT_EQ(document.find(text), std::string::npos) << text;
            }

            Convert(); // does nothing after a failed load
            EXPECT_EQ(NewBoxes(), QStringList());
        }
        EXPECT_EQ(opened, std::vector<std::string>{xmlPath});

        const TreeSnapshot after = project.Regions();
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(::tavrin::test::FileContents(after), ::tavrin::test::FileContents(c.files))
            << "every file still there exactly once";
        EXPECT_EQ(project.Outside(), outside);
        EXPECT_EQ(project.LogFiles().size(), c.error.empty() ? 1u : 0u);
        if (c.error.empty()) {
            EXPECT_FALSE(form->ButtonConvertTavrinproject->isEnabled());
            const auto& lines = form->Memo1Lines.Lines();
            for (const std::string& expected : c.logHas) {
                const std::string line = Replace(expected, "{P}", project.Folder());
                EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line.substr(0, 200);
            }
        }
    }
    ExpectWindowStillWorks();
}

} // namespace
} // namespace tavrin::ui::test
