// tree_bench: `tavrin-convert tree` on a large project file against expat's
// own well-formedness checker, and the tree's bound check against printing.
//
// It generates the project file parse_bench loads (about 13 MB), then
// measures:
//   1. the CPU time (user + system) of `tavrin-convert tree FILE >/dev/null`
//      against `xmlwf -r FILE` (expat's checker, reading the file with read
//      calls as the program does), in pairs whose order alternates; the
//      figures are the medians of each side and of the pairs' ratios;
//   2. on a document loaded in this process: the CPU time of the bound
//      check before the printout (PrintedTreeSize) against printing every
//      line as the command does (MakeTreeLine, written into /dev/null),
//      medians of alternating runs.
// It is a measurement, not a test: it exits 0 whatever the ratios are, and
// non-zero only when something fails outright (also when the bound check's
// size differs from the bytes printed).
//
// Usage: tree_bench [--quick] [--reps N] [--dir FOLDER]

#include "BenchSupport.h"
#include "LargeProject.h"

#include "TreeText.h"
#include "XmlDoc.h"

#include <expat.h>

#include <algorithm>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace tavrin::bench;

namespace {

constexpr std::size_t kIndent = 2; // as `tavrin-convert tree` prints

struct Sizes {
    int fileTracks;
    int fileRegions;
    int reps;
};

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double CpuSeconds(const struct rusage& usage)
{
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `program` with `args` (searched on PATH when it holds no slash), its
// standard output into /dev/null; returns the CPU time the process took, or
// a negative number when it could not be started. Fails when it ends other
// than with status 0.
double CpuOfProgram(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0)
        Fail("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            Fail("wait4 failed");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(program + " failed");
    return CpuSeconds(usage);
}

// ---------------------------------------------------------------------------
// The tree command against xmlwf, CPU time of whole processes.

struct CommandTimes {
    double tree = 0;  // median CPU seconds of the tree command
    double xmlwf = 0; // median CPU seconds of xmlwf; 0 when it is not installed
    double ratio = 0; // median of the pairs' ratios
};

CommandTimes MeasureCommands(const fs::path& file, int reps)
{
    const std::vector<std::string> treeArgs = {"tree", file.string()};
    const std::vector<std::string> xmlwfArgs = {"-r", file.string()};
    CommandTimes times;
    std::vector<double> trees, xmlwfs, ratios;
    double tree = 0, xmlwf = 0;
    auto runTree = [&] { tree = CpuOfProgram(TAVRIN_CONVERT_EXE, treeArgs); };
    auto runXmlwf = [&] { xmlwf = CpuOfProgram("xmlwf", xmlwfArgs); };
    // One untimed round each to warm the page cache.
    runTree();
    runXmlwf();
    const bool haveXmlwf = xmlwf >= 0;
    for (int i = 0; i < reps; ++i) {
        if (!haveXmlwf) {
            runTree();
        } else if (i % 2 == 0) {
            runTree();
            runXmlwf();
        } else {
            runXmlwf();
            runTree();
        }
        trees.push_back(tree);
        if (haveXmlwf) {
            xmlwfs.push_back(xmlwf);
            ratios.push_back(tree / std::max(xmlwf, 1e-6));
        }
    }
    times.tree = Median(trees);
    times.xmlwf = Median(xmlwfs);
    times.ratio = Median(ratios);
    return times;
}

// ---------------------------------------------------------------------------
// The bound check against printing, in this process.

// CPU seconds this process has taken so far: other work on the machine
// does not count into the figures.
double ProcessCpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct CheckTimes {
    double check = 0; // median CPU seconds of PrintedTreeSize
    double print = 0; // median CPU seconds of printing every line
    double ratio = 0; // median of the pairs' ratios
    std::uint64_t printed = 0;
};

CheckTimes MeasureCheck(const fs::path& file, int reps)
{
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file.string());
    const std::uint64_t limit = tavrin::TreePrintLimit(doc, kIndent);
    // Printed as the command prints: each line made, written through a
    // 64 KiB buffer, here into /dev/null.
    std::FILE* null = std::fopen("/dev/null", "wb");
    if (!null)
        Fail("cannot open /dev/null");
    static char buffer[1 << 16];
    std::setvbuf(null, buffer, _IOFBF, sizeof buffer);
    std::uint64_t checked = 0, printed = 0;
    std::vector<double> checks, prints, ratios;
    double check = 0, print = 0;
    auto runCheck = [&] {
        const double start = ProcessCpuSeconds();
        checked = tavrin::PrintedTreeSize(doc, kIndent, limit);
        check = ProcessCpuSeconds() - start;
    };
    auto runPrint = [&] {
        const double start = ProcessCpuSeconds();
        std::string line;
        printed = 0;
        tavrin::ForEachTreeItem(doc, [&](tavrin::XmlNode node, std::size_t depth) {
            tavrin::MakeTreeLine(node, depth, kIndent, line);
            printed += std::fwrite(line.data(), 1, line.size(), null);
        });
        std::fflush(null);
        print = ProcessCpuSeconds() - start;
    };
    runCheck();
    runPrint();
    for (int i = 0; i < reps; ++i) {
        if (i % 2 == 0) {
            runCheck();
            runPrint();
        } else {
            runPrint();
            runCheck();
        }
        checks.push_back(check);
        prints.push_back(print);
        ratios.push_back(check / std::max(print, 1e-9));
    }
    std::fclose(null);
    if (checked != printed)
        Fail(Printf("the bound check counts %llu bytes, printing writes %llu",
                    static_cast<unsigned long long>(checked), static_cast<unsigned long long>(printed)));
    return {Median(checks), Median(prints), Median(ratios), printed};
}

void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: tree_bench [--quick] [--reps N] [--dir FOLDER]\n"
                 "Measures `tavrin-convert tree` on a large project file against `xmlwf -r`,\n"
                 "and the tree's bound check against printing the tree.\n"
                 "  --quick       small sizes, for a smoke run\n"
                 "  --reps N      timed pairs per measurement (medians are shown)\n"
                 "  --dir FOLDER  where to make the temporary files (default: $TMPDIR, else /dev/shm,\n"
                 "                else the system's temp folder)\n");
}

