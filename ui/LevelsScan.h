#pragma once

// The levels of a project's takes read on a worker thread
// (ReadProjectLevels), so that the window that shows them stays usable and
// can stop the reading. Progress and the end are told on the thread that
// made the scan, through queued calls; a scan started again or stopped
// before its end tells nothing more of its earlier run but its end.

#include "LevelsRun.h"
#include "XmlDoc.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavrin::ui {

class LevelsScan : public QObject {
    Q_OBJECT

public:
    explicit LevelsScan(QObject* parent = nullptr);
    ~LevelsScan() override; // stops the worker and waits for it

    // As the takes are read.
    std::function<void(const LevelsProgress&)> Progressed;
    // At the end of a run: its report, or the error that stopped it before
    // the takes (a folder that cannot be opened).
    std::function<void(std::shared_ptr<const LevelsReport> report, const QString& error)> Ended;

    // Reads the levels of the takes of `projectFile`, whose document is
    // `doc`, into the cache folder of `request` (its callbacks are the
    // scan's own). A run still going is stopped first.
    void Start(std::shared_ptr<const XmlDoc> doc, const std::string& projectFile, LevelsRequest request);
    // Asks the run to stop; it ends with the takes read so far, the others
    // not reached. Returns at once.
    void Cancel();
    // Stops the run and waits for its worker: nothing reads the card after
    // this returns. True when a run was going.
    bool StopAndWait();
    bool Running() const { return running_; }

private:
    void Join();

    // The worker's latest progress, and whether a call telling it is on its
    // way: the worker never queues more calls than this thread takes.
    std::mutex progressMutex_;
    LevelsProgress latest_;
    bool progressPosted_ = false;

    std::thread worker_;
    std::atomic<bool> stop_{false};
    bool running_ = false;
    unsigned run_ = 0; // which run the queued calls belong to
};

} // namespace tavrin::ui
