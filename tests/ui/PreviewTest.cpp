// The preview window through its widgets: the plan before anything happens,
// sorted and filtered by status, and the way back to the original layout.

#include "UiTestSupport.h"

#include "PlanTableModel.h"
#include "Platform.h"
#include "PreviewForm.h"
#include "ChecksumFiles.h"
#include "ExportManifest.h"
#include "ScriptedFaults.h"
#include "ProjectRun.h"
#include "ProjectRunLock.h"
#include "Recordings.h"
#include "SmallProject.h"
#include "TestSupport.h"
#include "WavFixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPlainTextEdit>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QCursor>
#include <QScreen>
#include <QStringListModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>

#include <string>

namespace tavrin::ui::test {
namespace {

using ::tavrin::test::TreeSnapshot;
namespace fs = std::filesystem;

// The rows the table shows, in its order: "status | current | new".
QStringList Rows(const QTableView& table)
{
    // Reads through the model the table itself shows, so filter and sorting count. An empty cell
    // leaves its place empty: a folder to be made gives "ready |  | 002/".
    QStringList rows;
    const QAbstractItemModel* model = table.model();
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString() + " | " + model->index(row, 1).data().toString() + " | " +
                    model->index(row, 2).data().toString();
    return rows;
}

// The fixture lays out the small project with one obstacle in it. Tests load `xml`, open the
// preview from the main window and then compare three things: the rows shown, the tree on disk and
// the text in the memo. The preview and the main window work on the same loaded project, so a test
// may press buttons in either.
class PreviewTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        // GoogleTest calls just the overriding SetUp, so the base's has to be called by hand
        // before the window can be used.
        MainWindowTest::SetUp();
        ::tavrin::test::LayOutTree(project.Path().toStdString(), ::tavrin::test::kSmallProjectBefore);
        // This is the name Ch2/Region_1.wav would get. It turns one of the three moves into
        // "target taken", and the counts in the tests below (2 moved, 1 not moved) rest on it.
        project.Write("001/02 Gtr_1.wav", "in the way");
        xml = project.Write("project.xml", ::tavrin::test::kSmallProjectXml);
    }

    // The member hides the free function of the same name, hence the full qualification. Its
    // result maps names to contents, so two snapshots are equal only if no file in them was moved,
    // added or altered.
    TreeSnapshot Recordings() const { return ::tavrin::test::Recordings(project.Path().toStdString()); }

    // Gives bare file names without their folder, which is the form the summary line uses. The
    // prefixes passed in tell conversion logs from restore logs.
    QStringList Logs(const QString& prefix) const
    {
        return QDir(project.Path()).entryList({prefix + "*.txt"}, QDir::Files);
    }

    // Can return null: ASSERT needs a function returning void, so a failure here is only recorded.
    // Callers therefore assert on the pointer before they use it.
    TPreviewForm* OpenPreview()
    {
        form->ButtonPreview->click();
        EXPECT_NE(form->PreviewForm, nullptr);
        EXPECT_TRUE(form->PreviewForm && form->PreviewForm->isVisible());
        return form->PreviewForm;
    }

    // The small project as real recordings in `song`; its project file.
    static QString LayOutRecordedSong(const TempFolder& song)
    {
        // Makes the bytes of a mono recording with the given number of frames. The files SetUp
        // lays out are a few bytes of text without a readable header; tests that need real audio
        // headers use these.
        const auto wav = [](std::uint64_t frames) {
            return ::tavrin::test::wav::RecordingFile({::tavrin::test::wav::kMono24, frames}).Bytes();
        };
        song.Write("Ch1/Region_1.wav", wav(4800));
        song.Write("Ch1/Region_2.wav", wav(2400));
        song.Write("Ch2/Region_1.wav", wav(9600));
        return song.Write("Song.xml", ::tavrin::test::kSmallProjectXml);
    }

    TempFolder project;
    QString xml;
};

TEST_F(PreviewTest, ButtonSitsRightOfLoadAndNeedsADocument)
{
    // The button spans x 520 to 635 at y 40. The place is pinned exactly, so a change of the main
    // window's layout has to be repeated here.
    EXPECT_EQ(form->ButtonPreview->geometry(), QRect(520, 40, 115, 25));
    EXPECT_EQ(form->ButtonPreview->text(), QStringLiteral("Preview"));
    EXPECT_FALSE(form->ButtonPreview->isEnabled());
    Load(xml);
    EXPECT_TRUE(form->ButtonPreview->isEnabled());
    form->ButtonConvertTavrinproject->click();
    EXPECT_TRUE(form->ButtonPreview->isEnabled()) << "the converted project can still be previewed";
    // The root element is not closed, so the load fails. The good project loaded before it must
    // not keep the button enabled.
    Load(project.Write("broken.xml", "<REVAVProject>"));
    EXPECT_FALSE(form->ButtonPreview->isEnabled());
}

TEST_F(PreviewTest, ShowsEveryRegionFileWithItsStatusAndChangesNothing)
{
    Load(xml);
    // Taken before the preview opens, so that a change made by planning alone would show.
    const TreeSnapshot before = Recordings();
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(Recordings(), before);

    // Ch1/ can be removed because both its regions leave. Ch2/ is "not empty" because its one
    // region cannot move to the taken name. 002/ has to be made, while 001/ is missing from the
    // list because the file in the way already stands in it.
    const PlanPane& pane = preview->ConversionPane;
    // Every action of the run, in its order: the moves, the folders made and
    // removed, and the log file last.
    EXPECT_EQ(Rows(*pane.Table), (QStringList {"ready | Ch1/Region_1.wav | 001/01 Vox_1.wav", "ready |  | 002/",
                                               "ready | Ch1/Region_2.wav | 002/01 Vox_2.wav", "ready | Ch1/ | ",
                                               "target taken | Ch2/Region_1.wav | 001/02 Gtr_1.wav",
                                               "not empty | Ch2/ | ",
                                               "ready |  | Tavrin-Converter-Logfile <date> <time>.txt"}));
    // A few bytes each, no recordings: the plan says their headers cannot be read.
    EXPECT_EQ(pane.Counts->text(),
              QStringLiteral("3 region files: 2 ready, 1 target taken. 3 region files to look at: 3 unreadable headers"));
    EXPECT_FALSE(preview->ButtonRestore->isEnabled()) << "nothing to restore yet";

    // Filtered by status, and sorted by a click on a column's header.
    pane.StatusFilter->setCurrentText(QStringLiteral("target taken"));
    // One of the seven rows is left. The filter goes by the status text shown in the first column.
    EXPECT_EQ(Rows(*pane.Table), (QStringList {"target taken | Ch2/Region_1.wav | 001/02 Gtr_1.wav"}));
    pane.StatusFilter->setCurrentText(QStringLiteral("All"));
    // Descending by new name: the log's letter sorts above the digits, then 002 before 001. The
    // two folders to be removed have no new name, so they come last and keep the plan's order,
    // Ch1/ before Ch2/.
    pane.Table->horizontalHeader()->setSortIndicator(PlanTableModel::NewColumn, Qt::DescendingOrder);
    EXPECT_EQ(Rows(*pane.Table),
              (QStringList {"ready |  | Tavrin-Converter-Logfile <date> <time>.txt",
                            "ready | Ch1/Region_2.wav | 002/01 Vox_2.wav", "ready |  | 002/",
                            "target taken | Ch2/Region_1.wav | 001/02 Gtr_1.wav",
                            "ready | Ch1/Region_1.wav | 001/01 Vox_1.wav", "ready | Ch1/ | ", "not empty | Ch2/ | "}));
}

