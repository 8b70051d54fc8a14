/*
 * Builds the recordings window and runs it around a background scan. ShowProject keeps the
 * document and starts the scan; progress and the end come back through two callbacks set in the
 * constructor, and a finished report goes to the model, from which the filter and then the grid
 * take their cells. Convert, export and session requests go through RunStopped, which halts the
 * scan first and resumes it where needed. The actions themselves are std::function members set
 * from outside, and an unset one leaves its button without effect. Hiding, clearing and destroying
 * the window each stop the scan.
 */
#include "RecordingsWindow.h"

#include "ErrorBox.h"
#include "LevelsScan.h"
#include "RecordingsModel.h"
#include "TakeNotes.h"
#include "ToolTips.h"
#include "WaveformDelegate.h"
#include "WindowFit.h"

#include <QHideEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

// The size the window asks for where the screen has room: a dozen takes
// and a dozen tracks.
constexpr int kPreferredWidth = 1200;
constexpr int kPreferredHeight = 800;
// The progress bar counts in thousandths of the work and not in bytes, because its range is an int
// and a few GB would not fit.
constexpr int kProgressSteps = 1000;

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Sizes switch to GB at 2^30 bytes: 1610612736 bytes give "1.5 GB" and 52428800 give "50.0 MB".
// One byte below the limit still reads "1024.0 MB".
QString SizeText(std::uint64_t bytes)
{
    return bytes >= (1ull << 30) ? QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / (1ull << 30), 0, 'f', 1)
                                 : QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1ull << 20), 0, 'f', 1);
}

// The singular is for exactly one, so zero takes the plural: "1 take", "0 takes".
QString Count(std::size_t n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

// "32 tracks, 640 takes: 600 read, 40 from the cache, 2 missing; 5 to look at".
QString ScanSummary(const LevelsReport& report)
{
    // Counts of zero are left out, so a scan that only read files shows "read" and nothing else
    // after the colon.
    QStringList parts;
    if (report.read > 0)
        parts << QStringLiteral("%1 read").arg(report.read);
    if (report.cached > 0)
        parts << QStringLiteral("%1 from the cache").arg(report.cached);
    if (report.missing > 0)
        parts << QStringLiteral("%1 missing").arg(report.missing);
    if (report.notRead > 0)
        parts << QStringLiteral("%1 not read").arg(report.notRead);
    if (report.notReached > 0)
        parts << QStringLiteral("%1 not reached").arg(report.notReached);
    QString text = Count(report.tracks.size(), "track", "tracks") + QStringLiteral(", ") +
                   Count(report.takes, "take", "takes");
    if (!parts.isEmpty())
        text += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    std::size_t look = 0;
    // TakeToLookAt gives a bool, which adds 1 for a take to look at and 0 otherwise.
    for (const TrackLevels& track : report.tracks)
        for (const TakeReport& take : track.takes)
            look += TakeToLookAt(take);
    text += QStringLiteral("; %1 to look at").arg(look);
    if (report.outcome == RunOutcome::Interrupted)
        text = QStringLiteral("Stopped. ") + text;
    // A message from the run replaces the whole text, counts and "Stopped. " included. The cache
    // problem is added after this step, so it shows behind either text.
    if (!report.message.empty())
        text = Text(report.message);
    if (!report.cacheProblem.empty())
        text += QStringLiteral(" (the cache could not be used: ") + Text(report.cacheProblem) + QLatin1Char(')');
    return text;
}

QString Swatch(const QColor& colour, const QString& word)
{
    // The word is escaped because it lands in rich text. Both values go into one arg call, which
    // fills the places in a single pass, so a "%1" inside the word would stay as it is.
    return QStringLiteral("<span style=\"background-color:%1; color:black\">&nbsp;%2&nbsp;</span>")
        .arg(colour.name(), word.toHtmlEscaped());
}

// The colours of the flags, as the cells have them.
QString LegendText()
{
    // Colours and words come from the same functions that describe the takes, so a changed flag
    // colour shows here without an edit. A new flag has to be added to this list by hand.
    QStringList parts;
    for (const TakeFlag flag :
         {TakeFlag::Silent, TakeFlag::Clipped, TakeFlag::CutShort, TakeFlag::OtherRate, TakeFlag::OtherLength})
        parts << Swatch(FlagColour(flag), Text(TakeFlagWord(flag)));
    parts << Swatch(ProblemColour(), Text(TakeStateText(TakeState::Missing)) + QStringLiteral(" / ") +
                                         Text(TakeStateText(TakeState::NotRead)));
    // The leading <qt> tag makes QLabel take the text as rich text; the label is left to detect
    // the format by itself.
    return QStringLiteral("<qt>") + parts.join(QStringLiteral(" &nbsp; ")) + QStringLiteral("</qt>");
}

QPushButton* Button(const QString& caption, const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    if (!tip.isEmpty())
        button->setToolTip(WrappedToolTip(tip));
    return button;
}

} // namespace

