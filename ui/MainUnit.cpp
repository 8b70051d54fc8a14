/*
 * Drives the main window: it loads a project's XML file into a memo and a tree and starts the
 * conversion, restore, export and session writing for it. LoadXmlFile sets XmlFileName, XmlDoc and
 * XmlLoaded, on which the other actions rest; LoadFailed clears the flag and disables the
 * conversion. Log lines go into Memo1Lines, whose observer collects them until FlushLogToMemo
 * moves them to the memo. The preview and recordings windows are made on first use and call back
 * into this form. Button handlers run inside Guarded, so their exceptions end in an error box.
 */
#include "MainUnit.h"

#include "AboutDialog.h"
#include "BusyWork.h"
#include "Error.h"
#include "ErrorBox.h"
#include "Files.h"
#include "Pictures.h"
#include "PlanTableModel.h"
#include "Platform.h"
#include "PreviewForm.h"
#include "RecordingsWindow.h"
#include "ProductSettings.h"
#include "ProjectFileBytes.h"
#include "ProjectRun.h"
#include "XmlDoc.h"
#include "XmlTreeModel.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>

namespace tavrin::ui {

namespace {

constexpr const char* kPlainTextCaption = "Plain Text View of XML - Document";
constexpr const char* kLogFileCaption = "Log File :";

// The dialog shows one file type, "All files (*.*)", that matches every file,
// names without a dot included. Qt reads the patterns from the last pair of
// parentheses ("*") and, with the details hidden, shows the rest.
constexpr const char* kAllFilesFilter = "All files (*.*) (*)";

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Qt's word wrap searches each line for a word boundary up to the end of the
// word, so a single word of megabytes (an attribute value, a deeply nested
// run of tags) took many minutes to lay out. The memo wraps text holding a
// word that long anywhere instead.
constexpr qsizetype kLongestWordWrapped = 10000;

// Counts the characters since the last white space and stops at the first word that is too long. A
// word of exactly 10000 characters still gets word wrap, the 10001st character switches to
// wrapping anywhere.
QTextOption::WrapMode MemoWrapModeFor(QStringView text)
{
    qsizetype word = 0;
    for (const QChar c : text) {
        word = c.isSpace() ? 0 : word + 1;
        if (word > kLongestWordWrapped)
            return QTextOption::WrapAnywhere;
    }
    return QTextOption::WrapAtWordBoundaryOrAnywhere;
}

// The name of a saved file, without its folder.
QString FileNameOf(const std::string& path)
{
    // After the folder part as the system reads it (on Windows "/" too).
    const std::string name = path.substr(platform::FolderPart(path).size());
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QFont PixelFont(QFont font, int pixels)
{
    font.setPixelSize(pixels);
    return font;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, const QRect& geometry)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setGeometry(geometry);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const char* caption, const QRect& geometry)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setGeometry(geometry);
    return label;
}

} // namespace

// Rewrites each line ending, be it CR LF, a lone CR or a lone LF, as CR LF and then decodes the
// whole as UTF-8. The bytes "a\rb\n\nc" become "a\r\nb\r\n\r\nc". Working on bytes before decoding
// is possible because CR and LF do not occur inside a multi-byte UTF-8 character.
QString MemoTextFromBytes(std::string_view bytes)
{
    std::string text;
    // The extra sixteenth is room for added CRs: 1600 bytes reserve 1700, enough for 100 lone line
    // breaks before the text has to grow.
    text.reserve(bytes.size() + bytes.size() / 16);
    const char* run = bytes.data();
    const char* const end = run + bytes.size();
    while (run < end) {
        const char* lineEnd = run;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
            ++lineEnd;
        text.append(run, static_cast<std::size_t>(lineEnd - run));
        // A last line without an ending gets none added.
        if (lineEnd == end)
            break;
        text.append("\r\n", 2);
        run = lineEnd + 1;
        // CR LF counts as one ending. The test against `end` comes first, as a CR may be the last
        // byte.
        if (*lineEnd == '\r' && run < end && *run == '\n')
            ++run;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An empty result means "not a project drop": no data, no URL, several URLs or one that is not a
// local file. Whether the file exists or holds a project is not looked at here; that shows when it
// is loaded.
QString DroppedProjectFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    return urls.first().toLocalFile();
}

QString FolderPart(const QString& path)
{
    const std::string folder = platform::FolderPart(Utf8(path));
    return QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size()));
}

