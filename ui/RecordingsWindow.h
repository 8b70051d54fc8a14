#pragma once

// The Recordings window: every take of the loaded project at a glance, a
// grid of tracks (rows) by takes (columns) whose cells show each file's
// waveform, duration and peak, coloured by what stands out in it (silent,
// clipped, cut short, another rate or length) with a legend, and a tool
// tip that names the figures and what to do. A filter shows only what is
// worth a look. The levels are read on a worker (LevelsScan), from the
// user's cache when it knows the files, with progress and Cancel. From it
// the plan is previewed and the project converted (after a question),
// exported and given DAW sessions, through the main window's own handlers;
// their results show at the bottom, with a button that opens the folder
// they went to.
// It fits the screen it opens on; Escape and Ctrl+W close it, Return
// presses its default button ("Preview").

#include "LevelsRun.h"
#include "XmlDoc.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace tavrin::ui {

class LevelsScan;
class LookAtFilter;
class RecordingsModel;

class TRecordingsWindow : public QDialog {
    Q_OBJECT

public:
    explicit TRecordingsWindow(QWidget* parent = nullptr);
    ~TRecordingsWindow() override;

    QLabel* LabelProject;
    QComboBox* Filter; // everything, or only what is worth a look
    QLabel* Legend;
    QTableView* Grid;
    RecordingsModel* Model;
    LookAtFilter* Filtered;
    QLabel* LabelScan; // the scan's progress, then what it came to
    QProgressBar* Progress;
    QPushButton* ButtonCancel; // stops the scan
    QPushButton* ButtonPreview;
    QPushButton* ButtonConvert;
    QPushButton* ButtonExport;
    QPushButton* ButtonSessions;
    QPushButton* ButtonClose;
    QLabel* LabelResult; // what the last run started here or in the main window came to
    QPushButton* ButtonOpenFolder;

    // The filter's entries.
    static constexpr int kShowAll = 0;
    static constexpr int kShowToLookAt = 1;

    // The cache folder the scans use; empty: the user's cache folder.
    QString CacheFolder;

    // Shows the takes of `projectFile` (`doc`, loaded) and reads their
    // levels anew on the worker.
    void ShowProject(std::shared_ptr<const ::tavrin::XmlDoc> doc, const QString& projectFile);
    // Shows nothing: no project is loaded.
    void Clear();
    // Stops a scan that is going and waits for it (before files are moved);
    // true when one was going.
    bool StopScan();
    bool Scanning() const;
    // The last scan's report (null before one ended).
    const LevelsReport* Report() const;

    // Shows a run's result lines, and the folder it went to behind "Open
    // folder" (hidden when `folder` is empty).
    void ShowResult(const QStringList& lines, const QString& folder);

    // Called by the buttons.
    std::function<void()> PreviewRequested;
    std::function<void()> ConvertRequested; // once the user has confirmed
    std::function<void()> ExportRequested;
    std::function<void()> SessionsRequested;
    // Asks the user; replaceable so that tests run without blocking.
    std::function<bool(const QString& question)> Confirm;
    // Opens a folder in the desktop's file manager; replaceable for tests.
    std::function<void(const QUrl& url)> OpenUrl;

    static QString ConvertQuestion();

protected:
    void showEvent(QShowEvent* event) override;
    // Hidden (closed, Escape): its scan stops; shown again it reads anew,
    // from the cache.
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* MakeButtons();
    void StartScan();
    void ScanProgressed(const LevelsProgress& progress);
    void ScanEnded(std::shared_ptr<const LevelsReport> report, const QString& error);
    void SetScanning(bool scanning);
    // Runs `request` with no scan reading the card, and carries on a scan
    // it interrupted.
    void RunStopped(const std::function<void()>& request);
    void ConvertClick();

    LevelsScan* scan_;
    std::shared_ptr<const ::tavrin::XmlDoc> doc_;
    QString projectFile_;
    QString resultFolder_;
};

} // namespace tavrin::ui
