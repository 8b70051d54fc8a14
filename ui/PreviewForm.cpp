/*
 * Builds the preview window and fills it with rows that are already made. The constructor lays out
 * two panes of the same shape, one for the conversion and one for the restore; in each, the table
 * reads through a sort and filter proxy from a PlanTableModel. ShowPlans hands the rows to the
 * models, rebuilds the status filters and counts, and sets which actions are possible. The window
 * does no work on the project itself: its buttons call std::function members that the owner sets,
 * and an empty one does nothing. SessionsPossible and ExportedCopy must be set before ShowPlans,
 * which reads them once.
 */
#include "PreviewForm.h"

#include "ErrorBox.h"
#include "PlanTableModel.h"
#include "ToolTips.h"
#include "WindowFit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QKeySequence>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrin::ui {

namespace {

// Each of these two texts is both the entry shown in the filter and the value ApplyFilter compares
// the chosen entry with, so both uses must share the constant.
const QString kAll = QStringLiteral("All");
// The region files that stand out as recordings (cut short, another rate or
// length, an unreadable header), whatever their status.
const QString kToLookAt = QStringLiteral("To look at");

// The size the window asks for where the screen has room.
constexpr int kPreferredWidth = 1000;
constexpr int kPreferredHeight = 600;

} // namespace

