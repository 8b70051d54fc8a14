#pragma once

// What the benchmark programs share: timing, number formatting, a temporary
// work folder, file writing, the table of results and the command line.

#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/statfs.h>
#include <unistd.h>

namespace tavrin::bench {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps results alive so the optimiser cannot drop the work behind them.
inline volatile std::uint64_t g_sink = 0;

[[noreturn]] inline void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

inline std::string Grouped(std::uint64_t n)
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

inline std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Printf(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

inline std::string Millis(double seconds)
{
    return Printf("%.1f ms", seconds * 1000.0);
}

inline std::string Megabytes(double bytes)
{
    return Printf("%.1f MB", bytes / (1024.0 * 1024.0));
}

struct Options {
    bool quick = false;
    int reps = 0; // 0: the default for the mode
    std::string dir;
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

struct Row {
    std::string measurement;
    std::string ours;
    std::string baseline;
    double ratio = 0; // 0: no ratio, no goal
    double goal = 0;
};

inline void PrintTable(const std::vector<Row>& rows)
{
    std::printf("\n%-40s %12s %12s %8s %8s  %s\n", "measurement", "ours", "baseline", "ratio", "goal", "result");
    std::printf("%s\n", std::string(94, '-').c_str());
    for (const Row& row : rows) {
        if (row.goal > 0)
            std::printf("%-40s %12s %12s %7.2fx %8s  %s\n", row.measurement.c_str(), row.ours.c_str(),
                        row.baseline.c_str(), row.ratio, Printf("<= %gx", row.goal).c_str(),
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
inline std::string WorkBase(const Options& options)
{
    if (!options.dir.empty())
        return options.dir;
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        return tmp;
    if (::access("/dev/shm", W_OK | X_OK) == 0 && fs::is_directory("/dev/shm"))
        return "/dev/shm";
    return fs::temp_directory_path().string();
}

inline std::string FileSystemName(const fs::path& path)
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

// Reads --quick, --reps N, --dir FOLDER and --help; false with `status` set
// when the program is to end (help shown, or a wrong argument).
inline bool ParseArguments(int argc, char** argv, const char* program, void (*printUsage)(std::FILE*),
                           Options& options, int& status)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--reps" && i + 1 < argc) {
            options.reps = std::atoi(argv[++i]);
            if (options.reps <= 0) {
                std::fprintf(stderr, "%s: --reps needs a positive number\n", program);
                status = 2;
                return false;
            }
        } else if (arg == "--dir" && i + 1 < argc) {
            options.dir = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            status = 0;
            return false;
        } else {
            std::fprintf(stderr, "%s: unknown argument '%s'\n", program, argv[i]);
            printUsage(stderr);
            status = 2;
            return false;
        }
    }
    return true;
}

// Ours against a baseline, the best time of each.
struct PairTimes {
    double ours = 1e9;
    double baseline = 1e9;
    std::size_t files = 0;
};

// Runs both sides `reps` times, alternating which goes first so that neither
// always runs on a warmer cache.
template <typename Ours, typename Baseline>
void Alternate(int reps, const Ours& ours, const Baseline& baseline)
{
    for (int i = 0; i < reps; ++i) {
        if (i % 2 == 0) {
            ours();
            baseline();
        } else {
            baseline();
            ours();
        }
    }
}

// The table, then what its figures are.
inline void PrintResults(const std::vector<Row>& rows, int reps, bool quick, const char* baselines = nullptr)
{
    PrintTable(rows);
    std::printf("(ratio = ours / baseline; times are the best of %d runs%s%s)\n", reps, baselines ? "; " : "",
                baselines ? baselines : "");
    if (quick)
        std::printf("(quick run: the sizes are too small for the goals to mean anything)\n");
}

// A benchmark program's main: its arguments, then `run`, whose exceptions
// end the program with their message.
inline int BenchMain(int argc, char** argv, const char* program, void (*printUsage)(std::FILE*),
                     int (*run)(const Options&))
{
    Options options;
    if (int status = 0; !ParseArguments(argc, argv, program, printUsage, options, status))
        return status;
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}

} // namespace tavrin::bench