// Puts the result of a run into one line. A conversion with 3 files moved, 1 in place, 2 missing
// and no log gives "Summary: 3 region files moved, 1 already in place, 2 not moved (2 missing); no
// log file saved".
QString RunSummary(const RunReport& report)
{
    const Operation kind = report.operation;
    const char* verb = kind == Operation::Convert ? "moved" : kind == Operation::Restore ? "restored" : "copied";
    // Why files were not handled: missing first, then in the order the log
    // first gives each reason.
    std::vector<std::pair<std::string, std::size_t>> whys = report.log.whys;
    const PlanSummary& moves = report.moves;
    if (moves.missing > 0)
        whys.insert(whys.begin(), {"missing", moves.missing});
    // Those a stopped run never came to are not done either.
    if (report.notReached > 0)
        whys.emplace_back("not reached", report.notReached);
    // The total is summed from the same list that fills the parentheses, so the two agree whatever
    // reasons the log holds.
    std::size_t notDone = 0;
    QStringList parts;
    for (const auto& [text, n] : whys) {
        notDone += n;
        parts << QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    QString line = QStringLiteral("Summary: %1 region file%2 %3").arg(moves.done).arg(moves.done == 1 ? "" : "s").arg(verb);
    if (moves.inPlace > 0)
        line += QStringLiteral(", %1 %2").arg(moves.inPlace).arg(kind == Operation::Export ? "exported before"
                                                                                                 : "already in place");
    // An export asked to repair headers says so even when it repaired none, so that "0 unfinished
    // WAV headers repaired" tells the user the option was on.
    if (kind == Operation::Export && (report.plan.repairHeaders || report.repaired > 0 || report.notRepaired > 0)) {
        line += QStringLiteral(", %1 unfinished WAV header%2 repaired")
                    .arg(report.repaired)
                    .arg(report.repaired == 1 ? "" : "s");
        if (report.notRepaired > 0)
            line += QStringLiteral(", %1 could not be (copied as %2)")
                        .arg(report.notRepaired)
                        .arg(report.notRepaired == 1 ? "it is" : "they are");
    }
    line += QStringLiteral(", %1 not %2").arg(notDone).arg(verb);
    if (!parts.isEmpty())
        line += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    // The project file's own copy is no region file: said apart.
    if (const std::string& why = report.log.projectFileNotCopied; !why.empty())
        line += QStringLiteral(", the project file not copied (%1)")
                    .arg(QString::fromUtf8(why.data(), static_cast<qsizetype>(why.size())));
    line += report.logFile.empty() ? QStringLiteral("; no log file saved")
                                   : QStringLiteral("; log saved as ") + FileNameOf(report.logFile);
    return line;
}

// A message or an unusable file ends the summary early, as the counts have nothing to say then.
// Otherwise the line starts with what was written and gains a part for each kind of trouble that
// occurred: 4 written in 2 folders with 1 failure starts "Sessions: 4 written in 2 region folders
// of", then the project folder, then ", 1 not written".
QString SessionsSummary(const SessionReport& report)
{
    auto text = [](const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); };
    if (!report.message.empty())
        return QStringLiteral("Sessions: none written: ") + text(report.message);
    if (report.outcome == PlanOutcome::NoTrackList)
        return QStringLiteral("Sessions: none written: the file holds no REVAVProject with a TrackList");
    QString line = QStringLiteral("Sessions: %1 written in %2 region folder%3 of %4")
                       .arg(report.written)
                       .arg(report.regionFolders)
                       .arg(report.regionFolders == 1 ? "" : "s")
                       .arg(text(report.projectFolder));
    if (report.failed > 0)
        line += QStringLiteral(", %1 not written").arg(report.failed);
    if (report.unloadable > 0)
        line += QStringLiteral(", %1 not written as %2 DAW would not find %3 files (see the log)")
                    .arg(report.unloadable)
                    .arg(report.unloadable == 1 ? "its" : "their")
                    .arg(report.unloadable == 1 ? "its" : "their");
    for (const UnfinishedTake& take : report.unfinished) {
        // The region folder may come with its trailing separator, which would look odd in the
        // middle of the sentence; one is cut off, so "take1/" reads "take1".
        QString folder = text(take.regionFolder);
        if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
            folder.chop(1);
        line += QStringLiteral("; take %1: %2 region file%3 with %4")
                    .arg(folder)
                    .arg(take.files.size())
                    .arg(take.files.size() == 1 ? "" : "s")
                    .arg(QString::fromUtf8(kUnfinishedTakeNote));
    }
    // The advice stands once behind the last take instead of being repeated for each of them.
    if (!report.unfinished.empty())
        line += QStringLiteral(" (Export with \"Repair unfinished WAV headers\", then write the sessions of the copy)");
    if (!report.notConverted.empty())
        line += QStringLiteral("; %1 region file%2 not converted")
                    .arg(report.notConverted.size())
                    .arg(report.notConverted.size() == 1 ? "" : "s");
    if (!report.notAudio.empty())
        line += QStringLiteral("; %1 file%2 no audio").arg(report.notAudio.size()).arg(report.notAudio.size() == 1 ? "" : "s");
    if (!report.otherRate.empty())
        line += QStringLiteral("; %1 file%2 at another sample rate")
                    .arg(report.otherRate.size())
                    .arg(report.otherRate.size() == 1 ? "" : "s");
    return line;
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    // The Choose... and Show... members are replaceable functions, given their defaults here. The
    // code that calls them checks that they are set, and an empty text or false from a Choose...
    // function means that the user cancelled.
    ChooseFile = [this] { return RunOpenDialog(); };
    ChooseFolder = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Export copy to"), ExportStartFolder(),
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    };
    ChooseExport = [this](ExportChoice& choice) {
        // The dialog belongs over the window the user is working in: the recordings window when it
        // is active, else a visible preview, else this form. Its window-modal parent would
        // otherwise be one hidden behind the others.
        QWidget* over = this;
        if (RecordingsWindow && RecordingsWindow->isActiveWindow())
            over = RecordingsWindow;
        else if (PreviewForm && PreviewForm->isVisible())
            over = PreviewForm;
        TExportDialog dialog(choice, over);
        // Looks ChooseFolder up at the moment of the click, so a function put in its place later
        // is the one that gets called.
        dialog.ChooseFolder = [this] { return ChooseFolder ? ChooseFolder() : QString(); };
        if (dialog.exec() != QDialog::Accepted)
            return false;
        // Written only on acceptance; after Cancel the caller's choice is as it was.
        choice = dialog.Choice();
        return true;
    };
    ShowMessage = [this](const QString& text) { MakeMessageBox(this, text)->exec(); };
    ShowError = [this](const QString& message) { ShowErrorBox(this, message); };

    setAcceptDrops(true);
    setWindowTitle(QString::fromUtf8(product::kMainCaption));
    setWindowIcon(QIcon(LoadPicture(product::kXmlDocumentPicture)));
    setFixedSize(1121, 820); // the layout size; FormCreate sets the real one

    Image1 = new QLabel(this);
    Image1->setGeometry(24, 8, 90, 90);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(
        LoadPicture(product::kXmlDocumentPicture).scaled(90, 90, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    LabelFileName = MakeLabel(this, "LabelFileName", QRect(136, 16, 99, 20));
    ButtonLoad = MakeButton(this, "load XML File", QRect(136, 40, 376, 25));
    ButtonConvertTavrinproject = MakeButton(this, "Convert Project", QRect(136, 73, 376, 25));
    ButtonSmallBig1 = MakeButton(this, "About", QRect(520, 73, 115, 25));
    ButtonClose = MakeButton(this, "Close Application", QRect(24, 112, 488, 25));
    ButtonSmallBig = MakeButton(this, "more / less", QRect(520, 112, 115, 25));
    ButtonPreview = MakeButton(this, "Preview", QRect(520, 40, 115, 25));
    Label3 = MakeLabel(this, kPlainTextCaption, QRect(24, 160, 234, 20));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(16, 176, 1096, 312);
    Memo1->setReadOnly(true);
    Memo1->setUndoRedoEnabled(false);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo1->setFont(PixelFont(Memo1->font(), 16));

    Label1 = MakeLabel(this, "TreeView of XML - Document", QRect(16, 496, 195, 20));

    TreeView1 = new XmlTreeView(this);
    TreeView1->setGeometry(16, 520, 1096, 289);
    TreeView1->setFont(PixelFont(TreeView1->font(), 16));

    OpenDialog1 = new QFileDialog(this, QStringLiteral("Open existing file"));
    // Qt's own dialog instead of the system's: the code below and RunOpenDialog look up the file
    // name box by its object name, and only Qt's widget dialog has such a child.
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile lets a name through that does not exist, so the answer to it comes from the load and
    // not from the dialog.
    OpenDialog1->setFileMode(QFileDialog::AnyFile);
    OpenDialog1->setNameFilter(QString::fromUtf8(kAllFilesFilter));
    // A folder's path typed and entered with Return opens that folder; the
    // path left in the file name box was completed again once the folder's
    // files had loaded, and the completion list then covered them. Once the
    // dialog has taken the Return and is still open, a box naming a folder
    // is emptied and its list closed.
    if (auto* fileName = OpenDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        connect(fileName, &QLineEdit::returnPressed, this, [this, fileName] {
            QMetaObject::invokeMethod(
                fileName,
                [this, fileName] {
                    if (!OpenDialog1->isVisible() || !QFileInfo(fileName->text()).isDir())
                        return;
                    fileName->clear();
                    if (QCompleter* completer = fileName->completer())
                        completer->popup()->hide();
                },
                Qt::QueuedConnection);
        });
    }

    setTabOrder(Memo1, ButtonLoad);
    setTabOrder(ButtonLoad, ButtonClose);
    setTabOrder(ButtonClose, TreeView1);
    setTabOrder(TreeView1, ButtonSmallBig);
    setTabOrder(ButtonSmallBig, ButtonConvertTavrinproject);
    setTabOrder(ButtonConvertTavrinproject, ButtonSmallBig1);
    setTabOrder(ButtonSmallBig1, ButtonPreview);

    connect(ButtonLoad, &QPushButton::clicked, this, [this] { ButtonLoadClick(); });
    connect(ButtonConvertTavrinproject, &QPushButton::clicked, this, [this] { ButtonConvertTavrinprojectClick(); });
    connect(ButtonSmallBig1, &QPushButton::clicked, this, [this] { ButtonSmallBig1Click(); });
    connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(); });
    connect(ButtonSmallBig, &QPushButton::clicked, this, [this] { ButtonSmallBigClick(); });
    connect(ButtonPreview, &QPushButton::clicked, this, [this] { ButtonPreviewClick(); });

    // A pointer brings one appended line, a null pointer says that the log was cleared. Lines are
    // only collected here; handing them to the memo in one piece spares it a layout for each line.
    // Clearing drops the waiting lines too, or they would turn up under the next log.
    Memo1Lines.SetObserver([this](const std::string* appended) {
        if (appended) {
            pendingLogLines_ << QString::fromUtf8(appended->data(), static_cast<qsizetype>(appended->size()));
        } else {
            pendingLogLines_.clear();
            Memo1->clear();
        }
    });

    // Has to come last: FormCreate sets labels, buttons and the window size made above, and
    // reports its errors through ShowError.
    FormCreate();
}