TEST_F(PreviewTest, ShowsEachRecordingsLengthAndFlagsTheOnesToLookAt)
{
    namespace wav = ::tavrin::test::wav;
    // One channel, 48000 frames a second, 16 bit, as the tip below spells out. So 96000 frames
    // last 96000 / 48000 = 2.0 seconds and the cut file's 48000 frames 1.0 second.
    const wav::Format mono {1, 48000, 16};
    wav::File cut = wav::RecordingFile({mono, 48000, true, true});
    // Only the stated size changes, the audio bytes stay in the file. The duration shown must
    // therefore come from what is there and not from the header's 0.
    cut.chunks[wav::DataIndex(cut)].statedSize = 0; // the card pulled before the recorder wrote it
    project.Write("Ch1/Region_1.wav", wav::RecordingFile({mono, 96000}).Bytes());
    project.Write("Ch1/Region_2.wav", cut.Bytes());
    project.Write("Ch2/Region_1.wav", wav::RecordingFile({mono, 96000}).Bytes());
    // Clears the obstacle from SetUp. With three moves ready, the unfinished header is the one
    // thing left for the counts to name.
    QDir(project.Path()).remove(QStringLiteral("001/02 Gtr_1.wav"));
    Load(xml);
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    const PlanPane& pane = preview->ConversionPane;
    // This is the filtered view and not the whole plan, so its row count changes with the filter
    // further down.
    const QAbstractItemModel* model = pane.Table->model();
    EXPECT_EQ(model->headerData(PlanTableModel::DurationColumn, Qt::Horizontal).toString(), QStringLiteral("Duration"));
    // By the region file's current name: its duration, whether it is shown
    // as a problem, and its tip.
    struct Seen {
        QString duration;
        bool problem = false;
        QString tip;
    };
    // Keyed by current name, so the checks do not depend on row order. Rows without a current
    // name, such as the log's, share the empty key, which is not looked up. A missing file would
    // give an empty entry and fail on its duration.
    QMap<QString, Seen> seen;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex duration = model->index(row, PlanTableModel::DurationColumn);
        // The mark is the cell's icon: a null icon means nothing to look at.
        seen[model->index(row, PlanTableModel::CurrentColumn).data().toString()] = {
            duration.data().toString(), !duration.data(Qt::DecorationRole).value<QIcon>().isNull(),
            duration.data(Qt::ToolTipRole).toString()};
    }
    EXPECT_EQ(seen["Ch1/Region_1.wav"].duration, QStringLiteral("0:00:02.0"));
    EXPECT_FALSE(seen["Ch1/Region_1.wav"].problem);
    EXPECT_EQ(seen["Ch1/Region_1.wav"].tip, QStringLiteral("WAV, 48000 Hz, 16 bit, 1 channel"));
    EXPECT_EQ(seen["Ch1/Region_2.wav"].duration, QStringLiteral("0:00:01.0")) << "what the file really holds";
    EXPECT_TRUE(seen["Ch1/Region_2.wav"].problem);
    EXPECT_TRUE(seen["Ch1/Region_2.wav"].tip.contains(QStringLiteral("Unfinished header")))
        << seen["Ch1/Region_2.wav"].tip.toStdString();
    EXPECT_TRUE(seen["Ch1/Region_2.wav"].tip.contains(QStringLiteral("never changed")));
    EXPECT_FALSE(seen["Ch2/Region_1.wav"].problem);
    // The status's tip says it too, and the counts name what stands out.
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, PlanTableModel::CurrentColumn).data().toString() == QStringLiteral("Ch1/Region_2.wav")) {
            EXPECT_TRUE(model->index(row, PlanTableModel::StatusColumn)
                            .data(Qt::ToolTipRole)
                            .toString()
                            .contains(QStringLiteral("Unfinished header")));
        }
    }
    EXPECT_EQ(pane.Counts->text(),
              QStringLiteral("3 region files: 3 ready. 1 region file to look at: 1 unfinished header"));

    // The filter's "To look at" keeps that file's row alone; "All" brings
    // the others back.
    pane.StatusFilter->setCurrentText(QStringLiteral("To look at"));
    // setCurrentText on a list that cannot be edited does nothing when the entry is missing.
    // Without this check a missing "To look at" would show up merely as a wrong row count.
    ASSERT_EQ(pane.StatusFilter->currentText(), QStringLiteral("To look at"));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0, PlanTableModel::CurrentColumn).data().toString(), QStringLiteral("Ch1/Region_2.wav"));
    pane.StatusFilter->setCurrentText(QStringLiteral("All"));
    // More than three, because rows for folders and the log come back along with the region files.
    EXPECT_GT(model->rowCount(), 3);
}

TEST_F(PreviewTest, RestoreAsksFirstThenPutsTheFilesBackAndSavesItsLog)
{
    Load(xml);
    form->ButtonConvertTavrinproject->click();
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    ASSERT_FALSE(form->ButtonConvertTavrinproject->isEnabled());
    // The state after the conversion: two regions moved, the third still in Ch2/. Answering "No"
    // must leave exactly this.
    const TreeSnapshot converted = Recordings();
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->ButtonRestore->isEnabled());
    // The plan runs the other way: Ch1/ is made before files move into it. The third region never
    // left Ch2/, so it is already in place, and 001/ must stay because it holds the file that was
    // in the way.
    EXPECT_EQ(Rows(*preview->RestorePane.Table),
              (QStringList {"ready |  | Ch1/", "ready | 001/01 Vox_1.wav | Ch1/Region_1.wav",
                            "ready | 002/01 Vox_2.wav | Ch1/Region_2.wav",
                            "already in place | 001/02 Gtr_1.wav | Ch2/Region_1.wav", "not empty | 001/ | ",
                            "ready | 002/ | ", "ready |  | Tavrin-Converter-Restore-Logfile <date> <time>.txt"}));

    // Answered "No": nothing happens.
    QStringList asked;
    // Replaces the message box, which would otherwise wait for a user. The questions are collected
    // to show that it was asked once and with the known text.
    preview->Confirm = [&](const QString& question) {
        asked << question;
        return false;
    };
    preview->ButtonRestore->click();
    EXPECT_EQ(asked, QStringList {TPreviewForm::RestoreQuestion()});
    EXPECT_EQ(Recordings(), converted);
    EXPECT_TRUE(Logs("Tavrin-Converter-Restore-Logfile ").isEmpty());

    // Answered "Yes": the files go back, the log shows in the memo and is saved.
    preview->Confirm = [](const QString&) { return true; };
    preview->ButtonRestore->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    TreeSnapshot original = ::tavrin::test::kSmallProjectBefore;
    // The layout before the conversion plus what SetUp added: the restore leaves the foreign file
    // and its folder where they were.
    original["001/"] = "";
    original["001/02 Gtr_1.wav"] = "in the way";
    EXPECT_EQ(Recordings(), original);
    const QString folder = project.Path() + QDir::separator();
    EXPECT_EQ(form->Memo1->document()->firstBlock().text(), "Path = " + folder);
    EXPECT_EQ(form->Label3->text(), QStringLiteral("Log File :"));
    // An assertion, since first() below needs an entry in the list.
    ASSERT_EQ(Logs("Tavrin-Converter-Restore-Logfile ").size(), 1);
    EXPECT_EQ(form->Memo1->document()->lastBlock().text(),
              "Summary: 2 region files restored, 1 already in place, 0 not restored; log saved as " +
                  Logs("Tavrin-Converter-Restore-Logfile ").first());
    EXPECT_TRUE(form->ButtonConvertTavrinproject->isEnabled()) << "the project may be converted again";
    // The preview shows the project as it is now.
    EXPECT_FALSE(preview->ButtonRestore->isEnabled());
    // The conversion pane was planned anew after the restore, so the file that went back is
    // "ready" once more.
    EXPECT_EQ(Rows(*preview->ConversionPane.Table).first(), "ready | Ch1/Region_1.wav | 001/01 Vox_1.wav");
}

