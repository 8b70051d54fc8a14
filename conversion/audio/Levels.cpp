#include "Levels.h"

#include "ContainerChunks.h"
#include "LevelScan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin::audio {

namespace {

// The audio is asked of the source this much at a time: between two asks
// the progress is told and a stop heard (a few milliseconds apart at the
// speed the scan reads a file in the page cache).
constexpr std::uint64_t kStretchBytes = 4u << 20;

LevelsResult NotRead(const char* why)
{
    LevelsResult result;
    result.status = LevelsStatus::NotRead;
    result.why = why;
    return result;
}

} // namespace

double LinearToDb(double linear)
{
    return linear > 0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

double ChannelLevels::PeakDb() const
{
    return LinearToDb(peak);
}

double ChannelLevels::RmsDb() const
{
    return LinearToDb(rms);
}

LevelsResult ReadLevels(ByteSource& source, const LevelsOptions& options)
{
    const ContainerChunks chunks = ReadContainerChunks(source);
    if (chunks.readFailed)
        return NotRead(kLevelsReadFailed);
    // An unfinished header is read: its frames are the whole ones present.
    if (chunks.state == HeaderState::Unreadable || !chunks.format || !chunks.data)
        return NotRead(kLevelsNotAudio);
    const FormatInfo& format = *chunks.format;
    const std::optional<SampleKind> kind = SampleKindOf(format);
    if (!kind || chunks.FrameBytes() != std::uint64_t {kind->bytes} * format.channels)
        return NotRead(kLevelsUnsupportedSamples);

    const std::uint64_t frames = chunks.Frames();
    const std::uint64_t total = frames * chunks.FrameBytes(); // within the data the file holds
    LevelScan scan(*kind, format.channels, frames, options.overviewPairs);
    for (std::uint64_t done = 0; done < total;) {
        const std::uint64_t want = std::min(kStretchBytes, total - done);
        std::uint64_t got = 0;
        const bool read = source.ReadStream(chunks.dataStart + done, want, [&](const char* data, std::size_t size) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, want - got));
            scan.Feed(data, take);
            got += take;
        });
        if (!read)
            return NotRead(kLevelsReadFailed);
        if (got < want)
            return NotRead(kLevelsAudioCutShort);
        done += want;
        if (options.progress && options.progress(done, total)) {
            LevelsResult stopped;
            stopped.status = LevelsStatus::Stopped;
            return stopped;
        }
    }

    LevelsResult result;
    result.status = LevelsStatus::Read;
    TakeLevels& levels = result.levels;
    levels.sampleRate = format.sampleRate;
    levels.frames = frames;
    levels.channels = scan.Finish();
    levels.silent = std::all_of(levels.channels.begin(), levels.channels.end(),
                                [&](const ChannelLevels& channel) { return channel.PeakDb() < options.silenceDb; });
    return result;
}

} // namespace tavrin::audio
