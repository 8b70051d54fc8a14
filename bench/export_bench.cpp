// export_bench: exporting a converted copy, against `cp -r` of the same
// folders followed by `sync -f` on the destination.
//
// It lays out a project of a few hundred region files of 1 to 20 MB (about
// 2 GB) and measures, side by side in one run, on the same file system and,
// where the machine has one, from it onto a second (a tmpfs):
//   1. the export (RunProject) into an empty destination, against cp -r + sync -f;
//   2. the same with --verify (every copy read back and hashed);
//   3. on a project of real WAV files, a quarter of them cut short (their
//      header says no audio, some with a trailing partial frame), the export
//      with --repair-headers against the export without it: a repair
//      rewrites a header and leaves the audio to the same fast copy; and the
//      header reads and repair decisions on their own;
//   4. the export (RunExport) to two destinations at once against the slower
//      of the exports to each of them alone, and the bytes each of these
//      reads: what its read calls returned (/proc/self/io rchar) and what
//      it fetched from the disk (read_bytes), against the project's size.
//      An export to two destinations reads the card once, so both stay
//      about 1x where two exports one after the other would read 2x.
// Measurements 1 to 3 start from an empty destination with the source's
// page cache warm for both sides (--verify reads the copy and the source
// from the disk past that cache all the same: that is what it is for).
// Measurement 4 drops the source's cached pages before every run, all three
// sides alike, so that each reads the project from the disk as from a card.
// It is a measurement, not a test: it exits 0 whatever the ratios are.
//
// Usage: export_bench [--quick] [--reps N] [--dir FOLDER] [--mb N] [--parts LIST]

#include "BenchSupport.h"

#include "ConfinedFolder.h"
#include "CopyRepair.h"
#include "LogLines.h"
#include "ProjectRun.h"
#include "XmlDoc.h"

#include <random>

#include <fstream>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>

using namespace tavrin::bench;

