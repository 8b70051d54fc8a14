// levels_bench: the levels of a folder of takes (ReadLevels: each file's
// samples read once, streaming), against the tools that read the same
// figures, side by side over the same files in the page cache:
//   1. our scan, through a ConfinedFolder as a program reads;
//   2. `sox FILE -n stats`;
//   3. `ffmpeg -hide_banner -nostats -i FILE -af astats -f null -`;
//   4. libsndfile's sf_readf_int with the same sums, the reading we chose
//      not to build on;
//   5. the peak memory of a scan of 1,000 small files, and of the large
//      ones, each in a child process of its own.
// The files are 8-channel 24-bit WAV, 1 GiB in all (--quick: 64 MiB). It
// is a measurement, not a test: it exits 0 whatever the ratios are, and
// non-zero only when something fails outright.
//
// Usage: levels_bench [--quick] [--reps N] [--dir FOLDER]

#include "BenchSupport.h"

#include "ByteSource.h"
#include "ConfinedFolder.h"
#include "Levels.h"

#include <sndfile.h>

#include <cmath>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace tavrin::bench;

namespace {

struct Sizes {
    int files;
    std::uint64_t bytesPerFile; // of audio
    int smallFiles;
    int reps;
};

constexpr std::uint32_t kChannels = 8;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrameBytes = kChannels * 3;

void Put(std::string& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string WavHeader(std::uint64_t audioBytes)
{
    std::string out = "RIFF";
    Put(out, 36 + audioBytes, 4);
    out += "WAVEfmt ";
    Put(out, 16, 4);
    Put(out, 1, 2);
    Put(out, kChannels, 2);
    Put(out, kRate, 4);
    Put(out, std::uint64_t {kRate} * kFrameBytes, 4);
    Put(out, kFrameBytes, 2);
    Put(out, 24, 2);
    out += "data";
    Put(out, audioBytes, 4);
    return out;
}

// 1 MiB (whole frames) of a signal a recorder could write: a sine per
// channel at its own level, with noise.
std::string AudioBlock()
{
    std::string block;
    const std::uint64_t frames = (1u << 20) / kFrameBytes;
    std::uint32_t noise = 12345;
    for (std::uint64_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double level = std::pow(10.0, -(3.0 + 4.0 * c) / 20.0);
            const double s = level * (0.9 * std::sin(f * (0.01 + 0.003 * c)) + 0.1 * ((noise >> 8) / 8388608.0 - 1.0));
            Put(block, static_cast<std::uint64_t>(static_cast<std::int64_t>(s * 8388607)), 3);
        }
    return block;
}

std::vector<std::string> WriteTakes(const fs::path& folder, const std::string& prefix, int count, std::uint64_t bytes,
                                    const std::string& block)
{
    fs::create_directories(folder);
    std::vector<std::string> names;
    const std::uint64_t audioBytes = bytes / kFrameBytes * kFrameBytes;
    for (int i = 0; i < count; ++i) {
        names.push_back(Printf("%s_%04d.wav", prefix.c_str(), i));
        FileWriter out(folder / names.back());
        out.Write(WavHeader(audioBytes));
        for (std::uint64_t left = audioBytes; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            out.Write(std::string_view(block.data(), n));
            left -= n;
        }
        out.Close();
    }
    return names;
}

// Reads every file once, so that each side finds them in the page cache.
void Warm(const fs::path& folder, const std::vector<std::string>& names)
{
    std::vector<char> buffer(1 << 20);
    for (const std::string& name : names) {
        const int fd = ::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            Fail("cannot open " + name);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
}

double ScanAll(tavrin::platform::ConfinedFolder& confined, const fs::path& folder, const std::vector<std::string>& names)
{
    const auto start = Clock::now();
    for (const std::string& name : names) {
        tavrin::audio::FolderSource source(confined, name, fs::file_size(folder / name));
        const tavrin::audio::LevelsResult result = tavrin::audio::ReadLevels(source);
        if (result.status != tavrin::audio::LevelsStatus::Read)
            Fail("no levels of " + name + ": " + result.why);
        g_sink = g_sink + result.levels.frames + static_cast<std::uint64_t>(result.levels.channels[0].rms * 1e6);
    }
    return SecondsSince(start);
}

// Each file through the shell command `before FILE after`; all must succeed.
double RunTool(const fs::path& folder, const std::vector<std::string>& names, const std::string& before,
               const std::string& after)
{
    const auto start = Clock::now();
    for (const std::string& name : names) {
        const std::string command = before + " '" + (folder / name).string() + "' " + after + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            Fail("failed: " + command);
    }
    return SecondsSince(start);
}

// libsndfile's own reading: its 24-bit samples as ints, with the sums our
// scan keeps (extremes and squares per channel).
double ScanWithLibsndfile(const fs::path& folder, const std::vector<std::string>& names)
{
    const auto start = Clock::now();
    std::vector<int> frames(4096 * kChannels);
    for (const std::string& name : names) {
        SF_INFO info {};
        SNDFILE* file = sf_open((folder / name).c_str(), SFM_READ, &info);
        if (!file)
            Fail("libsndfile cannot open " + name);
        std::vector<int> low(kChannels, 0), high(kChannels, 0);
        std::vector<double> squares(kChannels, 0);
        sf_count_t n = 0;
        while ((n = sf_readf_int(file, frames.data(), 4096)) > 0)
            for (sf_count_t f = 0; f < n; ++f)
                for (std::uint32_t c = 0; c < kChannels; ++c) {
                    const int v = frames[static_cast<std::size_t>(f) * kChannels + c];
                    low[c] = std::min(low[c], v);
                    high[c] = std::max(high[c], v);
                    squares[c] += static_cast<double>(v) * v;
                }
        sf_close(file);
        g_sink = g_sink + static_cast<std::uint64_t>(high[0] - low[0]) + static_cast<std::uint64_t>(squares[1] > 0);
    }
    return SecondsSince(start);
}

// The peak resident memory (KiB) of a child that opens the folder and, when
// `scan`, reads the levels of every file in it.
long ChildPeakKiB(const fs::path& folder, const std::vector<std::string>& names, bool scan)
{
    const pid_t child = ::fork();
    if (child < 0)
        Fail("cannot fork");
    if (child == 0) {
        try {
            tavrin::platform::ConfinedFolder confined;
            if (!confined.Open(folder.string()))
                ::_exit(2);
            if (scan)
                ScanAll(confined, folder, names);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("the memory child failed");
    return usage.ru_maxrss;
}

void PrintUsage(std::FILE* to)
{
    std::fprintf(to, "Usage: levels_bench [--quick] [--reps N] [--dir FOLDER]\n"
                     "Measures the levels of a folder of takes against sox, ffmpeg and libsndfile.\n"
                     "  --quick       small sizes, for a smoke run\n"
                     "  --reps N      timed repetitions of our scan (best of N is shown)\n"
                     "  --dir FOLDER  where the files go (default: $TMPDIR, /dev/shm, the temp folder)\n");
}

int Run(const Options& options)
{
    Sizes sizes = options.quick ? Sizes {4, 16u << 20, 100, 2} : Sizes {8, 128u << 20, 1000, 3};
    if (options.reps > 0)
        sizes.reps = options.reps;
    const TempFolder work(WorkBase(options));
    const fs::path folder = work.Path() / "Takes";
    const std::string block = AudioBlock();
    const std::vector<std::string> names = WriteTakes(folder, "Take", sizes.files, sizes.bytesPerFile, block);
    const fs::path smallFolder = work.Path() / "Small";
    const std::vector<std::string> smallNames =
        WriteTakes(smallFolder, "Region", sizes.smallFiles, 64u << 10, block);
    double bytes = 0;
    for (const std::string& name : names)
        bytes += static_cast<double>(fs::file_size(folder / name));
    std::printf("levels_bench%s: %d files of 8-channel 24-bit WAV, %s, on %s\n", options.quick ? " (quick)" : "",
                sizes.files, Megabytes(bytes).c_str(), FileSystemName(work.Path()).c_str());
    Warm(folder, names);

    tavrin::platform::ConfinedFolder confined;
    if (!confined.Open(folder.string()))
        Fail("cannot open " + folder.string());
    double ours = 1e9;
    for (int i = 0; i < sizes.reps; ++i)
        ours = std::min(ours, ScanAll(confined, folder, names));
    // The peers are far slower: one run each, between two of ours.
    const double sox = RunTool(folder, names, "sox", "-n stats");
    ours = std::min(ours, ScanAll(confined, folder, names));
    const double ffmpeg = RunTool(folder, names, "ffmpeg -hide_banner -nostats -i", "-af astats -f null -");
    ours = std::min(ours, ScanAll(confined, folder, names));
    const double libsndfile = ScanWithLibsndfile(folder, names);

    const long baseKiB = ChildPeakKiB(smallFolder, smallNames, false);
    const long smallKiB = ChildPeakKiB(smallFolder, smallNames, true);
    const long largeKiB = ChildPeakKiB(folder, names, true);

    const double gib = bytes / double(1u << 30);
    const auto rate = [&](double seconds) { return Printf("%.2f GiB/s", gib / seconds); };
    std::vector<Row> rows;
    rows.push_back({"our scan: seconds per GiB (goal 1 GiB/s)", Printf("%.3f s", ours / gib), "1.000 s", ours / gib, 1.0});
    rows.push_back({"  throughput", rate(ours), "", 0, 0});
    rows.push_back({"vs sox -n stats", rate(ours), rate(sox), ours / sox, 0.1});
    rows.push_back({"vs ffmpeg -af astats", rate(ours), rate(ffmpeg), ours / ffmpeg, 0.2});
    rows.push_back({"vs libsndfile sf_readf_int + sums", rate(ours), rate(libsndfile), ours / libsndfile, 0});
    rows.push_back({Printf("peak memory, %d files of 64 KiB", sizes.smallFiles), Printf("%ld KiB", smallKiB),
                    Printf("%ld KiB", baseKiB), 0, 0});
    rows.push_back({Printf("peak memory, the %d large files", sizes.files), Printf("%ld KiB", largeKiB),
                    Printf("%ld KiB", baseKiB), 0, 0});
    PrintResults(rows, sizes.reps + 2, options.quick,
                 "sox, ffmpeg and libsndfile run once each; memory: a child's ru_maxrss, the baseline a child that "
                 "scans nothing");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return BenchMain(argc, argv, "levels_bench", PrintUsage, Run);
}