TEST_F(PreviewTest, ARestoreThatWouldOnlyBeRefusedShowsTheLogItSaves)
{
    // Converted, and a file stands where each track folder must be made
    // again: every move back is refused, and a restore says so in a log.
    TempFolder song;
    ::tavrin::test::LayOutTree(song.Path().toStdString(), ::tavrin::test::kSmallProjectConverted);
    // A plain file with the folder's name: the folder cannot be made while it stands there, so
    // nothing can move back into it.
    song.Write("Ch1", "in the way");
    song.Write("Ch2", "in the way");
    const QString file = song.Write("project.xml", ::tavrin::test::kSmallProjectXml);
    Load(file);
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    // The row for the log is there although no move can succeed.
    EXPECT_EQ(Rows(*preview->RestorePane.Table).last(),
              "ready |  | Tavrin-Converter-Restore-Logfile <date> <time>.txt");

    // The restore runs through the core directly, without the window. That checks the plan's
    // promise against what a run really does: no move done, yet one log saved.
    XmlDoc doc;
    doc.LoadFromFile(file.toStdString());
    RunRequest request;
    request.operation = Operation::Restore;
    LogLines lines;
    RunReport report;
    RunProject(doc, file.toStdString(), request, lines, report);
    EXPECT_EQ(report.moves.done, 0u);
    EXPECT_EQ(QDir(song.Path()).entryList({"Tavrin-Converter-Restore-Logfile *.txt"}, QDir::Files).size(), 1);
}

TEST_F(PreviewTest, TheQuestionIsARealBoxThatDefaultsToNo)
{
    Load(xml);
    form->ButtonConvertTavrinproject->click();
    const TreeSnapshot converted = Recordings();
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    bool seen = false;
    // Has to be set up before the click, because the click does not return until the box is
    // closed.
    WhenModalOpens([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->text(), TPreviewForm::RestoreQuestion());
        // Enter pressed without reading must not start the restore.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        box->button(QMessageBox::No)->click();
    });
    preview->ButtonRestore->click();
    // Without this the test would also pass if no box had opened and the handler had never run.
    EXPECT_TRUE(seen);
    EXPECT_EQ(Recordings(), converted);
}

TEST_F(PreviewTest, ARestoreWhileAnotherRunHoldsTheProjectShowsTheError)
{
    Load(xml);
    form->ButtonConvertTavrinproject->click();
    const TreeSnapshot converted = Recordings();
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    preview->Confirm = [](const QString&) { return true; };
    // Held to the end of the test, so the restore meets a lock that is already taken. A lock held
    // by this same process counts as another run.
    const ProjectRunLock busy(xml.toStdString());
    preview->ButtonRestore->click();
    // One error and no change. The answer was "Yes", so it is the lock that stops the restore and
    // not the question.
    EXPECT_EQ(errors, QStringList {"Another run is working on \"" + xml + "\"; nothing was done"});
    EXPECT_EQ(Recordings(), converted);
}

TEST_F(PreviewTest, ExportCopiesTheProjectOnAWorkerAndShowsItsLog)
{
    Load(xml);
    const TreeSnapshot before = Recordings();
    TempFolder disk;
    // Stands in for the folder dialog. It refers to `disk`, which outlives the click.
    form->ChooseFolder = [&] { return disk.Path(); };
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->ButtonExport->text(), QStringLiteral("&Export copy to..."));
    preview->ButtonExport->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // By the time the click returns, the worker has ended and the progress dialog is gone, so the
    // results can be checked at once.
    EXPECT_EQ(form->ExportProgress, nullptr);
    EXPECT_EQ(Recordings(), before) << "the project is not changed";

    // The copy goes into a folder named after the project's, inside the folder that was chosen.
    const QString copy = disk.Path() + QDir::separator() + QFileInfo(project.Path()).fileName();
    TreeSnapshot copies =
        ::tavrin::test::WithoutLogs(::tavrin::test::SnapshotTree(copy.toStdString()), ::tavrin::test::kExportLogPrefix);
    // The export's record of its copies, and their checksums, stand beside them.
    EXPECT_EQ(copies.erase(std::string(::tavrin::kExportManifestName)), 1u);
    // erase returns how many entries it removed, so 1u proves that the file was there and also
    // takes it out of the comparison.
    EXPECT_EQ(copies.erase(std::string(::tavrin::kChecksumFileName)), 1u);
    // The position 0 makes rfind a test for the beginning: everything under ascmhl/ is left out,
    // whatever its name.
    std::erase_if(copies, [](const auto& entry) { return entry.first.rfind("ascmhl/", 0) == 0; });
    // The file in the way in the project does not hinder its copy elsewhere.
    TreeSnapshot expected = ::tavrin::test::kSmallProjectConverted;
    expected["project.xml"] = ::tavrin::test::kSmallProjectXml;
    EXPECT_EQ(copies, expected);
    // Blocks count from 0, so this is the memo's second line.
    EXPECT_EQ(form->Memo1->document()->findBlockByNumber(1).text(), "Destination = " + copy + QDir::separator());
}

