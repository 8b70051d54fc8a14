#pragma once

// Paints a cell of the Recordings grid: the take's waveform from its
// overview (the min/max pairs of all its channels together, one vertical
// line per pixel), its duration and peak below, on the colour of its first
// flag. The colours of the flags are defined here, for the cells and the
// window's legend alike.

#include "LevelsRun.h"

#include <QColor>
#include <QStyledItemDelegate>

namespace tavrin::ui {

// The background of a take with `flag` as its first flag; light colours,
// under dark text and a dark waveform, in a light and a dark theme.
QColor FlagColour(TakeFlag flag);
// The background of a take that is missing or whose levels were not read.
QColor ProblemColour();

class WaveformDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A cell's size in `metrics`: room for its duration and its peak side by
    // side ("0:00:00.0  -100.00 dBFS") under a waveform.
    static QSize CellSize(const QFontMetrics& metrics);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace tavrin::ui
