// The preview window through its widgets: the plan before anything happens,
// sorted and filtered by status, and the way back to the original layout.

#include "UiTestSupport.h"

#include "PlanTableModel.h"
#include "Platform.h"
#include "PreviewForm.h"
#include "ExportManifest.h"
#include "ScriptedFaults.h"
#include "ProjectRunLock.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPlainTextEdit>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>

#include <string>

namespace tavrin::ui::test {
namespace {

using ::tavrin::test::TreeSnapshot;
namespace fs = std::filesystem;

// The rows the table shows, in its order: "status | current | new".
QStringList Rows(const QTableView& table)
{
    QStringList rows;
    const QAbstractItemModel* model = table.model();
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString() + " | " + model->index(row, 1).data().toString() + " | " +
                    model->index(row, 2).data().toString();
    return rows;
}

class PreviewTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        for (const auto& [rel, content] : ::tavrin::test::kSmallProjectBefore)
            if (rel.back() == '/')
                QDir().mkpath(project.Path(QString::fromStdString(rel)));
            else
                project.Write(QString::fromStdString(rel), content);
        project.Write("001/02 Gtr_1.wav", "in the way");
        xml = project.Write("project.xml", ::tavrin::test::kSmallProjectXml);
    }

    TreeSnapshot Recordings() const
    {
        TreeSnapshot tree = ::tavrin::test::SnapshotTree(project.Path().toStdString());
        for (auto it = tree.begin(); it != tree.end();)
            it = it->first == "project.xml" || it->first.rfind("Tavrin-Converter-", 0) == 0 ? tree.erase(it)
                                                                                           : std::next(it);
        return tree;
    }

    QStringList Logs(const QString& prefix) const
    {
        return QDir(project.Path()).entryList({prefix + "*.txt"}, QDir::Files);
    }

    TPreviewForm* OpenPreview()
    {
        form->ButtonPreview->click();
        EXPECT_NE(form->PreviewForm, nullptr);
        EXPECT_TRUE(form->PreviewForm && form->PreviewForm->isVisible());
        return form->PreviewForm;
    }

    TempFolder project;
    QString xml;
};

TEST_F(PreviewTest, ButtonSitsRightOfLoadAndNeedsADocument)
{
    EXPECT_EQ(form->ButtonPreview->geometry(), QRect(520, 40, 115, 25));
    EXPECT_EQ(form->ButtonPreview->text(), QStringLiteral("Preview"));
    EXPECT_FALSE(form->ButtonPreview->isEnabled());
    Load(xml);
    EXPECT_TRUE(form->ButtonPreview->isEnabled());
    form->ButtonConvertTavrinproject->click();
    EXPECT_TRUE(form->ButtonPreview->isEnabled()) << "the converted project can still be previewed";
    Load(project.Write("broken.xml", "<REVAVProject>"));
    EXPECT_FALSE(form->ButtonPreview->isEnabled());
}

TEST_F(PreviewTest, ShowsEveryRegionFileWithItsStatusAndChangesNothing)
{
    Load(xml);
    const TreeSnapshot before = Recordings();
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(Recordings(), before);

    const PlanPane& pane = preview->ConversionPane;
    EXPECT_EQ(Rows(*pane.Table), (QStringList {"ready | Ch1/Region_1.wav | 001/01 Vox_1.wav",
                                               "ready | Ch1/Region_2.wav | 002/01 Vox_2.wav",
                                               "target taken | Ch2/Region_1.wav | 001/02 Gtr_1.wav"}));
    EXPECT_EQ(pane.Counts->text(), QStringLiteral("3 region files: 2 ready, 1 target taken"));
    EXPECT_FALSE(preview->ButtonRestore->isEnabled()) << "nothing to restore yet";

    // Filtered by status, and sorted by a click on a column's header.
    pane.StatusFilter->setCurrentText(QStringLiteral("target taken"));
    EXPECT_EQ(Rows(*pane.Table), (QStringList {"target taken | Ch2/Region_1.wav | 001/02 Gtr_1.wav"}));
    pane.StatusFilter->setCurrentText(QStringLiteral("All"));
    pane.Table->horizontalHeader()->setSortIndicator(PlanTableModel::NewColumn, Qt::DescendingOrder);
    EXPECT_EQ(Rows(*pane.Table), (QStringList {"ready | Ch1/Region_2.wav | 002/01 Vox_2.wav",
                                               "target taken | Ch2/Region_1.wav | 001/02 Gtr_1.wav",
                                               "ready | Ch1/Region_1.wav | 001/01 Vox_1.wav"}));
}