TEST_F(PreviewTest, TheExportRepairsTheCopiesOfUnfinishedRecordingsWhenAsked)
{
    // Region_1.wav of Ch 1 is a recording cut short: its header says 0
    // bytes of audio.
    namespace wav = ::tavrin::test::wav;
    const wav::File file = wav::RecordingFile({wav::kStereo24, 500});
    // `file` stays whole and serves as the expected result of the repair, while `cut` is what the
    // project holds.
    wav::File cut = file;
    cut.chunks[wav::DataIndex(cut)].statedSize = 0;
    const std::string source = cut.Bytes();
    project.Write("Ch1/Region_1.wav", source);
    Load(xml);
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->CheckRepairHeaders->text(), QStringLiteral("Repair unfinished WAV &headers"));
    EXPECT_FALSE(preview->CheckRepairHeaders->isChecked()) << "off until asked for";
    EXPECT_TRUE(preview->CheckRepairHeaders->isEnabled());

    // Both rounds export the same project, each to a fresh folder. In a folder used before, the
    // second round would find its files exported already and copy nothing.
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "asked" : "not asked");
        TempFolder disk;
        // Set again in each round because it refers to this round's `disk`, which is gone when the
        // round ends.
        form->ChooseFolder = [&] { return disk.Path(); };
        preview->CheckRepairHeaders->setChecked(repair);
        preview->ButtonExport->click();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        const std::string copy = ::tavrin::test::ReadBytes(
            fs::path((disk.Path() + "/" + QFileInfo(project.Path()).fileName()).toStdString()) / "001/01 Vox_1.wav");
        EXPECT_TRUE(copy == (repair ? file.Bytes() : source)) << "the copy";
        // Built from the whole file's audio size, the number the repaired header has to state.
        const QString line = QStringLiteral("Repaired :  \"Region_1.wav\" (data size 0 -> %1 bytes)")
                                 .arg(file.chunks[wav::DataIndex(file)].body.size());
        // Checks both ways: the line must be there when the repair was asked for and must be
        // missing when it was not.
        EXPECT_EQ(form->Memo1->toPlainText().contains(line), repair) << form->Memo1->toPlainText().toStdString();
        const QString summary = form->Memo1->document()->lastBlock().text();
        EXPECT_TRUE(summary.startsWith(repair ? "Summary: 3 region files copied, 1 unfinished WAV header repaired, 0 "
                                                "not copied; log saved as "
                                              : "Summary: 3 region files copied, 0 not copied; log saved as "))
            << summary.toStdString();
    }
    EXPECT_EQ(::tavrin::test::ReadBytes(fs::path(project.Path().toStdString()) / "Ch1/Region_1.wav"), source)
        << "the project's own file is never repaired";
}