TForm1::~TForm1()
{
    // The observer holds `this` and writes to the memo, so it is taken off before the parts of the
    // form are destroyed.
    Memo1Lines.SetObserver(nullptr);
}

// Guarded bodies may be nested, as when ButtonLoadClick calls LoadXmlFile. The innermost one
// catches and reports, so the user sees one box, but the outer body then goes on as if the call
// had succeeded. Code after a guarded call must not count on its result.
void TForm1::Guarded(const std::function<void()>& body)
{
    RunGuarded(body, [this](const QString& message) {
        if (ShowError)
            ShowError(message);
    });
}

// Moves the collected lines to the memo in one append. With nothing waiting it returns at once, so
// it can be called at any point, before a message box or from a destructor.
void TForm1::FlushLogToMemo()
{
    if (pendingLogLines_.isEmpty())
        return;
    const QString text = pendingLogLines_.join(QLatin1Char('\n'));
    pendingLogLines_.clear();
    // The mode is only ever switched to wrapping anywhere here, not back: the memo may still hold
    // an earlier long word. LoadXmlFile chooses the mode anew for each file.
    if (MemoWrapModeFor(text) == QTextOption::WrapAnywhere)
        Memo1->setWordWrapMode(QTextOption::WrapAnywhere);
    Memo1->appendPlainText(text);
}

