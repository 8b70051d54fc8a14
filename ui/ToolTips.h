#pragma once

// Tool tips that wrap at a readable width: Qt lays out a rich-text tool tip
// with word wrap (about 80 characters a line) and a plain one on a single
// line as wide as the screen. Texts are given plain and escaped here, so
// that names from a project (hostile input) show as they are.

#include <QString>
#include <QStringList>

namespace tavrin::ui {

// `plain` as a rich-text tool tip that wraps.
QString WrappedToolTip(const QString& plain);

// Each of `paragraphs` in a paragraph of its own, the first one bold.
QString WrappedToolTip(const QStringList& paragraphs);

} // namespace tavrin::ui
