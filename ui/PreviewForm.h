#pragma once

// The preview window: the conversion's plan, one row per region file with its
// status, current name and new name, sortable and filterable by status, with
// the counts per status; and, when the project is converted or partly
// converted, the restore plan with the button that carries it out.

#include "Plan.h"

#include <QString>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTabWidget;
class QTableView;

namespace tavrin::ui {

class PlanTableModel;

// One plan shown: a status filter, the counts and the table.
struct PlanPane {
    QWidget* Page = nullptr;
    QComboBox* StatusFilter = nullptr; // "All" or one status
    QLabel* Counts = nullptr;
    QTableView* Table = nullptr;
    PlanTableModel* Model = nullptr;
    QSortFilterProxyModel* Sorted = nullptr;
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
    QPushButton* ButtonExport;  // "Export copy to..."
    QPushButton* ButtonClose;

    // Shows the plans of the project in `folder`; the restore tab and its
    // button are enabled when something can go back.
    void ShowPlans(const QString& folder, const Plan& conversion, const Plan& restore);

    // Called by "Restore original layout" once the user has confirmed.
    std::function<void()> RestoreRequested;
    // Called by "Export copy to...".
    std::function<void()> ExportRequested;
    // Asks the user; replaceable so that tests run without blocking.
    std::function<bool(const QString& question)> Confirm;

    static QString RestoreQuestion();

private:
    void SetUpPane(PlanPane& pane, const QString& title);
    static void ShowPlan(PlanPane& pane, const Plan& plan);
    static void ApplyFilter(PlanPane& pane);
    void ButtonRestoreClick();
};

} // namespace tavrin::ui
