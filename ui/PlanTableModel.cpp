#include "PlanTableModel.h"

#include "EscapeControls.h"
#include "PlanJson.h"

namespace tavrin::ui {

namespace {

QString Shown(const std::string& rel)
{
    const std::string text = EscapeControls(PortablePath(rel));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

void PlanTableModel::SetPlan(const Plan& plan)
{
    beginResetModel();
    rows_.clear();
    for (const Action& action : plan.actions) {
        if (action.kind != ActionKind::Move)
            continue;
        const std::string_view status = StatusText(action.status);
        rows_.push_back({QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size())), Shown(action.from),
                         Shown(action.to)});
    }
    endResetModel();
}

int PlanTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PlanTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PlanTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const Row& row = rows_[index.row()];
    switch (index.column()) {
    case StatusColumn: return row.status;
    case CurrentColumn: return row.current;
    case NewColumn: return row.next;
    default: return {};
    }
}

QVariant PlanTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case StatusColumn: return QStringLiteral("Status");
    case CurrentColumn: return QStringLiteral("Current name");
    case NewColumn: return QStringLiteral("New name");
    default: return {};
    }
}

QMap<QString, int> PlanTableModel::CountsByStatus() const
{
    QMap<QString, int> counts;
    for (const Row& row : rows_)
        ++counts[row.status];
    return counts;
}

int PlanTableModel::ReadyCount() const
{
    return CountsByStatus().value(QStringLiteral("ready"));
}

} // namespace tavrin::ui
