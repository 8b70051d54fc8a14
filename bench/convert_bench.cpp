// convert_bench: how the conversion core compares with the bare costs
// underneath it.
//
// In one run it generates a large project file and a project folder in a
// temporary folder, then measures side by side:
//   1. loading the project file into XmlDoc and making every tree item text,
//      against a bare expat parse of the same bytes;
//   2. the peak memory of that load against the file size;
//   3. ConvertProject moving 10,000 region files, against a loop that makes
//      only the system calls the job needs.
// It prints a table with each figure, its baseline, the ratio and the goal.
// It is a measurement, not a test: it exits 0 whatever the ratios are, and
// non-zero only when something fails outright.
//
// Usage: convert_bench [--quick] [--reps N] [--dir FOLDER]

#include "ConvertProject.h"
#include "LogLines.h"
#include "TreeText.h"
#include "XmlDoc.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Heap accounting: every operator new / delete of the process goes through
// these counters, so a child process can report the peak of the bytes it
// held. expat allocates with malloc and is not counted here; its share (the
// 64 KB input buffer and a few small tables) is covered by the RSS figure.

namespace {

std::size_t g_heapNow = 0;
std::size_t g_heapPeak = 0;

void* CountedAlloc(std::size_t size)
{
    void* p = std::malloc(size != 0 ? size : 1);
    if (!p)
        throw std::bad_alloc();
    g_heapNow += malloc_usable_size(p);
    if (g_heapNow > g_heapPeak)
        g_heapPeak = g_heapNow;
    return p;
}

void CountedFree(void* p) noexcept
{
    if (!p)
        return;
    g_heapNow -= malloc_usable_size(p);
    std::free(p);
}

} // namespace

void* operator new(std::size_t size)
{
    return CountedAlloc(size);
}
void* operator new[](std::size_t size)
{
    return CountedAlloc(size);
}
void operator delete(void* p) noexcept
{
    CountedFree(p);
}
void operator delete[](void* p) noexcept
{
    CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    CountedFree(p);
}

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps results alive so the optimiser cannot drop the work behind them.
volatile std::uint64_t g_sink = 0;

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

