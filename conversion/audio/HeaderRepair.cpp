#include "HeaderRepair.h"

#include "Bytes.h"
#include "ContainerChunks.h"

#include <algorithm>
#include <utility>

namespace tavrin::audio {

namespace {

// The largest size a 32-bit field holds as a size: 0xFFFFFFFF is RF64's
// "see ds64".
constexpr std::uint64_t kMaxSize32 = 0xFFFFFFFEu;

// What the copy is, whatever its form: the source's first `length` bytes
// and `append`, with `dataSize` bytes of audio, `frames` frames.
struct Shape {
    std::uint64_t length = 0;
    std::string append;
    std::uint64_t dataSize = 0;
    std::uint64_t frames = 0;
    std::uint64_t chunkSize = 0; // what the data chunk's size field is to state (AIFF: with SSND's offset and block size)
};

// The stated data when it holds, else the whole frames of the bytes from
// the data's start to the file's end; the last chunk of a RIFF or an AIFF
// gets its pad byte. A Wave64 file ends without a pad to 8 bytes, as sox
// writes it: the reference readers take the bytes of one for frames.
Shape ShapeOf(const ContainerChunks& chunks)
{
    const bool w64 = chunks.form == ChunkForm::W64;
    const auto padOf = [w64](std::uint64_t end) { return static_cast<std::size_t>(w64 ? 0 : end % 2); };
    Shape shape;
    shape.dataSize = chunks.dataSize;
    shape.length = chunks.fileLength;
    if (chunks.statedDataKept) {
        if (chunks.lastPadMissing)
            shape.append.assign(padOf(shape.length), '\0');
    } else {
        shape.dataSize -= shape.dataSize % chunks.FrameBytes();
        shape.length = chunks.dataStart + shape.dataSize;
        shape.append.assign(padOf(shape.length - chunks.data->dataOffset), '\0');
    }
    shape.chunkSize = chunks.dataStart - chunks.data->dataOffset + shape.dataSize;
    shape.frames = chunks.format->linear ? shape.dataSize / chunks.FrameBytes() : 0;
    return shape;
}

// The patches are written only where a field's value changes.
class Patches {
public:
    explicit Patches(bool bigEndian) : bigEndian_(bigEndian) {}
    void Field32(std::uint64_t at, std::uint64_t stated, std::uint64_t value)
    {
        if (stated != value)
            list.push_back({at, Bytes32(static_cast<std::uint32_t>(value), bigEndian_)});
    }
    void Field64(std::uint64_t at, std::uint64_t stated, std::uint64_t value)
    {
        if (stated != value)
            list.push_back({at, Bytes64(value)});
    }
    std::vector<HeaderPatch> list;

private:
    bool bigEndian_ = false;
};

HeaderRepair Refused(const ContainerChunks& chunks, const Shape& shape, std::string why)
{
    HeaderRepair refused;
    refused.kind = HeaderRepair::Kind::Impossible;
    refused.why = std::move(why);
    refused.length = chunks.fileLength;
    refused.statedDataSize = chunks.statedDataSize;
    refused.dataSize = shape.dataSize;
    return refused;
}

// RIFF, RIFX, RF64, BW64: false when the sizes need a 64-bit header the
// file has no room for.
bool PatchWave(const ContainerChunks& chunks, const Shape& shape, Patches& patches)
{
    const bool rf64 = chunks.form == ChunkForm::Rf64 || chunks.form == ChunkForm::Bw64;
    const std::uint64_t riffSize = shape.length + shape.append.size() - 8;
    const std::uint64_t dataField = chunks.data->headerOffset + 4;
    const bool needs64 = riffSize > kMaxSize32 || shape.dataSize > kMaxSize32;
    const std::string ds64Fields = Bytes64(riffSize) + Bytes64(shape.dataSize) + Bytes64(shape.frames);
    if (rf64 && chunks.ds64) {
        const Ds64Info& ds64 = *chunks.ds64;
        patches.Field32(4, chunks.statedRiffSize, kSizeUnknown32);
        if (ds64.riffSize != riffSize || ds64.dataSize != shape.dataSize || ds64.sampleCount != shape.frames)
            patches.list.push_back({ds64.dataOffset, ds64Fields});
        patches.Field32(dataField, chunks.data->statedSize, kSizeUnknown32);
    } else if (needs64) {
        if (chunks.form != ChunkForm::Riff || !chunks.junkPlaceholder)
            return false;
        // RF64 as EBU lays it down: the placeholder JUNK becomes the ds64
        // chunk (its size kept, the bytes after its fields zeroed), both
        // 32-bit sizes say "see ds64".
        const ChunkInfo& junk = *chunks.junkPlaceholder;
        patches.list.push_back({0, "RF64" + Bytes32(kSizeUnknown32)});
        std::string ds64 = ds64Fields + Bytes32(0);
        ds64.resize(static_cast<std::size_t>(junk.statedSize), '\0');
        patches.list.push_back({junk.headerOffset, "ds64"});
        patches.list.push_back({junk.dataOffset, std::move(ds64)});
        patches.Field32(dataField, chunks.data->statedSize, kSizeUnknown32);
    } else {
        patches.Field32(4, chunks.statedRiffSize, riffSize);
        patches.Field32(dataField, chunks.data->statedSize, shape.dataSize);
    }
    // A fact chunk before the audio states the frames too (for non-PCM
    // formats); RF64 keeps a count above 32 bits in ds64 alone.
    if (chunks.fact && chunks.format->linear && chunks.fact->dataOffset + 4 <= shape.length) {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(shape.frames, kSizeUnknown32));
        patches.Field32(chunks.fact->dataOffset, chunks.factFrames, count);
    }
    return true;
}

// Sony Wave64: 64-bit sizes that count the chunk's header; the riff's is
// the whole file's length.
void PatchW64(const ContainerChunks& chunks, const Shape& shape, Patches& patches)
{
    constexpr std::uint64_t kW64ChunkHeader = 24;
    patches.Field64(16, chunks.statedRiffSize, shape.length + shape.append.size());
    // A data size never written reads as 0 bytes of audio: written always
    // then, whatever it becomes.
    const std::uint64_t stated = chunks.data->statedSize + kW64ChunkHeader;
    patches.Field64(chunks.data->headerOffset + 16, shape.dataSize == 0 ? 0 : stated, kW64ChunkHeader + shape.chunkSize);
}

// AIFF and AIFC: the FORM and SSND sizes, and the frames COMM states;
// false when the sizes do not fit the 32-bit fields.
bool PatchAiff(const ContainerChunks& chunks, const Shape& shape, Patches& patches)
{
    const std::uint64_t formSize = shape.length + shape.append.size() - 8;
    if (formSize > kMaxSize32)
        return false;
    patches.Field32(4, chunks.statedRiffSize, formSize);
    patches.Field32(chunks.data->headerOffset + 4, chunks.data->statedSize, shape.chunkSize);
    // The frame count lies in COMM's data, after the channels.
    const std::uint64_t framesField = chunks.formatOffset + 8 + 2;
    if (framesField + 4 <= shape.length)
        patches.Field32(framesField, chunks.commFrames, shape.frames);
    return true;
}

} // namespace

