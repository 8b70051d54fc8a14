// export_bench: exporting a converted copy, against `cp -r` of the same
// folders followed by `sync -f` on the destination.
//
// It lays out a project of a few hundred region files of 1 to 20 MB (about
// 2 GB) and measures, side by side in one run, on the same file system and,
// where the machine has one, from it onto a second (a tmpfs):
//   1. ExportProject into an empty destination, against cp -r + sync -f;
//   2. the same with --verify (every copy read back and hashed).
// Each measurement starts from an empty destination and, where the system
// lets us, with the page cache of the source dropped for neither side.
// It is a measurement, not a test: it exits 0 whatever the ratios are.
//
// Usage: export_bench [--quick] [--reps N] [--dir FOLDER] [--second FOLDER]

#include "BenchSupport.h"

#include "Exporter.h"
#include "LogLines.h"
#include "XmlDoc.h"

#include <random>

#include <fcntl.h>
#include <sys/wait.h>

using namespace tavrin::bench;

namespace {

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
        tavrin::LogLines log;
        tavrin::ExportOptions options;
        options.verify = verify;
        const tavrin::ExportResult result =
            tavrin::ExportProject(doc, (project / "Session.xml").string(), destination.string(), log, options);
        times.ours = std::min(times.ours, SecondsSince(start));
        if (result.copied == 0 || result.notExported != 0 || result.verifyFailed != 0)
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

void PrintUsage(std::FILE* to)
{
    std::fprintf(to, "Usage: export_bench [--quick] [--reps N] [--dir FOLDER]\n"
                     "Measures exporting a converted copy against cp -r and sync -f.\n"
                     "  --quick       small sizes, for a smoke run\n"
                     "  --reps N      timed repetitions per measurement (best of N is shown)\n"
                     "  --dir FOLDER  where the project and the first destination go (default: the\n"
                     "                system's temp folder, a disk); the second destination is\n"
                     "                /dev/shm when it is there\n");
}

int Run(const Options& options)
{
    Sizes sizes = options.quick ? Sizes {20, 1, 2, 1} : Sizes {200, 1, 20, 3};
    if (options.reps > 0)
        sizes.reps = options.reps;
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
    for (const auto& target : targets) {
        const PairTimes plain = Measure(project, target.folder, false, sizes.reps);
        const PairTimes verified = Measure(project, target.folder, true, sizes.reps);
        const double mbps = static_cast<double>(bytes) / (1 << 20) / plain.ours;
        rows.push_back({"export, " + target.name + " vs cp -r + sync", Millis(plain.ours), Millis(plain.baseline),
                        plain.ours / plain.baseline, 1.1});
        rows.push_back({"  rate", Printf("%.0f MB/s", mbps), "", 0, 0});
        rows.push_back({"export --verify, " + target.name, Millis(verified.ours), Millis(verified.baseline),
                        verified.ours / verified.baseline, 2.0});
    }
    PrintResults(rows, sizes.reps, options.quick);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return tavrin::bench::BenchMain(argc, argv, "export_bench", PrintUsage, Run);
}
