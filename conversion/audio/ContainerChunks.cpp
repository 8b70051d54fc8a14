#include "ContainerChunks.h"

#include "Bytes.h"
#include "ReadWindow.h"

#include <algorithm>

namespace tavrin::audio {

namespace {

// Bounds of one walk, in bytes read: each chunk header costs the bytes it
// is read with (4 KiB windows where chunks follow one another; past a chunk
// stepped over, 64 bytes: a header and the few bytes of a fmt, ds64 or COMM
// chunk), and stepping over a chunk costs a seek. So the chunks walked, and
// the time and memory the walk takes, grow with the bytes read alone: 1 MiB
// holds the headers of 100,000 chunks that follow one another, or of 16,000
// lying apart, more than any writer puts before its audio; a file of
// millions of empty chunks is read no further.
constexpr std::size_t kWindowBytes = 4u << 10;
constexpr std::size_t kJumpBytes = 64;
constexpr std::uint64_t kMaxBytes = 1u << 20;
// Every read but one at the file's end takes kJumpBytes at least.
constexpr int kMaxReads = static_cast<int>(kMaxBytes / kJumpBytes);

// What a format may state for the file to be read at all: what recorders
// write and the reference readers take. libsndfile opens at most 1,024
// channels; sox and ffmpeg take the rate for a signed 32-bit number and
// refuse 0 and what reads as negative; no sample is wider than 64 bits (a
// double). Beyond these, a header is no recorder's, and its facts would
// make sessions no editor loads.
constexpr std::uint32_t kMaxChannels = 1024;
constexpr std::uint32_t kMaxSampleRate = 0x7FFFFFFF;
constexpr std::uint32_t kMaxBitsPerSample = 64;

bool Plausible(const FormatInfo& format)
{
    return format.channels >= 1 && format.channels <= kMaxChannels && format.sampleRate >= 1 &&
           format.sampleRate <= kMaxSampleRate && format.bitsPerSample <= kMaxBitsPerSample;
}

// A JUNK chunk this large is no placeholder (a repair writes all its bytes).
constexpr std::uint64_t kMaxPlaceholderBytes = 64u << 10;

// Wave64's GUIDs: a chunk's is its four-character id and this tail.
constexpr char kW64TailBytes[] = "\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A";
constexpr std::string_view kW64Tail(kW64TailBytes, 12);
constexpr char kW64RiffBytes[] = "riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00";
constexpr std::string_view kW64Riff(kW64RiffBytes, 16);
constexpr std::size_t kW64HeaderBytes = 24;

// How a form lays its chunks down.
struct Layout {
    std::size_t headerBytes = 8;   // a chunk's header
    bool size64 = false;           // its size field: 8 bytes after the GUID (Wave64), else 4 after the id
    bool sizeCountsHeader = false; // Wave64's size counts its header
    std::uint64_t align = 2;       // chunks start on this boundary
    bool bigEndian = false;
    std::uint64_t firstChunk = 12;
    bool fourCharIds = true;
};

Layout LayoutOf(ChunkForm form)
{
    Layout layout;
    switch (form) {
    case ChunkForm::W64:
        layout.headerBytes = kW64HeaderBytes;
        layout.size64 = true;
        layout.sizeCountsHeader = true;
        layout.align = 8;
        layout.firstChunk = 40;
        layout.fourCharIds = false;
        break;
    case ChunkForm::Rifx:
    case ChunkForm::Aiff:
    case ChunkForm::Aifc:
        layout.bigEndian = true;
        break;
    default:
        break;
    }
    return layout;
}

bool Printable(std::string_view id)
{
    return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool IsAiff(ChunkForm form)
{
    return form == ChunkForm::Aiff || form == ChunkForm::Aifc;
}

// An 80-bit IEEE extended number (AIFF's sample rate), as a whole number.
std::uint32_t ExtendedToRate(std::string_view bytes)
{
    if (bytes.size() < 10 || (static_cast<unsigned char>(bytes[0]) & 0x80) != 0)
        return 0;
    const int exponent = static_cast<int>(Get16(bytes, 0, true) & 0x7FFF) - 16383 - 63;
    const std::uint64_t mantissa = Get64(bytes, 2, true);
    std::uint64_t value = 0;
    if (exponent >= 0)
        value = mantissa != 0 ? 0xFFFFFFFFu : 0; // 2^63 and more
    else if (exponent > -64)
        value = mantissa >> -exponent;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

class Walker {
public:
    Walker(ByteSource& source, ContainerChunks& out)
        : window_(source, kWindowBytes, kMaxReads, kMaxBytes, kJumpBytes), out_(out)
    {
    }

    void Run();

private:
    struct Header {
        ChunkInfo info;
        bool standardGuid = true; // Wave64: a GUID of the usual form (four characters and the tail)
    };

    std::optional<Header> HeaderAt(std::uint64_t pos);
    // Where the chunk that starts its data at `dataOffset` with `size`
    // bytes ends with its pad; false when it runs past the file's end.
    bool EndOf(std::uint64_t dataOffset, std::uint64_t size, std::uint64_t& end, std::uint64_t& padded) const;
    bool Is(const Header& header, std::string_view id) const
    {
        return header.info.id == id && header.standardGuid;
    }
    void Note(const Header& header);
    void ReadFormat(const ChunkInfo& chunk);
    void ReadComm(const ChunkInfo& chunk);
    bool WalkToData();
    bool WalkAfterData(std::uint64_t pos, bool& clean, std::uint64_t& stop);

    ReadWindow window_;
    ContainerChunks& out_;
    Layout layout_;
};

std::optional<Walker::Header> Walker::HeaderAt(std::uint64_t pos)
{
    const std::string_view bytes = window_.At(pos, layout_.headerBytes);
    if (bytes.size() < layout_.headerBytes)
        return std::nullopt;
    Header header;
    header.info.id.assign(bytes.substr(0, 4));
    header.info.headerOffset = pos;
    header.info.dataOffset = pos + layout_.headerBytes;
    if (layout_.size64) {
        header.standardGuid = bytes.substr(4, 12) == kW64Tail;
        const std::uint64_t size = Get64(bytes, 16);
        // A data chunk whose size was never written (a recording cut
        // short) holds what follows; any other size short of its own
        // header leads nowhere.
        const bool unwrittenData = size == 0 && header.standardGuid && header.info.id == "data";
        if (size < kW64HeaderBytes && !unwrittenData)
            return std::nullopt;
        header.info.statedSize = unwrittenData ? 0 : size - kW64HeaderBytes;
    } else {
        header.info.statedSize = Get32(bytes, 4, layout_.bigEndian);
    }
    return header;
}

bool Walker::EndOf(std::uint64_t dataOffset, std::uint64_t size, std::uint64_t& end, std::uint64_t& padded) const
{
    const std::uint64_t length = out_.fileLength;
    if (dataOffset > length || size > length - dataOffset)
        return false;
    end = dataOffset + size;
    padded = layout_.align == 2 ? end + (size & 1) : (end + layout_.align - 1) / layout_.align * layout_.align;
    return true;
}

void Walker::Note(const Header& header)
{
    out_.chunks.push_back(header.info);
}

void Walker::ReadFormat(const ChunkInfo& chunk)
{
    if (out_.format || chunk.statedSize < 16)
        return;
    const std::string_view b = window_.At(chunk.dataOffset, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.statedSize, 40)));
    if (b.size() < 16)
        return;
    const bool be = layout_.bigEndian;
    FormatInfo format;
    format.formatTag = Get16(b, 0, be);
    format.channels = Get16(b, 2, be);
    format.sampleRate = Get32(b, 4, be);
    format.blockAlign = Get16(b, 12, be);
    format.bitsPerSample = Get16(b, 14, be);
    format.subFormat = format.formatTag;
    format.bigEndianSamples = be;
    if (format.formatTag == kFormatExtensible)
        format.subFormat = b.size() >= 40 && Get16(b, 16, be) >= 22 ? Get16(b, 24, be) : 0;
    format.linear = format.subFormat == kFormatPcm || format.subFormat == kFormatFloat ||
                    format.subFormat == kFormatAlaw || format.subFormat == kFormatMulaw;
    out_.format = format;
    out_.formatOffset = chunk.headerOffset;
}

void Walker::ReadComm(const ChunkInfo& chunk)
{
    if (out_.format || chunk.statedSize < 18)
        return;
    const std::string_view b = window_.At(chunk.dataOffset, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.statedSize, 22)));
    if (b.size() < 18)
        return;
    out_.commFrames = Get32(b, 2, true);
    FormatInfo format;
    format.channels = Get16(b, 0, true);
    format.bitsPerSample = Get16(b, 6, true);
    format.sampleRate = ExtendedToRate(b.substr(8, 10));
    std::string_view compression = "NONE";
    if (out_.form == ChunkForm::Aifc && b.size() >= 22)
        compression = b.substr(18, 4);
    std::uint64_t sampleBytes = (format.bitsPerSample + 7u) / 8u;
    format.formatTag = kFormatPcm;
    format.linear = true;
    if (compression == "fl32" || compression == "FL32" || compression == "fl64" || compression == "FL64") {
        format.formatTag = kFormatFloat;
        format.bitsPerSample = compression.substr(2) == "32" ? 32 : 64;
        sampleBytes = format.bitsPerSample / 8u;
    } else if (compression == "ulaw" || compression == "ULAW" || compression == "alaw" || compression == "ALAW") {
        format.formatTag = compression[0] == 'u' || compression[0] == 'U' ? kFormatMulaw : kFormatAlaw;
        format.bitsPerSample = 8;
        sampleBytes = 1;
    } else if (compression != "NONE" && compression != "twos" && compression != "sowt" && compression != "raw " &&
               compression != "in24" && compression != "in32" && compression != "42ni" && compression != "23ni") {
        format.formatTag = 0;
        format.linear = false;
    }
    format.subFormat = format.formatTag;
    // AIFC's little-endian integers, as QuickTime and Logic write them.
    format.bigEndianSamples = compression != "sowt" && compression != "23ni" && compression != "42ni";
    const std::uint64_t frameBytes = sampleBytes * format.channels;
    format.blockAlign = frameBytes <= 0xFFFF ? static_cast<std::uint16_t>(frameBytes) : 0;
    out_.format = format;
    out_.formatOffset = chunk.headerOffset;
}

