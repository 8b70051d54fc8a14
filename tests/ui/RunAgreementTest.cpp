// The desktop program and tavrin-convert run the same projects the same
// way: each project is laid out twice, converted or restored once through
// the window's handlers and once through tavrin-convert, and the two
// folders must end alike, with the same logs saved, and the window must
// show what the exit status says (a summary for a run that went through,
// the old-project message for status 4, nothing else). So do they refuse
// the same files in the same words, export the same copies (a stopped
// export too) and write the same DAW sessions.

#include "UiTestSupport.h"

#include "Files.h"
#include "PreviewForm.h"
#include "ProjectRunLock.h"
#include "Recordings.h"
#include "ScriptedFaults.h"
#include "SessionRun.h"
#include "SmallProject.h"
#include "TestSupport.h"
#include "WavFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>

#include <cctype>
#ifndef _WIN32
#include <csignal>
#endif

#include <string>
#include <vector>
#ifndef _WIN32
#include <chrono>
#include <thread>
#endif

namespace tavrin::ui::test {
namespace {

using ::tavrin::test::TreeSnapshot;

// The logs a folder holds, by kind, without their times.
QStringList LogKinds(const QString& folder)
{
    QStringList kinds;
    // The kind is the part of the name before its first space, so "Tavrin-Converter-Export-Logfile
    // 1.txt" counts as "Tavrin-Converter-Export-Logfile". Two logs of one kind give two entries,
    // so a comparison of two lists checks how many logs were saved as well as which.
    for (const QString& name : QDir(folder).entryList({"Tavrin-Converter-*.txt"}, QDir::Files))
        kinds << name.section(QLatin1Char(' '), 0, 0);
    return kinds;
}

// One project, the action to run on it and the exit status that both the tool and the window are
// measured against.
struct Case {
    const char* name;
    std::string xml;
    TreeSnapshot tree;
    bool restore;
    int exitStatus; // what tavrin-convert says
};

// GoogleTest finds this overload by the type of its argument, so it must stay in the namespace of
// Case. With it a failure names the case instead of dumping the struct.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// MainWindowTest brings the form and the lists of errors and messages; WithParamInterface adds
// GetParam(), which TEST_P needs.
class RunAgreementTest : public MainWindowTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RunAgreementTest, BothProgramsEndAlike)
{
    const Case& c = GetParam();
    TempFolder desktop, cli;
    // Two separate folders, because a run moves files: the second program would otherwise find
    // what the first one left behind.
    for (const TempFolder* folder : {&desktop, &cli}) {
        ::tavrin::test::LayOutTree(folder->Path().toStdString(), c.tree);
        folder->Write("project.xml", c.xml);
    }

    QProcess convert;
    convert.start(QString::fromUtf8(TAVRIN_CONVERT_EXE),
                  {c.restore ? "restore" : "convert", "--quiet", cli.Path("project.xml")});
    // Fatal, as the exit code read next means nothing while the process is still running.
    ASSERT_TRUE(convert.waitForFinished(60000));
    const int status = convert.exitCode();
    EXPECT_EQ(status, c.exitStatus) << convert.readAllStandardError().toStdString();

    Load(desktop.Path("project.xml"));
    if (c.restore)
        form->RestoreOriginalLayout();
    else
        form->ButtonConvertTavrinproject->click();
    // Holds for statuses 4 and 5 too: an old project is told through messages, and a missing file
    // through the run's own text, neither as an error.
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    EXPECT_EQ(::tavrin::test::Recordings(desktop.Path().toStdString()),
              ::tavrin::test::Recordings(cli.Path().toStdString()));
    EXPECT_EQ(LogKinds(desktop.Path()), LogKinds(cli.Path()));
    const QString last = form->Memo1->document()->lastBlock().text();
    const bool summary = last.startsWith("Summary: ");
    // Status 5 still ends in a summary: with Ch2/Region_1.wav missing, the run goes on with the
    // other files. Only status 4, among the cases here, must leave the memo without one.
    EXPECT_EQ(summary, status == 0 || status == 5) << last.toStdString();
    EXPECT_EQ(!messages.isEmpty(), status == 4);
}

// Taken below the folder Ch1, this name climbs out of it: "Ch1/Region_1/../../x_1.wav" comes down
// to "x_1.wav" beside the project file. A restore has to leave it alone and answer with status 5.
const std::string kUnsafeXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject><TrackList>
  <Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_1/../../x_1.wav"/></Track>
</TrackList></REVAVProject>
)";