// The order matters: Tabs must exist before SetUpPane adds pages to it, and RestorePane must be
// set up before its page and layout can take the restore button. Every widget gets a Qt parent,
// which deletes it.
TPreviewForm::TPreviewForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Preview"));
    resize(kPreferredWidth, kPreferredHeight);

    LabelProject = new QLabel(this);
    LabelProject->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Tabs = new QTabWidget(this);
    SetUpPane(ConversionPane, QStringLiteral("Conversion"));
    SetUpPane(RestorePane, QStringLiteral("Restore"));

    ButtonRestore = new QPushButton(QStringLiteral("Restore original layout"), RestorePane.Page);
    RestorePane.Page->layout()->addWidget(ButtonRestore);
    ButtonConvert = new QPushButton(QStringLiteral("&Convert"), this);
    ButtonConvert->setToolTip(WrappedToolTip(QStringLiteral("Carry out this plan, as \"Convert Project\" in the main window does")));
    // ShowPlans does not change this button's state; it stays disabled until code outside this
    // class enables it.
    ButtonConvert->setEnabled(false);
    ButtonExport = new QPushButton(QStringLiteral("&Export copy to..."), this);
    ButtonExport->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    ButtonExport->setToolTip(WrappedToolTip(QStringLiteral("Copy the project, converted, to other folders (Ctrl+E)")));
    ButtonSessions = new QPushButton(QStringLiteral("Write &DAW sessions"), this);
    ButtonSessions->setToolTip(WrappedToolTip(QStringLiteral("Write a REAPER and an Ardour session into each region "
                                                             "folder, holding its converted region files")));
    // Disabled until ShowPlans finds a plan that is ready and files to write sessions of.
    ButtonSessions->setEnabled(false);
    LabelSessions = new QLabel(this);
    LabelSessions->setWordWrap(true);
    LabelSessions->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelVerdict = new QLabel(this);
    // The style sheet below selects the label by this name, so the two must stay the same.
    LabelVerdict->setObjectName(QStringLiteral("LabelVerdict"));
    LabelVerdict->setWordWrap(true);
    LabelVerdict->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    LabelVerdict->setAccessibleName(QStringLiteral("Export verdict"));
    LabelVerdict->setToolTip(WrappedToolTip(QStringLiteral("Whether the card may be erased after the last export")));
    // Dark text on a light colour: readable in a light and a dark theme.
    LabelVerdict->setStyleSheet(QStringLiteral(
        "QLabel#LabelVerdict { padding: 6px; border: 1px solid; border-radius: 3px; font-weight: bold; color: black; }"
        "QLabel#LabelVerdict[safe=\"true\"] { background: #c6efce; border-color: #2e7d32; }"
        "QLabel#LabelVerdict[safe=\"false\"] { background: #ffe0a3; border-color: #c77700; }"));
    LabelVerdict->hide();
    CheckRepairHeaders = new QCheckBox(QStringLiteral("Repair unfinished WAV &headers"), this);
    CheckRepairHeaders->setToolTip(WrappedToolTip(
        QStringLiteral("The copies of recordings cut short (their header says there is no audio) are written with "
                       "the sizes of the audio they hold; the project's own files are not changed")));
    ButtonRecordings = new QPushButton(QStringLiteral("&Recordings..."), this);
    ButtonRecordings->setToolTip(WrappedToolTip(QStringLiteral(
        "Every take's waveform, duration and peak, with the silent, clipped and odd ones flagged")));
    // The mnemonic is L because Convert already has C; two controls with the same Alt key in one
    // window would make it ambiguous.
    ButtonClose = new QPushButton(QStringLiteral("C&lose"), this);
    ButtonClose->setToolTip(WrappedToolTip(QStringLiteral("Close this window (Escape)")));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonConvert);
    buttons->addWidget(ButtonExport);
    buttons->addWidget(CheckRepairHeaders);
    buttons->addWidget(ButtonSessions);
    buttons->addWidget(ButtonRecordings);
    buttons->addStretch();
    buttons->addWidget(ButtonClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelProject);
    // The stretch of 1 gives the tabs the spare height, so the labels below take only what their
    // text needs.
    layout->addWidget(Tabs, 1);
    layout->addWidget(LabelSessions);
    layout->addWidget(LabelVerdict);
    layout->addLayout(buttons);

    // True only for Yes. No is the default button, so pressing Enter without reading does not
    // start a restore.
    Confirm = [this](const QString& question) {
        return QMessageBox::question(this, ApplicationTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    connect(ButtonRestore, &QPushButton::clicked, this, [this] { ButtonRestoreClick(); });
    connect(ButtonClose, &QPushButton::clicked, this, [this] { close(); });
    // The lambdas look at the callbacks when the button is clicked, not now, so the owner may set
    // or replace them after construction.
    connect(ButtonConvert, &QPushButton::clicked, this, [this] {
        if (ConvertRequested)
            ConvertRequested();
    });
    connect(ButtonExport, &QPushButton::clicked, this, [this] {
        // The check box is read at the moment of the click; changing it later does not affect an
        // export already requested.
        if (ExportRequested)
            ExportRequested(CheckRepairHeaders->isChecked());
    });
    connect(ButtonSessions, &QPushButton::clicked, this, [this] {
        if (SessionsRequested)
            SessionsRequested();
    });
    connect(ButtonRecordings, &QPushButton::clicked, this, [this] {
        if (RecordingsRequested)
            RecordingsRequested();
    });
    // Escape, and the system's close keys (Ctrl+W; on Windows Ctrl+F4 too).
    auto* closeKeys = new QShortcut(QKeySequence::Close, this);
    connect(closeKeys, &QShortcut::activated, this, &QWidget::close);
    // A plain QWidget, unlike a QDialog, does not close on Escape by itself.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

QString TPreviewForm::RestoreQuestion()
{
    return QStringLiteral("Move every converted region file of this project back into its track folder under its "
                          "original name?");
}

// Creates one pane's widgets as children of its page and adds the page to Tabs. The data path is
// Model, then Sorted, then Table, so row numbers in the table are the proxy's and not the model's
// once it sorts or filters.
void TPreviewForm::SetUpPane(PlanPane& pane, const QString& title)
{
    pane.Page = new QWidget(Tabs);
    pane.StatusFilter = new QComboBox(pane.Page);
    // As wide as its longest entry, whatever the entries are now.
    pane.StatusFilter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pane.Counts = new QLabel(pane.Page);
    pane.Counts->setWordWrap(true);
    pane.Model = new PlanTableModel(pane.Page);
    pane.Sorted = new NaturalSortProxy(pane.Page);
    pane.Sorted->setSourceModel(pane.Model);
    // The expression set by ApplyFilter is matched against this column alone.
    pane.Sorted->setFilterKeyColumn(PlanTableModel::StatusColumn);
    pane.Table = new QTableView(pane.Page);
    // The model goes in before the column widths are set: without it the header has no sections to
    // resize.
    pane.Table->setModel(pane.Sorted);
    pane.Table->setSortingEnabled(true);
    // Must follow setSortingEnabled, which itself sorts by the header's current section; column -1
    // puts the proxy back in the model's order.
    pane.Table->sortByColumn(-1, Qt::AscendingOrder); // plan order until a header is clicked
    pane.Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    pane.Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pane.Table->verticalHeader()->setVisible(false);
    pane.Table->horizontalHeader()->setStretchLastSection(true);
    pane.Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The names are what a person reads the plan for: they get the room;
    // the action's word takes what is left.
    pane.Table->setColumnWidth(PlanTableModel::StatusColumn, 130);
    pane.Table->setColumnWidth(PlanTableModel::CurrentColumn, 260);
    pane.Table->setColumnWidth(PlanTableModel::NewColumn, 330);
    pane.Table->setColumnWidth(PlanTableModel::DurationColumn, 110);
    pane.Table->setWordWrap(false);
    // Tab moves to the next control, not through hundreds of cells.
    pane.Table->setTabKeyNavigation(false);

    auto* filter = new QHBoxLayout;
    auto* show = new QLabel(QStringLiteral("&Show:"), pane.Page);
    show->setBuddy(pane.StatusFilter);
    filter->addWidget(show);
    filter->addWidget(pane.StatusFilter);
    filter->addWidget(pane.Counts, 1);
    auto* layout = new QVBoxLayout(pane.Page);
    layout->addLayout(filter);
    layout->addWidget(pane.Table, 1);
    Tabs->addTab(pane.Page, title);

    // The lambda keeps a reference to the pane, so the pane must live as long as the connection.
    // Both panes are members of this form, which is also the connection's context object.
    connect(pane.StatusFilter, &QComboBox::currentTextChanged, this, [&pane] { ApplyFilter(pane); });
}

// Can be called again for a new plan; each pane keeps its chosen filter if that entry still
// exists.
void TPreviewForm::ShowPlans(const QString& folder, PlanTableModel::Rows conversion, PlanTableModel::Rows restore)
{
    LabelProject->setText(QStringLiteral("Project folder: ") + folder);
    // Taken before the conversion is moved into ShowPlan, so nothing is read from it afterwards.
    const bool exportable = conversion.outcome == PlanOutcome::Ready;
    ShowPlan(ConversionPane, std::move(conversion));
    ButtonSessions->setEnabled(exportable && (SessionsPossible || ExportedCopy));
    ShowPlan(RestorePane, std::move(restore));
    ButtonExport->setEnabled(exportable);
    CheckRepairHeaders->setEnabled(exportable);
    // Counted from the restore model, so it has to come after ShowPlan has given that model its
    // rows. With no ready region file, the restore tab and button are disabled and the conversion
    // tab is brought to the front.
    const bool canRestore = RestorePane.Model->ReadyCount() > 0;
    Tabs->setTabEnabled(Tabs->indexOf(RestorePane.Page), canRestore);
    ButtonRestore->setEnabled(canRestore);
    if (!canRestore)
        Tabs->setCurrentWidget(ConversionPane.Page);
}

void TPreviewForm::ShowPlan(PlanPane& pane, PlanTableModel::Rows plan)
{
    // Only the rows are moved out of the plan; its audio, outcome and error are still read below.
    pane.Model->SetRows(std::move(plan.rows));
    const QString audio = QString::fromStdString(AudioSummaryText(plan.audio));
    const QMap<QString, int> counts = pane.Model->CountsByStatus();
    const QString chosen = pane.StatusFilter->currentText();
    {
        // Clearing and refilling the box would emit currentTextChanged and run the filter on
        // half-built lists. Signals stay blocked to the end of this block, and ApplyFilter then
        // runs once at the end of the method.
        const QSignalBlocker quiet(pane.StatusFilter);
        pane.StatusFilter->clear();
        pane.StatusFilter->addItem(kAll);
        pane.StatusFilter->addItem(kToLookAt);
        pane.StatusFilter->addItems(pane.Model->Statuses());
        const int again = pane.StatusFilter->findText(chosen);
        // findText gives -1 when the earlier status is gone from the new plan, or when nothing was
        // chosen yet; the filter then falls back to entry 0, "All".
        pane.StatusFilter->setCurrentIndex(again >= 0 ? again : 0);
    }
    QStringList parts;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    const int files = pane.Model->RegionFileCount();
    // With counts of 2 for status A and 1 for status B, the text becomes "3 region files: 2 A, 1
    // B", followed by the audio summary if there is one. A single file drops the plural s.
    QString text = QStringLiteral("%1 region file%2").arg(files).arg(files == 1 ? "" : "s");
    if (!parts.isEmpty())
        text += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    if (!audio.isEmpty())
        text += QStringLiteral(". ") + audio;
    // For an outcome other than Ready, the message replaces the counts and the audio summary
    // altogether.
    switch (plan.outcome) {
    case PlanOutcome::Ready: break;
    case PlanOutcome::NoTrackList: text = QStringLiteral("The file holds no REVAVProject with a TrackList."); break;
    case PlanOutcome::OldProject: text = QStringLiteral("An old project without channel names: nothing can be done."); break;
    case PlanOutcome::NumberError: text = QString::fromStdString(plan.error); break;
    }
    pane.Counts->setText(text);
    ApplyFilter(pane);
}

// Combines two filters on the proxy: the audio switch, on only for "To look at", and the status
// expression. Each call sets both, so no part of the previous choice lingers.
void TPreviewForm::ApplyFilter(PlanPane& pane)
{
    const QString status = pane.StatusFilter->currentText();
    pane.Sorted->SetOnlyAudioProblems(status == kToLookAt);
    if (status.isEmpty() || status == kAll || status == kToLookAt)
        pane.Sorted->setFilterRegularExpression(QRegularExpression());
    else
        pane.Sorted->setFilterRegularExpression(
            QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(status) + QStringLiteral("$")));
}

// Spontaneous show events come from the window system, for example when a minimized window is
// restored; these leave the size the user has given the window alone.
void TPreviewForm::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        FitToScreen(*this, QSize(kPreferredWidth, kPreferredHeight));
    QWidget::showEvent(event);
}

void TPreviewForm::ShowSessionsResult(const QString& text)
{
    LabelSessions->setText(text);
}

// The banner stays, even through a new ShowPlans, until ClearVerdict or the next verdict.
void TPreviewForm::ShowVerdict(const QString& text, bool safe)
{
    LabelVerdict->setText(text);
    LabelVerdict->setProperty("safe", safe);
    // The style sheet reads the property when the style is applied again.
    LabelVerdict->style()->unpolish(LabelVerdict);
    LabelVerdict->style()->polish(LabelVerdict);
    LabelVerdict->show();
}

void TPreviewForm::ClearVerdict()
{
    LabelVerdict->clear();
    LabelVerdict->hide();
}

void TPreviewForm::ButtonRestoreClick()
{
    // With Confirm empty the restore is requested without asking; tests can set their own answer
    // here.
    if (Confirm && !Confirm(RestoreQuestion()))
        return;
    if (RestoreRequested)
        RestoreRequested();
}

} // namespace tavrin::ui