// Walks from the first chunk to the data chunk (AIFF: SSND), noting the
// chunks on the way; false when there is none within reach. Each step
// passes a chunk header at least, read within the walk's bound.
bool Walker::WalkToData()
{
    const bool aiff = IsAiff(out_.form);
    const bool wave = !aiff && out_.form != ChunkForm::W64;
    std::uint64_t pos = layout_.firstChunk;
    while (pos < out_.fileLength) {
        const auto header = HeaderAt(pos);
        // Four zero bytes where an id should be: no chunk starts there (an
        // unwritten header, or the audio).
        if (!header || header->info.id == std::string_view("\0\0\0\0", 4))
            return false;
        const ChunkInfo& chunk = header->info;
        Note(*header);
        const bool first = pos == layout_.firstChunk;
        if (Is(*header, aiff ? "SSND" : "data")) {
            out_.data = chunk;
            return true;
        }
        if (aiff && Is(*header, "COMM")) {
            ReadComm(chunk);
        } else if (!aiff && Is(*header, "fmt ")) {
            ReadFormat(chunk);
        } else if (first && wave && chunk.id == "ds64" &&
                   (out_.form == ChunkForm::Rf64 || out_.form == ChunkForm::Bw64) && chunk.statedSize >= 24) {
            const std::string_view b = window_.At(chunk.dataOffset, 24);
            if (b.size() == 24)
                out_.ds64 = Ds64Info {chunk.dataOffset, Get64(b, 0), Get64(b, 8), Get64(b, 16)};
        } else if (first && out_.form == ChunkForm::Riff && chunk.id == "JUNK" && chunk.statedSize >= 28 &&
                   chunk.statedSize <= kMaxPlaceholderBytes) {
            out_.junkPlaceholder = chunk;
        } else if (wave && chunk.id == "fact" && chunk.statedSize >= 4 && !out_.fact) {
            const std::string_view b = window_.At(chunk.dataOffset, 4);
            if (b.size() == 4) {
                out_.fact = chunk;
                out_.factFrames = Get32(b, 0, layout_.bigEndian);
            }
        }
        std::uint64_t end = 0, padded = 0;
        if (!EndOf(chunk.dataOffset, chunk.statedSize, end, padded))
            return false; // runs past the end: the data chunk cannot lie beyond
        pos = padded;
    }
    return false;
}

