// The Recordings window through its widgets: the grid of tracks and takes
// with their flags and tool tips, the filter, the scan on its worker (its
// Cancel, the cache on a second look), the keyboard, and the runs started
// from it with their results.

#include "UiTestSupport.h"

#include "LevelsRun.h"
#include "PreviewForm.h"
#include "RecordingsModel.h"
#include "RecordingsWindow.h"
#include "WaveformDelegate.h"
#include "TestSupport.h"
#include "WavFixtures.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include <string>

namespace tavrin::ui::test {
namespace {

namespace wav = ::tavrin::test::wav;

// Five tracks over two takes. Take 001: a tone at -6 dBFS, a silent track,
// a clipped one (its channel name is markup), one at 44.1 kHz. Take 002:
// Vox and Late, both fine.
const char* const kProjectXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject><TrackList>
  <Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
  <Track Name="Ch 2" FriendlyName="Spare"><Region Name="Region_1.wav"/></Track>
  <Track Name="Ch 3" FriendlyName="&lt;b&gt;Kick&lt;/b&gt;"><Region Name="Region_1.wav"/></Track>
  <Track Name="Ch 4" FriendlyName="Keys"><Region Name="Region_1.wav"/></Track>
  <Track Name="Ch 5" FriendlyName="Late"><Region Name="Region_2.wav"/></Track>
</TrackList></REVAVProject>)";

constexpr std::size_t kFrames = 48000 * 3;

std::string Bytes(const std::vector<std::int16_t>& samples, std::uint32_t rate = 48000)
{
    return wav::Pcm16Bytes(samples, 1, rate);
}

class RecordingsTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        project.Write("Ch1/Region_1.wav", Bytes(wav::Square(kFrames, 16384)));
        project.Write("Ch1/Region_2.wav", Bytes(wav::Square(kFrames, 16384)));
        project.Write("Ch2/Region_1.wav", Bytes(wav::Square(kFrames, 8)));
        std::vector<std::int16_t> clipped = wav::Square(kFrames, 8000);
        for (std::size_t i = 1000; i < 1000 + 1234; ++i)
            clipped[i] = 32767;
        project.Write("Ch3/Region_1.wav", Bytes(clipped));
        project.Write("Ch4/Region_1.wav", Bytes(wav::Square(44100 * 3, 8000), 44100));
        project.Write("Ch5/Region_2.wav", Bytes(wav::Square(kFrames, 8000)));
        xml = project.Write("Song.xml", kProjectXml);
        form->LevelsCacheFolder = cache.Path();
    }

    // Loads the project and opens its Recordings window, its scan ended.
    TRecordingsWindow* Open()
    {
        Load(xml);
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        form->ShowRecordings();
        TRecordingsWindow* window = form->RecordingsWindow;
        EXPECT_NE(window, nullptr);
        if (window)
            WaitForScan(*window);
        return window;
    }

    static void WaitForScan(TRecordingsWindow& window)
    {
        QElapsedTimer clock;
        clock.start();
        while (window.Scanning() && clock.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(window.Scanning()) << "the scan did not end";
    }

    static QStringList Headers(const QAbstractItemModel& model, Qt::Orientation orientation)
    {
        QStringList headers;
        const int n = orientation == Qt::Horizontal ? model.columnCount() : model.rowCount();
        for (int i = 0; i < n; ++i)
            headers << model.headerData(i, orientation).toString();
        return headers;
    }

    TempFolder project;
    TempFolder cache;
    QString xml;
};

