#pragma once

// The Recordings window's grid: one row per track ("3  Kick"), one column
// per take of the song (its region folder), each cell one file's levels as
// ReadProjectLevels found them. The texts and the flags come from the run
// layer (TakeNotes, TakeFlags); the model only lays them out. A proxy shows
// either everything or only the tracks and takes worth a look.

#include "LevelsGrid.h"
#include "LevelsRun.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <memory>
#include <vector>

namespace tavrin::ui {

class RecordingsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Role {
        // The cell's take (const TakeReport*, null where the track has none).
        TakeRole = Qt::UserRole + 1,
        // The first flag of the take (int of TakeFlag), -1 without one.
        FlagRole,
        // Whether the take is worth a look (TakeToLookAt).
        LookRole,
    };

    explicit RecordingsModel(QObject* parent = nullptr);

    // Shows `report` (null: nothing).
    void SetReport(std::shared_ptr<const LevelsReport> report);
    const LevelsReport* Report() const { return report_.get(); }

    const TakeReport* TakeAt(int row, int column) const;
    bool RowToLookAt(int row) const { return rowLook_.at(static_cast<std::size_t>(row)); }
    bool ColumnToLookAt(int column) const { return columnLook_.at(static_cast<std::size_t>(column)); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A cell's two lines: its duration and its peak ("0:03:25.1", "-6.02 dBFS"),
    // or the state of a take without levels ("missing").
    static QStringList CellLines(const TakeReport& take);

private:
    std::shared_ptr<const LevelsReport> report_;
    LevelsGrid grid_;
    std::vector<bool> rowLook_;
    std::vector<bool> columnLook_;
};

// Everything, or only the tracks and takes with something to look at.
class LookAtFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetOnlyToLookAt(bool only);
    bool OnlyToLookAt() const { return only_; }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
    bool filterAcceptsColumn(int column, const QModelIndex& parent) const override;

private:
    const RecordingsModel* Source() const;
    bool only_ = false;
};

} // namespace tavrin::ui