// Flushes first so that the summary stands below the log lines it sums up. The line goes to the
// memo alone and does not become part of Memo1Lines.
void TForm1::ShowSummary(const QString& line)
{
    FlushLogToMemo();
    Memo1->appendPlainText(line);
}

void TForm1::FormCreate()
{
    Guarded([this] {
        move(0, 0);
        setWindowTitle(QString::fromUtf8(product::kMainCaption) + QStringLiteral("  ") +
                       QString::fromUtf8(product::kVersionText));
        ProjectFolder.clear();
        XmlDoc.reset();
        LabelFileName->clear();
        LabelFileName->resize(0, LabelFileName->height());
        XmlLoaded = false;
        ButtonConvertTavrinproject->setEnabled(XmlLoaded);
        ButtonPreview->setEnabled(XmlLoaded);
        // ButtonSmallBigClick toggles, so claiming to be big makes the call below set the small
        // size the window starts with.
        WindowBig = true;
        ButtonSmallBigClick();
    });
}

void TForm1::ButtonSmallBigClick()
{
    Guarded([this] {
        if (WindowBig) {
            setFixedSize(kSmallWidth, kSmallHeight);
            WindowBig = false;
        } else {
            setFixedSize(kBigWidth, kBigHeight);
            WindowBig = true;
        }
    });
}

