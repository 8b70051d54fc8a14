// parse_bench: loading a large project file, against the bare costs
// underneath it.
//
// It generates a large project file in a temporary folder, then measures side
// by side:
//   1. loading it into XmlDoc and making every tree item text, against a bare
//      expat parse of the same bytes;
//   2. the peak memory of that load against the file size.
// It prints a table with each figure, its baseline, the ratio and the goal.
// It is a measurement, not a test: it exits 0 whatever the ratios are, and
// non-zero only when something fails outright.
//
// Usage: parse_bench [--quick] [--reps N] [--dir FOLDER]

#include "BenchSupport.h"
#include "LargeProject.h"

#include "TreeText.h"
#include "XmlDoc.h"

#include <expat.h>

#include <algorithm>
#include <functional>
#include <new>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace tavrin::bench;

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

struct Sizes {
    int fileTracks;
    int fileRegions;
    int reps;
};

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
    Alternate(reps, runOurs, runBare);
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

void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: parse_bench [--quick] [--reps N] [--dir FOLDER]\n"
                 "Measures loading a large project file against a bare expat parse.\n"
                 "  --quick       small sizes, for a smoke run\n"
                 "  --reps N      timed repetitions per measurement (best of N is shown)\n"
                 "  --dir FOLDER  where to make the temporary files (default: $TMPDIR, else /dev/shm,\n"
                 "                else the system's temp folder)\n");
}

int Run(const Options& options)
{
    Sizes sizes = options.quick ? Sizes{8, 500, 2} : Sizes{64, 3000, 5};
    if (options.reps > 0)
        sizes.reps = options.reps;

    const TempFolder temp(WorkBase(options));
    const XML_Expat_Version expat = XML_ExpatVersionInfo();
    std::printf("parse_bench%s: expat %d.%d.%d, best of %d, work folder %s (%s)\n", options.quick ? " (quick)" : "",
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
    PrintResults(rows, sizes.reps, options.quick, "memory baselines are the file size");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return tavrin::bench::BenchMain(argc, argv, "parse_bench", PrintUsage, Run);
}
