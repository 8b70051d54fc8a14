/*
 * Draws a grid cell from what the model's roles give for its index: a take pointer and a flag
 * number. paint settles the background first, derives the ink from it, then gives the upper part
 * of the cell to PaintWaveform, which asks Span for the extremes behind each pixel column. A take
 * without levels gets its first text line centred instead. paint and CellSize share kMargin and
 * the font height, so a layout change concerns both.
 */
#include "WaveformDelegate.h"

#include "RecordingsModel.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace tavrin::ui {

QColor FlagColour(TakeFlag flag)
{
    switch (flag) {
    case TakeFlag::Silent: return QColor(0xc8, 0xd8, 0xf0);      // blue: nothing there
    case TakeFlag::Clipped: return QColor(0xf4, 0xb6, 0xb6);     // red: too loud
    case TakeFlag::CutShort: return QColor(0xff, 0xdc, 0x9a);    // amber: header to repair
    case TakeFlag::OtherRate: return QColor(0xdd, 0xc4, 0xf0);   // violet: wrong speed
    case TakeFlag::OtherLength: return QColor(0xf0, 0xe6, 0xa8); // yellow: lined up by hand
    }
    return {};
}

QColor ProblemColour()
{
    return QColor(0xc8, 0xc8, 0xc8);
}

namespace {

constexpr int kMargin = 3;

// The lowest and highest sample over pairs [from, to) of every channel.
audio::MinMax Span(const audio::TakeLevels& levels, std::size_t from, std::size_t to)
{
    // Starts inverted: a range that no channel reaches keeps min above max, and PaintWaveform
    // skips that column.
    audio::MinMax span{1, -1};
    for (const audio::ChannelLevels& channel : levels.channels) {
        const std::size_t end = std::min(to, channel.overview.size());
        for (std::size_t i = from; i < end; ++i) {
            span.min = std::min(span.min, channel.overview[i].min);
            span.max = std::max(span.max, channel.overview[i].max);
        }
    }
    return span;
}

void PaintWaveform(QPainter& painter, const QRect& area, const audio::TakeLevels& levels, const QColor& ink)
{
    // The longest channel sets the time scale; shorter ones end early.
    std::size_t pairs = 0;
    for (const audio::ChannelLevels& channel : levels.channels)
        pairs = std::max(pairs, channel.overview.size());
    const int middle = area.center().y();
    const double half = area.height() / 2.0;
    painter.setPen(ink);
    painter.drawLine(area.left(), middle, area.right(), middle);
    if (pairs == 0 || area.width() <= 0)
        return;
    const auto width = static_cast<std::size_t>(area.width());
    for (std::size_t x = 0; x < width; ++x) {
        // With 1000 pairs on 200 pixels, column 3 covers pairs 15 to 19. With 50 pairs, column 5
        // would get the empty range 1 to 1, so the end is raised to 2 and neighbouring columns
        // repeat a pair.
        const std::size_t from = x * pairs / width;
        const std::size_t to = std::max(from + 1, (x + 1) * pairs / width);
        const audio::MinMax span = Span(levels, from, to);
        if (span.min > span.max)
            continue;
        // Pixel rows grow downwards, hence the subtraction; samples beyond full scale are drawn at
        // full scale.
        const auto y = [&](float v) { return middle - static_cast<int>(std::clamp(v, -1.0f, 1.0f) * half); };
        const int px = area.left() + static_cast<int>(x);
        painter.drawLine(px, y(span.max), px, y(span.min));
    }
}

} // namespace

void WaveformDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Without a take, only the background and any selection frame are drawn.
    const auto* take = static_cast<const TakeReport*>(index.data(RecordingsModel::TakeRole).value<const void*>());
    painter->save();
    const QPalette& palette = option.palette;
    const int flag = index.data(RecordingsModel::FlagRole).toInt();
    QColor background = palette.color(QPalette::Base);
    // A negative number means no flag; a flag's colour wins over the take's state.
    if (flag >= 0)
        background = FlagColour(static_cast<TakeFlag>(flag));
    else if (take && (take->state == TakeState::Missing || take->state == TakeState::NotRead))
        background = ProblemColour();
    painter->fillRect(option.rect, background);
    // On a coloured cell the ink is dark whatever the theme.
    const bool coloured = background != palette.color(QPalette::Base);
    const QColor ink = coloured ? QColor(Qt::black) : palette.color(QPalette::Text);

    if (take) {
        const QRect inner = option.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
        const int line = option.fontMetrics.height();
        const QRect textArea(inner.left(), inner.bottom() - line + 1, inner.width(), line);
        const QStringList lines = RecordingsModel::CellLines(*take);
        painter->setPen(ink);
        painter->setFont(option.font);
        if (take->HasLevels()) {
            PaintWaveform(*painter, QRect(inner.left(), inner.top(), inner.width(), inner.height() - line - 1),
                          take->levels, ink);
            painter->setPen(ink);
            painter->drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, lines.value(0));
            painter->drawText(textArea, Qt::AlignRight | Qt::AlignVCenter, lines.value(1));
        } else {
            painter->drawText(inner, Qt::AlignCenter, lines.value(0));
        }
    }
    if (option.state & QStyle::State_Selected) {
        QPen frame(palette.color(QPalette::Highlight));
        frame.setWidth(2);
        painter->setPen(frame);
        painter->setBrush(Qt::NoBrush);
        // The inset of one keeps the two-pixel frame inside the cell.
        painter->drawRect(option.rect.adjusted(1, 1, -1, -1));
    }
    painter->restore();
}

QSize WaveformDelegate::CellSize(const QFontMetrics& metrics)
{
    // A text width of 100 gives 110, raised to 140; a line height of 22 gives 72, above the
    // minimum of 64.
    const int text = metrics.horizontalAdvance(QStringLiteral("0:00:00.0  -100.00 dBFS"));
    return {std::max(140, text + 2 * kMargin + 4), std::max(64, 3 * metrics.height() + 2 * kMargin)};
}

QSize WaveformDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return CellSize(option.fontMetrics);
}

} // namespace tavrin::ui