QString TForm1::RunOpenDialog()
{
    // A folder with its trailing separator as the starting point and an empty
    // file name box: the dialog opens in the program's folder every time.
    OpenDialog1->setDirectory(QString::fromUtf8(platform::ExecutableFolder()));
    OpenDialog1->selectFile(QString());
    // selectFile leaves the box holding the name chosen last time; a name
    // typed now would be appended to it.
    if (auto* fileName = OpenDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        fileName->clear();
    if (OpenDialog1->exec() != QDialog::Accepted)
        return {};
    const QStringList files = OpenDialog1->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void TForm1::ButtonLoadClick()
{
    Guarded([this] {
        // An empty path is a cancelled dialog; the document loaded before stays in use.
        const QString path = ChooseFile ? ChooseFile() : QString();
        if (path.isEmpty())
            return;
        LoadXmlFile(path);
    });
}

void TForm1::LoadFailed()
{
    // A document that did not load is never converted, neither the part read
    // before the error nor the earlier document in the new file's folder.
    XmlLoaded = false;
    ButtonConvertTavrinproject->setEnabled(false);
    ButtonPreview->setEnabled(false);
    // The preview has a button of its own for the conversion, which has to go off together with
    // the main one.
    if (PreviewForm)
        PreviewForm->ButtonConvert->setEnabled(false);
    if (RecordingsWindow)
        RecordingsWindow->Clear();
}

// Reads the file, shows its text, parses it and fills the tree, in that order. The text is in the
// memo before the parse starts, so a file that is not valid XML can still be looked at. The path
// and its label change first of all and stay changed when the load fails.
void TForm1::LoadXmlFile(const QString& path)
{
    Guarded([this, &path] {
        Label3->setText(QString::fromUtf8(kPlainTextCaption));
        XmlFileName = QDir::toNativeSeparators(path);
        // The last export belongs to the project loaded before. Were it kept, WriteDawSessions
        // would write into that project's copy.
        ExportedFile.clear();
        LabelFileName->setText(XmlFileName);
        LabelFileName->resize(LabelFileName->sizeHint().width(), LabelFileName->height());

        Memo1->clear();
        const std::string fileName = Utf8(XmlFileName);
        // A large file takes a while: the busy cursor, and the window goes
        // on painting while the file is read and parsed.
        const BusyCursor busy;
        std::string bytes;
        try {
            RunWhilePainting([&] { bytes = ReadProjectFile(fileName); });
        } catch (...) {
            LoadFailed();
            // Thrown on so that Guarded shows the message; LoadFailed has already put the buttons
            // right by then.
            throw;
        }
        const QString memoText = MemoTextFromBytes(bytes);
        // The wrap mode is set before the text, because setting a text with an overlong word under
        // word wrap would start the very layout that the mode is meant to avoid.
        Memo1->setWordWrapMode(MemoWrapModeFor(memoText));
        Memo1->setPlainText(memoText);

        // The new document replaces the earlier one even when the parse fails
        // half-way; the tree keeps showing the earlier one then.
        XmlDoc = std::make_shared<::tavrin::XmlDoc>();
        try {
            // A second pointer to the document keeps it alive for the whole parse, whatever
            // happens to the member meanwhile.
            const std::shared_ptr<::tavrin::XmlDoc> doc = XmlDoc;
            RunWhilePainting([&] { doc->LoadFromBytes(bytes, fileName); });
        } catch (...) {
            LoadFailed();
            throw;
        }

        FillTreeView(*TreeView1, XmlDoc);
        TreeView1->ExpandAllItems();

        // Set before the calls below: ShowRecordings and RefreshRecordings do nothing while it is
        // false.
        XmlLoaded = true;
        ButtonConvertTavrinproject->setEnabled(XmlLoaded);
        ButtonPreview->setEnabled(XmlLoaded);
        RefreshPreview();
        // ShowRecordings refreshes the window itself, so either branch fills it once.
        if (OpenRecordingsOnLoad)
            ShowRecordings();
        else
            RefreshRecordings();
    });
}

void TForm1::ButtonConvertTavrinprojectClick()
{
    Guarded([this] {
        // A first look at the chosen path only tells whether there is a folder at all. Without one
        // the click has no effect, and the caption over the memo stays as it is.
        ProjectFolder = FolderPart(XmlFileName);
        if (ProjectFolder.isEmpty())
            return;
        Label3->setText(QString::fromUtf8(kLogFileCaption));
        if (!XmlDoc)
            return;
        // The folder that really holds the project file, whatever links and
        // ".." steps the chosen path took to reach it.
        const std::string folder = RealProjectFolder();
        ProjectFolder = QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size()));
        // The memo shows the log before any message or error box, and when
        // the run ends.
        struct FlushAtEnd {
            TForm1* form;
            // Runs when an exception leaves the body too, and so before Guarded reaches the error
            // box.
            ~FlushAtEnd() { form->FlushLogToMemo(); }
        } flushAtEnd{this};
        const BusyCursor busy;
        PaintBreaks paint;
        RunRequest request;
        request.operation = Operation::Convert;
        request.showMessage = [this](const std::string& text) {
            FlushLogToMemo();
            if (ShowMessage)
                ShowMessage(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        };
        // The conversion runs on this thread, unlike the export, so the window can paint only when
        // a progress report gives it the chance.
        request.progress = [&paint](const RunProgress&) { paint.Tick(); };
        RunReport report;
        // Files move: nothing reads them meanwhile.
        if (RecordingsWindow)
            RecordingsWindow->StopScan();
        try {
            RunProject(*XmlDoc, Utf8(XmlFileName), request, Memo1Lines, report);
        } catch (...) {
            // Converted, and the log could not be saved: converted still.
            if (WentThrough(report.outcome))
                ButtonConvertTavrinproject->setEnabled(false);
            throw;
        }
        FlushLogToMemo();
        // A run that did not go through leaves the button enabled for another try. After one that
        // did, only a restore or a newly loaded file enables it again.
        if (WentThrough(report.outcome)) {
            ButtonConvertTavrinproject->setEnabled(false);
            ShowSummary(RunSummary(report));
            ShowRecordingsResult({RunSummary(report)}, ProjectFolder);
        }
        // Both windows copy the state of the main Convert button, so they are refreshed after it
        // has been set.
        RefreshPreview();
        RefreshRecordings();
    });
}

// Gives the folder one level above the project folder, where the export's folder dialog opens.
// Before any file was chosen it is empty, which leaves the starting point to Qt.
QString TForm1::ExportStartFolder() const
{
    if (XmlFileName.isEmpty())
        return {};
    QString folder;
    // Finding the real folder can fail, for instance when the card was pulled out. That must not
    // keep the folder dialog from opening, so the path as chosen serves instead.
    try {
        const std::string real = RealProjectFolder();
        folder = QString::fromUtf8(real.data(), static_cast<qsizetype>(real.size()));
    } catch (...) {
        folder = FolderPart(XmlFileName); // the export then reports what is wrong
    }
    // "/cards/S01/" is held by "/cards".
    return QFileInfo(QDir(folder).absolutePath()).absolutePath();
}

std::string TForm1::RealProjectFolder() const
{
    return platform::RealFolderOf(Utf8(XmlFileName));
}

void TForm1::ButtonPreviewClick()
{
    Guarded([this] {
        if (!XmlDoc || !XmlLoaded)
            return;
        // Made at the first click with this form as its parent, which also deletes it. Later
        // clicks bring the same window to the front.
        if (!PreviewForm) {
            PreviewForm = new TPreviewForm(this);
            // The main window's conversion, when the main window would start it.
            PreviewForm->ConvertRequested = [this] {
                if (ButtonConvertTavrinproject->isEnabled())
                    ButtonConvertTavrinprojectClick();
            };
            PreviewForm->RestoreRequested = [this] { RestoreOriginalLayout(); };
            PreviewForm->ExportRequested = [this](bool repairHeaders) { ExportCopy(repairHeaders); };
            PreviewForm->SessionsRequested = [this] { WriteDawSessions(); };
            PreviewForm->RecordingsRequested = [this] { ShowRecordings(); };
        }
        PreviewForm->show();
        PreviewForm->raise();
        PreviewForm->activateWindow();
        // Comes after show(), since RefreshPreview returns at once for a window that is not
        // visible.
        RefreshPreview();
    });
}

// Plans the conversion and the restore as dry runs and shows both. A hidden preview is not planned
// for; it gets its rows when it is opened again.
void TForm1::RefreshPreview()
{
    if (!PreviewForm || !PreviewForm->isVisible() || !XmlDoc)
        return;
    Guarded([this] {
        // Planning a huge project takes a while: the busy cursor, and the
        // windows go on painting while a worker plans.
        const BusyCursor busy;
        const std::string folder = RealProjectFolder();
        // The pointer and the file name are copied before the worker starts, so it does not read
        // members of the form while this thread goes on painting.
        const std::shared_ptr<const ::tavrin::XmlDoc> doc = XmlDoc;
        const std::string file = Utf8(XmlFileName);
        PlanTableModel::Rows conversion, restore;
        bool sessionsPossible = false;
        RunWhilePainting([&] {
            // The dry runs of both ways, as tavrin-convert --dry-run has them.
            auto plan = [&](Operation operation) {
                RunRequest request;
                request.operation = operation;
                request.dryRun = true;
                // Each plan gets a log that is thrown away. Memo1Lines would not do: its observer
                // changes the form's lines and widgets, which belong to this thread.
                LogLines unused;
                RunReport report;
                RunProject(*doc, file, request, unused, report);
                // Only the conversion's run decides this; the value from the restore's run is
                // passed over.
                if (operation == Operation::Convert)
                    sessionsPossible = report.sessionsPossible;
                return PlanTableModel::MakeRows(report.plan, report.savesLog);
            };
            conversion = plan(Operation::Convert);
            restore = plan(Operation::Restore);
        });
        PreviewForm->ExportedCopy = !ExportedFile.isEmpty();
        PreviewForm->SessionsPossible = sessionsPossible;
        PreviewForm->ShowPlans(QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size())),
                               std::move(conversion), std::move(restore));
        // The main button decides for both windows. Its state is copied after ShowPlans, so it
        // holds whatever the plans contain.
        PreviewForm->ButtonConvert->setEnabled(ButtonConvertTavrinproject->isEnabled());
    });
}