// Walks the chunks from `pos` to the file's end: `clean` when they read as
// chunks that end where the file ends, else `stop` is where the bytes that
// read as no chunk start. True when the walk got there (or stopped at a
// chunk that is none); false when the walk's bound stopped it first.
bool Walker::WalkAfterData(std::uint64_t pos, bool& clean, std::uint64_t& stop)
{
    const bool aiff = IsAiff(out_.form);
    clean = false;
    for (;;) {
        stop = pos;
        if (pos >= out_.fileLength) {
            clean = true;
            return true;
        }
        const auto header = HeaderAt(pos);
        if (!header)
            return !window_.Exhausted();
        const ChunkInfo& chunk = header->info;
        if (layout_.fourCharIds && !Printable(chunk.id))
            return true;
        std::uint64_t end = 0, padded = 0;
        if (!EndOf(chunk.dataOffset, chunk.statedSize, end, padded))
            return true;
        Note(*header);
        if (aiff && Is(*header, "COMM"))
            ReadComm(chunk);
        else if (!aiff && Is(*header, "fmt "))
            ReadFormat(chunk);
        if (padded > out_.fileLength) {
            out_.lastPadMissing = true;
            clean = true;
            return true;
        }
        pos = padded;
    }
}

void Walker::Run()
{
    out_.fileLength = window_.Length();
    const std::string_view head = window_.At(0, 40);
    out_.readFailed = window_.Failed();
    out_.firstBytes.assign(head.substr(0, 12));
    out_.form = IdentifyForm(head);
    if (out_.form == ChunkForm::None)
        return;
    layout_ = LayoutOf(out_.form);
    out_.bigEndian = layout_.bigEndian;
    out_.statedRiffSize = out_.form == ChunkForm::W64 ? Get64(head, 16) : Get32(head, 4, layout_.bigEndian);

    const bool found = WalkToData();
    out_.readFailed = window_.Failed();
    if (!found)
        return;
    const ChunkInfo& data = *out_.data;
    const bool rf64 = out_.form == ChunkForm::Rf64 || out_.form == ChunkForm::Bw64;

    // The data chunk's size as stated, and where its audio starts. An RF64
    // with a ds64 chunk states its sizes there, whatever the 32-bit fields
    // hold (as libsndfile and ffmpeg read it).
    std::uint64_t chunkSize = data.statedSize;
    if (rf64 && out_.ds64)
        chunkSize = out_.ds64->dataSize;
    bool consistent = true;
    out_.dataStart = data.dataOffset;
    out_.statedDataSize = chunkSize;
    if (IsAiff(out_.form)) {
        const std::string_view b = window_.At(data.dataOffset, 8);
        const std::uint64_t offset = b.size() == 8 ? Get32(b, 0, true) : 0;
        out_.dataStart = data.dataOffset + 8 + offset;
        consistent = chunkSize >= 8 + offset;
        out_.statedDataSize = consistent ? chunkSize - 8 - offset : 0;
        // Audio that would start past the file's end: no audio, and no
        // header to make whole.
        if (out_.dataStart > out_.fileLength)
            return;
    }

    std::uint64_t riffSize = out_.statedRiffSize;
    if (rf64 && out_.ds64)
        riffSize = out_.ds64->riffSize;
    const std::uint64_t headerBytes = out_.form == ChunkForm::W64 ? 0 : 8;
    const auto riffCovers = [&](std::uint64_t length) { return length >= headerBytes && riffSize == length - headerBytes; };

    // Whether the stated size holds: it fits, and what follows it reads as
    // chunks to the file's end (a bound reached on the way leaves it so).
    // Bytes that read as no chunk after a data chunk of a size are a tail
    // when the RIFF size states the file's whole length: the header is
    // whole and they are no audio, as the reference readers read them.
    // Where it states less, the sizes are a recorder's stale ones and the
    // bytes are the rest of the audio.
    std::uint64_t end = 0, padded = 0;
    bool kept = false;
    if (consistent && EndOf(data.dataOffset, chunkSize, end, padded)) {
        bool clean = false;
        std::uint64_t stop = 0;
        const bool finished = WalkAfterData(padded, clean, stop);
        if (padded > out_.fileLength)
            out_.lastPadMissing = true;
        kept = clean || !finished;
        if (!kept && out_.statedDataSize > 0 && riffCovers(out_.fileLength)) {
            kept = true;
            out_.tailBytes = out_.fileLength - stop;
        }
    }
    out_.readFailed = window_.Failed();
    if (out_.readFailed)
        return;
    out_.statedDataKept = kept;
    const std::uint64_t present = out_.fileLength > out_.dataStart ? out_.fileLength - out_.dataStart : 0;
    out_.dataSize = kept ? out_.statedDataSize : present;

    // Without a format, or with one no writer states, there are no facts; a
    // format that lies past a data chunk that runs to the end is no format.
    if (!out_.format || !Plausible(*out_.format) || (!kept && out_.formatOffset > data.headerOffset))
        return;

    // The length the file should have: its own, with the last pad byte
    // where it lacks one.
    std::uint64_t whole = out_.fileLength;
    if (out_.lastPadMissing)
        whole = layout_.align == 2 ? whole + 1 : (whole + layout_.align - 1) / layout_.align * layout_.align;
    const bool riffOk = riffCovers(out_.fileLength) || (out_.lastPadMissing && riffCovers(whole));
    out_.state = kept && riffOk ? HeaderState::Ok : HeaderState::Unfinished;
}

} // namespace