TEST_F(PreviewTest, TheExportsFolderDialogStartsBesideTheProjectFolder)
{
    TForm1 real; // with its own folder dialog
    // Errors go to the fixture's list, so that a failure shows in the last check and no message
    // box waits for an answer.
    real.ShowError = [this](const QString& message) { errors << message; };
    real.show();
    real.LoadXmlFile(xml);
    ASSERT_TRUE(real.XmlLoaded);
    real.ButtonPreview->click();
    ASSERT_NE(real.PreviewForm, nullptr);
    QString startedIn;
    bool exportDialogShown = false;
    // Two dialogs open one inside the other. The outer handler prepares the inner one before it
    // presses "Add...", because that click blocks until the folder dialog is closed.
    WhenModalOpens([&](QWidget* modal) {
        // The export dialog first; its "Add..." opens the folder dialog.
        auto* exportDialog = qobject_cast<TExportDialog*>(modal);
        ASSERT_NE(exportDialog, nullptr);
        exportDialogShown = true;
        EXPECT_EQ(exportDialog->windowTitle(), QStringLiteral("Export copy"));
        WhenModalOpens([&](QWidget* inner) {
            auto* dialog = qobject_cast<QFileDialog*>(inner);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Export copy to"));
            // Canonical on both sides: the temporary folder may be reached through a symbolic
            // link, and then the same folder would have two spellings.
            startedIn = dialog->directory().canonicalPath();
            dialog->reject();
        });
        exportDialog->ButtonAdd->click();
        EXPECT_EQ(exportDialog->ListFolders->count(), 0) << "the folder dialog was cancelled";
        // Closes the export dialog without a choice, which lets the click on ButtonExport return.
        exportDialog->reject();
    });
    real.PreviewForm->ButtonExport->click();
    EXPECT_TRUE(exportDialogShown);
    // absolutePath() of the project folder is the folder that contains it, so the dialog is
    // expected one level above the project.
    EXPECT_EQ(startedIn, QFileInfo(QDir(project.Path()).canonicalPath()).absolutePath());
    EXPECT_FALSE(real.PreviewForm->LabelVerdict->isVisible()) << "nothing was exported";
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(PreviewTest, CancelStopsTheExportBetweenFiles)
{
    Load(xml);
    TempFolder disk;
    form->ChooseFolder = [&] { return disk.Path(); };
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    // During the second copy the user presses Cancel.
    int copies = 0;
    // Both variables are written while the export runs and read after the click has returned, when
    // the worker is done.
    bool dialogShown = false;
    ::tavrin::test::ScriptedFaults faults({{platform::Service::Copy, "", platform::Fault::None,
                                            [&](const std::string&) {
                                                if (++copies != 2)
                                                    return;
                                                // The copy runs on the worker, but widgets may be
                                                // touched on the GUI thread alone. The blocking call
                                                // makes the worker wait until Cancel has been
                                                // pressed, so the stop is known before the second
                                                // copy goes on. On the GUI thread itself this would
                                                // deadlock.
                                                QMetaObject::invokeMethod(
                                                    form.get(),
                                                    [&] {
                                                        dialogShown = form->ExportProgress &&
                                                                      form->ExportProgress->isVisible();
                                                        // The dialog's Cancel button, as the user presses it.
                                                        form->ExportProgress->findChild<QPushButton*>()->click();
                                                    },
                                                    Qt::BlockingQueuedConnection);
                                            }}});
    preview->ButtonExport->click();
    // Confirms that the copy rule was reached. Otherwise Cancel would not have been pressed and
    // the checks below would judge a full export.
    EXPECT_TRUE(faults.AllRulesHit());
    EXPECT_TRUE(dialogShown) << "the progress dialog shows while the export runs";
    EXPECT_EQ(copies, 2) << "no copy after Cancel";
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    bool temporary = false;
    // Looks through the whole destination: a stopped export must not leave a name containing
    // ".tavrin-" behind.
    for (const auto& [path, content] : ::tavrin::test::SnapshotTree(disk.Path().toStdString()))
        temporary = temporary || path.find(".tavrin-") != std::string::npos;
    EXPECT_FALSE(temporary);
    EXPECT_TRUE(form->Memo1->toPlainText().startsWith("Path = ")) << "what was done shows in the memo";

    // The memo and the saved log say that the export is not complete.
    const QString copy = disk.Path() + "/" + QFileInfo(project.Path()).fileName();
    const QStringList logs = QDir(copy).entryList({"Tavrin-Converter-Export-Logfile *.txt"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile logFile(copy + "/" + logs.first());
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    // Four files are three region files and the project file. The summary further down counts
    // region files alone, which is why it speaks of 2 copied and 1 not copied.
    const QString stopped = QStringLiteral("Export stopped after 2 of 4 files; run it again to finish");
    // The saved log ends with this line. The summary is not in it, since that names the log file
    // and goes to the memo.
    EXPECT_TRUE(QString::fromUtf8(logFile.readAll()).endsWith(stopped + "\r\n"));
    const QStringList memo = form->Memo1->toPlainText().split('\n');
    ASSERT_GE(memo.size(), 2);
    // The last but one line, because the summary follows it. The size check above keeps the index
    // in range.
    EXPECT_EQ(memo[memo.size() - 2], stopped);
    // The region file it never came to is not copied either.
    EXPECT_EQ(memo.last(), "Summary: 2 region files copied, 1 not copied (1 not reached); log saved as " + logs.first());
}

// The small project's copy in `disk`: its files, the logs, the manifest,
// the checksums and the MHL history left out.
TreeSnapshot SmallProjectCopyIn(const QString& disk, const QString& projectFolder)
{
    // Removes what an export adds on its own, so that the rest can be compared with
    // SmallProjectCopy(). That the manifest and the checksums exist is checked in the export test
    // above, not here.
    const QString copy = disk + QDir::separator() + QFileInfo(projectFolder).fileName();
    TreeSnapshot copies =
        ::tavrin::test::WithoutLogs(::tavrin::test::SnapshotTree(copy.toStdString()), ::tavrin::test::kExportLogPrefix);
    copies.erase(std::string(::tavrin::kExportManifestName));
    copies.erase(std::string(::tavrin::kChecksumFileName));
    std::erase_if(copies, [](const auto& entry) { return entry.first.rfind("ascmhl/", 0) == 0; });
    return copies;
}

TreeSnapshot SmallProjectCopy()
{
    // The layout a complete export gives: every region at its new name, plus the project file. The
    // obstacle in the project's 001/ has no part in it.
    TreeSnapshot expected = ::tavrin::test::kSmallProjectConverted;
    expected["project.xml"] = ::tavrin::test::kSmallProjectXml;
    return expected;
}

TEST_F(PreviewTest, TheBannerSaysWhetherTheCardMayBeErasedAfterAnExportToTwoFolders)
{
    struct Case {
        const char* name;
        bool verify;
        QString verdict;
    };
    const std::vector<Case> cases = {
        {"verified", true, "safe to erase: every file is on 2 destinations, verified from the disk"},
        {"not verified", false, "not safe to erase: the copies were not verified from the disk"},
    };
    Load(xml);
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->LabelVerdict->isVisible()) << "no export yet";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        TempFolder driveA, driveB;
        // Each press of "Add..." takes the next folder. The handler below presses twice, and a
        // third press would read from an empty queue.
        std::deque<QString> chosen {driveA.Path(), driveB.Path()};
        form->ChooseFolder = [&] {
            const QString folder = chosen.front();
            chosen.pop_front();
            return folder;
        };
        answerExport = [&](TExportDialog& dialog) {
            // The dialog opens with the folders of the last export. In the second round these are
            // the first round's drives, which no longer exist, so the list is emptied first.
            // Removing needs a current row, and after each removal row 0 is the next one.
            while (dialog.ListFolders->count() > 0) {
                dialog.ListFolders->setCurrentRow(0);
                dialog.ButtonRemove->click();
            }
            dialog.ButtonAdd->click();
            dialog.ButtonAdd->click();
            dialog.CheckVerify->setChecked(c.verify);
            dialog.ButtonExport->click();
        };
        preview->ButtonExport->click();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

        for (const TempFolder* drive : {&driveA, &driveB})
            EXPECT_EQ(SmallProjectCopyIn(drive->Path(), project.Path()), SmallProjectCopy())
                << drive->Path().toStdString();
        EXPECT_TRUE(preview->LabelVerdict->isVisible());
        EXPECT_EQ(preview->LabelVerdict->text(), c.verdict);
        // The same answer as a property that code can read: true just for the verified round.
        EXPECT_EQ(preview->LabelVerdict->property("safe").toBool(), c.verify);
        // The user can select the verdict with the mouse, for instance to copy it.
        EXPECT_TRUE(preview->LabelVerdict->textInteractionFlags() & Qt::TextSelectableByMouse);

        // Each drive's log, then its summary, one after the other.
        const QStringList memo = form->Memo1->toPlainText().split('\n');
        // Keeps the first word of the lines that begin and end a drive's part. The order
        // Destination, Summary, Destination, Summary shows that the two logs are not mixed,
        // although both belong to one export.
        QStringList order;
        for (const QString& line : memo)
            if (line.startsWith("Destination = ") || line.startsWith("Summary: "))
                order << line.section(" ", 0, 0);
        EXPECT_EQ(order, (QStringList {"Destination", "Summary:", "Destination", "Summary:"}));
        const QString projectName = QFileInfo(project.Path()).fileName();
        EXPECT_TRUE(memo.contains("Destination = " + driveA.Path() + QDir::separator() + projectName + QDir::separator()));
        EXPECT_TRUE(memo.contains("Destination = " + driveB.Path() + QDir::separator() + projectName + QDir::separator()));
    }
}

TEST_F(PreviewTest, TheNextExportDialogStartsWithTheFoldersAndVerifyOfTheLast)
{
    Load(xml);
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    TempFolder driveA, driveB;
    answerExport = [&](TExportDialog& dialog) {
        EXPECT_EQ(dialog.ListFolders->count(), 0) << "nothing remembered yet";
        EXPECT_TRUE(dialog.CheckVerify->isChecked()) << "verify is on at first";
        // AddFolder puts the folders in directly, without the folder dialog.
        dialog.AddFolder(driveA.Path());
        dialog.AddFolder(driveB.Path());
        dialog.CheckVerify->setChecked(false);
        dialog.ButtonExport->click();
    };
    preview->ButtonExport->click();
    ExportChoice seen;
    answerExport = [&](TExportDialog& dialog) {
        // Read before Cancel, so it is what the dialog was opened with. The order of the folders
        // counts as well.
        seen = dialog.Choice();
        dialog.ButtonCancel->click();
    };
    preview->ButtonExport->click();
    EXPECT_EQ(seen.folders, (QStringList {driveA.Path(), driveB.Path()}));
    EXPECT_FALSE(seen.verify);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // Only an export that runs may replace the verdict.
    EXPECT_TRUE(preview->LabelVerdict->isVisible()) << "a cancelled dialog leaves the last verdict";
}

TEST_F(PreviewTest, AFolderThatCannotBeUsedIsNamedAndTheOtherStillGetsItsCopy)
{
    Load(xml);
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    TempFolder drive, blocked;
    blocked.Write("file", "not a folder");
    // A folder cannot be made below a plain file, so this fails without relying on permissions.
    const QString unusable = blocked.Path("file/Backup"); // its parent is a file
    answerExport = [&](TExportDialog& dialog) {
        // The unusable folder comes first, so the test also shows that a failure does not keep the
        // export from the folders after it.
        dialog.AddFolder(unusable);
        dialog.AddFolder(drive.Path());
        dialog.ButtonExport->click();
    };
    // While the second file is copied, the progress dialog names both.
    int copies = 0;
    QString progress;
    ::tavrin::test::ScriptedFaults faults({{platform::Service::Copy, "", platform::Fault::None,
                                            [&](const std::string&) {
                                                if (++copies != 2)
                                                    return;
                                                // The label is read on the GUI thread while the
                                                // worker waits, so the text belongs to the second
                                                // copy and cannot change meanwhile.
                                                QMetaObject::invokeMethod(
                                                    form.get(),
                                                    [&] {
                                                        if (form->ExportProgress)
                                                            progress = form->ExportProgress->labelText();
                                                    },
                                                    Qt::BlockingQueuedConnection);
                                            }}});
    preview->ButtonExport->click();
    // A lost folder is no error message as long as another one goes on. It is told in the progress
    // text, the verdict and the memo.
    EXPECT_TRUE(errors.isEmpty()) << "the other folder went on: " << errors.join('\n').toStdString();
    EXPECT_EQ(SmallProjectCopyIn(drive.Path(), project.Path()), SmallProjectCopy());
    EXPECT_TRUE(progress.contains(unusable + ": lost, " + drive.Path() + ": ")) << progress.toStdString();

    const QString verdict = preview->LabelVerdict->text();
    EXPECT_TRUE(verdict.startsWith("not safe to erase: " + unusable + " failed: ")) << verdict.toStdString();
    // The drive with a whole copy must not be named in the warning, or the user would mistrust the
    // wrong one.
    EXPECT_FALSE(verdict.contains(drive.Path())) << "the other copy is whole: " << verdict.toStdString();
    EXPECT_FALSE(preview->LabelVerdict->property("safe").toBool());
    // The memo names it too, then the other folder's log and summary.
    const QStringList memo = form->Memo1->toPlainText().split('\n');
    ASSERT_FALSE(memo.isEmpty());
    EXPECT_TRUE(memo.first().startsWith(unusable + ": ")) << memo.first().toStdString();
    EXPECT_TRUE(memo.last().startsWith("Summary: 3 region files copied, 0 not copied; log saved as "))
        << memo.last().toStdString();
}

TEST_F(PreviewTest, AFinishedExportEndsTheMemoWithItsSummary)
{
    Load(xml);
    TempFolder disk;
    form->ChooseFolder = [&] { return disk.Path(); };
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    preview->ButtonExport->click();
    const QString copy = disk.Path() + "/" + QFileInfo(project.Path()).fileName();
    const QStringList logs = QDir(copy).entryList({"Tavrin-Converter-Export-Logfile *.txt"}, QDir::Files);
    // Exactly one log, whose name is needed for the summary and to tell it from the second log.
    ASSERT_EQ(logs.size(), 1);
    EXPECT_FALSE(form->Memo1->toPlainText().contains("Export stopped"));
    // The three region files (the project file is no region file).
    EXPECT_EQ(form->Memo1->document()->lastBlock().text(),
              "Summary: 3 region files copied, 0 not copied; log saved as " + logs.first());

    // Again: everything was exported before.
    preview->ButtonExport->click();
    const QStringList again = QDir(copy).entryList({"Tavrin-Converter-Export-Logfile *.txt"}, QDir::Files);
    ASSERT_EQ(again.size(), 2);
    // Picks the log that was not there after the first export, so the result does not depend on
    // how the two names sort.
    const QString second = again.first() == logs.first() ? again.last() : again.first();
    EXPECT_EQ(form->Memo1->document()->lastBlock().text(),
              "Summary: 0 region files copied, 3 exported before, 0 not copied; log saved as " + second);
}

TEST_F(PreviewTest, DawSessionsWaitForConvertedFilesThenBothFormatsAreWritten)
{
    TempFolder song;
    const QString songXml = LayOutRecordedSong(song);
    Load(songXml);
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    // Sessions refer to files at their new names, and before a conversion or an export there are
    // none.
    EXPECT_FALSE(preview->ButtonSessions->isEnabled()) << "nothing converted yet";

    preview->ButtonConvert->click();
    EXPECT_TRUE(preview->ButtonSessions->isEnabled()) << "converted: its files stand at their new names";
    preview->ButtonSessions->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // Two formats for each of the two region folders, which makes the four in the summary.
    for (const char* file : {"001/Song 001.RPP", "001/Song 001 (Ardour)/Song 001 (Ardour).ardour", "002/Song 002.RPP",
                             "002/Song 002 (Ardour)/Song 002 (Ardour).ardour"})
        EXPECT_TRUE(QFileInfo(song.Path(QString::fromUtf8(file))).isFile()) << file;
    const QString summary = form->Memo1->document()->lastBlock().text();
    EXPECT_TRUE(summary.startsWith("Sessions: 4 written in 2 region folders of ")) << summary.toStdString();
    EXPECT_EQ(preview->LabelSessions->text(), summary);
    // The session lines went to the memo, as a run's log lines do.
    EXPECT_TRUE(form->Memo1->toPlainText().contains(
        QString::fromStdString(::tavrin::test::Host("Session :  \"001/Song 001.RPP\""))));
    const std::string rpp = ::tavrin::test::ReadBytes(song.Path("001/Song 001.RPP").toStdString());
    // Within a session the tracks keep the project's order: Vox from Ch 1 comes before Gtr from Ch
    // 2.
    EXPECT_LT(rpp.find("NAME \"Vox\""), rpp.find("NAME \"Gtr\"")) << rpp;

    // An exported copy, loaded: its files stand at their new names too.
    TempFolder disk;
    form->ChooseFolder = [&] { return disk.Path(); };
    preview->ButtonExport->click();
    const QString copy = disk.Path() + "/" + QFileInfo(song.Path()).fileName();
    // The preview stays open and follows the newly loaded project. The copy is already in the
    // converted layout, so its sessions can be written without another conversion.
    Load(copy + "/Song.xml");
    EXPECT_TRUE(preview->ButtonSessions->isEnabled());
    preview->ButtonSessions->click();
    EXPECT_TRUE(QFileInfo(copy + "/002/Song 002.RPP").isFile());
    EXPECT_TRUE(QFileInfo(copy + "/002/Song 002 (Ardour)/Song 002 (Ardour).ardour").isFile());

    // A project that is no longer converted: the button waits again.
    Load(xml);
    // The fixture's project was not converted, so the state of the song loaded before must not
    // carry over.
    EXPECT_FALSE(preview->ButtonSessions->isEnabled());
}

TEST_F(PreviewTest, DawSessionsOfAnExportGoIntoTheCopyAndLeaveTheCardAlone)
{
    TempFolder song;
    const QString songXml = LayOutRecordedSong(song);
    Load(songXml);
    // The whole tree and not just the recordings, so a session or a log written into the project
    // would count as a change too.
    const TreeSnapshot card = ::tavrin::test::SnapshotTree(song.Path().toStdString());
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->ButtonSessions->isEnabled()) << "nothing converted or exported yet";

    // Exported, the card not converted: the sessions are the copy's.
    TempFolder disk;
    form->ChooseFolder = [&] { return disk.Path(); };
    preview->ButtonExport->click();
    // The project itself still has its old layout. What enables the button is the copy made just
    // before.
    EXPECT_TRUE(preview->ButtonSessions->isEnabled()) << "exported: the copy can have its sessions";
    preview->ButtonSessions->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    const QString copy = disk.Path() + "/" + QFileInfo(song.Path()).fileName();
    for (const char* file : {"/001/Song 001.RPP", "/001/Song 001 (Ardour)/Song 001 (Ardour).ardour", "/002/Song 002.RPP"})
        EXPECT_TRUE(QFileInfo(copy + file).isFile()) << file;
    EXPECT_EQ(::tavrin::test::SnapshotTree(song.Path().toStdString()), card) << "the card is left as it was";
    EXPECT_TRUE(preview->LabelSessions->text().startsWith("Sessions: 4 written in 2 region folders of "))
        << preview->LabelSessions->text().toStdString();

    // Another project loaded: no export of it yet.
    Load(xml);
    // The export belonged to the other project. If it were remembered, the sessions of the wrong
    // copy would be written.
    EXPECT_FALSE(preview->ButtonSessions->isEnabled());
}