void TForm1::ShowRecordings()
{
    Guarded([this] {
        if (!XmlDoc || !XmlLoaded)
            return;
        if (!RecordingsWindow) {
            RecordingsWindow = new TRecordingsWindow(this);
            RecordingsWindow->PreviewRequested = [this] { ButtonPreviewClick(); };
            // The main window's conversion, when the main window would start it.
            RecordingsWindow->ConvertRequested = [this] {
                if (ButtonConvertTavrinproject->isEnabled())
                    ButtonConvertTavrinprojectClick();
            };
            RecordingsWindow->ExportRequested = [this] { ExportCopy(); };
            RecordingsWindow->SessionsRequested = [this] { WriteDawSessions(); };
        }
        RecordingsWindow->show();
        RecordingsWindow->raise();
        RecordingsWindow->activateWindow();
        RefreshRecordings();
    });
}

void TForm1::RefreshRecordings()
{
    if (!RecordingsWindow)
        return;
    Guarded([this] {
        // Set ahead of the visibility test, so that a hidden window does not come back with a
        // Convert button from an earlier state. After ShowProject it is set once more.
        RecordingsWindow->ButtonConvert->setEnabled(XmlLoaded && ButtonConvertTavrinproject->isEnabled());
        if (!RecordingsWindow->isVisible() || !XmlDoc || !XmlLoaded)
            return;
        RecordingsWindow->CacheFolder = LevelsCacheFolder;
        RecordingsWindow->ShowProject(XmlDoc, XmlFileName);
        RecordingsWindow->ButtonConvert->setEnabled(ButtonConvertTavrinproject->isEnabled());
    });
}

// Without a recordings window the lines are dropped; the callers have put their summaries in the
// memo as well.
void TForm1::ShowRecordingsResult(const QStringList& lines, const QString& folder)
{
    if (RecordingsWindow)
        RecordingsWindow->ShowResult(lines, folder);
}

void TForm1::RestoreOriginalLayout()
{
    Guarded([this] {
        if (!XmlDoc)
            return;
        const std::string folder = RealProjectFolder();
        ProjectFolder = QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size()));
        Label3->setText(QString::fromUtf8(kLogFileCaption));
        RunReport report;
        // A run stopped before it started (another run holding the project)
        // changed nothing: the preview stays as it is.
        struct FlushAtEnd {
            TForm1* form;
            // A reference, because the report is still empty when this object is made and is read
            // at the end. The report is declared before the object and so outlives it.
            const RunReport& report;
            ~FlushAtEnd()
            {
                form->FlushLogToMemo();
                if (report.started)
                    form->RefreshPreview();
                // Done whether or not the run started, since the scan was stopped beforehand in
                // either case. It happens after the last line of the body, so the windows see the
                // Convert button as that line left it.
                form->RefreshRecordings();
            }
        } flushAtEnd{this, report};
        const BusyCursor busy;
        PaintBreaks paint;
        RunRequest request;
        request.operation = Operation::Restore;
        request.progress = [&paint](const RunProgress&) { paint.Tick(); };
        // Files move: nothing reads them meanwhile.
        if (RecordingsWindow)
            RecordingsWindow->StopScan();
        RunProject(*XmlDoc, Utf8(XmlFileName), request, Memo1Lines, report);
        // An unsuccessful restore gets no summary and leaves the Convert button alone; the log
        // still reaches the memo through flushAtEnd.
        if (!WentThrough(report.outcome))
            return;
        ShowSummary(RunSummary(report));
        ShowRecordingsResult({RunSummary(report)}, ProjectFolder);
        // The files are back where the project file has them: it may be
        // converted again.
        ButtonConvertTavrinproject->setEnabled(XmlLoaded);
    });
}

