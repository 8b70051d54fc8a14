/*
 * Both overloads escape the caller's text before adding their own tags, so markup characters in it
 * are displayed and cannot change the formatting.
 */
#include "ToolTips.h"

namespace tavrin::ui {

QString WrappedToolTip(const QString& plain)
{
    return QStringLiteral("<qt>") + plain.toHtmlEscaped() + QStringLiteral("</qt>");
}

QString WrappedToolTip(const QStringList& paragraphs)
{
    // An empty list gives just the outer tags.
    QString html = QStringLiteral("<qt>");
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        const QString text = paragraphs[i].toHtmlEscaped();
        html += i == 0 ? QStringLiteral("<p><b>") + text + QStringLiteral("</b></p>")
                       : QStringLiteral("<p>") + text + QStringLiteral("</p>");
    }
    return html + QStringLiteral("</qt>");
}

} // namespace tavrin::ui
