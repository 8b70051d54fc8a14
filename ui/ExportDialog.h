#pragma once

// The "Export copy" dialog: the folders a converted copy of the project goes
// to (one pass, several drives), whether every copy is read back from the
// disk, and whether the copies of unfinished WAV files get correct headers.
// It only gathers the choice; the main window runs the export.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace tavrin::ui {

// What an export is asked to do.
struct ExportChoice {
    QStringList folders; // the destinations, in the order listed
    bool verify = true;  // read every copy and the card back from the disk
    bool repairHeaders = false;
};

class TExportDialog : public QDialog {
    Q_OBJECT

public:
    // Opens with the folders, options and repair choice of `start`.
    explicit TExportDialog(const ExportChoice& start, QWidget* parent = nullptr);

    QListWidget* ListFolders;
    QPushButton* ButtonAdd;    // "&Add...": asks ChooseFolder for one more
    QPushButton* ButtonRemove; // "&Remove": the selected folder
    QCheckBox* CheckVerify;    // "&Verify copies from the disk"
    QCheckBox* CheckRepairHeaders;
    QLabel* LabelProblem;      // why the last step was refused; hidden when none
    QPushButton* ButtonExport; // "&Export", the default button
    QPushButton* ButtonCancel;

    // Asks for a folder to add; an empty text when the user cancels.
    // Replaceable so that tests run without a folder dialog.
    std::function<QString()> ChooseFolder;

    // Lists `folder` unless it is listed already (the same folder by another
    // spelling too), saying why in LabelProblem; whether it was added.
    bool AddFolder(const QString& folder);
    // The choice as the dialog shows it now.
    ExportChoice Choice() const;

    // Closes as accepted only with at least one folder listed.
    void accept() override;

    static QString NoFolderText();
    static QString DuplicateText(const QString& folder);

private:
    void ShowProblem(const QString& text);
    void UpdateButtons();
};

} // namespace tavrin::ui