// Writes sessions in every format for the exported copy if this project has one, else for the
// loaded project itself. The parsed document is the same in both cases; only the project file path
// differs, and with it the place of the sessions.
void TForm1::WriteDawSessions()
{
    Guarded([this] {
        if (!XmlDoc || !XmlLoaded)
            return;
        Label3->setText(QString::fromUtf8(kLogFileCaption));
        struct FlushAtEnd {
            TForm1* form;
            ~FlushAtEnd()
            {
                form->FlushLogToMemo();
                form->RefreshPreview();
            }
        } flushAtEnd{this};
        const BusyCursor busy;
        SessionRequest request;
        request.formats = SessionFormats::All();
        SessionReport report;
        // Starts an empty log, so that the memo does not show these lines below the project text
        // or an earlier run.
        Memo1Lines.Clear();
        // The copy just exported, when there is one: the card stays as it is.
        WriteSessions(*XmlDoc, Utf8(ExportedFile.isEmpty() ? XmlFileName : ExportedFile), request, Memo1Lines,
                      report);
        const QString summary = SessionsSummary(report);
        ShowSummary(summary);
        if (PreviewForm)
            PreviewForm->ShowSessionsResult(summary);
        ShowRecordingsResult({summary}, QString::fromStdString(report.projectFolder));
    });
}

void TForm1::ButtonSmallBig1Click()
{
    Guarded([this] {
        // The About window is made elsewhere; as long as none is set, the button does nothing.
        if (!AboutForm)
            return;
        AboutForm->show();
        AboutForm->raise();
        AboutForm->activateWindow();
    });
}

