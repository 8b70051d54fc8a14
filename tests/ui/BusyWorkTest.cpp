// Long work without a frozen window: the busy cursor while it lasts, and the
// event loop turning (the window painted) while a worker does it.

#include "UiTestSupport.h"

#include "BusyWork.h"
#include "Error.h"

#include <QApplication>
#include <QCursor>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tavrin::ui::test {
namespace {

using namespace std::chrono_literals;

// Waits, on whatever thread, until `flag` is set or ten seconds have passed.
bool WaitFor(const std::atomic<bool>& flag)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!flag && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    return flag;
}

TEST(BusyWork, BusyCursorShowsWhileItLivesAndNests)
{
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        const BusyCursor outer;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            const BusyCursor inner;
        }
        ASSERT_NE(QApplication::overrideCursor(), nullptr) << "the inner one took the outer one's cursor away";
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(BusyWork, TheEventLoopTurnsWhileTheWorkRunsAndItsErrorsComeBack)
{
    // The work can only end well when this thread handles the timer while the
    // work runs: a thread blocked on the work would leave it waiting.
    std::atomic<bool> timerRan {false};
    QTimer::singleShot(0, [&] { timerRan = true; });
    bool sawTimer = false;
    RunWhilePainting([&] { sawTimer = WaitFor(timerRan); });
    EXPECT_TRUE(sawTimer);

    try {
        RunWhilePainting([] { throw tavrin::Error("the card was taken out"); });
        ADD_FAILURE() << "the work's error was lost";
    } catch (const tavrin::Error& e) {
        EXPECT_EQ(std::string(e.what()), "the card was taken out");
    }
}

TEST(BusyWork, PaintBreaksLetTheLoopTurnDuringWorkOnThisThread)
{
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    PaintBreaks breaks;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!timerRan && std::chrono::steady_clock::now() < end)
        breaks.Tick(); // the busy loop of long work
    EXPECT_TRUE(timerRan);
}

class BusyLoadTest : public MainWindowTest {};

TEST_F(BusyLoadTest, LoadingALargeFileShowsTheBusyCursorAndKeepsTheLoopTurning)
{
    // A file of some size, with the timer due before the load begins: the
    // timer can only run while the window loads it.
    std::string project = "<REVAVProject><TrackList>\n";
    const std::string track = "<Track Name=\"Ch 1\" FriendlyName=\"Kick\"><Region Name=\"Region_1.wav\"/></Track>\n";
    while (project.size() < (256u << 10))
        project += track;
    project += "</TrackList></REVAVProject>";
    TempFolder temp;
    const QString path = temp.Write("Big.xml", project);

    bool turned = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QTimer::singleShot(0, [&] {
        turned = true;
        if (const QCursor* shown = QApplication::overrideCursor())
            cursor = shown->shape();
    });
    Load(path);
    EXPECT_TRUE(form->XmlLoaded) << errors.join('\n').toStdString();
    EXPECT_TRUE(turned) << "the window was frozen while the file loaded";
    EXPECT_EQ(cursor, Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor stayed after the load";
}

} // namespace
} // namespace tavrin::ui::test
