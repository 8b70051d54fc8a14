#pragma once

// Every action of a plan as rows of a table: status, current name, new name
// (paths relative to the project folder) and what the action does; the log
// file the run saves comes last.

#include "Plan.h"

#include <QAbstractTableModel>
#include <QMap>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QVector>

namespace tavrin::ui {

class PlanTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { StatusColumn, CurrentColumn, NewColumn, DurationColumn, ActionColumn, ColumnCount };
    // Every column: whether the row's region file stands out as a
    // recording (Row::audioProblem).
    static constexpr int AudioProblemRole = Qt::UserRole + 1;

    struct Row {
        QString status, current, next, action, tip;
        bool move = false;
        // A region file's length as read from its header, and, for one that
        // stands out (RegionAudio::Flagged), what is wrong and what to do.
        QString duration, audioTip;
        bool audioProblem = false;
    };
    // A plan made into rows, on any thread: the leftovers of a stopped run
    // the run removes first, then its actions, one row each, in
    // the plan's order (the folders made, the moves, the folders removed),
    // then the log file when its dry run says the run saves one
    // (RunReport::savesLog).
    struct Rows {
        PlanOutcome outcome = PlanOutcome::Ready;
        std::string error; // NumberError: the message
        QVector<Row> rows;
        AudioSummary audio; // the region files' audio, counted
    };
    static Rows MakeRows(const Plan& plan, bool savesLog);

    explicit PlanTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // Shows rows made by MakeRows.
    void SetRows(QVector<Row> rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // The status column's tool tip says what the status means and what the
    // user can do about it; the other columns' give the whole text. A
    // region file that stands out as a recording shows its duration with a
    // warning sign, in the colour of a problem, and says why in its tip.
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // How many region files (moves) have each status, by the status's text.
    QMap<QString, int> CountsByStatus() const;
    // The region files (moves) of the plan.
    int RegionFileCount() const;
    // The statuses of all rows, sorted.
    QStringList Statuses() const;
    // The region files whose status is ready.
    int ReadyCount() const;

    // What a status means and what the user can do about it.
    static QString StatusExplanation(ActionStatus status);
    // What is wrong with a region file as a recording and what to do about
    // it; empty for one that does not stand out.
    static QString AudioExplanation(const RegionAudio& audio);

private:
    QVector<Row> rows_;
};

// Natural order of names: a run of digits compares by its number, so
// "Region_2" comes before "Region_10"; other characters one by one, case
// ignored; names equal but for case in a fixed order. Negative, zero or
// positive, as QString::compare.
int NaturalCompare(QStringView a, QStringView b);

// Sorts a table's rows by NaturalCompare; can keep only the rows of region
// files that stand out as recordings.
class NaturalSortProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetOnlyAudioProblems(bool only);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    bool onlyAudioProblems_ = false;
};

} // namespace tavrin::ui
