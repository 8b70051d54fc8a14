#pragma once

// The main window: loads a project file and shows it as text and as a tree,
// starts the conversion, shows its log and toggles between a small and a
// large size.

#include "ExportDialog.h"
#include "LogLines.h"
#include "ProjectRun.h"
#include "XmlDoc.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QFileDialog;
class QProgressDialog;
class QMimeData;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavrin::ui {

class TAboutForm;
class TPreviewForm;
class TRecordingsWindow;
class XmlTreeView;

// The memo text of a file's bytes: every line break (CR LF, a lone LF or a
// lone CR) made CR LF, then decoded as UTF-8.
QString MemoTextFromBytes(std::string_view bytes);

// The project file a drag carries: the path of its one local file, or an
// empty text when it carries anything else (no URL, several, a remote one).
QString DroppedProjectFile(const QMimeData* data);

// The folder part of a file path, up to and including its last directory
// separator (on Windows also a drive colon); empty when there is none.
QString FolderPart(const QString& path);

// The one line that ends the memo after a run: "Summary: 10 region files
// moved, 2 not moved (1 missing, 1 target exists); log saved as <name>".
// Files not handled are counted by why: missing first, then the reasons in
// the order the log first gave them (unsafe names, the reasons of the
// NotMoved, NotRestored, NotCopied and VerifyFailed lines). An export that
// repairs headers says how many it repaired, and how many it could not.
QString RunSummary(const RunReport& report);

// What writing a project's DAW sessions came to, in one line: "Sessions: 4
// written in 2 region folders of /cards/S01/; 1 region file not converted",
// or why none was written.
QString SessionsSummary(const SessionReport& report);

class TForm1 : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSmallWidth = 650;
    static constexpr int kSmallHeight = 145;
    static constexpr int kBigWidth = 1129;
    static constexpr int kBigHeight = 822;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls.
    QLabel* Image1;
    QLabel* LabelFileName;
    QPushButton* ButtonLoad;
    QPushButton* ButtonConvertTavrinproject;
    QPushButton* ButtonSmallBig1;
    QPushButton* ButtonClose;
    QPushButton* ButtonSmallBig;
    QPushButton* ButtonPreview; // the plan before it happens, and the way back
    QLabel* Label3;
    QPlainTextEdit* Memo1;
    QLabel* Label1;
    XmlTreeView* TreeView1;
    QFileDialog* OpenDialog1;

    // The about dialog shown by "About"; set once at start-up.
    TAboutForm* AboutForm = nullptr;
    // The preview window shown by "Preview"; made when first needed.
    TPreviewForm* PreviewForm = nullptr;
    // The Recordings window; made when first needed.
    TRecordingsWindow* RecordingsWindow = nullptr;
    // Whether loading a project file opens the Recordings window (on in the
    // program; tests that count windows or own the cache turn it off).
    static inline bool OpenRecordingsOnLoad = true;
    // The folder the Recordings window keeps levels in; empty: the user's
    // cache folder.
    QString LevelsCacheFolder;

    // The window's state.
    std::shared_ptr<::tavrin::XmlDoc> XmlDoc; // none before the first load
    QString XmlFileName;
    // The project file of the copy the last export of this document made
    // (empty before one): "Write DAW sessions" writes into that copy.
    QString ExportedFile;
    QString ProjectFolder;
    bool XmlLoaded = false;
    bool WindowBig = false;
    // The memo's lines during and after a conversion. They reach Memo1 in one
    // block when the run ends or shows a message: line by line, a large log
    // would take seconds to show.
    LogLines Memo1Lines;

    // The ways the window talks to the user, replaceable so that tests run
    // without blocking. ChooseFile shows OpenDialog1 and gives the chosen
    // path, or an empty text when the user cancels.
    std::function<QString()> ChooseFile;
    std::function<void(const QString& text)> ShowMessage;  // the old-project message
    std::function<void(const QString& message)> ShowError; // an error raised in a handler
    // Asks for one folder an export goes to (the export dialog's "Add...");
    // empty when the user cancels.
    std::function<QString()> ChooseFolder;
    // Asks what an export is to do, starting from `choice` and changing it
    // to what the user chose; false when the user cancels. Shows the
    // export dialog, whose "Add..." calls ChooseFolder.
    std::function<bool(ExportChoice& choice)> ChooseExport;
    // The folders and the verify option of the last export of this
    // session: the next one starts with them.
    ExportChoice LastExport;
    // The progress dialog of an export while it runs (null otherwise).
    QProgressDialog* ExportProgress = nullptr;

    // Handlers. None lets an exception out; errors go to ShowError.
    void FormCreate();
    void ButtonLoadClick();
    // Loads the chosen file (the load button's work after the dialog).
    void LoadXmlFile(const QString& path);
    void ButtonConvertTavrinprojectClick();
    void ButtonSmallBigClick();
    void ButtonSmallBig1Click();
    void ButtonCloseClick();
    // Plans the conversion and the restore of the loaded project and shows
    // them in the preview window.
    void ButtonPreviewClick();
    // Carries out the restore (after the preview window's confirmation),
    // shows its log in the memo and saves the restore log.
    void RestoreOriginalLayout();
    // Where the export's folder dialog starts: the folder that holds the
    // project folder (a copy usually goes beside it, or onto the disk it
    // came from); empty before a file is loaded.
    QString ExportStartFolder() const;
    // Exports a converted copy into the folders chosen in the export
    // dialog in one pass, on a worker thread with a progress dialog that can
    // cancel it between files; each folder's log then shows in the memo,
    // one after another, each ended by its summary, and the preview window
    // shows whether the card may be erased. `repairHeaders` is where the
    // dialog's "Repair unfinished WAV headers" starts: the copies of WAV
    // files whose header is unfinished are then written with correct sizes
    // (the project's own files never are).
    void ExportCopy(bool repairHeaders = false);
    // Writes a REAPER and an Ardour session into each region folder of the
    // copy the last export of the loaded project made, or, before any, of
    // the loaded project itself (the preview window's "Write DAW
    // sessions"); its lines and its summary show in the memo and in the
    // preview window.
    void WriteDawSessions();
    // Shows the Recordings window of the loaded project (opened on load and
    // by the preview window's "Recordings..."), which reads its levels.
    void ShowRecordings();

protected:
    void closeEvent(QCloseEvent* event) override;
    // A project file dropped on the window is loaded as if chosen in the
    // open dialog; other drops are refused.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Guarded(const std::function<void()>& body);
    // Shows the log lines appended since the last call in Memo1.
    void FlushLogToMemo();
    // Ends the memo with the run's summary line (not part of the log).
    void ShowSummary(const QString& line);
    void LoadFailed();
    // The folder that really holds the loaded file, with its separator.
    std::string RealProjectFolder() const;
    void RefreshPreview();
    // Shows the loaded project anew in the Recordings window, when open,
    // and whether it may be converted.
    void RefreshRecordings();
    // Shows a run's result lines in the Recordings window, when made, with
    // the folder it went to.
    void ShowRecordingsResult(const QStringList& lines, const QString& folder);
    QString RunOpenDialog();

    QStringList pendingLogLines_;
};

} // namespace tavrin::ui