int Run(const Options& options)
{
    Sizes sizes = options.quick ? Sizes{8, 500, 3} : Sizes{64, 3000, 11};
    if (options.reps > 0)
        sizes.reps = options.reps;

    const TempFolder temp(WorkBase(options));
    const XML_Expat_Version expat = XML_ExpatVersionInfo();
    std::printf("tree_bench%s: expat %d.%d.%d, medians of %d pairs, work folder %s (%s)\n",
                options.quick ? " (quick)" : "", expat.major, expat.minor, expat.micro, sizes.reps,
                temp.Path().c_str(), FileSystemName(temp.Path()).c_str());

    const fs::path bigFile = temp.Path() / "large-project.xml";
    const std::uint64_t fileSize = WriteLargeProject(bigFile, sizes.fileTracks, sizes.fileRegions);
    std::printf("project file: %d tracks x %d regions, %s bytes\n", sizes.fileTracks, sizes.fileRegions,
                Grouped(fileSize).c_str());

    const CommandTimes commands = MeasureCommands(bigFile, sizes.reps);
    const CheckTimes check = MeasureCheck(bigFile, sizes.reps);
    std::printf("printed tree: %s bytes\n", Grouped(check.printed).c_str());
    if (commands.xmlwf == 0)
        std::printf("xmlwf not found: install expat's tools (Debian: the package expat) for the baseline\n");

    std::vector<Row> rows;
    if (commands.xmlwf > 0)
        rows.push_back({"tree command CPU vs xmlwf -r", Millis(commands.tree), Millis(commands.xmlwf), commands.ratio,
                        1.2});
    else
        rows.push_back({"tree command CPU", Millis(commands.tree), "", 0, 0});
    rows.push_back({"bound check vs printing, CPU", Millis(check.check), Millis(check.print), check.ratio, 0.25});
    PrintTable(rows);
    std::printf("(ratio = ours / baseline, the median of %d paired runs; times are medians)\n", sizes.reps);
    if (options.quick)
        std::printf("(quick run: the sizes are too small for the goals to mean anything)\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return tavrin::bench::BenchMain(argc, argv, "tree_bench", PrintUsage, Run);
}