TEST_F(PreviewTest, RestoreAsksFirstThenPutsTheFilesBackAndSavesItsLog)
{
    Load(xml);
    form->ButtonConvertTavrinproject->click();
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    ASSERT_FALSE(form->ButtonConvertTavrinproject->isEnabled());
    const TreeSnapshot converted = Recordings();
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->ButtonRestore->isEnabled());
    EXPECT_EQ(Rows(*preview->RestorePane.Table),
              (QStringList {"ready | 001/01 Vox_1.wav | Ch1/Region_1.wav", "ready | 002/01 Vox_2.wav | Ch1/Region_2.wav",
                            "already in place | 001/02 Gtr_1.wav | Ch2/Region_1.wav"}));

    // Answered "No": nothing happens.
    QStringList asked;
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
    original["001/"] = "";
    original["001/02 Gtr_1.wav"] = "in the way";
    EXPECT_EQ(Recordings(), original);
    const QString folder = project.Path() + "/";
    EXPECT_EQ(form->Memo1->document()->firstBlock().text(), "Path = " + folder);
    EXPECT_EQ(form->Label3->text(), QStringLiteral("Log File :"));
    EXPECT_EQ(Logs("Tavrin-Converter-Restore-Logfile ").size(), 1);
    EXPECT_TRUE(form->ButtonConvertTavrinproject->isEnabled()) << "the project may be converted again";
    // The preview shows the project as it is now.
    EXPECT_FALSE(preview->ButtonRestore->isEnabled());
    EXPECT_EQ(Rows(*preview->ConversionPane.Table).first(), "ready | Ch1/Region_1.wav | 001/01 Vox_1.wav");
}

TEST_F(PreviewTest, TheQuestionIsARealBoxThatDefaultsToNo)
{
    Load(xml);
    form->ButtonConvertTavrinproject->click();
    const TreeSnapshot converted = Recordings();
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    bool seen = false;
    WhenModalOpens([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->text(), TPreviewForm::RestoreQuestion());
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        box->button(QMessageBox::No)->click();
    });
    preview->ButtonRestore->click();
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
    const ProjectRunLock busy(xml.toStdString());
    preview->ButtonRestore->click();
    EXPECT_EQ(errors, QStringList {"Another run is working on \"" + xml + "\"; nothing was done"});
    EXPECT_EQ(Recordings(), converted);
}

TEST_F(PreviewTest, ExportCopiesTheProjectOnAWorkerAndShowsItsLog)
{
    Load(xml);
    const TreeSnapshot before = Recordings();
    TempFolder disk;
    form->ChooseFolder = [&] { return disk.Path(); };
    TPreviewForm* preview = OpenPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->ButtonExport->text(), QStringLiteral("Export copy to..."));
    preview->ButtonExport->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(form->ExportProgress, nullptr);
    EXPECT_EQ(Recordings(), before) << "the project is not changed";

    const QString copy = disk.Path() + "/" + QFileInfo(project.Path()).fileName();
    TreeSnapshot copies = ::tavrin::test::SnapshotTree(copy.toStdString());
    for (auto it = copies.begin(); it != copies.end();)
        it = it->first.rfind("Tavrin-Converter-Export-Logfile ", 0) == 0 ? copies.erase(it) : std::next(it);
    // The export's record of its copies stands beside them.
    EXPECT_EQ(copies.erase(std::string(::tavrin::kExportManifestName)), 1u);
    // The file in the way in the project does not hinder its copy elsewhere.
    TreeSnapshot expected = ::tavrin::test::kSmallProjectConverted;
    expected["project.xml"] = ::tavrin::test::kSmallProjectXml;
    EXPECT_EQ(copies, expected);
    EXPECT_EQ(form->Memo1->document()->findBlockByNumber(1).text(), "Destination = " + copy + "/");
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
    bool dialogShown = false;
    ::tavrin::test::ScriptedFaults faults({{platform::Service::Copy, "", platform::Fault::None,
                                            [&](const std::string&) {
                                                if (++copies != 2)
                                                    return;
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
    EXPECT_TRUE(faults.AllRulesHit());
    EXPECT_TRUE(dialogShown) << "the progress dialog shows while the export runs";
    EXPECT_EQ(copies, 2) << "no copy after Cancel";
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    bool temporary = false;
    for (const auto& [path, content] : ::tavrin::test::SnapshotTree(disk.Path().toStdString()))
        temporary = temporary || path.find(".tavrin-") != std::string::npos;
    EXPECT_FALSE(temporary);
    EXPECT_TRUE(form->Memo1->toPlainText().startsWith("Path = ")) << "what was done shows in the memo";
}

} // namespace
} // namespace tavrin::ui::test
