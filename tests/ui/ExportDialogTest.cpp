// The export dialog: what it accepts as a list of destinations, and what it
// gives back.

#include "UiTestSupport.h"

#include "ExportDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace tavrin::ui::test {
namespace {

TEST(ExportDialogTest, RefusesToExportWithoutAFolder)
{
    TExportDialog dialog(ExportChoice {});
    dialog.show();
    EXPECT_FALSE(dialog.ButtonExport->isEnabled());
    EXPECT_EQ(dialog.LabelProblem->text(), TExportDialog::NoFolderText());
    // Return, and an accept from anywhere else, leave it open.
    QTest::keyClick(&dialog, Qt::Key_Return);
    // A direct call does not pass through the disabled button, so the dialog has to check the list
    // in accept() itself.
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    // The chooser cancelled: still nothing.
    dialog.ChooseFolder = [] { return QString(); };
    // The empty string stands for a cancelled chooser and must not become an entry in the list.
    dialog.ButtonAdd->click();
    EXPECT_EQ(dialog.ListFolders->count(), 0);
    EXPECT_FALSE(dialog.ButtonExport->isEnabled());

    // A folder added, then removed again: refused again.
    TempFolder drive;
    dialog.ChooseFolder = [&] { return drive.Path(); };
    dialog.ButtonAdd->click();
    EXPECT_TRUE(dialog.ButtonExport->isEnabled());
    // isVisibleTo asks about the label's own state relative to the dialog, so the answer does not
    // depend on whether the window is on screen.
    EXPECT_FALSE(dialog.LabelProblem->isVisibleTo(&dialog));
    // A row is made current first so that the removal has an entry to act on.
    dialog.ListFolders->setCurrentRow(0);
    dialog.ButtonRemove->click();
    EXPECT_EQ(dialog.ListFolders->count(), 0);
    EXPECT_FALSE(dialog.ButtonRemove->isEnabled()) << "nothing left to remove";
    // Tried again because the list has been filled and emptied since the first refusal; the check
    // must follow the present list, not the one the dialog opened with.
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.LabelProblem->isVisibleTo(&dialog));
}

TEST(ExportDialogTest, RefusesTheSameFolderTwiceHoweverItIsSpelled)
{
    TempFolder drive;
    // Makes Backup and its subfolder but leaves "Later" out on purpose, for the case of a folder
    // that does not exist yet.
    QDir(drive.Path()).mkpath("Backup/sub");
    const QString backup = drive.Path("Backup");
    struct Case {
        const char* name;
        QString again;
    };
    // The first three spell Backup, which exists. "Later/./" must match "Later" with neither on
    // disk, so a comparison that relies on the file system resolving both paths is not enough.
    std::vector<Case> cases = {
        {"as before", backup},
        {"with a trailing separator", backup + QDir::separator()},
        {"through \"..\"", drive.Path("Backup/sub/..")},
        {"not made yet, through \".\"", drive.Path("Later/./")},
    };
#ifndef _WIN32
    // On Windows QFile::link makes a shortcut file instead of a symbolic link, so this case would
    // not lead to the folder there.
    ASSERT_TRUE(QFile::link(backup, drive.Path("Link")));
    cases.push_back({"through a link", drive.Path("Link")});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new dialog that already lists both folders, so every spelling meets its
        // match and the count has to stay at 2.
        TExportDialog dialog(ExportChoice {{backup, drive.Path("Later")}, true, false});
        ASSERT_EQ(dialog.ListFolders->count(), 2);
        dialog.ChooseFolder = [&] { return c.again; };
        dialog.ButtonAdd->click();
        EXPECT_EQ(dialog.ListFolders->count(), 2);
        // Only the end of the text is compared, which leaves the wording before it free to differ
        // from case to case.
        EXPECT_TRUE(dialog.LabelProblem->text().endsWith(" is in the list already.")) << dialog.LabelProblem->text().toStdString();
    }
    // Another folder is taken.
    TExportDialog dialog(ExportChoice {{backup}, true, false});
    // Being inside a listed folder does not make a folder a duplicate; only the same folder is
    // refused.
    EXPECT_TRUE(dialog.AddFolder(drive.Path("Backup/sub")));
    EXPECT_EQ(dialog.Choice().folders, (QStringList {backup, drive.Path("Backup/sub")}));
}

TEST(ExportDialogTest, GivesBackItsFoldersInOrderAndBothOptions)
{
    TempFolder a, b;
    // Both options start as true and are switched off below, so the false values at the end can
    // only come from the check boxes and not from the starting choice.
    TExportDialog dialog(ExportChoice {{a.Path()}, true, true});
    EXPECT_TRUE(dialog.CheckVerify->isChecked());
    EXPECT_TRUE(dialog.CheckRepairHeaders->isChecked()) << "started from the preview's check box";
    EXPECT_TRUE(dialog.CheckVerify->toolTip().contains("safe to erase"));
    // Being the default button is what lets the Return key further down accept the dialog.
    EXPECT_TRUE(dialog.ButtonExport->isDefault());
    dialog.show();
    dialog.AddFolder(b.Path());
    dialog.CheckVerify->setChecked(false);
    dialog.CheckRepairHeaders->setChecked(false);
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Read after the dialog has closed, so the choice must outlast accept(). The folder it started
    // with comes first, then the added one.
    const ExportChoice choice = dialog.Choice();
    EXPECT_EQ(choice.folders, (QStringList {a.Path(), b.Path()}));
    EXPECT_FALSE(choice.verify);
    EXPECT_FALSE(choice.repairHeaders);

    // Escape closes it as cancelled.
    TExportDialog again(choice);
    again.show();
    QTest::keyClick(&again, Qt::Key_Escape);
    // Checked along with the result because Rejected is also what result() gives before a dialog
    // has been closed; the result alone would prove nothing.
    EXPECT_FALSE(again.isVisible());
    EXPECT_EQ(again.result(), QDialog::Rejected);
}

} // namespace
} // namespace tavrin::ui::test