std::string Grouped(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string Millis(double seconds)
{
    return Printf("%.1f ms", seconds * 1000.0);
}

std::string Megabytes(double bytes)
{
    return Printf("%.1f MB", bytes / (1024.0 * 1024.0));
}

struct Options {
    bool quick = false;
    int reps = 0; // 0: the default for the mode
    std::string dir;
};

// The sizes of one run.
struct Sizes {
    int fileTracks;
    int fileRegions;
    int folderTracks;
    int folderRegions;
    int reps;
};

// A fresh folder that is removed with everything in it at the end.
class TempFolder {
public:
    explicit TempFolder(const std::string& base)
    {
        std::string pattern = (fs::path(base) / "tavrin-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            Fail("cannot create a temporary folder under " + base + ": " + std::strerror(errno));
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Buffered writing of a generated file.
class FileWriter {
public:
    explicit FileWriter(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")), path_(path)
    {
        if (!file_)
            Fail("cannot create " + path.string() + ": " + std::strerror(errno));
    }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter()
    {
        if (file_)
            std::fclose(file_);
    }
    void Write(std::string_view text)
    {
        if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
            Fail("cannot write " + path_.string());
    }
    void Close()
    {
        const int rc = std::fclose(file_);
        file_ = nullptr;
        if (rc != 0)
            Fail("cannot write " + path_.string());
    }

private:
    std::FILE* file_;
    fs::path path_;
};

// ---------------------------------------------------------------------------
// The large project file.

constexpr std::uint32_t kSeed = 20240607;

// A project file as the mixer writes it: a TrackList of tracks, each with its
// recorded regions, indented with tabs. About one region in eight carries a
// name the user gave it. Returns the file's size in bytes.
std::uint64_t WriteLargeProject(const fs::path& path, int tracks, int regionsPerTrack)
{
    std::mt19937 random(kSeed);
    auto between = [&](std::uint32_t low, std::uint32_t high) { return low + random() % (high - low + 1); };

    FileWriter out(path);
    std::string chunk;
    chunk.reserve(1 << 20);
    chunk += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    chunk += "<REVAVProject Version=\"2.10\" Name=\"Bench Session\" SampleRate=\"48000\" BitDepth=\"24\">\n";
    chunk += "\t<ProjectInfo Created=\"2024-06-07T19:30:00\" Mixer=\"Tavrin DM-32\" Firmware=\"3.4.1\"/>\n";
    chunk += "\t<TrackList>\n";
    for (int t = 1; t <= tracks; ++t) {
        chunk += Printf("\t\t<Track Name=\"Ch %d\" FriendlyName=\"Vox %d\" Color=\"#%06X\" Mute=\"0\" Solo=\"0\" "
                        "Gain=\"%d.%d\">\n",
                        t, t, static_cast<unsigned>(random() & 0xFFFFFF), static_cast<int>(between(0, 12)) - 6,
                        static_cast<int>(between(0, 9)));
        std::uint64_t start = 0;
        for (int r = 1; r <= regionsPerTrack; ++r) {
            start += between(0, 96000);
            const std::uint32_t length = between(4800, 480000);
            chunk += "\t\t\t<Region Name=\"Region_";
            chunk += std::to_string(r);
            chunk += ".wav\" Start=\"";
            chunk += std::to_string(start);
            chunk += "\" Length=\"";
            chunk += std::to_string(length);
            chunk += '"';
            if (between(0, 7) == 0) {
                chunk += " FriendlyName=\"Take ";
                chunk += std::to_string(r);
                chunk += '"';
            }
            chunk += "/>\n";
            start += length;
            if (chunk.size() > (1u << 20) - 256) {
                out.Write(chunk);
                chunk.clear();
            }
        }
        chunk += "\t\t</Track>\n";
    }
    chunk += "\t</TrackList>\n</REVAVProject>\n";
    out.Write(chunk);
    out.Close();
    return fs::file_size(path);
}

// ---------------------------------------------------------------------------
// The work measured: parse plus tree texts, and the bare expat parse.

struct TreeResult {
    std::uint64_t items = 0;
    std::uint64_t textBytes = 0;
};

// Every tree item text, made into one reused string as the tree view does.
TreeResult MakeTreeTexts(const tavrin::XmlDoc& doc)
{
    TreeResult result;
    std::string text;
    text.reserve(512);
    tavrin::ForEachTreeItem(doc, [&](tavrin::XmlNode node, std::size_t depth) {
        text.clear();
        tavrin::AppendTreeItemText(node, text);
        result.textBytes += text.size() + depth;
        ++result.items;
    });
    return result;
}

struct BareCounts {
    std::uint64_t elements = 0;
    std::uint64_t attributes = 0;
    std::uint64_t characters = 0;
};

void XMLCALL BareStart(void* data, const XML_Char*, const XML_Char** atts)
{
    auto* counts = static_cast<BareCounts*>(data);
    ++counts->elements;
    for (int i = 0; atts[i]; i += 2)
        ++counts->attributes;
}

void XMLCALL BareEnd(void*, const XML_Char*) {}

void XMLCALL BareCharacters(void* data, const XML_Char*, int len)
{
    static_cast<BareCounts*>(data)->characters += static_cast<std::uint64_t>(len);
}

// expat alone over the file, read as the core reads it: 64 KB at a time
// straight into expat's buffer.
BareCounts BareExpatParse(const fs::path& path)
{
    constexpr int kChunk = 64 * 1024;
    BareCounts counts;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("cannot open " + path.string());
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) {
        ::close(fd);
        throw std::bad_alloc();
    }
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(parser, BareStart, BareEnd);
    XML_SetCharacterDataHandler(parser, BareCharacters);
    std::string error;
    for (;;) {
        void* buffer = XML_GetBuffer(parser, kChunk);
        if (!buffer) {
            error = "expat: out of memory";
            break;
        }
        const ssize_t got = ::read(fd, buffer, kChunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = "cannot read " + path.string();
            break;
        }
        const bool final = got == 0;
        if (XML_ParseBuffer(parser, static_cast<int>(got), final) != XML_STATUS_OK) {
            error = Printf("expat: %s at line %lu", XML_ErrorString(XML_GetErrorCode(parser)),
                           static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
            break;
        }
        if (final)
            break;
    }
    XML_ParserFree(parser);
    ::close(fd);
    if (!error.empty())
        Fail(error);
    return counts;
}

// Minor page faults of this process so far: each is a fresh page of memory
// touched for the first time.
std::uint64_t MinorFaults()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_minflt);
}

// ---------------------------------------------------------------------------
// Child processes. A load is timed in a fresh child each time: the document
// then has to take fresh memory from the system, as it does when the user
// loads a file after starting the program, instead of reusing what an earlier
// load in the same process freed.

// What a child reports back through a pipe (plain data only).
struct ChildReport {
    double load = 0;  // seconds
    double texts = 0; // seconds
    std::uint64_t faults = 0;
    std::uint64_t heapPeak = 0; // bytes
    TreeResult tree;
    BareCounts counts;
    char error[256] = {};
};

struct ChildResult {
    ChildReport report;
    std::uint64_t maxRss = 0; // bytes
};

// Runs `work` in a forked child and returns what it reported together with
// the child's own peak resident set size (wait4 gives the rusage of exactly
// this child).
ChildResult RunInChild(const std::function<void(ChildReport&)>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        Fail("pipe failed");
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0)
        Fail("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        ChildReport report;
        try {
            work(report);
        } catch (const std::exception& e) {
            std::snprintf(report.error, sizeof report.error, "%s", e.what());
        }
        const ssize_t written = ::write(fds[1], &report, sizeof report);
        ::_exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
    }
    ::close(fds[1]);
    ChildResult result;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&result.report);
    while (got < sizeof result.report) {
        const ssize_t n = ::read(fds[0], bytes + got, sizeof result.report - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            Fail("wait4 failed");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof result.report)
        Fail("the measuring child process failed");
    if (result.report.error[0])
        Fail(std::string("in the measuring child: ") + result.report.error);
    result.maxRss = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024; // kilobytes on Linux
    return result;
}

// ---------------------------------------------------------------------------
// Speed of parse plus tree texts.

struct ParseTimes {
    double load = 1e9;       // best LoadFromFile, fresh process
    double texts = 1e9;      // best tree texts
    double total = 1e9;      // best load + tree texts in one run
    double bare = 1e9;       // best bare expat parse, fresh process
    double reusedLoad = 1e9; // best LoadFromFile into a document that keeps its storage
    double reusedBare = 1e9; // best bare expat parse in the same process
    std::uint64_t faults = ~std::uint64_t{0};     // fewest page faults of load + tree texts
    std::uint64_t bareFaults = ~std::uint64_t{0}; // fewest page faults of the bare parse
    TreeResult tree;
    BareCounts counts;
};

ParseTimes MeasureParse(const fs::path& file, int reps)
{
    ParseTimes times;
    auto runOurs = [&] {
        const ChildResult child = RunInChild([&](ChildReport& report) {
            tavrin::XmlDoc doc;
            const std::uint64_t faults = MinorFaults();
            const auto start = Clock::now();
            doc.LoadFromFile(file.string());
            report.load = SecondsSince(start);
            const auto textStart = Clock::now();
            report.tree = MakeTreeTexts(doc);
            report.texts = SecondsSince(textStart);
            report.faults = MinorFaults() - faults;
        });
        const ChildReport& r = child.report;
        times.load = std::min(times.load, r.load);
        times.texts = std::min(times.texts, r.texts);
        times.total = std::min(times.total, r.load + r.texts);
        times.faults = std::min(times.faults, r.faults);
        times.tree = r.tree;
    };
    auto runBare = [&] {
        const ChildResult child = RunInChild([&](ChildReport& report) {
            const std::uint64_t faults = MinorFaults();
            const auto start = Clock::now();
            report.counts = BareExpatParse(file);
            report.load = SecondsSince(start);
            report.faults = MinorFaults() - faults;
        });
        times.bare = std::min(times.bare, child.report.load);
        times.bareFaults = std::min(times.bareFaults, child.report.faults);
        times.counts = child.report.counts;
    };
    // One untimed round each to warm the page cache.
    runOurs();
    runBare();
    times = ParseTimes{};
    for (int i = 0; i < reps; ++i) {
        // Alternate the order so neither side always runs on a warmer cache.
        if (i % 2 == 0) {
            runOurs();
            runBare();
        } else {
            runBare();
            runOurs();
        }
    }
    // The document holds no text between the elements (indentation only), so
    // the tree shows exactly the elements expat reported.
    if (times.tree.items != times.counts.elements)
        Fail(Printf("tree items (%llu) differ from the elements expat saw (%llu)",
                    static_cast<unsigned long long>(times.tree.items),
                    static_cast<unsigned long long>(times.counts.elements)));

    // The same loads in this process, into a document that keeps the storage
    // of the previous load: no fresh memory, so this is the parsing work alone.
    tavrin::XmlDoc reused;
    for (int i = 0; i <= reps; ++i) {
        auto start = Clock::now();
        reused.LoadFromFile(file.string());
        const double load = SecondsSince(start);
        g_sink = g_sink + reused.NodeCount();
        start = Clock::now();
        g_sink = g_sink + BareExpatParse(file).elements;
        const double bare = SecondsSince(start);
        if (i > 0) { // the first round only fills the storage
            times.reusedLoad = std::min(times.reusedLoad, load);
            times.reusedBare = std::min(times.reusedBare, bare);
        }
    }
    return times;
}

// ---------------------------------------------------------------------------
// Peak memory of parse plus tree texts.

struct MemoryFigures {
    std::uint64_t rssGrowth = 0;
    std::uint64_t heapPeak = 0;
};

MemoryFigures MeasureMemory(const fs::path& file)
{
    // The same set-up in both children; only the second one parses.
    auto child = [&](bool parse) {
        return RunInChild([&](ChildReport& report) {
            const std::size_t heapBase = g_heapNow;
            g_heapPeak = g_heapNow;
            tavrin::XmlDoc doc;
            if (parse) {
                doc.LoadFromFile(file.string());
                report.tree = MakeTreeTexts(doc);
            }
            report.heapPeak = g_heapPeak - heapBase;
        });
    };
    const ChildResult idle = child(false);
    const ChildResult parsed = child(true);
    if (parsed.report.tree.items == 0)
        Fail("the measuring child made no tree items");
    MemoryFigures figures;
    figures.rssGrowth = parsed.maxRss > idle.maxRss ? parsed.maxRss - idle.maxRss : 0;
    figures.heapPeak = parsed.report.heapPeak;
    return figures;
}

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

// Lays out a fresh project folder: one folder per track, a few bytes per
// region file.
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
            const std::string content = Printf("RIFF t%d r%d\n", t, r);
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
                char buffer[256];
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

struct ConvertTimes {
    double ours = 1e9;
    double baseline = 1e9;
    std::size_t files = 0;
};

ConvertTimes MeasureConvert(const fs::path& work, int tracks, int regions, int reps)
{
    const fs::path xml = work / "folder-project.xml";
    WriteFolderProject(xml, tracks, regions);
    tavrin::XmlDoc doc;
    doc.LoadFromFile(xml.string());

    // The same folder path for both sides, so path lengths and the place on
    // disk match.
    const fs::path root = work / "project";
    const std::string projectFolder = root.string() + "/";
    const FolderJob job = PlanFolderJob(root, tracks, regions);

    ConvertTimes times;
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
    times = ConvertTimes{};
    times.files = job.moves.size();

    for (int i = 0; i < reps; ++i) {
        if (i % 2 == 0) {
            runOurs(false);
            runBaseline(false);
        } else {
            runBaseline(false);
            runOurs(false);
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return times;
}

// ---------------------------------------------------------------------------
// Report.

struct Row {
    std::string measurement;
    std::string ours;
    std::string baseline;
    double ratio = 0; // 0: no ratio, no goal
    double goal = 0;
};

void PrintTable(const std::vector<Row>& rows)
{
    std::printf("\n%-40s %12s %12s %8s %8s  %s\n", "measurement", "ours", "baseline", "ratio", "goal", "result");
    std::printf("%s\n", std::string(94, '-').c_str());
    for (const Row& row : rows) {
        if (row.goal > 0)
            std::printf("%-40s %12s %12s %7.2fx %8s  %s\n", row.measurement.c_str(), row.ours.c_str(),
                        row.baseline.c_str(), row.ratio, Printf("<= %.1fx", row.goal).c_str(),
                        row.ratio <= row.goal ? "PASS" : "MISS");
        else if (row.ratio > 0)
            std::printf("%-40s %12s %12s %7.2fx\n", row.measurement.c_str(), row.ours.c_str(), row.baseline.c_str(),
                        row.ratio);
        else
            std::printf("%-40s %12s %12s\n", row.measurement.c_str(), row.ours.c_str(), row.baseline.c_str());
    }
}

// Where the temporary files go: --dir, else $TMPDIR, else /dev/shm when it is
// there (memory-backed, so the folder timings measure the system calls and
// not the disk's writeback), else the system's temp folder.
std::string WorkBase(const Options& options)
{
    if (!options.dir.empty())
        return options.dir;
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        return tmp;
    if (::access("/dev/shm", W_OK | X_OK) == 0 && fs::is_directory("/dev/shm"))
        return "/dev/shm";
    return fs::temp_directory_path().string();
}

std::string FileSystemName(const fs::path& path)
{
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0)
        return "unknown file system";
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x01021994: return "tmpfs";
    case 0xEF53: return "ext2/3/4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    case 0x4D44: return "vfat";
    case 0x2011BAB0: return "exfat";
    default: return Printf("file system 0x%lx", static_cast<unsigned long>(info.f_type));
    }
}

void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: convert_bench [--quick] [--reps N] [--dir FOLDER]\n"
                 "Measures the conversion core against bare expat and bare system calls.\n"
                 "  --quick       small sizes, for a smoke run\n"
                 "  --reps N      timed repetitions per measurement (best of N is shown)\n"
                 "  --dir FOLDER  where to make the temporary files (default: $TMPDIR, else /dev/shm,\n"
                 "                else the system's temp folder)\n");
}

