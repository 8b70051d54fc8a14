#include "HeaderRepair.h"

#include "Bytes.h"
#include "WavChunks.h"

#include <algorithm>

namespace tavrin::audio {

namespace {

// The largest size a 32-bit field holds as a size: 0xFFFFFFFF is RF64's
// "see ds64".
constexpr std::uint64_t kMaxSize32 = 0xFFFFFFFEu;

} // namespace

HeaderRepair PlanHeaderRepair(ByteSource& source)
{
    HeaderRepair repair;
    repair.length = source.Length();
    const WavChunks chunks = ReadWavChunks(source);
    const bool riff = chunks.form == ChunkForm::Riff || chunks.form == ChunkForm::Rifx;
    const bool rf64 = chunks.form == ChunkForm::Rf64 || chunks.form == ChunkForm::Bw64;
    if (chunks.state != HeaderState::Unfinished || !(riff || rf64))
        return repair;

    // The copy: the stated data when it holds, else the whole frames of the
    // bytes from the data's start to the file's end; an odd size gets its
    // pad byte.
    std::uint64_t dataSize = chunks.dataSize;
    std::uint64_t length = chunks.fileLength;
    std::string append;
    if (chunks.statedDataKept) {
        if (chunks.lastPadMissing)
            append.assign(1, '\0');
    } else {
        dataSize -= dataSize % chunks.FrameBytes();
        length = chunks.dataStart + dataSize;
        if (dataSize % 2 != 0)
            append.assign(1, '\0');
    }
    const std::uint64_t riffSize = length + append.size() - 8;
    const std::uint64_t frames = chunks.format->linear ? dataSize / chunks.FrameBytes() : 0;
    repair.statedDataSize = chunks.statedDataSize;
    repair.dataSize = dataSize;

    const bool be = chunks.bigEndian;
    const std::uint64_t dataField = chunks.data->headerOffset + 4;
    std::vector<HeaderPatch> patches;
    // A field is written only where its value changes.
    const auto field32 = [&](std::uint64_t at, std::uint64_t stated, std::uint64_t value) {
        if (stated != value)
            patches.push_back({at, Bytes32(static_cast<std::uint32_t>(value), be)});
    };
    const bool needs64 = riffSize > kMaxSize32 || dataSize > kMaxSize32;
    if (rf64 && chunks.ds64) {
        const Ds64Info& ds64 = *chunks.ds64;
        field32(4, chunks.statedRiffSize, kSizeUnknown32);
        if (ds64.riffSize != riffSize || ds64.dataSize != dataSize || ds64.sampleCount != frames)
            patches.push_back({ds64.dataOffset, Bytes64(riffSize) + Bytes64(dataSize) + Bytes64(frames)});
        field32(dataField, chunks.data->statedSize, kSizeUnknown32);
    } else if (needs64) {
        if (chunks.form != ChunkForm::Riff || !chunks.junkPlaceholder) {
            HeaderRepair impossible;
            impossible.kind = HeaderRepair::Kind::Impossible;
            impossible.why = kNoRoomFor64BitHeader;
            impossible.length = source.Length();
            impossible.statedDataSize = repair.statedDataSize;
            impossible.dataSize = repair.dataSize;
            return impossible;
        }
        // RF64 as EBU lays it down: the placeholder JUNK becomes the ds64
        // chunk (its size kept, the bytes after its fields zeroed), both
        // 32-bit sizes say "see ds64".
        const ChunkInfo& junk = *chunks.junkPlaceholder;
        patches.push_back({0, "RF64" + Bytes32(kSizeUnknown32)});
        std::string ds64 = Bytes64(riffSize) + Bytes64(dataSize) + Bytes64(frames) + Bytes32(0);
        ds64.resize(static_cast<std::size_t>(junk.statedSize), '\0');
        patches.push_back({junk.headerOffset, "ds64"});
        patches.push_back({junk.dataOffset, std::move(ds64)});
        field32(dataField, chunks.data->statedSize, kSizeUnknown32);
    } else {
        field32(4, chunks.statedRiffSize, riffSize);
        field32(dataField, chunks.data->statedSize, dataSize);
    }
    // A fact chunk before the audio states the frames too (for non-PCM
    // formats); RF64 keeps a count above 32 bits in ds64 alone.
    if (chunks.fact && chunks.format->linear && chunks.fact->dataOffset + 4 <= length) {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, kSizeUnknown32));
        field32(chunks.fact->dataOffset, chunks.factFrames, count);
    }
    std::sort(patches.begin(), patches.end(),
              [](const HeaderPatch& a, const HeaderPatch& b) { return a.offset < b.offset; });

    repair.kind = HeaderRepair::Kind::Repair;
    repair.length = length;
    repair.patches = std::move(patches);
    repair.append = std::move(append);
    return repair;
}

} // namespace tavrin::audio