TEST_F(PreviewTest, DawSessionsOfAnExportOpenedThroughALinkAreTheCopysRealFiles)
{
    // The project opened through a link of another name beside it: the copy
    // holds the real file's name, and its sessions are that file's.
#ifdef _WIN32
    GTEST_SKIP() << "QFile::link makes a shortcut on Windows, not a link";
#endif
    TempFolder song;
    const QString songXml = LayOutRecordedSong(song);
    const QString link = song.Path("Opened.xml");
    // The link stands in the same folder as the real file, so both names lead to the same
    // recordings.
    ASSERT_TRUE(QFile::link(songXml, link));
    Load(link);
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    TempFolder disk;
    form->ChooseFolder = [&] { return disk.Path(); };
    preview->ButtonExport->click();
    const QString copy = disk.Path() + "/" + QFileInfo(song.Path()).fileName();
    EXPECT_TRUE(QFileInfo(copy + "/Song.xml").isFile());
    EXPECT_FALSE(QFileInfo::exists(copy + "/Opened.xml"));
    // The window remembers the copy under the real file's name. Under the link's name it would
    // look for a file that is not in the copy.
    EXPECT_EQ(form->ExportedFile, copy + "/Song.xml");
    ASSERT_TRUE(preview->ButtonSessions->isEnabled());
    preview->ButtonSessions->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    for (const char* file : {"/001/Song 001.RPP", "/002/Song 002 (Ardour)/Song 002 (Ardour).ardour"})
        EXPECT_TRUE(QFileInfo(copy + file).isFile()) << file;
    EXPECT_TRUE(preview->LabelSessions->text().startsWith("Sessions: 4 written in 2 region folders of " + copy))
        << preview->LabelSessions->text().toStdString();
}