void TForm1::ButtonCloseClick()
{
    Guarded([this] { close(); });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // By default Qt ends the program once its last visible window is closed, so an About window
    // left open would keep it running.
    if (AboutForm)
        AboutForm->hide();
    QWidget::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (DroppedProjectFile(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    // The same test as on entering: Qt asks again as the drag moves over the window, and an
    // ignored move shows the user that a drop would not be taken.
    if (DroppedProjectFile(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QString path = DroppedProjectFile(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    LoadXmlFile(path);
}

namespace {

// Counts in powers of two with one decimal: 1610612736 bytes are "1.5 GB", 524288 bytes "0.5 MB".
// Anything under 2^30 bytes is given in MB, so an empty amount reads "0.0 MB".
QString SizeText(std::uint64_t bytes)
{
    return bytes >= (1ull << 30) ? QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / (1ull << 30), 0, 'f', 1)
                                 : QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1ull << 20), 0, 'f', 1);
}

// "12 of 300 files, 1.2 GB of 4.5 GB, 0:35 left".
QString ExportProgressText(const RunProgress& p, double seconds)
{
    QString text = QStringLiteral("%1 of %2 files, %3 of %4").arg(p.files).arg(p.filesTotal).arg(SizeText(p.bytes),
                                                                                                  SizeText(p.bytesTotal));
    // The time left assumes the average speed so far: 1 GB of 4 GB in 30 seconds leaves 30 * 3 / 1
    // = 90 seconds, shown as "1:30 left". With no bytes yet the division would be by zero, and
    // with a count at or past the total the unsigned difference would be nothing or wrap round.
    if (p.bytes > 0 && p.bytes < p.bytesTotal && seconds > 0) {
        const double left = seconds * static_cast<double>(p.bytesTotal - p.bytes) / static_cast<double>(p.bytes);
        const long s = static_cast<long>(left + 0.5);
        // Seconds are padded to two digits, so 65 seconds read "1:05".
        text += QStringLiteral(", %1:%2 left").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

// Each destination's bytes written, or that it is lost, one after another:
// "/media/a/Backup: 1.2 GB, /media/b/Backup: lost".
QString DestinationsProgressText(const RunProgress& p, const QStringList& folders)
{
    QStringList parts;
    // Goes only as far as the shorter of the two lists, as a progress report may carry fewer
    // destinations than there are folders.
    for (std::size_t i = 0; i < p.destinations.size() && i < static_cast<std::size_t>(folders.size()); ++i) {
        const DestinationProgress& d = p.destinations[i];
        parts << folders[static_cast<qsizetype>(i)] + QStringLiteral(": ") +
                     (d.lost ? QStringLiteral("lost") : SizeText(d.bytes));
    }
    return parts.join(QStringLiteral(", "));
}

QString Text(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Asks for the destinations, runs the export on a worker while a local event loop keeps the dialog
// alive, then writes logs, summaries and the verdict once the worker has ended. The worker uses
// locals of this function by reference, so nothing may leave the body between starting it and
// join().
void TForm1::ExportCopy(bool repairHeaders)
{
    Guarded([this, repairHeaders] {
        if (!XmlDoc || !XmlLoaded)
            return;
        // The dialog opens with the folders and the verify option of the last export, while the
        // repair option comes from the caller. That is why only the first two are stored again
        // below.
        ExportChoice choice = LastExport;
        choice.repairHeaders = repairHeaders;
        if (!ChooseExport || !ChooseExport(choice) || choice.folders.isEmpty())
            return;
        LastExport.folders = choice.folders;
        LastExport.verify = choice.verify;
        if (PreviewForm) {
            // The preview's check box says what the last export did.
            PreviewForm->CheckRepairHeaders->setChecked(choice.repairHeaders);
            // An old verdict must not stay on screen while a new export is running.
            PreviewForm->ClearVerdict();
        }
        const std::string projectFile = Utf8(XmlFileName);
        // Shown and logged with the host's separators, as the project's own path.
        std::vector<std::string> destinations;
        QStringList shown;
        for (const QString& folder : choice.folders) {
            shown << QDir::toNativeSeparators(folder);
            destinations.push_back(Utf8(shown.last()));
        }

        QProgressDialog dialog(QStringLiteral("Exporting..."), QStringLiteral("Cancel"), 0, 1000, this);
        dialog.setWindowTitle(QStringLiteral("Export copy"));
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setMinimumDuration(0);
        // Qt would otherwise reset and hide the dialog when the bar reaches 1000, though the run
        // may still have work to finish.
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        dialog.setValue(0);
        // Points at a local, hence the reset to null as soon as the worker has ended.
        ExportProgress = &dialog;
        // Set by this thread and read by the worker, so it has to be atomic. Cancel only raises
        // the flag; the export ends by itself when it next asks.
        std::atomic<bool> cancelled {false};
        connect(&dialog, &QProgressDialog::canceled, &dialog, [&cancelled] { cancelled = true; });

        // The export runs on a worker thread; this one goes on with the
        // dialog and the painting, and hears of progress through queued calls.
        const auto doc = XmlDoc;
        // One plain log for each destination, by position. The worker writes to these and leaves
        // Memo1Lines alone, whose observer may run on this thread only.
        std::vector<LogLines> logs(destinations.size());
        ExportReport report;
        std::exception_ptr error;
        QElapsedTimer clock;
        clock.start();
        RunRequest request;
        request.operation = Operation::Export;
        request.verify = choice.verify;
        request.repairHeaders = choice.repairHeaders;
        request.stopRequested = [&cancelled] { return cancelled.load(); };
        // Called on the worker, where no widget may be touched. The progress is copied into the
        // queued call, because the worker has moved on by the time it runs. The call is addressed
        // to the dialog, so Qt discards it if the dialog is gone first.
        request.progress = [&dialog, &clock, &shown](const RunProgress& p) {
            QMetaObject::invokeMethod(
                &dialog,
                [&dialog, &clock, &shown, p] {
                    // Progress goes by bytes; when there are none to copy it goes by files, and
                    // with neither the bar is full. This also keeps both divisions away from zero.
                    // 1 GB of 4 GB gives 0.25 and puts the bar at 250.
                    const double done = p.bytesTotal > 0 ? static_cast<double>(p.bytes) / static_cast<double>(p.bytesTotal)
                                        : p.filesTotal > 0 ? static_cast<double>(p.files) / static_cast<double>(p.filesTotal)
                                                           : 1.0;
                    dialog.setValue(static_cast<int>(done * 1000));
                    dialog.setLabelText(ExportProgressText(p, static_cast<double>(clock.elapsed()) / 1000) +
                                        QLatin1Char('\n') + DestinationsProgressText(p, shown));
                },
                Qt::QueuedConnection);
        };
        QEventLoop loop;
        std::thread worker([&] {
            // An exception leaving a thread's function ends the program, so it is kept and thrown
            // again on this thread.
            try {
                RunExport(*doc, projectFile, request, destinations, logs, report);
            } catch (...) {
                error = std::current_exception();
            }
            // Queued, not called directly: should the worker finish before loop.exec() starts, the
            // call waits in the queue, whereas a direct quit would be lost and the loop would not
            // end.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        // From here on this thread alone uses the logs, the report and the error, so they need no
        // lock.
        worker.join();
        ExportProgress = nullptr;
        dialog.close();

        Label3->setText(QString::fromUtf8(kLogFileCaption));
        Memo1Lines.Clear();
        bool changed = false;
        QString exported;
        QStringList results; // the summary lines, for the Recordings window
        for (std::size_t i = 0; i < logs.size(); ++i) {
            for (const auto& line : logs[i].Lines())
                Memo1Lines.Append(line);
            FlushLogToMemo();
            // After an error, or for a destination without an entry in the report, only the log is
            // shown.
            if (error || i >= report.destinations.size())
                continue;
            const RunReport& one = report.destinations[i];
            if (!one.error.empty()) {
                results << shown[static_cast<qsizetype>(i)] + QStringLiteral(": ") + Text(one.error);
                ShowSummary(results.last());
                continue;
            }
            // A destination lost during the export failed, and says how far
            // it got before.
            if (!WentThrough(one.outcome) && one.lost.empty())
                continue;
            // A refresh of the preview is due only if at least one destination was written to,
            // even one lost on the way.
            changed = true;
            QString summary = RunSummary(one);
            if (!one.lost.empty())
                summary += QStringLiteral("; lost during the export: ") + Text(one.lost);
            ShowSummary(summary);
            // Where the copy went: the folder that holds its project file.
            results << (one.exportedProjectFile.empty() ? shown[static_cast<qsizetype>(i)]
                                                        : FolderPart(Text(one.exportedProjectFile))) +
                           QStringLiteral(": ") + summary;
            // "Write DAW sessions" writes into the first copy that holds the
            // project file.
            if (exported.isEmpty() && !one.exportedProjectFile.empty())
                exported = Text(one.exportedProjectFile);
        }
        // An export that produced no project file leaves the copy of an earlier export as the
        // target for the sessions.
        if (!exported.isEmpty())
            ExportedFile = exported;
        // Thrown only now, so that the logs are already in the memo when Guarded shows the error.
        // The verdict and the result lines are skipped then.
        if (error)
            std::rethrow_exception(error);
        // Every export that ran has its verdict, one whose destinations all
        // failed too.
        if (PreviewForm)
            PreviewForm->ShowVerdict(Text(report.verdict.Text()), report.verdict.safe);
        results << Text(report.verdict.Text());
        ShowRecordingsResult(results, exported.isEmpty() ? QString() : FolderPart(exported));
        if (changed)
            RefreshPreview();
    });
}

} // namespace tavrin::ui