// The scan object is a child of the window, so Qt deletes it. The rest of the constructor goes in
// a fixed order: widgets, layout, callbacks, connections, and then the calls that put the window
// in its empty state and need all the widgets.
TRecordingsWindow::TRecordingsWindow(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      scan_(new LevelsScan(this))
{
    setWindowTitle(QStringLiteral("Recordings"));
    setModal(false);
    setSizeGripEnabled(true);
    resize(kPreferredWidth, kPreferredHeight);

    LabelProject = new QLabel(this);
    LabelProject->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text, so that a path with "<" or "&" in it shows as it is written and is not read as
    // markup.
    LabelProject->setTextFormat(Qt::PlainText);

    Filter = new QComboBox(this);
    // The order of the entries must match kShowAll (0) and kShowToLookAt (1), since the handler
    // compares the bare index.
    Filter->addItem(QStringLiteral("All tracks and takes"));
    Filter->addItem(QStringLiteral("To look at"));
    Filter->setToolTip(WrappedToolTip(QStringLiteral(
        "\"To look at\" shows only the tracks and the takes with a file that is silent, clipped, cut short, at "
        "another sample rate or length, missing or unreadable")));
    auto* filterLabel = new QLabel(QStringLiteral("&Show:"), this);
    // The buddy makes the label's Alt+S move the focus to the combo box.
    filterLabel->setBuddy(Filter);
    Legend = new QLabel(LegendText(), this);
    Legend->setToolTip(WrappedToolTip(QStringLiteral(
        "A take's colour is that of its first flag; its tool tip tells every flag and what to do")));

    Model = new RecordingsModel(this);
    Filtered = new LookAtFilter(this);
    // The grid sees the model through the filter, so indexes taken from the grid are the proxy's
    // and need mapToSource before they are used on Model.
    Filtered->setSourceModel(Model);
    Grid = new QTableView(this);
    Grid->setModel(Filtered);
    // A view does not take ownership of its delegate; the grid as parent is what frees it.
    Grid->setItemDelegate(new WaveformDelegate(Grid));
    // Tab moves to the next control, not from cell to cell.
    Grid->setTabKeyNavigation(false);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setWordWrap(false);
    Grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    Grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Fixed sections: hundreds of tracks lay out without measuring a cell.
    const QSize cell = WaveformDelegate::CellSize(Grid->fontMetrics());
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The cell size is worked out once, from the grid's font at this moment; a later change of
    // font does not resize the sections.
    Grid->horizontalHeader()->setDefaultSectionSize(cell.width());
    Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Grid->verticalHeader()->setDefaultSectionSize(cell.height());
    Grid->setAccessibleName(QStringLiteral("Tracks and takes"));

    LabelScan = new QLabel(this);
    LabelScan->setWordWrap(true);
    LabelScan->setTextFormat(Qt::PlainText);
    Progress = new QProgressBar(this);
    Progress->setRange(0, kProgressSteps);
    Progress->setTextVisible(false);
    ButtonCancel = Button(QStringLiteral("C&ancel"), QStringLiteral("Stop reading the levels; the takes read so far "
                                                                     "stay in the cache"), this);

    LabelResult = new QLabel(this);
    LabelResult->setWordWrap(true);
    LabelResult->setTextFormat(Qt::PlainText);
    LabelResult->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    LabelResult->setAccessibleName(QStringLiteral("Result"));
    ButtonOpenFolder = Button(QStringLiteral("&Open folder"), QStringLiteral("Show the folder in the file manager"),
                              this);
    ButtonOpenFolder->hide();

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(Filter);
    filterRow->addSpacing(12);
    filterRow->addWidget(Legend, 1);
    auto* scanRow = new QHBoxLayout;
    scanRow->addWidget(LabelScan, 1);
    scanRow->addWidget(Progress);
    scanRow->addWidget(ButtonCancel);
    auto* resultRow = new QHBoxLayout;
    resultRow->addWidget(LabelResult, 1);
    resultRow->addWidget(ButtonOpenFolder, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelProject);
    layout->addLayout(filterRow);
    layout->addWidget(Grid, 1);
    layout->addLayout(scanRow);
    layout->addLayout(resultRow);
    // MakeButtons creates the buttons that Clear disables at the end of this constructor, so it
    // has to run before that call.
    layout->addWidget(MakeButtons());

    // "No" is the default button, so that Return pressed by habit does not start moving files.
    // Closing the box does not count as "Yes" either.
    Confirm = [this](const QString& question) {
        return QMessageBox::question(this, ApplicationTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    // Both callbacks capture this window and write to its widgets, so they must not run once it is
    // being destroyed; the destructor waits for the scan for that reason.
    scan_->Progressed = [this](const LevelsProgress& progress) { ScanProgressed(progress); };
    scan_->Ended = [this](std::shared_ptr<const LevelsReport> report, const QString& error) {
        ScanEnded(std::move(report), error);
    };
    // Connected after the entries were added, so the first selection (index 0) is not reported.
    // The filter's switch starts as false, which agrees with it.
    connect(Filter, &QComboBox::currentIndexChanged, this,
            [this](int index) { Filtered->SetOnlyToLookAt(index == kShowToLookAt); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { scan_->Cancel(); });
    connect(ButtonOpenFolder, &QPushButton::clicked, this, [this] {
        // The button is hidden without a folder, but the folder is tested here as well, and so is
        // OpenUrl, because calling an empty std::function throws.
        if (OpenUrl && !resultFolder_.isEmpty())
            OpenUrl(QUrl::fromLocalFile(resultFolder_));
    });
    // Escape closes the window as QDialog has it (reject); Ctrl+W too.
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    SetScanning(false);
    Clear();
}

TRecordingsWindow::~TRecordingsWindow()
{
    // Waiting here, while members and child widgets still exist, keeps the scan from working on
    // for a window that is half gone.
    scan_->StopAndWait();
}

QWidget* TRecordingsWindow::MakeButtons()
{
    auto* row = new QWidget(this);
    ButtonPreview = Button(QStringLiteral("&Preview"), QStringLiteral("Show the conversion's plan (Ctrl+P)"), row);
    ButtonConvert = Button(QStringLiteral("Con&vert..."),
                           QStringLiteral("Regroup the region files into one folder per take, as \"Convert "
                                          "Project\" in the main window does; asks first"),
                           row);
    ButtonExport = Button(QStringLiteral("&Export copy..."),
                          QStringLiteral("Copy the project, converted, to other folders, verified (Ctrl+E); the card "
                                         "stays as it is"),
                          row);
    ButtonSessions = Button(QStringLiteral("Write &DAW sessions"),
                            QStringLiteral("Write a REAPER and an Ardour session into each region folder of the last "
                                           "export's copy, or of the project"),
                            row);
    ButtonClose = Button(QStringLiteral("&Close"), QStringLiteral("Close this window (Escape)"), row);
    ButtonPreview->setDefault(true);
    ButtonPreview->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    ButtonExport->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    ButtonConvert->setEnabled(false);

    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(ButtonPreview);
    buttons->addWidget(ButtonConvert);
    buttons->addWidget(ButtonExport);
    buttons->addWidget(ButtonSessions);
    buttons->addStretch();
    buttons->addWidget(ButtonClose);

    connect(ButtonPreview, &QPushButton::clicked, this, [this] {
        // The preview is requested directly, without RunStopped: a scan that is going carries on
        // meanwhile.
        if (PreviewRequested)
            PreviewRequested();
    });
    connect(ButtonConvert, &QPushButton::clicked, this, [this] { ConvertClick(); });
    connect(ButtonExport, &QPushButton::clicked, this, [this] {
        if (ExportRequested)
            RunStopped(ExportRequested);
    });
    connect(ButtonSessions, &QPushButton::clicked, this, [this] {
        if (SessionsRequested)
            RunStopped(SessionsRequested);
    });
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::close);
    return row;
}

QString TRecordingsWindow::ConvertQuestion()
{
    return QStringLiteral("Move every region file of this project into one folder per take, under the names of "
                          "their tracks?");
}

void TRecordingsWindow::ConvertClick()
{
    // Without a Confirm function the conversion goes ahead unasked. With one, any answer but true
    // leaves scan and files untouched.
    if (!ConvertRequested || (Confirm && !Confirm(ConvertQuestion())))
        return;
    // The files move: the scan stops first, and the main window shows the
    // project anew once they stand at their new places.
    RunStopped(ConvertRequested);
}

// Stops the scan, runs the request, then starts a scan again only if one was interrupted, none is
// going and a project is still loaded. If the request calls ShowProject, a new scan is already
// going and a second start is skipped; if it calls Clear, doc_ is null and nothing starts.
void TRecordingsWindow::RunStopped(const std::function<void()>& request)
{
    const bool interrupted = StopScan();
    request();
    if (interrupted && !Scanning() && doc_)
        StartScan();
}

void TRecordingsWindow::ShowProject(std::shared_ptr<const ::tavrin::XmlDoc> doc, const QString& projectFile)
{
    // The document is shared, so it stays alive for the scan even if the caller lets go of it.
    // Document and path must both be set before StartScan, which reads them from the members.
    doc_ = std::move(doc);
    projectFile_ = projectFile;
    LabelProject->setText(QStringLiteral("Project file: ") + projectFile);
    ButtonPreview->setEnabled(true);
    ButtonExport->setEnabled(true);
    ButtonSessions->setEnabled(true);
    StartScan();
}

void TRecordingsWindow::Clear()
{
    // Stopping comes first: StopScan may write "Stopped." into LabelScan, which is cleared further
    // down. The result text and its folder are left alone, so the outcome of the last run stays
    // readable.
    StopScan();
    doc_.reset();
    projectFile_.clear();
    Model->SetReport(nullptr);
    LabelProject->setText(QStringLiteral("No project file loaded."));
    LabelScan->clear();
    for (QPushButton* button : {ButtonPreview, ButtonConvert, ButtonExport, ButtonSessions})
        button->setEnabled(false);
}

void TRecordingsWindow::StartScan()
{
    if (!doc_)
        return;
    LevelsRequest request;
    // The folder is read at each start, so a change of CacheFolder takes effect with the next
    // scan.
    request.cacheFolder = Utf8(CacheFolder);
    // The controls are set up before Start, so that nothing the scan reports can be overwritten by
    // these first texts.
    SetScanning(true);
    Progress->setValue(0);
    LabelScan->setText(QStringLiteral("Reading the levels..."));
    scan_->Start(doc_, Utf8(projectFile_), std::move(request));
}

bool TRecordingsWindow::StopScan()
{
    // StopAndWait tells whether a scan was going, and RunStopped relies on that answer to decide
    // about a restart. The label changes only in that case, so the summary of a scan that has
    // already ended is kept.
    const bool wasRunning = scan_->StopAndWait();
    if (wasRunning)
        LabelScan->setText(QStringLiteral("Stopped."));
    // Put away in either case, so the progress bar and Cancel do not depend on the Ended callback
    // after a stop.
    SetScanning(false);
    return wasRunning;
}

bool TRecordingsWindow::Scanning() const
{
    return scan_->Running();
}

const LevelsReport* TRecordingsWindow::Report() const
{
    // The report belongs to the model; the pointer should not be kept across a new scan or Clear.
    return Model->Report();
}

// Changes the widgets only. Whether a scan is going is known by scan_ alone, which Scanning asks.
void TRecordingsWindow::SetScanning(bool scanning)
{
    Progress->setVisible(scanning);
    ButtonCancel->setVisible(scanning);
    ButtonCancel->setEnabled(scanning);
}

void TRecordingsWindow::ScanProgressed(const LevelsProgress& progress)
{
    // Bytes measure the work best, takes stand in when no bytes are known, and with neither the
    // bar is full; the tests also avoid dividing by zero. For example, 250 of 1000 bytes give 0.25
    // and so step 250, as do 3 of 12 takes when bytesTotal is 0.
    const double done = progress.bytesTotal > 0   ? static_cast<double>(progress.bytes) / progress.bytesTotal
                        : progress.takesTotal > 0 ? static_cast<double>(progress.takes) / progress.takesTotal
                                                  : 1.0;
    Progress->setValue(static_cast<int>(done * kProgressSteps));
    LabelScan->setText(QStringLiteral("Reading the levels: %1 of %2 takes, %3 of %4")
                           .arg(progress.takes)
                           .arg(progress.takesTotal)
                           .arg(SizeText(progress.bytes), SizeText(progress.bytesTotal)));
}

void TRecordingsWindow::ScanEnded(std::shared_ptr<const LevelsReport> report, const QString& error)
{
    SetScanning(false);
    // No report means the scan failed as a whole. The model is not touched then, so it keeps the
    // report it had.
    if (!report) {
        LabelScan->setText(QStringLiteral("The levels could not be read: ") + error);
        return;
    }
    // The summary has to be made before the next line, which moves the report away and leaves this
    // pointer null.
    LabelScan->setText(ScanSummary(*report));
    Model->SetReport(std::move(report));
}

void TRecordingsWindow::ShowResult(const QStringList& lines, const QString& folder)
{
    LabelResult->setText(lines.join(QLatin1Char('\n')));
    // Kept for the button's click handler, which reads the folder only when pressed; a later
    // result replaces it.
    resultFolder_ = folder;
    ButtonOpenFolder->setVisible(!folder.isEmpty());
    ButtonOpenFolder->setToolTip(WrappedToolTip(QStringLiteral("Show ") + QDir::toNativeSeparators(folder) +
                                                QStringLiteral(" in the file manager")));
}

void TRecordingsWindow::showEvent(QShowEvent* event)
{
    // Spontaneous events come from the window system, as when a minimised window is restored.
    // Those leave the size the user gave the window; only a show made by the program fits it anew.
    if (!event->spontaneous())
        FitToScreen(*this, QSize(kPreferredWidth, kPreferredHeight));
    QDialog::showEvent(event);
}

void TRecordingsWindow::hideEvent(QHideEvent* event)
{
    // Minimising arrives as a spontaneous event and lets the scan go on. Closing the window or
    // pressing Escape hides it from within the program, and that stops the scan.
    if (!event->spontaneous())
        StopScan();
    QDialog::hideEvent(event);
}

} // namespace tavrin::ui