TEST_F(PreviewTest, DawSessionsOfUnfinishedFilesNameTheirTakeAndTheWayToWholeCopies)
{
    TempFolder song;
    const QString songXml = LayOutRecordedSong(song);
    // Take 001's first file as the card holds it when pulled mid-recording.
    ::tavrin::test::wav::File unfinished =
        ::tavrin::test::wav::RecordingFile({::tavrin::test::wav::kMono24, 4800});
    const std::size_t data = ::tavrin::test::wav::DataIndex(unfinished);
    unfinished.chunks[data].statedSize = 0;
    // The header as it stands before any audio is counted: the data chunk says 0 bytes, and the
    // file size it states ends where that chunk begins, although the audio follows.
    unfinished.riffSize = static_cast<std::uint32_t>(unfinished.OffsetOf(data));
    song.Write("Ch1/Region_1.wav", unfinished.Bytes());
    Load(songXml);
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    // Converting moves the file as it is, with its unfinished header, so the sessions written next
    // refer to a file in that state.
    preview->ButtonConvert->click();
    preview->ButtonSessions->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    const QString summary = preview->LabelSessions->text();
    EXPECT_TRUE(summary.startsWith("Sessions: 4 written in 2 region folders of ")) << summary.toStdString();
    // The sessions are written all the same. The message names the take concerned and how many of
    // its files are affected, and take 002, whose file is whole, must not appear.
    EXPECT_TRUE(summary.contains("; take 001: 1 region file with unfinished headers, which Ardour loads short or "
                                 "empty (Export with \"Repair unfinished WAV headers\", then write the sessions "
                                 "of the copy)"))
        << summary.toStdString();
    EXPECT_FALSE(summary.contains("take 002")) << summary.toStdString();

    // Done so: the copy's sessions hold whole files.
    TempFolder disk;
    form->ChooseFolder = [&] { return disk.Path(); };
    preview->CheckRepairHeaders->setChecked(true);
    preview->ButtonExport->click();
    // After the export the button writes the copy's sessions, where the header has been repaired.
    // The project's own file is still unfinished, so a message about it here would mean that the
    // wrong folder was used.
    preview->ButtonSessions->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_TRUE(preview->LabelSessions->text().startsWith("Sessions: 4 written in 2 region folders of "))
        << preview->LabelSessions->text().toStdString();
    EXPECT_FALSE(preview->LabelSessions->text().contains("unfinished")) << preview->LabelSessions->text().toStdString();
}

TEST_F(PreviewTest, ConvertInThePreviewIsTheMainWindowsConversion)
{
    Load(xml);
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->ButtonConvert->text(), QStringLiteral("&Convert"));
    EXPECT_TRUE(preview->ButtonConvert->isEnabled());
    preview->ButtonConvert->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    TreeSnapshot converted = ::tavrin::test::kSmallProjectConverted;
    // The expected tree starts from a full conversion and takes back the one refused move: the
    // obstacle keeps its content, and the region stays in Ch2/ with its own bytes, "c2r1".
    converted["001/02 Gtr_1.wav"] = "in the way";
    converted["Ch2/"] = "";
    converted["Ch2/Region_1.wav"] = "c2r1";
    EXPECT_EQ(Recordings(), converted);
    ASSERT_EQ(Logs("Tavrin-Converter-Logfile ").size(), 1);
    EXPECT_EQ(form->Label3->text(), QStringLiteral("Log File :"));
    EXPECT_EQ(form->Memo1->document()->lastBlock().text(),
              "Summary: 2 region files moved, 1 not moved (1 target exists); log saved as " +
                  Logs("Tavrin-Converter-Logfile ").first());
    // As after "Convert Project": no second run until the project is loaded again.
    EXPECT_FALSE(form->ButtonConvertTavrinproject->isEnabled());
    EXPECT_FALSE(preview->ButtonConvert->isEnabled());
    // A click on a disabled button does nothing, so the number of logs stays at one.
    preview->ButtonConvert->click();
    EXPECT_EQ(Logs("Tavrin-Converter-Logfile ").size(), 1);
    // The preview shows the project as it is now.
    EXPECT_EQ(Rows(*preview->ConversionPane.Table).first(), "already in place | Ch1/Region_1.wav | 001/01 Vox_1.wav");

    // A file that does not load leaves nothing for the preview to convert.
    Load(xml);
    // Loading the file again enables the button, even though part of the project has been
    // converted already.
    EXPECT_TRUE(preview->ButtonConvert->isEnabled());
    Load(project.Write("broken.xml", "<REVAVProject>"));
    EXPECT_FALSE(preview->ButtonConvert->isEnabled());
}