namespace {

// This program's own options, taken out of the command line before the
// shared ones are read.
struct ExportOptions {
    int megabytes = 0; // the project's size; 0: the mode's default
    bool copy = true;     // measurements 1 and 2
    bool repair = true;   // measurement 3
    bool twoDest = true;  // measurement 4
};
ExportOptions g_export;

struct Sizes {
    int files;
    int minMb;
    int maxMb;
    int reps;
};

// A project of `files` region files over 8 tracks, of random sizes; returns
// the total bytes.
std::uint64_t LayOutProject(const fs::path& folder, const Sizes& sizes)
{
    fs::create_directories(folder);
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> megabytes(sizes.minMb, sizes.maxMb);
    const int tracks = 8;
    const int perTrack = (sizes.files + tracks - 1) / tracks;
    std::string xml = "<?xml version=\"1.0\"?>\n<REVAVProject><TrackList>\n";
    std::vector<char> block(1u << 20);
    for (auto& c : block)
        c = static_cast<char>(random());
    std::uint64_t total = 0;
    for (int t = 1; t <= tracks; ++t) {
        xml += Printf("<Track Name=\"Ch %d\" FriendlyName=\"Mic %d\">\n", t, t);
        fs::create_directories(folder / ("Ch" + std::to_string(t)));
        for (int r = 1; r <= perTrack && (t - 1) * perTrack + r <= sizes.files; ++r) {
            xml += Printf("<Region Name=\"Region_%d.wav\"/>\n", r);
            FileWriter out(folder / ("Ch" + std::to_string(t)) / ("Region_" + std::to_string(r) + ".wav"));
            const int mb = megabytes(random);
            for (int m = 0; m < mb; ++m) {
                block[static_cast<std::size_t>(m)] = static_cast<char>(t * 31 + r); // no two files alike
                out.Write(std::string_view(block.data(), block.size()));
            }
            out.Close();
            total += static_cast<std::uint64_t>(mb) << 20;
        }
        xml += "</Track>\n";
    }
    xml += "</TrackList></REVAVProject>\n";
    FileWriter out(folder / "Session.xml");
    out.Write(xml);
    out.Close();
    return total;
}

std::string Le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// The 44-byte header of a 24-bit stereo PCM WAV file with `dataSize` bytes
// of audio, its RIFF and data sizes as stated.
std::string WavHeader(std::uint32_t riffSize, std::uint32_t dataSize)
{
    return "RIFF" + Le(riffSize, 4) + "WAVEfmt " + Le(16, 4) + Le(1, 2) + Le(2, 2) + Le(48000, 4) +
           Le(48000 * 6, 4) + Le(6, 2) + Le(24, 2) + "data" + Le(dataSize, 4);
}

// The project of LayOutProject made of WAV files: every fourth one cut short
// (both sizes as a recorder writes them when it starts), every eighth of
// these with a trailing partial frame too. Returns the total bytes; `cut`
// gets how many are cut short.
std::uint64_t LayOutWavProject(const fs::path& folder, const Sizes& sizes, std::size_t& cut)
{
    fs::create_directories(folder);
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> megabytes(sizes.minMb, sizes.maxMb);
    const int tracks = 8;
    const int perTrack = (sizes.files + tracks - 1) / tracks;
    std::string xml = "<?xml version=\"1.0\"?>\n<REVAVProject><TrackList>\n";
    std::vector<char> block(6u << 17); // whole frames
    for (auto& c : block)
        c = static_cast<char>(random());
    std::uint64_t total = 0;
    cut = 0;
    int file = 0;
    for (int t = 1; t <= tracks; ++t) {
        xml += Printf("<Track Name=\"Ch %d\" FriendlyName=\"Mic %d\">\n", t, t);
        fs::create_directories(folder / ("Ch" + std::to_string(t)));
        for (int r = 1; r <= perTrack && (t - 1) * perTrack + r <= sizes.files; ++r, ++file) {
            xml += Printf("<Region Name=\"Region_%d.wav\"/>\n", r);
            const int blocks = megabytes(random) * 4 / 3; // about as many megabytes
            const std::uint64_t audio = static_cast<std::uint64_t>(blocks) * block.size();
            const bool unfinished = file % 4 == 3;
            const std::string tail = unfinished && file % 8 == 7 ? "ab" : "";
            FileWriter out(folder / ("Ch" + std::to_string(t)) / ("Region_" + std::to_string(r) + ".wav"));
            out.Write(unfinished ? WavHeader(36, 0)
                                 : WavHeader(static_cast<std::uint32_t>(36 + audio), static_cast<std::uint32_t>(audio)));
            for (int b = 0; b < blocks; ++b) {
                block[static_cast<std::size_t>(b) % block.size()] = static_cast<char>(t * 31 + r); // no two files alike
                out.Write(std::string_view(block.data(), block.size()));
            }
            out.Write(tail);
            out.Close();
            total += 44 + audio + tail.size();
            cut += unfinished;
        }
        xml += "</Track>\n";
    }
    xml += "</TrackList></REVAVProject>\n";
    FileWriter out(folder / "Session.xml");
    out.Write(xml);
    out.Close();
    return total;
}

int Shell(const std::string& command)
{
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string Quote(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Best of `reps` runs of our export and of cp -r + sync -f into `destination`.
// One export of the project in `project` into `destination`, as the
// programs run it.
tavrin::RunReport Export(const tavrin::XmlDoc& doc, const fs::path& project, const fs::path& destination, bool verify,
                         bool repairHeaders)
{
    tavrin::RunRequest request;
    request.operation = tavrin::Operation::Export;
    request.destination = destination.string();
    request.verify = verify;
    request.repairHeaders = repairHeaders;
    tavrin::LogLines log;
    tavrin::RunReport report;
    tavrin::RunProject(doc, (project / "Session.xml").string(), request, log, report);
    return report;
}

PairTimes Measure(const fs::path& project, const fs::path& destination, bool verify, int reps)
{
    tavrin::XmlDoc doc;
    doc.LoadFromFile((project / "Session.xml").string());
    PairTimes times;
    auto emptyDestination = [&] {
        fs::remove_all(destination);
        fs::create_directories(destination);
        Shell("sync");
    };
    auto runOurs = [&] {
        emptyDestination();
        const auto start = Clock::now();
        const tavrin::RunReport result = Export(doc, project, destination, verify, false);
        times.ours = std::min(times.ours, SecondsSince(start));
        if (result.copies == 0 || result.notDone != 0 || result.verifyFailed != 0)
            Fail("the export did not copy every file");
    };
    auto runBaseline = [&] {
        emptyDestination();
        const auto start = Clock::now();
        if (Shell("cp -r " + Quote(project.string()) + " " + Quote(destination.string()) + " && sync -f " +
                  Quote(destination.string())) != 0)
            Fail("cp -r failed");
        times.baseline = std::min(times.baseline, SecondsSince(start));
    };
    Alternate(reps, runOurs, runBaseline);
    fs::remove_all(destination);
    return times;
}

// Best of `reps` exports of the WAV project into `destination`, with
// --repair-headers (ours) and without (baseline).
PairTimes MeasureRepair(const fs::path& project, const fs::path& destination, std::size_t cut, int reps)
{
    tavrin::XmlDoc doc;
    doc.LoadFromFile((project / "Session.xml").string());
    PairTimes times;
    auto run = [&](bool repair, double& best) {
        fs::remove_all(destination);
        fs::create_directories(destination);
        Shell("sync");
        const auto start = Clock::now();
        const tavrin::RunReport result = Export(doc, project, destination, false, repair);
        best = std::min(best, SecondsSince(start));
        if (result.copies == 0 || result.notDone != 0)
            Fail("the export did not copy every file");
        if (result.repaired != (repair ? cut : 0))
            Fail(Printf("the export repaired %zu headers of %zu", result.repaired, repair ? cut : 0));
    };
    Alternate(reps, [&] { run(true, times.ours); }, [&] { run(false, times.baseline); });
    fs::remove_all(destination);
    return times;
}

// Best of `reps` passes of DecideCopyRepair over every region file of the
// project: the work --repair-headers adds to an export.
double TimeRepairDecisions(const fs::path& project, int reps)
{
    tavrin::platform::ConfinedFolder folder;
    if (!folder.Open(project.string()))
        Fail("cannot open " + project.string());
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(project))
        if (entry.is_regular_file() && entry.path().extension() == ".wav")
            files.emplace_back(fs::relative(entry.path(), project).string(), entry.file_size());
    double best = 1e9;
    for (int i = 0; i < reps; ++i) {
        const auto start = Clock::now();
        std::size_t repaired = 0;
        for (const auto& [rel, size] : files)
            repaired += tavrin::DecideCopyRepair(folder, rel, size).fix.kind == tavrin::HeaderFix::Kind::Repaired;
        best = std::min(best, SecondsSince(start));
        g_sink = g_sink + repaired;
    }
    return best;
}

// What this process has read so far, from /proc/self/io (all its threads):
// rchar, the bytes its read calls returned whether from the page cache or
// not, and read_bytes, the bytes it caused to be fetched from the storage.
struct ReadCounts {
    std::uint64_t calls = 0; // rchar
    std::uint64_t disk = 0;  // read_bytes
};

ReadCounts ReadCountsNow()
{
    std::ifstream in("/proc/self/io");
    if (!in)
        Fail("cannot read /proc/self/io (the kernel's per-task I/O accounting)");
    ReadCounts counts;
    bool calls = false;
    bool disk = false;
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "rchar:")
            counts.calls = value, calls = true;
        else if (key == "read_bytes:")
            counts.disk = value, disk = true;
    }
    if (!calls || !disk)
        Fail("/proc/self/io has no rchar or read_bytes");
    return counts;
}

