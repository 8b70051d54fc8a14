// How the desktop program's load and convert handlers fare with a very large
// project file: wall time and peak memory, against the file's size. Runs on
// Qt's offscreen platform unless a platform is chosen.
//   gui_load_bench [TRACKS REGIONS]     (64 x 47000 by default: about 200 MB)

#include "AboutDialog.h"
#include "MainUnit.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The field must include its colon, because it is matched as a prefix of the line. The kernel
// gives these values in kB, and atol skips the padding before the number, so "VmRSS:   204800 kB"
// gives 200. A field that is not found gives -1.
long StatusMb(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field)) / 1024;
    return -1;
}

// Writing 5 to clear_refs makes Linux lower VmHWM to the present resident size, so the next
// reading covers only what ran since. The temporary stream is flushed and closed at the end of the
// statement.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

int main(int argc, char** argv)
{
    // This must come before the QApplication, which picks its platform plugin while it is
    // constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Both counts must be given together; a single argument leaves both defaults in place.
    const int tracks = argc > 2 ? std::atoi(argv[1]) : 64;
    const int regions = argc > 2 ? std::atoi(argv[2]) : 47000;

    namespace fs = std::filesystem;
    // The process id keeps runs going on at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("gui-load-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path xml = folder / "project.xml";
    {
        // The stream lives in its own block so that it is closed, and all its text on disk, before
        // the size is taken.
        std::ofstream out(xml, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<REVAVProject Version=\"2\">\n  <TrackList>\n";
        for (int t = 1; t <= tracks; ++t) {
            out << "    <Track Name=\"Ch " << t << "\" FriendlyName=\"Vox " << t << "\">\n";
            // The LL matters: 47000 * 48000 is 2,256,000,000, more than a 32-bit int holds.
            for (int r = 1; r <= regions; ++r)
                out << "      <Region Name=\"Region_" << r << ".wav\" Start=\"" << r * 48000LL
                    << "\" Length=\"48000\"/>\n";
            out << "    </Track>\n";
        }
        out << "  </TrackList>\n</REVAVProject>\n";
    }
    const double fileMb = static_cast<double>(fs::file_size(xml)) / (1 << 20);

    // The load and convert handlers alone, without the Recordings window.
    tavrin::ui::TForm1::OpenRecordingsOnLoad = false;
    tavrin::ui::TForm1 form;
    form.AboutForm = new tavrin::ui::TAboutForm(&form);
    form.ChooseFile = [&] { return QString::fromStdString(xml.string()); };
    int errors = 0;
    // The count decides the exit status, so an error reported by either handler makes the run
    // fail.
    form.ShowError = [&](const QString& message) {
        ++errors;
        std::fprintf(stderr, "error: %s\n", message.toUtf8().constData());
    };
    form.ShowMessage = [](const QString&) {};
    form.show();
    // Lets the window finish showing first, so that its cost falls into the baseline and not into
    // the load.
    QApplication::processEvents();

    using Clock = std::chrono::steady_clock;
    const long baseMb = StatusMb("VmRSS:");
    std::printf("project file: %.1f MB (%d tracks x %d regions)\n", fileMb, tracks, regions);

    ResetPeak();
    auto start = Clock::now();
    form.ButtonLoad->click();
    // Events the handler left queued are handled inside the timed span.
    QApplication::processEvents();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long peak = StatusMb("VmHWM:") - baseMb;
    std::printf("load (memo + tree):   %6.1f s, peak memory +%ld MB = %.1fx the file\n", seconds, peak, peak / fileMb);

    // This is also the baseline for the convert step, which is charged only for memory beyond what
    // the load still holds.
    const long heldMb = StatusMb("VmRSS:");
    std::printf("held after the load:  +%ld MB = %.1fx the file\n", heldMb - baseMb, (heldMb - baseMb) / fileMb);

    // Without a second reset the load's higher peak would be counted as the convert's.
    ResetPeak();
    start = Clock::now();
    form.ButtonConvertTavrinproject->click(); // no region files: one log line each
    QApplication::processEvents();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Resident memory can shrink after heldMb was read, which would give a negative figure; that
    // shows as 0.
    peak = std::max(0L, StatusMb("VmHWM:") - heldMb);
    std::printf("convert (log + file): %6.1f s, peak memory +%ld MB more = %.1fx the file; %zu log lines\n", seconds,
                peak, peak / fileMb, form.Memo1Lines.Lines().size());

    fs::remove_all(folder);
    return errors == 0 ? 0 : 1;
}