TEST_F(PreviewTest, ConvertInThePreviewShowsTheOldProjectMessageAsTheMainWindowDoes)
{
    Load(project.Write("old.xml", "<REVAVProject><TrackList><Track Name=\"Ch1\"><Region Name=\"Region_1.wav\"/>"
                                  "</Track></TrackList></REVAVProject>"));
    const TreeSnapshot before = Recordings();
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    preview->ButtonConvert->click();
    // The track has a Name but no FriendlyName, which brings up the message. It is counted apart
    // from the errors, and the conversion ends there: nothing is moved and no log is written.
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(Recordings(), before);
    EXPECT_TRUE(Logs("Tavrin-Converter-Logfile ").isEmpty());
}

TEST_F(PreviewTest, EachStatusSaysWhatItMeansAndWhatToDo)
{
    // Every status has its own explanation.
    QStringList seen;
    // Walks the numbers from Ready to NotNeeded, so the statuses need consecutive values. One
    // added outside this range would not be checked.
    for (int s = static_cast<int>(ActionStatus::Ready); s <= static_cast<int>(ActionStatus::NotNeeded); ++s) {
        const auto status = static_cast<ActionStatus>(s);
        const QString tip = PlanTableModel::StatusExplanation(status);
        // Long enough to be more than the bare status name. Together with the check for repeats,
        // this catches a status whose explanation was forgotten or copied from another.
        EXPECT_GT(tip.size(), 15) << StatusText(status);
        EXPECT_FALSE(seen.contains(tip)) << StatusText(status);
        seen << tip;
    }
    Load(xml);
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    const QAbstractItemModel* rows = preview->ConversionPane.Table->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QModelIndex status = rows->index(row, PlanTableModel::StatusColumn);
        const QString tip = status.data(Qt::ToolTipRole).toString();
        // The tip must explain and not just repeat the text of the cell. For the names it is the
        // other way round: there the tip equals the cell.
        EXPECT_NE(tip, status.data().toString()) << "row " << row;
        if (status.data().toString() == "target taken") {
            EXPECT_TRUE(tip.contains("move or rename what is in the way")) << tip.toStdString();
        }
        // The names' tips show them whole.
        EXPECT_EQ(rows->index(row, PlanTableModel::CurrentColumn).data(Qt::ToolTipRole),
                  rows->index(row, PlanTableModel::CurrentColumn).data());
    }
}

TEST_F(PreviewTest, TheStatusFilterShowsItsLongestEntryWhole)
{
    // Statuses of every length: a symbolic link at a track folder as well.
    ASSERT_TRUE(QFile::link(project.Path("Ch1"), project.Path("Ch3")));
    // A replacement of length 0 inserts the text: the third track goes in just before
    // </TrackList>, and the result overwrites the fixture's project file.
    Load(project.Write("project.xml",
                       std::string(::tavrin::test::kSmallProjectXml).replace(
                           std::string(::tavrin::test::kSmallProjectXml).find("</TrackList>"), 0,
                           "<Track Name=\"Ch3\" FriendlyName=\"Keys\"><Region Name=\"Region_1.wav\"/></Track>")));
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    QComboBox* filter = preview->ConversionPane.StatusFilter;
    // Makes sure the list holds the plan's statuses before its widths are measured.
    ASSERT_GE(filter->findText("target taken"), 0);
    // Lets pending layout work finish, so the measured width is the one on screen.
    QApplication::processEvents();
    QStyleOptionComboBox option;
    option.initFrom(filter);
    // initFrom copies just what widgets have in common, so the part special to a combo box is set
    // by hand. The style may lay out the text field differently for it.
    option.editable = filter->isEditable();
    const QRect field =
        filter->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, filter);
    // The field is what remains beside the frame and the arrow. Each entry is measured in the
    // filter's own font, so the widest one decides.
    for (int i = 0; i < filter->count(); ++i)
        EXPECT_GE(field.width(), filter->fontMetrics().horizontalAdvance(filter->itemText(i)))
            << filter->itemText(i).toStdString();
}

TEST(NaturalSort, NumbersInNamesCompareByTheirValue)
{
    const QStringList names = {"Ch10/Region_1.wav", "Region_10.wav", "001/10 Vox_10.wav", "Region_2.wav",
                               "region_1.wav",      "Ch9/Region_1.wav", "001/02 Vox_2.wav", "Region_1.wav"};
    QStringListModel model(names);
    NaturalSortProxy sorted;
    // The model is declared before the proxy, so it is destroyed after it and the proxy does not
    // outlive its source.
    sorted.setSourceModel(&model);
    sorted.sort(0, Qt::AscendingOrder);
    QStringList order;
    for (int row = 0; row < sorted.rowCount(); ++row)
        order << sorted.index(row, 0).data().toString();
    // Runs of digits count as numbers: 2 before 10 and Ch9 before Ch10, where plain text order
    // would put Ch10 first. Region_1 and region_1 differ by case alone and stay together. The
    // capital comes first although it stands later in the input, so the tie is not left to the
    // source order.
    EXPECT_EQ(order, (QStringList {"001/02 Vox_2.wav", "001/10 Vox_10.wav", "Ch9/Region_1.wav", "Ch10/Region_1.wav",
                                   "Region_1.wav", "region_1.wav", "Region_2.wav", "Region_10.wav"}));
}

TEST_F(PreviewTest, TheWindowFitsTheScreenWithItsButtonsInSight)
{
    Load(xml);
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    QApplication::processEvents();
    // The part of the screen that is free for windows, without task bars and the like.
    const QRect room = preview->screen()->availableGeometry();
    // On a wider screen the window would fit without shrinking and the test would show nothing, so
    // it fails here instead.
    ASSERT_LT(room.width(), 900) << "the test needs a screen narrower than the window's preferred size";
    EXPECT_TRUE(room.contains(preview->frameGeometry())) << preview->frameGeometry().width() << "x"
                                                         << preview->frameGeometry().height();
    for (const QPushButton* button : {preview->ButtonConvert, preview->ButtonExport, preview->ButtonClose}) {
        // Checked twice: on the screen, and inside the window. A button pushed beyond the window's
        // edge could still have a position on the screen, but it would be cut off.
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(room.contains(onScreen)) << button->text().toStdString();
        EXPECT_TRUE(preview->rect().contains(QRect(button->mapTo(preview, QPoint(0, 0)), button->size())))
            << button->text().toStdString();
    }
}

TEST_F(PreviewTest, PlanningShowsTheBusyCursorAndKeepsTheWindowsPainting)
{
    Load(xml);
    bool turned = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    // A timer of 0 ms fires as soon as an event loop runs. It is set before the click, so it can
    // only have fired by the checks below if events were handled while the plan was made.
    QTimer::singleShot(0, [&] {
        turned = true;
        // overrideCursor() is null when no cursor is set. The arrow then stays in `cursor` and the
        // comparison below fails.
        if (const QCursor* shown = QApplication::overrideCursor())
            cursor = shown->shape();
    });
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(turned) << "the windows were frozen while the plan was made";
    EXPECT_EQ(cursor, Qt::WaitCursor);
    // The busy cursor must be gone once the plan is there, or it would stay over the whole
    // application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The same seven rows as in the first plan above: handling events in between has not cost the
    // plan anything.
    EXPECT_EQ(Rows(*preview->ConversionPane.Table).size(), 7);
}

} // namespace
} // namespace tavrin::ui::test
