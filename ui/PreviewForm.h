#pragma once

// The preview window: the conversion's plan, one row per action (the folders
// made and removed, each region file's move, the log file saved) with its
// status, current name and new name, sortable in natural order and
// filterable by status, with the counts of region files per status and a
// button that carries the conversion out; and, when the project is converted
// or partly converted, the restore plan with the button that carries it out;
// and, once region files stand at their converted names in the folder shown
// (converted there, or an exported copy loaded), the button that writes a
// DAW session of each region folder.
// It fits the screen it opens on. Escape and Ctrl+W close it, Ctrl+E
// exports; Tab leaves a table rather than walking its cells.

#include "Plan.h"
#include "PlanTableModel.h"

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;

namespace tavrin::ui {


// One plan shown: a status filter, the counts and the table.
struct PlanPane {
    QWidget* Page = nullptr;
    QComboBox* StatusFilter = nullptr; // "All" or one status
    QLabel* Counts = nullptr;
    QTableView* Table = nullptr;
    PlanTableModel* Model = nullptr;
    NaturalSortProxy* Sorted = nullptr;
};

class TPreviewForm : public QWidget {
    Q_OBJECT

public:
    explicit TPreviewForm(QWidget* parent = nullptr);

    QLabel* LabelProject;
    QTabWidget* Tabs;
    PlanPane ConversionPane;
    PlanPane RestorePane;
    QPushButton* ButtonRestore; // "Restore original layout"
    QPushButton* ButtonConvert; // "Convert", as the main window's "Convert Project"
    QPushButton* ButtonExport;  // "Export copy to..."
    // "Repair unfinished WAV headers": the export's copies of recordings cut
    // short get correct sizes. Off at first.
    QCheckBox* CheckRepairHeaders;
    QPushButton* ButtonSessions; // "Write DAW sessions"
    QLabel* LabelSessions;       // what the last "Write DAW sessions" came to
    // Whether the card may be erased after the last export started here:
    // green when it may, amber when it may not; hidden before one. Its
    // "safe" property says which.
    QLabel* LabelVerdict;
    QPushButton* ButtonRecordings; // "Recordings...": the Recordings window
    QPushButton* ButtonClose;

    // Shows the plans of the project in `folder`; the restore tab and its
    // button are enabled when something can go back.
    // The plans come made into rows (PlanTableModel::MakeRows), which a
    // worker does: a huge project has a million of them.
    void ShowPlans(const QString& folder, PlanTableModel::Rows conversion, PlanTableModel::Rows restore);

    // Called by "Convert".
    std::function<void()> ConvertRequested;
    // Called by "Restore original layout" once the user has confirmed.
    std::function<void()> RestoreRequested;
    // Called by "Export copy to...", with whether the copies' unfinished
    // headers are to be repaired.
    std::function<void(bool repairHeaders)> ExportRequested;
    // Called by "Write DAW sessions".
    std::function<void()> SessionsRequested;
    // Called by "Recordings...".
    std::function<void()> RecordingsRequested;

    // Shows what writing the sessions came to.
    void ShowSessionsResult(const QString& text);
    // Shows an export's verdict (EraseVerdict::Text()) in the banner, in the
    // colours of `safe`.
    void ShowVerdict(const QString& text, bool safe);
    // Hides the banner: an export started, or one ended without a verdict.
    void ClearVerdict();
    // An export of this project made a copy: "Write DAW sessions" writes
    // into it, whether or not the project itself is converted. Read by
    // ShowPlans.
    bool ExportedCopy = false;
    // Region files of the project stand at their converted names (the
    // conversion's dry run says so): "Write DAW sessions" has files to
    // write sessions of. Read by ShowPlans.
    bool SessionsPossible = false;
    // Asks the user; replaceable so that tests run without blocking.
    std::function<bool(const QString& question)> Confirm;

    static QString RestoreQuestion();

protected:
    // Each time it is shown it is made to fit the available part of its
    // screen, and moved inside it.
    void showEvent(QShowEvent* event) override;

private:
    void SetUpPane(PlanPane& pane, const QString& title);
    static void ShowPlan(PlanPane& pane, PlanTableModel::Rows plan);
    static void ApplyFilter(PlanPane& pane);
    void ButtonRestoreClick();
};

} // namespace tavrin::ui