// Rows are the tracks, columns the takes; each flagged cell has its flag
// and a tool tip naming its figures; names from the project are shown as
// text, never as markup.
TEST_F(RecordingsTest, GridShowsEveryTakeWithItsFlagsAndFigures)
{
    TRecordingsWindow* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    const QAbstractItemModel& model = *window->Grid->model();
    EXPECT_EQ(Headers(model, Qt::Vertical), (QStringList{"1  Vox", "2  Spare", "3  <b>Kick</b>", "4  Keys", "5  Late"}));
    EXPECT_EQ(Headers(model, Qt::Horizontal), (QStringList{"001", "002"}));

    struct Cell {
        int row, column;
        int flag; // -1: none
        QString display;
        QStringList tip; // parts of the tool tip
    };
    const Cell cells[] = {
        {0, 0, -1, "0:00:03.0\n-6.02 dBFS", {"Nothing to look at."}},
        {1, 0, static_cast<int>(TakeFlag::Silent), "0:00:03.0\n-72.25 dBFS", {"peaks at -72.25 dBFS, below -60 dBFS"}},
        {2, 0, static_cast<int>(TakeFlag::Clipped), "0:00:03.0\n0.00 dBFS", {"1,234 clipped samples on channel 1"}},
        {3, 0, static_cast<int>(TakeFlag::OtherRate), "0:00:03.0\n-12.25 dBFS",
         {"recorded at 44,100 Hz in a 48,000 Hz song: a DAW will play it at the wrong speed"}},
        {1, 1, -1, "", {"No file of this track in this take."}},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(std::to_string(c.row) + "/" + std::to_string(c.column));
        const QModelIndex index = model.index(c.row, c.column);
        EXPECT_EQ(index.data(RecordingsModel::FlagRole).toInt(), c.flag);
        EXPECT_EQ(index.data().toString(), c.display);
        const QString tip = index.data(Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip.startsWith("<qt>")) << "a rich-text tool tip wraps: " << tip.toStdString();
        for (const QString& part : c.tip)
            EXPECT_TRUE(tip.contains(part)) << tip.toStdString() << "\nlacks: " << part.toStdString();
    }
    const QString kickTip = model.headerData(2, Qt::Vertical, Qt::ToolTipRole).toString();
    EXPECT_TRUE(kickTip.contains("&lt;b&gt;Kick&lt;/b&gt;")) << kickTip.toStdString();

    // Painted: a flagged cell on its flag's colour.
    window->Grid->scrollTo(model.index(2, 0));
    const QRect rect = window->Grid->visualRect(model.index(2, 0));
    const QImage image = window->Grid->viewport()->grab().toImage();
    EXPECT_EQ(image.pixelColor(rect.left() + 1, rect.top() + 4).rgb(), FlagColour(TakeFlag::Clipped).rgb());
    EXPECT_FALSE(window->Legend->text().isEmpty());
}

// "To look at" keeps the tracks and the takes with a flag; "All" brings the
// others back.
TEST_F(RecordingsTest, FilterShowsOnlyWhatIsWorthALook)
{
    TRecordingsWindow* window = Open();
    ASSERT_NE(window, nullptr);
    window->Filter->setCurrentIndex(TRecordingsWindow::kShowToLookAt);
    const QAbstractItemModel& model = *window->Grid->model();
    EXPECT_EQ(Headers(model, Qt::Vertical), (QStringList{"2  Spare", "3  <b>Kick</b>", "4  Keys"}));
    EXPECT_EQ(Headers(model, Qt::Horizontal), QStringList{"001"});
    window->Filter->setCurrentIndex(TRecordingsWindow::kShowAll);
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.columnCount(), 2);
}

// Cancel stops the scan, which ends with the takes not reached; the window
// goes on working, and a second look reads from the cache what was read.
TEST_F(RecordingsTest, CancelStopsTheScanAndASecondLookReadsTheCache)
{
    // Enough takes that the scan cannot end before Cancel is pressed.
    QString many = R"(<?xml version="1.0" encoding="UTF-8"?><REVAVProject><TrackList>)";
    for (int t = 1; t <= 40; ++t) {
        many += QStringLiteral("<Track Name=\"Ch %1\" FriendlyName=\"T%1\"><Region Name=\"Region_1.wav\"/></Track>").arg(t);
        project.Write(QStringLiteral("Ch%1/Region_1.wav").arg(t), Bytes(wav::Square(48000 * 20, 8000)));
    }
    many += "</TrackList></REVAVProject>";
    xml = project.Write("Song.xml", many.toStdString());
    Load(xml);
    form->ShowRecordings();
    TRecordingsWindow* window = form->RecordingsWindow;
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Scanning());
    EXPECT_TRUE(window->ButtonCancel->isVisible());
    window->ButtonCancel->click();
    WaitForScan(*window);
    ASSERT_NE(window->Report(), nullptr);
    EXPECT_EQ(window->Report()->outcome, RunOutcome::Interrupted);
    EXPECT_GT(window->Report()->notReached, 0u);
    EXPECT_TRUE(window->LabelScan->text().startsWith("Stopped.")) << window->LabelScan->text().toStdString();
    EXPECT_FALSE(window->ButtonCancel->isVisible());
    EXPECT_EQ(window->Grid->model()->rowCount(), 40);

    // Closed and opened again: read to the end, those read before from the cache.
    const std::size_t readBefore = window->Report()->read;
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    form->ShowRecordings();
    WaitForScan(*window);
    ASSERT_NE(window->Report(), nullptr);
    EXPECT_EQ(window->Report()->outcome, RunOutcome::Whole);
    EXPECT_EQ(window->Report()->cached, readBefore);
    EXPECT_EQ(window->Report()->read, 40u - readBefore);

    // And a third look reads no audio at all.
    window->close();
    form->ShowRecordings();
    WaitForScan(*window);
    ASSERT_NE(window->Report(), nullptr);
    EXPECT_EQ(window->Report()->cached, 40u);
    EXPECT_EQ(window->Report()->read, 0u);
    EXPECT_EQ(window->Report()->tracks[0].takes[0].state, TakeState::Cached);
}

