/*
 * Runs ReadProjectLevels on one worker thread and brings its progress and its end back to the
 * owner's thread as queued calls. Start first stops an earlier run and then numbers the new one; a
 * queued call with an outdated number reports nothing. stop_ is atomic and the latest progress
 * sits behind a mutex, while running_ and run_ are touched on the owner's thread only.
 */
#include "LevelsScan.h"

#include <QMetaObject>

#include <exception>

namespace tavrin::ui {

LevelsScan::LevelsScan(QObject* parent) : QObject(parent) {}

LevelsScan::~LevelsScan()
{
    stop_ = true;
    Join();
}

void LevelsScan::Join()
{
    if (worker_.joinable())
        worker_.join();
}

void LevelsScan::Start(std::shared_ptr<const XmlDoc> doc, const std::string& projectFile, LevelsRequest request)
{
    StopAndWait();
    stop_ = false;
    running_ = true;
    const unsigned run = ++run_;
    request.stopRequested = [this] { return stop_.load(); };
    request.progress = [this, run](const LevelsProgress& progress) {
        {
            const std::lock_guard<std::mutex> lock(progressMutex_);
            latest_ = progress;
            // While a call is queued only latest_ changes: three reports before it runs give one
            // call, carrying the third.
            if (progressPosted_)
                return;
            progressPosted_ = true;
        }
        QMetaObject::invokeMethod(
            this,
            [this, run] {
                LevelsProgress latest;
                {
                    const std::lock_guard<std::mutex> lock(progressMutex_);
                    latest = latest_;
                    progressPosted_ = false;
                }
                if (run == run_ && running_ && Progressed)
                    Progressed(latest);
            },
            Qt::QueuedConnection);
    };
    worker_ = std::thread([this, run, doc = std::move(doc), projectFile, request = std::move(request)] {
        auto report = std::make_shared<LevelsReport>();
        QString error;
        try {
            ReadProjectLevels(*doc, projectFile, request, *report);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            report.reset();
        } catch (...) {
            error = QStringLiteral("the levels could not be read");
            report.reset();
        }
        QMetaObject::invokeMethod(
            this,
            [this, run, report = std::shared_ptr<const LevelsReport>(std::move(report)), error] {
                if (run != run_)
                    return;
                running_ = false;
                // The worker posts this call as its last step, so the join hardly waits, and Ended
                // may start another run.
                Join();
                if (Ended)
                    Ended(report, error);
            },
            Qt::QueuedConnection);
    });
}

void LevelsScan::Cancel()
{
    stop_ = true;
}

bool LevelsScan::StopAndWait()
{
    const bool wasRunning = running_;
    stop_ = true;
    Join();
    // Its end is still on its way: it belongs to a run that is over, told
    // by whoever stopped it.
    ++run_;
    running_ = false;
    return wasRunning;
}

} // namespace tavrin::ui
