// audio_bench: the audio facts and the header repair of a folder of region
// files, against the bare costs underneath them.
//
// It writes a folder of Broadcast Wave files (JUNK placeholder, bext, fmt,
// data; a LIST chunk after the data of every third; every other one cut
// short, its sizes 0), then measures side by side:
//   1. ReadAudioFacts and PlanHeaderRepair of every file through a
//      ConfinedFolder, against opening each file and reading its first
//      64 KiB bare;
//   2. the same facts from memory, libsndfile and our chunk reader, against
//      our chunk reader alone (what libsndfile costs);
//   3. the reads each file takes through the folder.
// It is a measurement, not a test: it exits 0 whatever the ratios are, and
// non-zero only when something fails outright.
//
// Usage: audio_bench [--quick] [--reps N] [--dir FOLDER]

#include "BenchSupport.h"

#include "AudioFacts.h"
#include "ByteSource.h"
#include "ConfinedFolder.h"
#include "FaultHook.h"
#include "HeaderRepair.h"
#include "ContainerChunks.h"

#include <fcntl.h>

using namespace tavrin::bench;

namespace {

struct Sizes {
    int files;
    std::uint64_t audioBytes; // per file
    int reps;
};

void Put32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string Chunk(const std::string& id, const std::string& body)
{
    std::string out = id;
    Put32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    if (body.size() % 2 != 0)
        out += '\0';
    return out;
}

// The header of a stereo 24-bit recording of `audioBytes` (stated as 0 when
// cut short), up to the data's first byte.
std::string Header(std::uint64_t audioBytes, bool unfinished, std::uint64_t riffTotal)
{
    std::string fmt;
    for (const std::uint32_t field : {0x00020001u, 48000u, 48000u * 6, 0x00180006u})
        Put32(fmt, field);
    std::string bext(602, '\0');
    bext.replace(0, 10, "bench take");
    std::string body = "WAVE" + Chunk("JUNK", std::string(28, '\0')) + Chunk("bext", bext) + Chunk("fmt ", fmt);
    body += "data";
    Put32(body, unfinished ? 0 : static_cast<std::uint32_t>(audioBytes));
    std::string out = "RIFF";
    Put32(out, unfinished ? 0 : static_cast<std::uint32_t>(riffTotal - 8));
    return out + body;
}

std::uint64_t LayOutFolder(const fs::path& folder, const Sizes& sizes)
{
    fs::create_directories(folder);
    const std::string audio(1 << 20, '\x5A');
    const std::string list = Chunk("LIST", "INFOISFT" + std::string("\x05\0\0\0", 4) + "bench");
    std::uint64_t total = 0;
    for (int i = 0; i < sizes.files; ++i) {
        const bool unfinished = i % 2 == 1;
        const bool withList = i % 3 == 0;
        const std::uint64_t headerBytes = Header(0, true, 0).size();
        const std::uint64_t length = headerBytes + sizes.audioBytes + (withList ? list.size() : 0);
        FileWriter out(folder / Printf("Region_%04d.wav", i));
        out.Write(Header(sizes.audioBytes, unfinished, length));
        for (std::uint64_t left = sizes.audioBytes; left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, audio.size()));
            out.Write(std::string_view(audio.data(), n));
            left -= n;
        }
        if (withList)
            out.Write(list);
        out.Close();
        total += length;
    }
    return total;
}

// Counts the file reads the platform layer makes.
class ReadCounter : public tavrin::platform::FaultHook {
public:
    tavrin::platform::Fault Before(tavrin::platform::Service service, const std::string&) override
    {
        reads += service == tavrin::platform::Service::ReadFile;
        return tavrin::platform::Fault::None;
    }
    std::uint64_t reads = 0;
};

void PrintUsage(std::FILE* to)
{
    std::fprintf(to, "Usage: audio_bench [--quick] [--reps N] [--dir FOLDER]\n"
                     "Measures the audio facts and header repair of a folder of region files.\n"
                     "  --quick       small sizes, for a smoke run\n"
                     "  --reps N      timed repetitions per measurement (best of N is shown)\n"
                     "  --dir FOLDER  where the files go (default: $TMPDIR, /dev/shm, the temp folder)\n");
}

