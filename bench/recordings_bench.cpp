// How long the desktop program's Recordings window takes to show a gig's
// takes: from "open" to the grid painted with every take's levels, the
// first time (the audio read) and again from the levels cache. Runs on Qt's
// offscreen platform unless a platform is chosen.
//   recordings_bench [TRACKS TAKES [SECONDS]]    (32 x 20 takes of 2 s by default)

#include "AboutDialog.h"
#include "MainUnit.h"
#include "LevelsRun.h"
#include "RecordingsWindow.h"
#include "XmlDoc.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Appends the low `bytes` bytes of `value`, least significant first, as RIFF stores its numbers:
// 48000 (0xBB80) in 4 bytes gives 80 BB 00 00. `bytes` must stay within 4, since shifting a 32-bit
// value by 32 or more is undefined.
void Put(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A mono 24-bit 48 kHz WAV of `frames` frames of a loud ramp.
std::string Wav(std::uint32_t frames)
{
    std::string out = "RIFF";
    // The RIFF size leaves out the 8 bytes up to and including itself: 36 bytes of headers plus 3
    // per frame, so 96000 frames give 288036 in a file of 288044 bytes.
    Put(out, 36 + frames * 3, 4);
    out += "WAVEfmt ";
    Put(out, 16, 4);
    Put(out, 1, 2);
    Put(out, 1, 2);
    Put(out, 48000, 4);
    Put(out, 48000 * 3, 4);
    Put(out, 3, 2);
    Put(out, 24, 2);
    out += "data";
    Put(out, frames * 3, 4);
    for (std::uint32_t i = 0; i < frames; ++i)
        Put(out, (i * 2654435761u) >> 9, 3);
    return out;
}

// Times one opening of the window, in seconds. The project must be loaded before the call; the
// window is closed at the end so that the next call opens it again.
double Show(tavrin::ui::TForm1& form)
{
    QElapsedTimer clock;
    clock.start();
    form.ShowRecordings();
    tavrin::ui::TRecordingsWindow* window = form.RecordingsWindow;
    // Sleeps until an event arrives instead of spinning, so that waiting takes no processor time
    // from the scan being timed.
    while (window->Scanning())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    // Grabbing renders the viewport there and then, so the painting falls inside the measured time
    // even when no screen shows it.
    window->Grid->viewport()->grab(); // painted
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    window->close();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication is constructed, which is when Qt chooses its platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The two counts are taken only as a pair: a lone TRACKS leaves both at their defaults.
    const int tracks = argc > 2 ? std::atoi(argv[1]) : 32;
    const int takes = argc > 2 ? std::atoi(argv[2]) : 20;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 2.0;

    const fs::path folder = fs::temp_directory_path() / ("recordings-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path xml = folder / "Song.xml";
    {
        const std::string take = Wav(static_cast<std::uint32_t>(seconds * 48000));
        // The stream closes at the end of this block, so the project file is completely written
        // before the form loads it.
        std::ofstream out(xml, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<REVAVProject Version=\"2\">\n  <TrackList>\n";
        for (int t = 1; t <= tracks; ++t) {
            out << "    <Track Name=\"Ch " << t << "\" FriendlyName=\"Input " << t << "\">";
            fs::create_directories(folder / ("Ch" + std::to_string(t)));
            for (int r = 1; r <= takes; ++r) {
                out << "<Region Name=\"Region_" << r << ".wav\"/>";
                std::ofstream(folder / ("Ch" + std::to_string(t)) / ("Region_" + std::to_string(r) + ".wav"),
                              std::ios::binary)
                    << take;
            }
            out << "</Track>\n";
        }
        out << "  </TrackList>\n</REVAVProject>\n";
    }

    tavrin::ui::TForm1::OpenRecordingsOnLoad = false;
    tavrin::ui::TForm1 form;
    form.AboutForm = new tavrin::ui::TAboutForm(&form);
    // The cache lies in this run's new folder and so starts empty: the first look has to read the
    // audio, and the core's runs below find the entries it left.
    form.LevelsCacheFolder = QString::fromStdString((folder / "cache").string());
    int errors = 0;
    form.ShowError = [&](const QString& message) {
        ++errors;
        std::fprintf(stderr, "error: %s\n", message.toUtf8().constData());
    };
    form.show();
    form.LoadXmlFile(QString::fromStdString(xml.string()));
    QApplication::processEvents();

    std::printf("Recordings window, %d tracks x %d takes of %.1f s:\n", tracks, takes, seconds);
    const double first = Show(form);
    const auto* report = form.RecordingsWindow->Report();
    std::printf("  first look (audio read):  %7.3f s  (%zu read, %zu cached)\n", first, report ? report->read : 0,
                report ? report->cached : 0);
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, Show(form));
    // Fetched again after the repeats: the counts printed are those of the last look, while the
    // time is that of the fastest.
    report = form.RecordingsWindow->Report();
    // The part of it that is the core's: listing the takes and finding each in the cache.
    double core = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        tavrin::XmlDoc doc;
        doc.LoadFromFile(xml.string());
        tavrin::LevelsRequest request;
        request.cacheFolder = (folder / "cache").string() + "/";
        tavrin::LevelsReport levels;
        tavrin::ReadProjectLevels(doc, xml.string(), request, levels);
        core = std::min(core, static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    std::printf("  of which ReadProjectLevels from the cache: %7.3f s\n", core);
    std::printf("  from the cache (best of 3): %7.3f s  (%zu read, %zu cached); goal under 1 s: %s\n", best,
                report ? report->read : 0, report ? report->cached : 0, best < 1.0 ? "met" : "NOT met");

    fs::remove_all(folder);
    // Only reported errors change the exit status; missing the one-second goal does not.
    return errors == 0 ? 0 : 1;
}