HeaderRepair PlanHeaderRepair(ByteSource& source)
{
    HeaderRepair repair;
    repair.length = source.Length();
    const ContainerChunks chunks = ReadContainerChunks(source);
    if (chunks.state != HeaderState::Unfinished)
        return repair;

    const Shape shape = ShapeOf(chunks);
    Patches patches(chunks.bigEndian);
    switch (chunks.form) {
    case ChunkForm::W64:
        PatchW64(chunks, shape, patches);
        break;
    case ChunkForm::Aiff:
    case ChunkForm::Aifc:
        if (!PatchAiff(chunks, shape, patches))
            return Refused(chunks, shape, kTooLargeForAiff);
        break;
    case ChunkForm::None:
        return repair;
    default:
        if (!PatchWave(chunks, shape, patches))
            return Refused(chunks, shape, kNoRoomFor64BitHeader);
        break;
    }
    std::sort(patches.list.begin(), patches.list.end(),
              [](const HeaderPatch& a, const HeaderPatch& b) { return a.offset < b.offset; });

    repair.kind = HeaderRepair::Kind::Repair;
    repair.length = shape.length;
    repair.patches = std::move(patches.list);
    repair.append = shape.append;
    repair.statedDataSize = chunks.statedDataSize;
    repair.dataSize = shape.dataSize;
    return repair;
}

} // namespace tavrin::audio