ChunkForm IdentifyForm(std::string_view first)
{
    if (first.size() >= 40 && first.substr(0, 16) == kW64Riff && first.substr(24, 4) == "wave" &&
        first.substr(28, 12) == kW64Tail)
        return ChunkForm::W64;
    if (first.size() < 12)
        return ChunkForm::None;
    const std::string_view magic = first.substr(0, 4), type = first.substr(8, 4);
    if (type == "WAVE") {
        if (magic == "RIFF")
            return ChunkForm::Riff;
        if (magic == "RIFX")
            return ChunkForm::Rifx;
        if (magic == "RF64")
            return ChunkForm::Rf64;
        if (magic == "BW64")
            return ChunkForm::Bw64;
    }
    if (magic == "FORM" && type == "AIFF")
        return ChunkForm::Aiff;
    if (magic == "FORM" && type == "AIFC")
        return ChunkForm::Aifc;
    return ChunkForm::None;
}

std::uint64_t ContainerChunks::FrameBytes() const
{
    if (!format)
        return 1;
    if (format->blockAlign != 0)
        return format->blockAlign;
    const std::uint64_t bytes = std::uint64_t {format->channels} * ((format->bitsPerSample + 7u) / 8u);
    return bytes != 0 ? bytes : 1;
}

std::uint64_t ContainerChunks::Frames() const
{
    return format && format->linear ? dataSize / FrameBytes() : 0;
}

ContainerChunks ReadContainerChunks(ByteSource& source)
{
    ContainerChunks chunks;
    Walker(source, chunks).Run();
    return chunks;
}

} // namespace tavrin::audio
