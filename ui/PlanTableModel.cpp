/*
 * Turns a plan into the rows of a table, serves those rows to Qt views, and sorts and filters
 * them. MakeRows builds the rows in the order of the run: leftovers, then the plan's actions, then
 * the log where one is saved. SetRows puts them into the model, and from then on data and the
 * counting methods read only these rows, not the plan. NaturalSortProxy sits on top: it orders
 * cells with NaturalCompare and can narrow the table to rows the model flags through
 * AudioProblemRole.
 */
#include "PlanTableModel.h"

#include "EscapeControls.h"
#include "LogFile.h"
#include "PlanJson.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QStyle>

namespace tavrin::ui {

namespace {

// The length is passed along, so the view need not end in a null character.
QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// PortablePath runs before EscapeControls, and only the escaped bytes are decoded for display.
QString Shown(const std::string& rel)
{
    return Text(EscapeControls(PortablePath(rel)));
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. A value outside the enum gives a null text.
QString ActionText(ActionKind kind)
{
    switch (kind) {
    case ActionKind::MakeFolder: return QStringLiteral("make folder");
    case ActionKind::Move: return QStringLiteral("move");
    case ActionKind::RemoveFolder: return QStringLiteral("remove folder");
    case ActionKind::CopyProjectFile: return QStringLiteral("copy project file");
    }
    return {};
}

} // namespace

// Texts that say "the reason follows" count on MakeRows, which appends the action's reason on a
// line of its own when there is one.
QString PlanTableModel::StatusExplanation(ActionStatus status)
{
    switch (status) {
    case ActionStatus::Ready: return QStringLiteral("Will be done. Nothing for you to do.");
    case ActionStatus::MissingSource:
        return QStringLiteral("The file is neither at its current name nor at its new name. The rest is converted "
                              "without it; put the file back (from a backup) and run again if you have it.");
    case ActionStatus::AlreadyInPlace:
        return QStringLiteral("The file already stands at its new name, from an earlier run. Nothing to do.");
    case ActionStatus::TargetTaken:
        return QStringLiteral("Something already stands at the new name, on disk or by an earlier row of this plan. "
                              "The file stays where it is and nothing is overwritten; move or rename what is in the "
                              "way, then run again.");
    case ActionStatus::UnsafeName:
        return QStringLiteral("The track or region name would lead out of its folder (\"..\", a slash). Nothing is "
                              "done for it; correct the name in the project file if the file should move.");
    case ActionStatus::FolderBlocked:
        return QStringLiteral("A file stands where the region folder must be made, so the files for that folder "
                              "stay. Move that file away, then run again.");
    case ActionStatus::FolderIsLink:
        return QStringLiteral("A folder on the way is a symbolic link, which is never followed. Put the real folder "
                              "in its place to convert its files.");
    case ActionStatus::CannotExamine:
        return QStringLiteral("The system would not tell what stands there (the reason follows). Check the "
                              "permissions and the card, then run again.");
    case ActionStatus::NameTooLong:
        return QStringLiteral("The new name is longer than the file system allows. Shorten the channel name, then "
                              "run again; the file stays where it is.");
    case ActionStatus::Ambiguous:
        return QStringLiteral("Several original places fit this converted file, and not exactly one of them is "
                              "free: it stays where it is. Move it back by hand.");
    case ActionStatus::NotEmpty:
        return QStringLiteral("The folder will still hold other files, so it is kept. Nothing to do.");
    case ActionStatus::NothingThere:
        return QStringLiteral("The folder is not there, or nothing will go into it. Nothing to do.");
    case ActionStatus::Done: return QStringLiteral("The run carried it out.");
    case ActionStatus::Failed:
        return QStringLiteral("The system refused (the reason follows). Check the card and the permissions, then "
                              "run again.");
    case ActionStatus::NotNeeded: return QStringLiteral("No move needed this folder in the end. Nothing to do.");
    }
    return {};
}

// Gives one line per finding, or an empty text when there is none. The header state yields at most
// one line, while the rate and length checks are independent of it: an unfinished file that also
// differs in length gets two lines.
QString PlanTableModel::AudioExplanation(const RegionAudio& audio)
{
    QStringList parts;
    switch (audio.facts.header) {
    case audio::HeaderState::Ok: break;
    case audio::HeaderState::Unfinished:
        parts << QStringLiteral("Unfinished header: the sizes the file states do not match its length, as when the "
                                "card was pulled before the recorder finished the file. Editors may refuse it or "
                                "open it empty. Export it with \"Repair unfinished WAV headers\" to get a copy "
                                "that opens; the file on the card is never changed.");
        break;
    case audio::HeaderState::Unreadable:
        parts << QStringLiteral("Unreadable header: the file does not read as audio (empty or torn). Check it, or "
                                "take it from a backup.");
        break;
    }
    if (audio.otherRate)
        parts << QStringLiteral("Other sample rate: this file was recorded at %1 Hz, the rest of its take at another "
                                "rate.")
                     .arg(audio.facts.sampleRate);
    if (audio.otherLength)
        parts << QStringLiteral("Other length: more than a second longer or shorter than the other files of its "
                                "take, which should all be one length.");
    return parts.join(QStringLiteral("\n"));
}

// The swap must stay between the begin and end calls: they tell views and proxies to drop their
// indexes and read everything again. Indexes taken before this call are not valid after it.
void PlanTableModel::SetRows(QVector<Row> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// Works from its arguments alone and leaves the model's own rows untouched; they change only when
// the result's rows are handed to SetRows. The plan's outcome and error travel with the rows.
PlanTableModel::Rows PlanTableModel::MakeRows(const Plan& plan, bool savesLog)
{
    Rows made;
    made.outcome = plan.outcome;
    made.error = plan.error;
    // The extra one is room for the log row, so the list is allocated once.
    made.rows.reserve(static_cast<qsizetype>(plan.leftovers.size() + plan.actions.size()) + 1);
    // What a stopped run left goes first, as the run clears it first.
    for (const std::string& leftover : plan.leftovers) {
        Row row;
        row.status = Text(StatusText(ActionStatus::Ready));
        row.action = QStringLiteral("remove leftover");
        row.current = Shown(leftover);
        row.tip = QStringLiteral("A temporary file or folder a stopped run of this program left; the run removes it "
                                 "first and names it in its log.");
        made.rows.push_back(std::move(row));
    }
    for (const Action& action : plan.actions) {
        Row row;
        row.status = Text(StatusText(action.status));
        row.action = ActionText(action.kind);
        // CountsByStatus and RegionFileCount look only at rows with this flag, so folders, the
        // project file and the log stay out of their numbers.
        row.move = action.kind == ActionKind::Move;
        row.tip = StatusExplanation(action.status);
        if (!action.reason.empty())
            row.tip += QStringLiteral("\nReason: ") + Text(EscapeControls(action.reason));
        // The name columns depend on the kind: a move or copy has both names, and a folder to be
        // made has only a new one.
        if (action.kind == ActionKind::Move || action.kind == ActionKind::CopyProjectFile) {
            row.current = Shown(action.from);
            row.next = Shown(action.to);
        } else if (action.kind == ActionKind::MakeFolder) {
            row.next = Shown(action.to);
        } else {
            // A folder to be removed is held in the action's "to" field, yet it exists now, so it
            // belongs in the current column.
            row.current = Shown(action.to);
        }
        // Rows whose action carries no audio facts keep an empty duration and no audio tip.
        if (action.audio) {
            const RegionAudio& audio = *action.audio;
            // An unreadable header gives no length or format to trust, so the duration and the
            // format line stay empty.
            if (audio.facts.header != audio::HeaderState::Unreadable)
                row.duration = Text(DurationText(audio.facts.Seconds()));
            row.audioProblem = audio.Flagged();
            // Each arg call fills the lowest marker left, so the calls must keep this order. One
            // channel ends as "1 channel", two as "2 channels".
            const QString format =
                audio.facts.header == audio::HeaderState::Unreadable
                    ? QString()
                    : QStringLiteral("%1, %2 Hz, %3 bit, %4 channel%5")
                          .arg(Text(audio::ContainerText(audio.facts.container)).toUpper())
                          .arg(audio.facts.sampleRate)
                          .arg(audio.facts.bitsPerSample)
                          .arg(audio.facts.channels)
                          .arg(audio.facts.channels == 1 ? "" : "s");
            row.audioTip = format;
            if (row.audioProblem) {
                const QString why = AudioExplanation(audio);
                // The line break is added only after a format line; for an unreadable file the
                // explanation starts the tip.
                row.audioTip += (row.audioTip.isEmpty() ? QString() : QStringLiteral("\n")) + why;
                // The explanation also goes into the status tip, since the status cell is coloured
                // for these rows too.
                row.tip += QStringLiteral("\n") + why;
            }
        }
        made.rows.push_back(std::move(row));
    }
    if (savesLog) {
        // Every operation other than Convert and Restore is logged as an export.
        const LogKind kind = plan.operation == Operation::Convert   ? LogKind::Conversion
                             : plan.operation == Operation::Restore ? LogKind::Restore
                                                                    : LogKind::Export;
        Row log;
        log.status = Text(StatusText(ActionStatus::Ready));
        // The date and time are shown as literal placeholders.
        log.next = Text(LogFilePrefix(kind)) + QStringLiteral("<date> <time>.txt");
        log.action = QStringLiteral("save log");
        log.tip = QStringLiteral("The run's log is saved in the project folder under a name of its own; nothing is "
                                 "overwritten.");
        made.rows.push_back(std::move(log));
    }
    made.audio = SummariseAudio(plan.actions, RegionFileEnd(plan));
    return made;
}

int PlanTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children. Without this check
    // a tree-minded view would find the whole table again under each cell.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PlanTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PlanTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row& row = rows_[index.row()];
    // Answered before the column is looked at, so the filter may ask through any cell of the row.
    if (role == AudioProblemRole)
        return row.audioProblem;
    // A flagged row is coloured in its duration and status cells, but only the duration cell gets
    // the warning icon.
    if (row.audioProblem && (role == Qt::ForegroundRole || role == Qt::DecorationRole) &&
        (index.column() == DurationColumn || index.column() == StatusColumn)) {
        if (role == Qt::ForegroundRole)
            return QBrush(QColor(0xB0, 0x1C, 0x1C));
        if (index.column() == DurationColumn)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    // Only the status and duration cells have a tip of their own; the others repeat their text.
    switch (index.column()) {
    case StatusColumn: return role == Qt::ToolTipRole ? row.tip : row.status;
    case CurrentColumn: return row.current;
    case NewColumn: return row.next;
    case DurationColumn: return role == Qt::ToolTipRole ? row.audioTip : row.duration;
    case ActionColumn: return row.action;
    default: return {};
    }
}

QVariant PlanTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and other roles keep Qt's default, which numbers the rows from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case StatusColumn: return QStringLiteral("Status");
    case CurrentColumn: return QStringLiteral("Current name");
    case NewColumn: return QStringLiteral("New name");
    case DurationColumn: return QStringLiteral("Duration");
    case ActionColumn: return QStringLiteral("Action");
    default: return {};
    }
}

// Counts the moves only. A status that no move has is absent from the map rather than zero.
QMap<QString, int> PlanTableModel::CountsByStatus() const
{
    QMap<QString, int> counts;
    for (const Row& row : rows_)
        if (row.move)
            ++counts[row.status];
    return counts;
}

int PlanTableModel::RegionFileCount() const
{
    int count = 0;
    for (const Row& row : rows_)
        count += row.move;
    return count;
}

// The map serves as a sorted set: its keys come out once each, in text order. Unlike
// CountsByStatus this takes in every row, so it can list a status that has no count there.
QStringList PlanTableModel::Statuses() const
{
    QMap<QString, bool> seen;
    for (const Row& row : rows_)
        seen[row.status] = true;
    return seen.keys();
}

// The key must match the text StatusText gives for Ready, as rows are counted by that text; when
// the key is absent the result is 0.
int PlanTableModel::ReadyCount() const
{
    return CountsByStatus().value(QStringLiteral("ready"));
}

// Returns a negative number, zero or a positive one. Runs of digits are compared as whole numbers,
// so "Track 2" comes before "Track 10", where plain text order would put it after.
int NaturalCompare(QStringView a, QStringView b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Two numbers: by value (leading zeros aside), then the one with
            // fewer leading zeros first.
            qsizetype iEnd = i, jEnd = j;
            while (iEnd < a.size() && a[iEnd].isDigit())
                ++iEnd;
            while (jEnd < b.size() && b[jEnd].isDigit())
                ++jEnd;
            // Leading zeros are skipped but the last digit is kept, so "000" still compares as
            // "0".
            qsizetype iFrom = i, jFrom = j;
            while (iFrom + 1 < iEnd && a[iFrom] == u'0')
                ++iFrom;
            while (jFrom + 1 < jEnd && b[jFrom] == u'0')
                ++jFrom;
            const qsizetype iDigits = iEnd - iFrom, jDigits = jEnd - jFrom;
            // Without leading zeros the number with more digits is the larger: 9 against 10 is
            // settled by one digit against two. Nothing is converted to an integer, so a long run
            // of digits cannot overflow.
            if (iDigits != jDigits)
                return iDigits < jDigits ? -1 : 1;
            if (const int order = a.sliced(iFrom, iDigits).compare(b.sliced(jFrom, jDigits)); order != 0)
                return order;
            // Equal values with different zeros, such as "7" and "07": the runs are one and two
            // characters long, so "7" comes first.
            if (iEnd - i != jEnd - j)
                return iEnd - i < jEnd - j ? -1 : 1;
            i = iEnd;
            j = jEnd;
            continue;
        }
        // Other characters one by one, case ignored.
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is the beginning of the other, and the shorter comes first: "Take" before "Take 1".
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Equal but for case: a fixed order all the same.
    return a.compare(b);
}

// Both cells are read through the proxy's sort role. Equal texts give false both ways, as a strict
// ordering requires.
bool NaturalSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    return NaturalCompare(left.data(sortRole()).toString(), right.data(sortRole()).toString()) < 0;
}

void NaturalSortProxy::SetOnlyAudioProblems(bool only)
{
    if (only == onlyAudioProblems_)
        return;
    onlyAudioProblems_ = only;
    // Makes the proxy ask filterAcceptsRow again; without it the rows shown would still follow the
    // old setting.
    invalidateFilter();
}

bool NaturalSortProxy::filterAcceptsRow(int row, const QModelIndex& parent) const
{
    // Column 0 stands for the row, as the model gives the same answer in each column. A row that
    // passes must still pass the base class's own filter.
    if (onlyAudioProblems_ &&
        !sourceModel()->index(row, 0, parent).data(PlanTableModel::AudioProblemRole).toBool())
        return false;
    return QSortFilterProxyModel::filterAcceptsRow(row, parent);
}

} // namespace tavrin::ui
