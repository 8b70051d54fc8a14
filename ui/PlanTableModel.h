#pragma once

// The region files of a plan as rows of a table: status, current name, new
// name (paths relative to the project folder).

#include "Plan.h"

#include <QAbstractTableModel>
#include <QMap>
#include <QString>
#include <QVector>

namespace tavrin::ui {

class PlanTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { StatusColumn, CurrentColumn, NewColumn, ColumnCount };

    explicit PlanTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // Shows the plan's moves, one row each.
    void SetPlan(const Plan& plan);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // How many rows have each status, by the status's text.
    QMap<QString, int> CountsByStatus() const;
    // The rows whose status is ready.
    int ReadyCount() const;

private:
    struct Row {
        QString status, current, next;
    };
    QVector<Row> rows_;
};

} // namespace tavrin::ui
