// convert_bench: the conversion, its plan and its restore, against the bare
// system calls underneath them.
//
// In one run it lays out a project folder of 10,000 region files in a
// temporary folder, then measures side by side:
//   1. ConvertProject moving them, against a loop that makes only the system
//      calls the job needs;
//   2. planning the conversion (looking at every file, changing nothing),
//      with and without reading every file's audio facts, against executing
//      that plan;
//   3. restoring the converted folder, against a loop of the system calls a
//      restore needs.
// It prints a table with each figure, its baseline, the ratio and the goal.
// It is a measurement, not a test: it exits 0 whatever the ratios are, and
// non-zero only when something fails outright.
//
// Usage: convert_bench [--quick] [--reps N] [--dir FOLDER]

#include "BenchSupport.h"

#include "ConfinedFolder.h"
#include "ConversionPlanner.h"
#include "ConvertProject.h"
#include "Executor.h"
#include "LogLines.h"
#include "RegionAudio.h"
#include "RestorePlanner.h"
#include "XmlDoc.h"

#include <algorithm>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tavrin::bench;

namespace {

struct Sizes {
    int folderTracks;
    int folderRegions;
    int reps;
};

// ---------------------------------------------------------------------------
// The project folder and its conversion.

struct FolderJob {
    std::vector<std::string> trackFolders;  // absolute, without trailing separator
    std::vector<std::string> regionFolders; // absolute, without trailing separator
    struct Move {
        std::string source;
        std::string target;
        std::size_t regionFolder;
    };
    std::vector<Move> moves;
};

std::string Pad(int number, int width)
{
    std::string text = std::to_string(number);
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

// The project file for the folder: `tracks` tracks with `regions` regions each.
void WriteFolderProject(const fs::path& path, int tracks, int regions)
{
    FileWriter out(path);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<REVAVProject Version=\"2.10\">\n\t<TrackList>\n";
    for (int t = 1; t <= tracks; ++t) {
        text += Printf("\t\t<Track Name=\"Ch %d\" FriendlyName=\"Vox %d\">\n", t, t);
        for (int r = 1; r <= regions; ++r)
            text += Printf("\t\t\t<Region Name=\"Region_%d.wav\" Start=\"%d\" Length=\"4800\"/>\n", r, r * 9600);
        text += "\t\t</Track>\n";
    }
    text += "\t</TrackList>\n</REVAVProject>\n";
    out.Write(text);
    out.Close();
}

// What the conversion has to do, worked out independently of the core's
// name rules: track folder "Ch<t>", region file "Region_<r>.wav", region
// folder "<r>" padded to three digits, new name "<t padded to 2> Vox <t>_<r>.wav".
FolderJob PlanFolderJob(const fs::path& root, int tracks, int regions)
{
    FolderJob job;
    const std::string base = root.string() + "/";
    for (int r = 1; r <= regions; ++r)
        job.regionFolders.push_back(base + Pad(r, 3));
    for (int t = 1; t <= tracks; ++t) {
        const std::string track = base + "Ch" + std::to_string(t);
        job.trackFolders.push_back(track);
        for (int r = 1; r <= regions; ++r) {
            const std::string n = std::to_string(r);
            job.moves.push_back({track + "/Region_" + n + ".wav",
                                 job.regionFolders[static_cast<std::size_t>(r - 1)] + "/" + Pad(t, 2) + " Vox " +
                                     std::to_string(t) + "_" + n + ".wav",
                                 static_cast<std::size_t>(r - 1)});
        }
    }
    return job;
}

// A region file as a recorder writes it: a Broadcast Wave header (a JUNK
// placeholder for a 64-bit header, a bext chunk, the format) and a little
// audio, 48 kHz 24-bit mono; the audio's bytes tell the files apart.
std::string RegionWav(int track, int region)
{
    const auto u32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto u16 = [](std::string& out, std::uint16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    std::string audio = Printf("t%d r%d ", track, region);
    audio.resize(1200 * 3, '\x01'); // 1200 frames
    std::string body = "WAVE";
    body += "JUNK";
    u32(body, 28);
    body.append(28, '\0');
    body += "bext";
    u32(body, 602);
    body.append(602, '\0');
    body += "fmt ";
    u32(body, 16);
    u16(body, 1);       // PCM
    u16(body, 1);       // mono
    u32(body, 48000);   // rate
    u32(body, 48000 * 3);
    u16(body, 3);       // block align
    u16(body, 24);      // bits
    body += "data";
    u32(body, static_cast<std::uint32_t>(audio.size()));
    body += audio;
    std::string file = "RIFF";
    u32(file, static_cast<std::uint32_t>(body.size()));
    return file + body;
}

// Lays out a fresh project folder: one folder per track, a short recording
// per region file.
void CreateProjectFolder(const fs::path& root, int tracks, int regions)
{
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    for (int t = 1; t <= tracks; ++t) {
        const fs::path track = root / ("Ch" + std::to_string(t));
        fs::create_directory(track);
        for (int r = 1; r <= regions; ++r) {
            const std::string path = (track / ("Region_" + std::to_string(r) + ".wav")).string();
            const std::string content = RegionWav(t, r);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
                Fail("cannot create " + path);
            ::close(fd);
        }
    }
    // Write it all out now, so that no writeback of the set-up runs during
    // the timed part (matters on disk file systems only).
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// The layout of a folder: every entry's relative path, with the content of
// each file.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string content = "<dir>";
        if (entry.is_regular_file()) {
            content.clear();
            if (std::FILE* f = std::fopen(entry.path().c_str(), "rb")) {
                char buffer[4096];
                std::size_t n;
                while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                    content.append(buffer, n);
                std::fclose(f);
            }
        }
        entries[fs::relative(entry.path(), root).string()] = content;
    }
    return entries;
}

// Only the system calls the job needs: per file a stat of the source, a
// mkdir of its region folder the first time that folder is met, and a rename
// that never replaces; per track an rmdir.
void BaselineConvert(const FolderJob& job)
{
    std::vector<char> made(job.regionFolders.size(), 0);
    std::size_t next = 0;
    const std::size_t perTrack = job.moves.size() / job.trackFolders.size();
    for (const std::string& track : job.trackFolders) {
        for (std::size_t i = 0; i < perTrack; ++i, ++next) {
            const FolderJob::Move& move = job.moves[next];
            struct stat st {};
            if (::stat(move.source.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
                Fail("baseline: missing " + move.source);
            if (!made[move.regionFolder]) {
                if (::mkdir(job.regionFolders[move.regionFolder].c_str(), 0777) != 0)
                    Fail("baseline: mkdir failed for " + job.regionFolders[move.regionFolder]);
                made[move.regionFolder] = 1;
            }
            if (::renameat2(AT_FDCWD, move.source.c_str(), AT_FDCWD, move.target.c_str(), RENAME_NOREPLACE) != 0) {
                // A file system without RENAME_NOREPLACE: link and unlink,
                // as the core falls back to.
                if (errno != EINVAL || ::link(move.source.c_str(), move.target.c_str()) != 0 ||
                    ::unlink(move.source.c_str()) != 0)
                    Fail("baseline: cannot move " + move.source + ": " + std::strerror(errno));
            }
        }
        if (::rmdir(track.c_str()) != 0)
            Fail("baseline: rmdir failed for " + track);
    }
}

// The project file of a folder benchmark, loaded, and the project folder
// its runs use: the same path for our side and the baseline, so that path
// lengths and the place on disk match.
struct FolderBench {
    FolderBench(const fs::path& work, int tracks, int regions)
        : root(work / "project"), projectFolder(root.string() + "/")
    {
        const fs::path xml = work / "folder-project.xml";
        WriteFolderProject(xml, tracks, regions);
        doc.LoadFromFile(xml.string());
    }

    tavrin::XmlDoc doc;
    fs::path root;
    std::string projectFolder;
};

PairTimes MeasureConvert(const fs::path& work, int tracks, int regions, int reps)
{
    const FolderBench bench(work, tracks, regions);
    const tavrin::XmlDoc& doc = bench.doc;
    const fs::path& root = bench.root;
    const std::string& projectFolder = bench.projectFolder;
    const FolderJob job = PlanFolderJob(root, tracks, regions);

    PairTimes times;
    times.files = job.moves.size();
    auto runOurs = [&](bool check) {
        CreateProjectFolder(root, tracks, regions);
        tavrin::LogLines log;
        bool messaged = false;
        const auto start = Clock::now();
        const auto outcome =
            tavrin::ConvertProject(doc, projectFolder, log, [&](const std::string&) { messaged = true; });
        times.ours = std::min(times.ours, SecondsSince(start));
        if (outcome != tavrin::ConvertOutcome::Completed || messaged)
            Fail("ConvertProject did not complete");
        // Path line, separator, then per track its SubfolderName line and a
        // separator: anything else means a file was not moved.
        if (log.Lines().size() != 2 + 2 * static_cast<std::size_t>(tracks))
            Fail("ConvertProject logged unexpected lines, e.g. \"" +
                 (log.Lines().size() > 3 ? log.Lines()[3] : std::string()) + "\"");
        return check ? Snapshot(root) : std::map<std::string, std::string>{};
    };
    auto runBaseline = [&](bool check) {
        CreateProjectFolder(root, tracks, regions);
        const auto start = Clock::now();
        BaselineConvert(job);
        times.baseline = std::min(times.baseline, SecondsSince(start));
        return check ? Snapshot(root) : std::map<std::string, std::string>{};
    };

    // First round: both must leave the very same folder behind.
    const auto oursLayout = runOurs(true);
    const auto baseLayout = runBaseline(true);
    if (oursLayout != baseLayout)
        Fail("ConvertProject and the baseline left different folders behind");
    std::size_t files = 0;
    for (const auto& [path, content] : oursLayout)
        files += content != "<dir>";
    if (files != job.moves.size() || oursLayout.size() != files + job.regionFolders.size())
        Fail("the converted folder does not hold the expected region folders and files");
    times = PairTimes{};
    times.files = job.moves.size();

    Alternate(reps, [&] { runOurs(false); }, [&] { runBaseline(false); });
    std::error_code ec;
    fs::remove_all(root, ec);
    return times;
}

// Only the system calls a restore needs: per file a stat of its converted
// name, a mkdir of its track folder the first time that folder is met, and a
// rename back that never replaces; per region folder an rmdir.
void BaselineRestore(const FolderJob& job)
{
    std::size_t next = 0;
    const std::size_t perTrack = job.moves.size() / job.trackFolders.size();
    for (const std::string& track : job.trackFolders) {
        if (::mkdir(track.c_str(), 0777) != 0)
            Fail("baseline: mkdir failed for " + track);
        for (std::size_t i = 0; i < perTrack; ++i, ++next) {
            const FolderJob::Move& move = job.moves[next];
            struct stat st {};
            if (::stat(move.target.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
                Fail("baseline: missing " + move.target);
            if (::renameat2(AT_FDCWD, move.target.c_str(), AT_FDCWD, move.source.c_str(), RENAME_NOREPLACE) != 0)
                Fail("baseline: cannot move back " + move.target + ": " + std::strerror(errno));
        }
    }
    for (const std::string& folder : job.regionFolders)
        if (::rmdir(folder.c_str()) != 0)
            Fail("baseline: rmdir failed for " + folder);
}

struct PlanTimes {
    double plan = 1e9;      // looking at every file
    double withAudio = 1e9; // and reading every file's header for its audio facts
    double execute = 1e9;
    std::size_t files = 0;
};

// Planning with a look at every file, with and without reading each file's
// audio facts, against carrying that plan out.
PlanTimes MeasurePlan(const fs::path& work, int tracks, int regions, int reps)
{
    const FolderBench bench(work, tracks, regions);
    const tavrin::XmlDoc& doc = bench.doc;
    const fs::path& root = bench.root;
    const std::string& projectFolder = bench.projectFolder;

    PlanTimes times;
    for (int i = 0; i < reps; ++i) {
        CreateProjectFolder(root, tracks, regions);
        tavrin::platform::ConfinedFolder disk;
        if (!disk.Open(projectFolder))
            Fail("cannot open " + projectFolder);
        auto start = Clock::now();
        tavrin::Plan plan = tavrin::PlanConversion(doc, projectFolder, &disk);
        times.plan = std::min(times.plan, SecondsSince(start));
        const tavrin::PlanSummary planned = tavrin::Summarise(plan.actions);
        if (planned.ready != planned.moves)
            Fail("the plan does not find every file ready");
        {
            tavrin::platform::ConfinedFolder again;
            if (!again.Open(projectFolder))
                Fail("cannot open " + projectFolder);
            start = Clock::now();
            tavrin::Plan withAudio = tavrin::PlanConversion(doc, projectFolder, &again);
            tavrin::AddAudioFacts(withAudio, again, withAudio.cleanupBegin);
            times.withAudio = std::min(times.withAudio, SecondsSince(start));
            const tavrin::AudioSummary audio = tavrin::SummariseAudio(withAudio.actions);
            if (audio.files != planned.moves || audio.flagged != 0)
                Fail("the plan does not read every file as a whole recording");
        }
        tavrin::LogLines log;
        start = Clock::now();
        const tavrin::ExecuteResult result = tavrin::Execute(plan, log);
        times.execute = std::min(times.execute, SecondsSince(start));
        if (result.moved != planned.moves)
            Fail("executing the plan did not move every file");
        times.files = result.moved;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return times;
}

PairTimes MeasureRestore(const fs::path& work, int tracks, int regions, int reps)
{
    const FolderBench bench(work, tracks, regions);
    const tavrin::XmlDoc& doc = bench.doc;
    const fs::path& root = bench.root;
    const std::string& projectFolder = bench.projectFolder;
    const FolderJob job = PlanFolderJob(root, tracks, regions);

    PairTimes times;
    auto runOurs = [&](bool check) {
        CreateProjectFolder(root, tracks, regions);
        tavrin::LogLines log;
        if (tavrin::ConvertProject(doc, projectFolder, log, {}) != tavrin::ConvertOutcome::Completed)
            Fail("ConvertProject did not complete");
        const auto planner = tavrin::RestoreGroups(doc, projectFolder, nullptr);
        const auto start = Clock::now();
        const tavrin::ExecuteResult result = tavrin::Execute(*planner, log);
        times.ours = std::min(times.ours, SecondsSince(start));
        if (result.moved != job.moves.size())
            Fail("the restore did not move every file back");
        return check ? Snapshot(root) : std::map<std::string, std::string>{};
    };
    auto runBaseline = [&](bool check) {
        CreateProjectFolder(root, tracks, regions);
        BaselineConvert(job);
        const auto start = Clock::now();
        BaselineRestore(job);
        times.baseline = std::min(times.baseline, SecondsSince(start));
        return check ? Snapshot(root) : std::map<std::string, std::string>{};
    };
    // Both must leave the very same folder behind: the original one.
    const auto ours = runOurs(true);
    const auto base = runBaseline(true);
    if (ours != base)
        Fail("the restore and the baseline left different folders behind");
    times = PairTimes{};
    times.files = job.moves.size();
    Alternate(reps, [&] { runOurs(false); }, [&] { runBaseline(false); });
    std::error_code ec;
    fs::remove_all(root, ec);
    return times;
}

void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: convert_bench [--quick] [--reps N] [--dir FOLDER]\n"
                 "Measures the conversion, its plan and its restore against bare system calls.\n"
                 "  --quick       small sizes, for a smoke run\n"
                 "  --reps N      timed repetitions per measurement (best of N is shown)\n"
                 "  --dir FOLDER  where to make the temporary files (default: $TMPDIR, else /dev/shm,\n"
                 "                else the system's temp folder)\n");
}

std::string PerFile(double seconds, std::size_t files)
{
    return Printf("%.2f us", seconds * 1e6 / static_cast<double>(files));
}

int Run(const Options& options)
{
    Sizes sizes = options.quick ? Sizes{10, 50, 2} : Sizes{50, 200, 5};
    if (options.reps > 0)
        sizes.reps = options.reps;

    const TempFolder temp(WorkBase(options));
    std::printf("convert_bench%s: best of %d, work folder %s (%s)\n", options.quick ? " (quick)" : "", sizes.reps,
                temp.Path().c_str(), FileSystemName(temp.Path()).c_str());
    std::printf("project folder: %d tracks x %d region files\n", sizes.folderTracks, sizes.folderRegions);
    const PairTimes convert = MeasureConvert(temp.Path(), sizes.folderTracks, sizes.folderRegions, sizes.reps);
    const PlanTimes plan = MeasurePlan(temp.Path(), sizes.folderTracks, sizes.folderRegions, sizes.reps);
    const PairTimes restore = MeasureRestore(temp.Path(), sizes.folderTracks, sizes.folderRegions, sizes.reps);

    std::vector<Row> rows;
    rows.push_back({"convert " + Grouped(convert.files) + " files vs syscalls only", Millis(convert.ours),
                    Millis(convert.baseline), convert.ours / convert.baseline, 1.2});
    rows.push_back({"  per file", PerFile(convert.ours, convert.files), PerFile(convert.baseline, convert.files), 0, 0});
    rows.push_back({"plan " + Grouped(plan.files) + " files vs executing it", Millis(plan.plan), Millis(plan.execute),
                    plan.plan / plan.execute, 0.5});
    rows.push_back({"  per file", PerFile(plan.plan, plan.files), PerFile(plan.execute, plan.files), 0, 0});
    rows.push_back({"plan with audio facts vs executing it", Millis(plan.withAudio), Millis(plan.execute),
                    plan.withAudio / plan.execute, 0.5});
    rows.push_back({"plan with audio facts vs without", Millis(plan.withAudio), Millis(plan.plan),
                    plan.withAudio / plan.plan, 0});
    rows.push_back({"  per file", PerFile(plan.withAudio, plan.files), PerFile(plan.plan, plan.files), 0, 0});
    rows.push_back({"restore " + Grouped(restore.files) + " files vs syscalls only", Millis(restore.ours),
                    Millis(restore.baseline), restore.ours / restore.baseline, 1.3});
    rows.push_back({"  per file", PerFile(restore.ours, restore.files), PerFile(restore.baseline, restore.files), 0, 0});
    PrintResults(rows, sizes.reps, options.quick);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return tavrin::bench::BenchMain(argc, argv, "convert_bench", PrintUsage, Run);
}