// Escape and Ctrl+W close it, Tab leaves the grid at once, Return presses
// "Preview"; in the preview window Tab leaves the table and Escape closes.
TEST_F(RecordingsTest, KeyboardClosesAndTabLeavesTheTables)
{
    TRecordingsWindow* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->ButtonPreview->isDefault());
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        form->ShowRecordings();
        WaitForScan(*window);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        window->Grid->setFocus();
        QTest::keyClick(window->Grid, Qt::Key_Right);
        QTest::keyClick(window->Grid, Qt::Key_Tab);
        EXPECT_FALSE(window->Grid->hasFocus()) << "Tab stayed in the grid";
        QTest::keySequence(window, keys);
        EXPECT_FALSE(window->isVisible()) << keys.toString().toStdString();
    }

    form->ShowRecordings();
    WaitForScan(*window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->Grid->setFocus();
    QTest::keyClick(window->Grid, Qt::Key_Return);
    ASSERT_NE(form->PreviewForm, nullptr);
    EXPECT_TRUE(form->PreviewForm->isVisible()) << "Return pressed \"Preview\"";

    TPreviewForm* preview = form->PreviewForm;
    preview->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(preview));
    QTableView* table = preview->ConversionPane.Table;
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_FALSE(table->hasFocus()) << "Tab stayed in the preview's table";
    QTest::keyClick(preview, Qt::Key_Escape);
    EXPECT_FALSE(preview->isVisible());

    // The preview's "Recordings..." brings the window back.
    form->ButtonPreview->click();
    window->close();
    preview->ButtonRecordings->click();
    EXPECT_TRUE(window->isVisible());
    WaitForScan(*window);
}

// Convert asks first; once converted, its summary and the project folder
// show at the bottom, "Open folder" opens that folder, and the grid shows the
// takes where they now stand. An export's copy shows there likewise.
TEST_F(RecordingsTest, RunsStartedHereShowTheirResultsHere)
{
    TRecordingsWindow* window = Open();
    ASSERT_NE(window, nullptr);
    QStringList questions;
    bool answer = false;
    window->Confirm = [&](const QString& question) {
        questions << question;
        return answer;
    };
    QList<QUrl> opened;
    window->OpenUrl = [&](const QUrl& url) { opened << url; };

    ASSERT_TRUE(window->ButtonConvert->isEnabled());
    window->ButtonConvert->click();
    EXPECT_EQ(questions, QStringList{TRecordingsWindow::ConvertQuestion()});
    EXPECT_TRUE(QFileInfo::exists(project.Path("Ch1/Region_1.wav"))) << "converted without a yes";
    EXPECT_TRUE(window->LabelResult->text().isEmpty());

    answer = true;
    window->ButtonConvert->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(project.Path("Ch1/Region_1.wav")));
    EXPECT_TRUE(window->LabelResult->text().startsWith("Summary: 6 region files moved")) << window->LabelResult->text().toStdString();
    EXPECT_FALSE(window->ButtonConvert->isEnabled());
    ASSERT_TRUE(window->ButtonOpenFolder->isVisible());
    window->ButtonOpenFolder->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(QDir(opened[0].toLocalFile()).canonicalPath(), QDir(project.Path()).canonicalPath());
    WaitForScan(*window);
    ASSERT_NE(window->Report(), nullptr);
    EXPECT_EQ(window->Report()->outcome, RunOutcome::Whole);
    EXPECT_TRUE(QString::fromStdString(window->Report()->tracks[0].takes[0].file.rel).startsWith("001"));
    EXPECT_EQ(window->Report()->read + window->Report()->cached, 6u);

    TempFolder disk;
    form->ChooseFolder = [&] { return disk.Path(); };
    window->ButtonExport->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    const QString copy = disk.Path() + QDir::separator() + QFileInfo(project.Path()).fileName();
    EXPECT_TRUE(window->LabelResult->text().startsWith(copy + QDir::separator() + ": Summary: ")) << window->LabelResult->text().toStdString();
    EXPECT_TRUE(window->LabelResult->text().contains("Summary: 6 region files copied"))
        << window->LabelResult->text().toStdString();
    window->ButtonOpenFolder->click();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(QDir(opened[1].toLocalFile()).canonicalPath(), QDir(copy).canonicalPath());
}

// The program opens the window on its own once a project file is loaded.
TEST_F(RecordingsTest, OpensOnItsOwnOnceAProjectIsLoaded)
{
    TForm1::OpenRecordingsOnLoad = true;
    Load(xml);
    TForm1::OpenRecordingsOnLoad = false;
    ASSERT_NE(form->RecordingsWindow, nullptr);
    EXPECT_TRUE(form->RecordingsWindow->isVisible());
    WaitForScan(*form->RecordingsWindow);
    ASSERT_NE(form->RecordingsWindow->Report(), nullptr);
    EXPECT_EQ(form->RecordingsWindow->Report()->takes, 6u);
}

} // namespace
} // namespace tavrin::ui::test