// Drops the cached pages of every file of `folder` (the pages are clean:
// the folder was synced), so that the next read of them comes from the disk.
void DropCachedPages(const fs::path& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            Fail("cannot open " + entry.path().string());
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// One export side of measurement 4: its best time and the most it read
// in any of its runs.
struct FanOutSide {
    double best = 1e9;
    ReadCounts read;
};

// Best of `reps` runs of RunExport into both of `a` and `b` at once, into
// `a` alone and into `b` alone, and of cp -r + sync -f into `a` (the peer
// of a single export from a cold source), taking turns at who goes first;
// each run into empty destinations, with the source's pages dropped.
void MeasureTwoDestinations(const fs::path& project, const fs::path& a, const fs::path& b, int reps,
                            FanOutSide& both, FanOutSide& onlyA, FanOutSide& onlyB, double& copyA)
{
    tavrin::XmlDoc doc;
    doc.LoadFromFile((project / "Session.xml").string());
    const std::string projectFile = (project / "Session.xml").string();
    auto run = [&](const std::vector<fs::path>& destinations, FanOutSide& side) {
        std::vector<std::string> names;
        for (const fs::path& d : destinations) {
            fs::remove_all(d);
            fs::create_directories(d);
            names.push_back(d.string());
        }
        Shell("sync");
        DropCachedPages(project);
        tavrin::RunRequest request;
        request.operation = tavrin::Operation::Export;
        std::vector<tavrin::LogLines> logs(names.size());
        tavrin::ExportReport report;
        const ReadCounts before = ReadCountsNow();
        const auto start = Clock::now();
        tavrin::RunExport(doc, projectFile, request, names, logs, report);
        const double seconds = SecondsSince(start);
        const ReadCounts after = ReadCountsNow();
        if (report.destinations.size() != names.size())
            Fail("the export reported on the wrong number of destinations");
        for (const tavrin::RunReport& one : report.destinations)
            if (one.copies == 0 || one.notDone != 0 || !one.error.empty() || !one.lost.empty())
                Fail("the export did not copy every file to " + one.requestedDestination);
        side.best = std::min(side.best, seconds);
        side.read.calls = std::max(side.read.calls, after.calls - before.calls);
        side.read.disk = std::max(side.read.disk, after.disk - before.disk);
    };
    auto copy = [&] {
        fs::remove_all(a);
        fs::create_directories(a);
        Shell("sync");
        DropCachedPages(project);
        const auto start = Clock::now();
        if (Shell("cp -r " + Quote(project.string()) + " " + Quote(a.string()) + " && sync -f " +
                  Quote(a.string())) != 0)
            Fail("cp -r failed");
        copyA = std::min(copyA, SecondsSince(start));
    };
    for (int i = 0; i < reps; ++i) {
        // Each of the four goes first, second, third and last in turn.
        const std::vector<std::function<void()>> order = {
            [&] { run({a, b}, both); }, [&] { run({a}, onlyA); }, [&] { run({b}, onlyB); }, copy};
        for (std::size_t k = 0; k < order.size(); ++k)
            order[(static_cast<std::size_t>(i) + k) % order.size()]();
    }
    fs::remove_all(a);
    fs::remove_all(b);
}

std::string TimesSource(std::uint64_t read, std::uint64_t source)
{
    return Printf("%.3fx", static_cast<double>(read) / static_cast<double>(source));
}

void PrintUsage(std::FILE* to)
{
    std::fprintf(to, "Usage: export_bench [--quick] [--reps N] [--dir FOLDER] [--mb N] [--parts LIST]\n"
                     "Measures exporting a converted copy against cp -r and sync -f, and to two\n"
                     "destinations at once against one.\n"
                     "  --quick       small sizes, for a smoke run\n"
                     "  --reps N      timed repetitions per measurement (best of N is shown)\n"
                     "  --dir FOLDER  where the project and the first destination go (default: the\n"
                     "                system's temp folder, a disk); the second destination is\n"
                     "                /dev/shm when it is there\n"
                     "  --mb N        the project's size in MB (default: about 2 GB; --quick: 30 MB)\n"
                     "  --parts LIST  which measurements, comma-separated among copy (the export\n"
                     "                and --verify against cp -r), two (two destinations at once)\n"
                     "                and repair (--repair-headers); default: all\n");
}

int Run(const Options& options)
{
    Sizes sizes = options.quick ? Sizes {20, 1, 2, 1} : Sizes {200, 1, 20, 3};
    if (options.reps > 0)
        sizes.reps = options.reps;
    if (g_export.megabytes > 0) // files of the same spread of sizes, as many as make the size asked
        sizes.files = std::max(8, g_export.megabytes * 2 / (sizes.minMb + sizes.maxMb));
    const TempFolder work(options.dir.empty() ? fs::temp_directory_path().string() : options.dir);
    const fs::path project = work.Path() / "Session";
    const std::uint64_t bytes = LayOutProject(project, sizes);
    std::printf("export_bench%s: %d region files, %s, best of %d; project on %s\n", options.quick ? " (quick)" : "",
                sizes.files, Megabytes(static_cast<double>(bytes)).c_str(), sizes.reps,
                FileSystemName(work.Path()).c_str());

    std::vector<Row> rows;
    struct Target {
        std::string name;
        fs::path folder;
    };
    std::vector<Target> targets = {{"same file system", work.Path() / "dest"}};
    std::unique_ptr<TempFolder> second;
    if (::access("/dev/shm", W_OK | X_OK) == 0 && FileSystemName(work.Path()) != "tmpfs") {
        second = std::make_unique<TempFolder>("/dev/shm");
        targets.push_back({"onto tmpfs", second->Path() / "dest"});
    }
    if (g_export.copy)
        for (const auto& target : targets) {
            const PairTimes plain = Measure(project, target.folder, false, sizes.reps);
            const PairTimes verified = Measure(project, target.folder, true, sizes.reps);
            const double mbps = static_cast<double>(bytes) / (1 << 20) / plain.ours;
            // The export hashes every chunk as it copies it: that is its cost
            // over a bare copy.
            rows.push_back({"export, " + target.name + " vs cp -r + sync", Millis(plain.ours),
                            Millis(plain.baseline), plain.ours / plain.baseline, 1.1});
            rows.push_back({"  rate", Printf("%.0f MB/s", mbps), "", 0, 0});
            // --verify flushes every copy, then reads it and the source back
            // from the disk past the page cache; cp -r reads the source from
            // the cache and reads nothing back.
            rows.push_back({"export --verify, " + target.name, Millis(verified.ours), Millis(verified.baseline),
                            verified.ours / verified.baseline, 2.2});
        }

    if (g_export.twoDest) {
        struct Pair {
            std::string name;
            fs::path a;
            fs::path b;
        };
        std::vector<Pair> pairs = {{"same file system", work.Path() / "destA", work.Path() / "destB"}};
        if (second)
            pairs.push_back({"disk + tmpfs", work.Path() / "destA", second->Path() / "destB"});
        for (const Pair& pair : pairs) {
            FanOutSide both, onlyA, onlyB;
            double copyA = 1e9;
            MeasureTwoDestinations(project, pair.a, pair.b, sizes.reps, both, onlyA, onlyB, copyA);
            const double slower = std::max(onlyA.best, onlyB.best);
            rows.push_back({"2 dests, " + pair.name + " vs slower 1", Millis(both.best), Millis(slower),
                            both.best / slower, 1.15});
            rows.push_back({"  1 destination: first, second", Millis(onlyA.best), Millis(onlyB.best), 0, 0});
            rows.push_back({"  first vs cp -r + sync, cold source", Millis(onlyA.best), Millis(copyA),
                            onlyA.best / copyA, 0});
            // Bytes read against the project's size: read calls, then disk.
            rows.push_back({"  read/source, 1 dest: calls, disk", TimesSource(std::max(onlyA.read.calls, onlyB.read.calls), bytes),
                            TimesSource(std::max(onlyA.read.disk, onlyB.read.disk), bytes), 0, 0});
            rows.push_back({"  read/source, 2 dests: calls, disk", TimesSource(both.read.calls, bytes),
                            TimesSource(both.read.disk, bytes), 0, 0});
        }
    }

    if (g_export.repair) {
        // The WAV project, in place of the first.
        fs::remove_all(project);
        std::size_t cut = 0;
        const std::uint64_t wavBytes = LayOutWavProject(project, sizes, cut);
        std::printf("WAV project: %d region files, %zu cut short, %s\n", sizes.files, cut,
                    Megabytes(static_cast<double>(wavBytes)).c_str());
        // The two differ by a few milliseconds in seconds of copying: more
        // runs, so that the best of each stands out of the machine's noise.
        const int repairReps = options.reps > 0 ? options.reps : std::max(sizes.reps, 5);
        for (const auto& target : targets) {
            const PairTimes repair = MeasureRepair(project, target.folder, cut, repairReps);
            rows.push_back({"--repair-headers, " + target.name, Millis(repair.ours), Millis(repair.baseline),
                            repair.ours / repair.baseline, 1.05});
        }
        // What the option adds, on its own: each file's header read and its
        // repair decided (the source's page cache warm, as in the runs above).
        const double decided = TimeRepairDecisions(project, repairReps);
        rows.push_back({"  header reads and decisions", Millis(decided),
                        Printf("%.0f us/file", decided * 1e6 / sizes.files), 0, 0});
    }
    const int repairReps = options.reps > 0 ? options.reps : std::max(sizes.reps, 5);
    const std::string baselines =
        Printf("baselines: cp -r + sync -f; for 2 destinations, the slower export to one of them "
               "(source pages dropped before every run); for --repair-headers (best of %d), the export "
               "without it",
               repairReps);
    PrintResults(rows, sizes.reps, options.quick, baselines.c_str());
    return 0;
}


// Takes --mb N and --parts LIST out of the command line into g_export;
// false when one of them is wrong.
bool TakeExportOptions(int& argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--mb" && i + 1 < argc) {
            g_export.megabytes = std::atoi(argv[++i]);
            if (g_export.megabytes <= 0) {
                std::fprintf(stderr, "export_bench: --mb needs a positive number\n");
                return false;
            }
        } else if (arg == "--parts" && i + 1 < argc) {
            g_export.copy = g_export.repair = g_export.twoDest = false;
            std::stringstream list(argv[++i]);
            for (std::string part; std::getline(list, part, ',');) {
                if (part == "copy")
                    g_export.copy = true;
                else if (part == "two")
                    g_export.twoDest = true;
                else if (part == "repair")
                    g_export.repair = true;
                else {
                    std::fprintf(stderr, "export_bench: unknown part '%s'\n", part.c_str());
                    return false;
                }
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!TakeExportOptions(argc, argv)) {
        PrintUsage(stderr);
        return 2;
    }
    return tavrin::bench::BenchMain(argc, argv, "export_bench", PrintUsage, Run);
}
