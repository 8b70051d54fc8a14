/*
 * Lays a levels report out as a table of tracks by takes, and filters that table down to the rows
 * and columns with something to look at. SetReport prepares what the views ask for later: the grid
 * of take indexes and one mark per row and per column. Cells are then answered on request through
 * TakeAt, which gives null for a hole in the grid. LookAtFilter holds just a switch and reads the
 * marks from its source model, so marks and grid must have the same size whenever the filter runs.
 */
#include "RecordingsModel.h"

#include "RegionAudio.h"
#include "TakeNotes.h"
#include "ToolTips.h"

namespace tavrin::ui {

namespace {

QString Text(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

RecordingsModel::RecordingsModel(QObject* parent) : QAbstractTableModel(parent) {}

void RecordingsModel::SetReport(std::shared_ptr<const LevelsReport> report)
{
    // The reset brackets the whole exchange, so that views and proxies drop their old indexes and
    // see report, grid and marks change together.
    beginResetModel();
    report_ = std::move(report);
    // The parameter has been moved from, so the grid is built from the member. Without a report
    // the empty grid gives no rows and no columns.
    grid_ = report_ ? GridOf(*report_) : LevelsGrid();
    rowLook_.assign(grid_.cells.size(), false);
    columnLook_.assign(grid_.columns.size(), false);
    // TakeAt reads report_ and grid_, so both must be in place before this loop. One take marks
    // both its row and its column: a take to look at in row 2, column 5 sets rowLook_[2] and
    // columnLook_[5].
    for (std::size_t row = 0; row < grid_.cells.size(); ++row)
        for (std::size_t column = 0; column < grid_.columns.size(); ++column)
            if (const TakeReport* take = TakeAt(static_cast<int>(row), static_cast<int>(column));
                take && TakeToLookAt(*take)) {
                rowLook_[row] = true;
                columnLook_[column] = true;
            }
    endResetModel();
}

const TakeReport* RecordingsModel::TakeAt(int row, int column) const
{
    if (!report_ || row < 0 || column < 0 || static_cast<std::size_t>(row) >= grid_.cells.size() ||
        static_cast<std::size_t>(column) >= grid_.columns.size())
        return nullptr;
    // The cell holds an index into its own track's takes, not a column number: a 0 in column 1
    // means the track's first take. The row is used for the tracks as it is, so the grid's rows
    // must follow the report's track order.
    const std::size_t at = grid_.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    if (at == LevelsGrid::kNoTake)
        return nullptr;
    return &report_->tracks[static_cast<std::size_t>(row)].takes[at];
}

int RecordingsModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(grid_.cells.size());
}

int RecordingsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(grid_.columns.size());
}

QStringList RecordingsModel::CellLines(const TakeReport& take)
{
    if (take.HasLevels())
        return {Text(DurationText(take.Seconds())), Text(DbfsText(take.Peak()))};
    return {Text(TakeStateText(take.state))};
}

QVariant RecordingsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const TakeReport* take = TakeAt(index.row(), index.column());
    switch (role) {
    // The pointer leads into the report that report_ keeps alive; don't hold it past the next
    // SetReport.
    case TakeRole: return QVariant::fromValue(static_cast<const void*>(take));
    case Qt::DisplayRole: return take ? CellLines(*take).join(QLatin1Char('\n')) : QString();
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole: {
        if (!take)
            return role == Qt::ToolTipRole ? WrappedToolTip(QStringLiteral("No file of this track in this take."))
                                           : QStringLiteral("no file");
        QStringList notes;
        for (const std::string& note : TakeNotes(*take))
            notes << Text(note);
        return role == Qt::ToolTipRole ? WrappedToolTip(notes) : notes.join(QLatin1Char(' '));
    }
    case FlagRole: {
        if (!take)
            return -1;
        // A take can have several flags; the order in which TakeFlags lists them decides which one
        // is answered here.
        const std::vector<TakeFlag> flags = TakeFlags(*take);
        return flags.empty() ? -1 : static_cast<int>(flags.front());
    }
    case LookRole: return take && TakeToLookAt(*take);
    default: return {};
    }
}

QVariant RecordingsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal) {
        if (section < 0 || static_cast<std::size_t>(section) >= grid_.columns.size())
            return {};
        const QString folder = Text(grid_.columns[static_cast<std::size_t>(section)]);
        return role == Qt::DisplayRole ? folder
                                       : WrappedToolTip(QStringLiteral("Take ") + folder +
                                                        QStringLiteral(": the files of region folder ") + folder);
    }
    if (!report_ || section < 0 || static_cast<std::size_t>(section) >= report_->tracks.size())
        return {};
    const TrackLevels& track = report_->tracks[static_cast<std::size_t>(section)];
    const QString label = QString::number(track.number) + QStringLiteral("  ") + Text(track.channel);
    return role == Qt::DisplayRole ? label : WrappedToolTip(QStringLiteral("Track ") + label);
}

void LookAtFilter::SetOnlyToLookAt(bool only)
{
    // invalidateFilter has the rows and columns tested again, so an unchanged switch returns
    // before it.
    if (only == only_)
        return;
    only_ = only;
    invalidateFilter();
}

const RecordingsModel* LookAtFilter::Source() const
{
    // Null when no source is set or it is another kind of model; a filter that is switched on then
    // refuses every row and column.
    return qobject_cast<const RecordingsModel*>(sourceModel());
}

bool LookAtFilter::filterAcceptsRow(int row, const QModelIndex&) const
{
    return !only_ || (Source() && Source()->RowToLookAt(row));
}

bool LookAtFilter::filterAcceptsColumn(int column, const QModelIndex&) const
{
    return !only_ || (Source() && Source()->ColumnToLookAt(column));
}

} // namespace tavrin::ui
