/*
 * Keeps windows painted during long work, either by running the work on a thread beside a local
 * event loop or by handling events from within it; both ways leave user input waiting.
 */
#include "BusyWork.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <thread>

namespace tavrin::ui {

BusyCursor::BusyCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor()
{
    QApplication::restoreOverrideCursor();
}

void RunWhilePainting(const std::function<void()>& work)
{
    QEventLoop loop;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Queued, so that it also works when the work ends before exec() has begun: a direct
        // quit() would be lost then and the loop would never end.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    // Read only after join(), when the worker can no longer write it.
    if (error)
        std::rethrow_exception(error);
}

void PaintBreaks::Tick()
{
    // One clock serves all objects, while last_ belongs to each: with last_ at 1000, a call at
    // 1030 returns at once and one at 1050 paints.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    const long long now = clock.elapsed();
    if (now - last_ < 50)
        return;
    last_ = now;
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace tavrin::ui