// The track has no FriendlyName, unlike those in the unsafe project above; converting this one
// gives status 4.
const std::string kOldXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject><TrackList><Track Name="Ch 1"><Region Name="Region_1.wav"/></Track></TrackList></REVAVProject>
)";

// The tree is taken by value, so the shared constant keeps its entry. A path that is not in the
// tree erases nothing, and the case would then quietly run on the full project.
TreeSnapshot Without(TreeSnapshot tree, const std::string& path)
{
    tree.erase(path);
    return tree;
}

INSTANTIATE_TEST_SUITE_P(
    SameProjects, RunAgreementTest,
    ::testing::Values(
        Case {"convert", ::tavrin::test::kSmallProjectXml, ::tavrin::test::kSmallProjectBefore, false, 0},
        Case {"convert with a file missing", ::tavrin::test::kSmallProjectXml,
              Without(::tavrin::test::kSmallProjectBefore, "Ch2/Region_1.wav"), false, 5},
        Case {"restore", ::tavrin::test::kSmallProjectXml, ::tavrin::test::kSmallProjectConverted, true, 0},
        Case {"restore with nothing to restore", ::tavrin::test::kSmallProjectXml, ::tavrin::test::kSmallProjectBefore,
              true, 0},
        Case {"restore with an unsafe name only", kUnsafeXml, {{"Ch1/", ""}}, true, 5},
        Case {"convert an old project", kOldXml, {{"Ch1/", ""}, {"Ch1/Region_1.wav", "r1"}}, false, 4}),
    [](const ::testing::TestParamInfo<Case>& info) {
        // GoogleTest accepts only letters, digits and underscores in a test name, so "convert an
        // old project" becomes "convert_an_old_project". Names must stay distinct after this
        // change, or two cases would clash.
        std::string name;
        // The cast matters where char is signed: isalnum is undefined for negative values other
        // than EOF.
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// What tavrin-convert answered.
struct ToolRun {
    int status = -1;
    QString err;
};

ToolRun Tool(const QStringList& arguments)
{
    QProcess convert;
    convert.start(QString::fromUtf8(TAVRIN_CONVERT_EXE), arguments);
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(convert.waitForFinished(120000));
    QString err = QString::fromUtf8(convert.readAllStandardError());
    // Standard error is a text stream on Windows: lines end with CR LF there.
    err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return {convert.exitCode(), err};
}

// tavrin-convert's message about `file`: "tavrin-convert: FILE: text".
QString CliMessage(const QString& file, const QString& text)
{
    // The window's error holds the text alone, so the tests wrap it in this frame and compare it
    // with the whole of standard error; one extra line from the tool makes them fail.
    return "tavrin-convert: " + file + ": " + text + "\n";
}

// The names a tree holds, without what they hold (a session names the
// full paths of its files, which differ between two folders).
std::vector<std::string> Names(const TreeSnapshot& tree)
{
    std::vector<std::string> names;
    // The names keep the tree's own order, which lets two lists be compared directly.
    for (const auto& entry : tree)
        names.push_back(entry.first);
    return names;
}

#ifndef _WIN32
// The last line of the log file in `folder` whose name begins with `prefix`.
QString LastLogLine(const QString& folder, const QString& prefix)
{
    const QStringList logs = QDir(folder).entryList({prefix + "*.txt"}, QDir::Files);
    // More than one match would leave it open which log is meant, so the count is checked before
    // the first is taken.
    EXPECT_EQ(logs.size(), 1) << folder.toStdString();
    // The check above does not stop the function, and first() on an empty list is not allowed.
    if (logs.isEmpty())
        return {};
    QFile file(folder + "/" + logs.first());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is opened without text mode, so its CR LF line ends are still there to split on.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    // A log that ends with a line break leaves an empty piece after the split; without this loop
    // that piece would be returned as the last line.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // For an empty list the index is -1, and value() then gives an empty string where operator[]
    // would be out of range.
    return lines.value(lines.size() - 1);
}
#endif

// The small project as real recordings in `song`; its project file.
QString LayOutRecordedSong(const TempFolder& song, bool converted)
{
    const auto wav = [](std::uint64_t frames) {
        return ::tavrin::test::wav::RecordingFile({::tavrin::test::wav::kMono24, frames}).Bytes();
    };
    // The same recording under the name it has after or before converting: region 1 of track 1,
    // "Vox", is "001/01 Vox_1.wav" or "Ch1/Region_1.wav". The three lengths differ, so the files
    // can be told apart.
    song.Write(converted ? "001/01 Vox_1.wav" : "Ch1/Region_1.wav", wav(4800));
    song.Write(converted ? "002/01 Vox_2.wav" : "Ch1/Region_2.wav", wav(2400));
    song.Write(converted ? "001/02 Gtr_1.wav" : "Ch2/Region_1.wav", wav(9600));
    return song.Write("Song.xml", ::tavrin::test::kSmallProjectXml);
}

using BothProgramsTest = MainWindowTest;

TEST_F(BothProgramsTest, RefuseTheSameFilesInTheSameWords)
{
    struct Case {
        const char* name;
        std::string bytes;
        QString reason; // the end of what both say
    };
    const std::vector<Case> cases = {
        {"a recording picked by mistake", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(100000, '\0'),
         "(line 1 pos 6): not a text file (NUL byte)"},
        {"a NUL on the third line", std::string("<a>\r\n<b>\n\xC3\xA9x\0", 13), "(line 3 pos 3): not a text file (NUL byte)"},
        {"UTF-16 without its byte order mark", std::string("<\0a\0/\0>\0", 8), "Encoding 'UTF-16LE' is not supported"},
        {"not well-formed", "<REVAVProject><TrackList></REVAVProject>", "mismatched tag"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folder.Write("case.xml", c.bytes);
        const ToolRun cli = Tool({"convert", "--quiet", file});
        // The list gathers errors over all cases, and the size check below expects only this
        // one's.
        errors.clear();
        Load(file);
        EXPECT_FALSE(form->XmlLoaded);
        ASSERT_EQ(errors.size(), 1);
        // Only the end is fixed here; the full wording is compared with the tool's below.
        EXPECT_TRUE(errors[0].endsWith(c.reason)) << errors[0].toStdString();
        EXPECT_EQ(cli.status, 1);
        EXPECT_EQ(cli.err, CliMessage(file, errors[0]));
    }
}

TEST_F(BothProgramsTest, AnotherRunHoldingTheProjectStopsBothAlike)
{
    TempFolder folder;
    ::tavrin::test::LayOutTree(folder.Path().toStdString(), ::tavrin::test::kSmallProjectConverted);
    const QString file = folder.Write("project.xml", ::tavrin::test::kSmallProjectXml);
    Load(file);
    form->ButtonPreview->click(); // planned while the project was free
    // Shows that Restore was enabled before the lock is taken, without which the last check of
    // this test would prove nothing.
    ASSERT_TRUE(form->PreviewForm && form->PreviewForm->ButtonRestore->isEnabled());
    // Held until the test ends, so both the separate process and the window in this one meet it.
    // It is taken on the resolved path, as the temporary folder may itself be reached through a
    // link.
    const ProjectRunLock busy(platform::RealPath(file.toStdString()));

    const ToolRun cli = Tool({"restore", "--quiet", file});
    form->RestoreOriginalLayout();
    EXPECT_EQ(cli.status, 1);
    ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
    EXPECT_EQ(cli.err, CliMessage(file, errors[0]));
    EXPECT_TRUE(errors[0].startsWith("Another run is working on ")) << errors[0].toStdString();
    // A refused run must not have moved anything: the converted layout is still there.
    EXPECT_EQ(::tavrin::test::Recordings(folder.Path().toStdString()), ::tavrin::test::kSmallProjectConverted);
    EXPECT_TRUE(form->PreviewForm->ButtonRestore->isEnabled()) << "the preview stays as it was";
}

TEST_F(BothProgramsTest, ExportTheSameCopies)
{
    struct Case {
        const char* name;
        std::string xml;
        TreeSnapshot tree;
        int exitStatus; // what tavrin-convert says
    };
    const std::vector<Case> cases = {
        {"export", ::tavrin::test::kSmallProjectXml, ::tavrin::test::kSmallProjectBefore, 0},
        {"export of a converted project", ::tavrin::test::kSmallProjectXml, ::tavrin::test::kSmallProjectConverted, 0},
        {"export with a file missing", ::tavrin::test::kSmallProjectXml,
         Without(::tavrin::test::kSmallProjectBefore, "Ch2/Region_1.wav"), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder source, cliDisk, desktopDisk;
        ::tavrin::test::LayOutTree(source.Path().toStdString(), c.tree);
        const QString file = source.Write("project.xml", c.xml);
        // Both programs export from the same source, one after the other, so the second also
        // depends on the first leaving the source as it was.
        const ToolRun cli = Tool({"export", "--quiet", file, cliDisk.Path()});
        EXPECT_EQ(cli.status, c.exitStatus) << cli.err.toStdString();

        errors.clear();
        Load(file);
        // The lambda refers to a folder that goes away at the end of this pass; it must be set
        // anew before the next ExportCopy().
        form->ChooseFolder = [&] { return desktopDisk.Path(); };
        form->ExportCopy();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

        const QString name = "/" + QFileInfo(source.Path()).fileName();
        EXPECT_EQ(::tavrin::test::ExportedCopies((desktopDisk.Path() + name).toStdString()),
                  ::tavrin::test::ExportedCopies((cliDisk.Path() + name).toStdString()));
        EXPECT_EQ(LogKinds(desktopDisk.Path() + name), LogKinds(cliDisk.Path() + name));
        const QString last = form->Memo1->document()->lastBlock().text();
        EXPECT_EQ(last.startsWith("Summary: "), c.exitStatus == 0 || c.exitStatus == 5) << last.toStdString();
        // Checks only that both programs agree on whether the project file is in the copy, for
        // complete and incomplete exports alike.
        EXPECT_EQ(QFileInfo::exists(desktopDisk.Path() + name + "/project.xml"),
                  QFileInfo::exists(cliDisk.Path() + name + "/project.xml"));
    }
}

TEST_F(BothProgramsTest, AStoppedExportEndsAlike)
{
#ifdef _WIN32
    GTEST_SKIP() << "Ctrl-C reaches tavrin-convert as a signal on POSIX systems only";
#else
    // Big enough files that tavrin-convert is still copying when Ctrl-C comes.
    TempFolder source, cliDisk, desktopDisk;
    std::string tracks;
    // Three tracks of 20 regions make 60 files of 1 MiB; with the project file that is the 61 the
    // log line below counts. Changing either number means changing that pattern.
    for (int t = 1; t <= 3; ++t) {
        tracks += "<Track Name=\"Ch " + std::to_string(t) + "\" FriendlyName=\"Vox\">";
        for (int r = 1; r <= 20; ++r) {
            tracks += "<Region Name=\"Region_" + std::to_string(r) + ".wav\"/>";
            source.Write(QString::fromStdString("Ch" + std::to_string(t) + "/Region_" + std::to_string(r) + ".wav"),
                         std::string(1u << 20, static_cast<char>('a' + r)));
        }
        tracks += "</Track>";
    }
    const QString file = source.Write("project.xml", "<REVAVProject><TrackList>" + tracks + "</TrackList></REVAVProject>");
    const QString name = "/" + QFileInfo(source.Path()).fileName();

    QProcess convert;
    convert.start(QString::fromUtf8(TAVRIN_CONVERT_EXE), {"export", "--quiet", file, cliDisk.Path()});
    ASSERT_TRUE(convert.waitForStarted());
    // Ctrl-C as soon as the first copy is there.
    const auto start = std::chrono::steady_clock::now();
    // The wait is bounded, so a tool that never copies this file still gets the signal after 30
    // seconds and the test goes on to its checks.
    while (!QFileInfo::exists(cliDisk.Path() + name + "/001/01 Vox_1.wav") &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(static_cast<pid_t>(convert.processId()), SIGINT);
    ASSERT_TRUE(convert.waitForFinished(120000));
    if (convert.exitCode() == 0)
        GTEST_SKIP() << "the export ended before Ctrl-C reached it";
    // 128 plus 2, the number of SIGINT, as shells report a process ended by it.
    EXPECT_EQ(convert.exitCode(), 130);
    const QString stopped = LastLogLine(cliDisk.Path() + name, "Tavrin-Converter-Export-Logfile ");
    const QRegularExpressionMatch match =
        QRegularExpression("^Export stopped after (\\d+) of 61 files; run it again to finish$").match(stopped);
    ASSERT_TRUE(match.hasMatch()) << stopped.toStdString();
    // Where the signal lands differs from run to run, so the tool goes first and the window is
    // then stopped after the same number of files.
    const int copied = match.captured(1).toInt();

    // The window's Cancel, pressed while it makes the same copy.
    int copies = 0;
    ::tavrin::test::ScriptedFaults faults({{platform::Service::Copy, "", platform::Fault::None,
                                            [&](const std::string&) {
                                                // Called for the window's copies, with no fault
                                                // injected. If the tool stopped after 7 files, calls
                                                // 1 to 6 return here and the seventh presses Cancel.
                                                if (++copies != copied)
                                                    return;
                                                // Blocks the copying thread until the form's thread
                                                // has handled the click, so no further file can
                                                // start before Cancel is known. This would deadlock
                                                // if the copying ran on the form's own thread.
                                                QMetaObject::invokeMethod(
                                                    form.get(),
                                                    [&] { form->ExportProgress->findChild<QPushButton*>()->click(); },
                                                    Qt::BlockingQueuedConnection);
                                            }}});
    Load(file);
    form->ChooseFolder = [&] { return desktopDisk.Path(); };
    form->ExportCopy();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // A higher count would mean that the window went on copying after Cancel.
    EXPECT_EQ(copies, copied);

    EXPECT_EQ(::tavrin::test::ExportedCopies((desktopDisk.Path() + name).toStdString()),
              ::tavrin::test::ExportedCopies((cliDisk.Path() + name).toStdString()));
    EXPECT_EQ(LastLogLine(desktopDisk.Path() + name, "Tavrin-Converter-Export-Logfile "), stopped);
    const QStringList memo = form->Memo1->toPlainText().split('\n');
    // Guards the index size() - 2 below: the stop line comes just before the summary.
    ASSERT_GE(memo.size(), 2);
    EXPECT_EQ(memo[memo.size() - 2], stopped);
    EXPECT_TRUE(memo.last().startsWith("Summary: ")) << memo.last().toStdString();
    EXPECT_TRUE(form->ExportedFile.isEmpty()) << "the copy has no project file yet";
#endif
}

TEST_F(BothProgramsTest, WriteTheSameSessions)
{
    // Converted on the card; not converted at all.
    for (const bool converted : {true, false}) {
        SCOPED_TRACE(converted ? "converted" : "not converted");
        TempFolder desktop, cli;
        LayOutRecordedSong(cli, converted);
        const QString file = LayOutRecordedSong(desktop, converted);
        const ToolRun run = Tool({"session", "--quiet", cli.Path("Song.xml")});
        EXPECT_EQ(run.status, converted ? 0 : 1) << run.err.toStdString();

        errors.clear();
        Load(file);
        form->ButtonPreview->click();
        ASSERT_NE(form->PreviewForm, nullptr);
        // The window offers to write sessions where tavrin-convert finds files for them.
        EXPECT_EQ(form->PreviewForm->ButtonSessions->isEnabled(), converted);
        // Called directly, as the button is disabled for the project that is not converted; the
        // handler must then explain itself in the memo without raising an error.
        form->WriteDawSessions();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        // Only names are compared, since sessions hold full paths and these differ between the two
        // folders.
        EXPECT_EQ(Names(::tavrin::test::SnapshotTree(desktop.Path().toStdString())),
                  Names(::tavrin::test::SnapshotTree(cli.Path().toStdString())));
        const QString summary = form->Memo1->document()->lastBlock().text();
        if (converted) {
            // The regions lie in folders 001 and 002, and the four sessions are spread over these
            // two.
            EXPECT_TRUE(summary.startsWith("Sessions: 4 written in 2 region folders of ")) << summary.toStdString();
        } else {
            EXPECT_TRUE(summary.contains(QString::fromUtf8(kNotConvertedMessage))) << summary.toStdString();
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(kNotConvertedMessage))) << run.err.toStdString();
        }
        // The form lives through both passes, so its preview is closed before the next project is
        // loaded.
        form->PreviewForm->close();
    }
}

TEST_F(BothProgramsTest, WriteTheSameSessionsIntoAnExportOfAProjectOpenedThroughALink)
{
#ifdef _WIN32
    GTEST_SKIP() << "QFile::link makes a shortcut on Windows, not a link";
#else
    TempFolder song, cliDisk, desktopDisk;
    const QString real = LayOutRecordedSong(song, false);
    const QString link = song.Path("Opened.xml");
    ASSERT_TRUE(QFile::link(real, link));
    // The tool exports and writes sessions in one run; the window needs ExportCopy() first and
    // WriteDawSessions() after it, so that the sessions go into the copy.
    const ToolRun cli = Tool({"export", "--quiet", "--session", "all", link, cliDisk.Path()});
    EXPECT_EQ(cli.status, 0) << cli.err.toStdString();

    Load(link);
    form->ChooseFolder = [&] { return desktopDisk.Path(); };
    form->ExportCopy();
    form->WriteDawSessions();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    const QString name = "/" + QFileInfo(song.Path()).fileName();
    const TreeSnapshot copy =
        ::tavrin::test::ExportedCopies((desktopDisk.Path() + name).toStdString());
    EXPECT_EQ(Names(copy), Names(::tavrin::test::ExportedCopies((cliDisk.Path() + name).toStdString())));
    // The copy and its sessions take their names from the file the link leads to, "Song.xml", and
    // not from "Opened.xml", the name it was opened by.
    EXPECT_EQ(copy.count("001/Song 001.RPP"), 1u);
    EXPECT_EQ(copy.count("Song.xml"), 1u);
    EXPECT_EQ(copy.count("Opened.xml"), 0u);
#endif
}

} // namespace
} // namespace tavrin::ui::test