int Run(const Options& options)
{
    Sizes sizes = options.quick ? Sizes {40, 256u << 10, 2} : Sizes {400, 4u << 20, 5};
    if (options.reps > 0)
        sizes.reps = options.reps;
    const TempFolder work(WorkBase(options));
    const fs::path folder = work.Path() / "Take";
    const std::uint64_t bytes = LayOutFolder(folder, sizes);
    std::printf("audio_bench%s: %d region files, %s, best of %d; on %s\n", options.quick ? " (quick)" : "",
                sizes.files, Megabytes(static_cast<double>(bytes)).c_str(), sizes.reps,
                FileSystemName(work.Path()).c_str());
    std::vector<std::string> names;
    std::vector<std::uint64_t> lengths;
    for (int i = 0; i < sizes.files; ++i) {
        names.push_back(Printf("Region_%04d.wav", i));
        lengths.push_back(fs::file_size(folder / names.back()));
    }

    tavrin::platform::ConfinedFolder confined;
    if (!confined.Open(folder.string()))
        Fail("cannot open " + folder.string());
    PairTimes folderTimes;
    std::uint64_t unfinished = 0, repairs = 0;
    const auto ours = [&] {
        unfinished = repairs = 0;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < names.size(); ++i) {
            tavrin::audio::FolderSource source(confined, names[i], lengths[i]);
            const auto facts = tavrin::audio::ReadAudioFacts(source, names[i]);
            if (!facts || facts->header == tavrin::audio::HeaderState::Unreadable)
                Fail("no facts for " + names[i]);
            unfinished += facts->header == tavrin::audio::HeaderState::Unfinished;
            repairs += tavrin::audio::PlanHeaderRepair(source).kind == tavrin::audio::HeaderRepair::Kind::Repair;
        }
        folderTimes.ours = std::min(folderTimes.ours, SecondsSince(start));
    };
    const auto bare = [&] {
        const auto start = Clock::now();
        std::vector<char> buffer(64u << 10);
        for (const std::string& name : names) {
            const int fd = ::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                Fail("cannot open " + name);
            g_sink = g_sink + static_cast<std::uint64_t>(::pread(fd, buffer.data(), buffer.size(), 0));
            ::close(fd);
        }
        folderTimes.baseline = std::min(folderTimes.baseline, SecondsSince(start));
    };
    Alternate(sizes.reps, ours, bare);
    if (unfinished != names.size() / 2 || repairs != unfinished)
        Fail("the unfinished files were not all found");

    ReadCounter counter;
    tavrin::platform::SetFaultHook(&counter);
    for (std::size_t i = 0; i < names.size(); ++i) {
        tavrin::audio::FolderSource source(confined, names[i], lengths[i]);
        g_sink = g_sink + tavrin::audio::ReadAudioFacts(source, names[i])->frames;
        g_sink = g_sink + tavrin::audio::PlanHeaderRepair(source).length;
    }
    tavrin::platform::SetFaultHook(nullptr);

    // The same facts from memory: the headers alone, the rest of each file
    // never touched by either side.
    std::vector<std::string> heads;
    for (const std::string& name : names) {
        std::string head;
        confined.ReadRanges(name, {{0, 64u << 10}}, [&](const char* data, std::size_t n) { head.append(data, n); });
        heads.push_back(std::move(head));
    }
    PairTimes memoryTimes;
    const int rounds = options.quick ? 5 : 50;
    const auto withLibrary = [&] {
        const auto start = Clock::now();
        for (int r = 0; r < rounds; ++r)
            for (const std::string& head : heads) {
                tavrin::audio::MemorySource source(head);
                g_sink = g_sink + tavrin::audio::ReadAudioFacts(source, "take.wav")->frames;
            }
        memoryTimes.ours = std::min(memoryTimes.ours, SecondsSince(start));
    };
    const auto readerAlone = [&] {
        const auto start = Clock::now();
        for (int r = 0; r < rounds; ++r)
            for (const std::string& head : heads) {
                tavrin::audio::MemorySource source(head);
                g_sink = g_sink + tavrin::audio::ReadContainerChunks(source).Frames();
            }
        memoryTimes.baseline = std::min(memoryTimes.baseline, SecondsSince(start));
    };
    Alternate(sizes.reps, withLibrary, readerAlone);

    const double files = static_cast<double>(names.size());
    const double perFacts = memoryTimes.ours / (rounds * files), perReader = memoryTimes.baseline / (rounds * files);
    std::vector<Row> rows;
    rows.push_back({"facts + repair plan vs bare 64 KiB read", Millis(folderTimes.ours), Millis(folderTimes.baseline),
                    folderTimes.ours / folderTimes.baseline, 4.0});
    rows.push_back({"  per file", Printf("%.1f us", folderTimes.ours / files * 1e6),
                    Printf("%.1f us", folderTimes.baseline / files * 1e6), 0, 0});
    rows.push_back({"  file reads per file", Printf("%.2f", static_cast<double>(counter.reads) / files), "1", 0, 0});
    rows.push_back({"facts in memory vs chunk reader alone", Printf("%.1f us", perFacts * 1e6),
                    Printf("%.1f us", perReader * 1e6), perFacts / perReader, 0});
    PrintResults(rows, sizes.reps, options.quick,
                 "the bare read opens each file and reads its first 64 KiB; per-file times in memory are per header");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return BenchMain(argc, argv, "audio_bench", PrintUsage, Run);
}