int Run(const Options& options)
{
    Sizes sizes = options.quick ? Sizes{8, 500, 10, 50, 2} : Sizes{64, 3000, 50, 200, 5};
    if (options.reps > 0)
        sizes.reps = options.reps;

    const TempFolder temp(WorkBase(options));
    const XML_Expat_Version expat = XML_ExpatVersionInfo();
    std::printf("convert_bench%s: expat %d.%d.%d, best of %d, work folder %s (%s)\n", options.quick ? " (quick)" : "",
                expat.major, expat.minor, expat.micro, sizes.reps, temp.Path().c_str(),
                FileSystemName(temp.Path()).c_str());

    const fs::path bigFile = temp.Path() / "large-project.xml";
    const std::uint64_t fileSize = WriteLargeProject(bigFile, sizes.fileTracks, sizes.fileRegions);
    std::printf("project file: %d tracks x %d regions, %s bytes\n", sizes.fileTracks, sizes.fileRegions,
                Grouped(fileSize).c_str());

    // Memory first, while this process has not yet parsed anything: a child
    // inherits this process's heap and could otherwise reuse freed pages
    // without its resident size growing.
    const MemoryFigures memory = MeasureMemory(bigFile);
    const ParseTimes parse = MeasureParse(bigFile, sizes.reps);
    std::printf("tree items: %s (%s bytes of item text); expat saw %s elements, %s attributes\n",
                Grouped(parse.tree.items).c_str(), Grouped(parse.tree.textBytes).c_str(),
                Grouped(parse.counts.elements).c_str(), Grouped(parse.counts.attributes).c_str());

    std::printf("project folder: %d tracks x %d region files\n", sizes.folderTracks, sizes.folderRegions);
    const ConvertTimes convert = MeasureConvert(temp.Path(), sizes.folderTracks, sizes.folderRegions, sizes.reps);

    const double size = static_cast<double>(fileSize);
    std::vector<Row> rows;
    rows.push_back({"load + tree texts vs bare expat", Millis(parse.total), Millis(parse.bare),
                    parse.total / parse.bare, 1.5});
    rows.push_back({"  of which LoadFromFile", Millis(parse.load), Millis(parse.bare), parse.load / parse.bare, 0});
    rows.push_back({"  of which tree texts", Millis(parse.texts), "", 0, 0});
    rows.push_back({"  page faults (fresh pages touched)", Grouped(parse.faults), Grouped(parse.bareFaults), 0, 0});
    rows.push_back({"  LoadFromFile, warm heap, reused doc", Millis(parse.reusedLoad), Millis(parse.reusedBare),
                    parse.reusedLoad / parse.reusedBare, 0});
    rows.push_back({"peak RSS growth vs file size", Megabytes(static_cast<double>(memory.rssGrowth)), Megabytes(size),
                    static_cast<double>(memory.rssGrowth) / size, 4.0});
    rows.push_back({"peak heap (operator new) vs file size", Megabytes(static_cast<double>(memory.heapPeak)),
                    Megabytes(size), static_cast<double>(memory.heapPeak) / size, 4.0});
    rows.push_back({"convert " + Grouped(convert.files) + " files vs syscalls only", Millis(convert.ours),
                    Millis(convert.baseline), convert.ours / convert.baseline, 1.2});
    rows.push_back({"  per file", Printf("%.2f us", convert.ours * 1e6 / static_cast<double>(convert.files)),
                    Printf("%.2f us", convert.baseline * 1e6 / static_cast<double>(convert.files)), 0, 0});
    PrintTable(rows);
    std::printf("(ratio = ours / baseline; times are the best of %d runs; memory baselines are the file size)\n",
                sizes.reps);
    if (options.quick)
        std::printf("(quick run: the sizes are too small for the goals to mean anything)\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--reps" && i + 1 < argc) {
            options.reps = std::atoi(argv[++i]);
            if (options.reps <= 0) {
                std::fprintf(stderr, "convert_bench: --reps needs a positive number\n");
                return 2;
            }
        } else if (arg == "--dir" && i + 1 < argc) {
            options.dir = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "convert_bench: unknown argument '%s'\n", argv[i]);
            PrintUsage(stderr);
            return 2;
        }
    }
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "convert_bench: %s\n", e.what());
        return 1;
    }
}
