#include "SndfileFacts.h"

#include "ReadWindow.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace tavrin::audio {

namespace {

// libsndfile reads a header a few bytes at a time: 4 KiB windows serve
// them, 64 reads and 1 MiB at most (it skips the audio by seeking).
constexpr std::size_t kWindowBytes = 4u << 10;
constexpr int kMaxReads = 64;
constexpr std::uint64_t kMaxBytes = 1u << 20;

// Bytes laid over the file as libsndfile sees it.
struct Mask {
    std::uint64_t offset = 0;
    std::string_view bytes;
};

constexpr char kW64JunkBytes[] = "junk\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A";
constexpr std::string_view kW64Junk(kW64JunkBytes, 16);
constexpr std::string_view kFourZeros("\0\0\0\0", 4);

struct VirtualFile {
    explicit VirtualFile(ByteSource& source)
        : window(source, kWindowBytes, kMaxReads, kMaxBytes),
          length(static_cast<sf_count_t>(std::min<std::uint64_t>(source.Length(), std::numeric_limits<sf_count_t>::max())))
    {
    }
    ReadWindow window;
    sf_count_t length = 0;
    sf_count_t position = 0;
    std::vector<Mask> masks; // in file order, none overlapping another
};

// libsndfile steps over a chunk by an int: one of 2 GiB or more it takes
// for a step backwards, does not take, and reads the chunk's body as chunks.
constexpr std::uint64_t kLargestSkip = 0x7FFFFFFF;

// The file as libsndfile is to see it: the chunks before the data that the
// format does not need shown as JUNK, the file ending with the data chunk
// as its header states it. False when it is not to see the file at all.
bool ShowOnly(const ContainerChunks& layout, VirtualFile& file)
{
    const ChunkInfo& data = *layout.data;
    const bool w64 = layout.form == ChunkForm::W64;
    const bool wave = layout.form == ChunkForm::Riff || layout.form == ChunkForm::Rifx;
    const bool aiff = layout.form == ChunkForm::Aiff || layout.form == ChunkForm::Aifc;
    for (const ChunkInfo& chunk : layout.chunks) {
        if (chunk.headerOffset >= data.headerOffset)
            break;
        if (chunk.statedSize > kLargestSkip)
            return false;
        const bool format = chunk.headerOffset == layout.formatOffset;
        const bool ds64 = layout.ds64 && chunk.headerOffset + 8 == layout.ds64->dataOffset;
        const bool fact = wave && layout.fact && chunk.headerOffset == layout.fact->headerOffset;
        if (format && aiff) {
            // libsndfile reads a COMM chunk of these sizes (padded) whole, and
            // of others less or more than it holds.
            const std::uint64_t size = chunk.statedSize + chunk.statedSize % 2;
            if (size != 18 && size != 22 && (size < 24 || size > 4096))
                return false;
        }
        if (ds64) {
            // It skips the table its length announces and looks for a fmt
            // chunk after the fields: shown no table and no id there, it
            // steps over the chunk by its size.
            if (chunk.statedSize < 28)
                return false;
            file.masks.push_back({chunk.dataOffset + 24, kFourZeros});
            if (chunk.statedSize >= 32)
                file.masks.push_back({chunk.dataOffset + 28, kFourZeros});
        }
        if (!format && !ds64 && !fact)
            file.masks.push_back({chunk.headerOffset, w64 ? kW64Junk : std::string_view("JUNK")});
    }
    // The file ends where libsndfile steps to after the data: the end of the
    // data as stated, whether or not the bytes after it are audio to us. A
    // size the file does not hold it may take for a step backwards: then
    // the file ends where the data starts (the frames of such a file are
    // ours).
    const std::uint64_t end = layout.dataStart + layout.statedDataSize;
    std::uint64_t shown = std::min(layout.dataStart, layout.fileLength);
    if (end >= layout.dataStart && end <= layout.fileLength)
        shown = std::min(w64 ? (end + 7) / 8 * 8 : end + (end - data.dataOffset) % 2, layout.fileLength);
    file.length = static_cast<sf_count_t>(std::min<std::uint64_t>(shown, static_cast<std::uint64_t>(file.length)));
    return true;
}

VirtualFile& FileOf(void* user)
{
    return *static_cast<VirtualFile*>(user);
}

sf_count_t Length(void* user)
{
    return FileOf(user).length;
}

sf_count_t Seek(sf_count_t offset, int whence, void* user)
{
    VirtualFile& file = FileOf(user);
    const sf_count_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.length : 0;
    if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset) || base + offset < 0)
        return -1;
    file.position = base + offset;
    return file.position;
}

sf_count_t Read(void* ptr, sf_count_t count, void* user)
{
    VirtualFile& file = FileOf(user);
    if (count <= 0 || file.position >= file.length)
        return 0;
    const auto wanted = static_cast<std::size_t>(std::min<sf_count_t>(count, static_cast<sf_count_t>(kMaxBytes)));
    const auto start = static_cast<std::uint64_t>(file.position);
    std::string_view bytes = file.window.At(start, wanted);
    bytes = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), static_cast<std::uint64_t>(file.length - file.position))));
    if (!bytes.empty())
        std::memcpy(ptr, bytes.data(), bytes.size());
    const std::uint64_t end = start + bytes.size();
    // The masks that reach into the bytes read: a file of many chunks has
    // as many masks, and libsndfile reads its header a few bytes at a time.
    auto first = std::partition_point(file.masks.begin(), file.masks.end(),
                                      [start](const Mask& mask) { return mask.offset + mask.bytes.size() <= start; });
    for (auto it = first; it != file.masks.end() && it->offset < end; ++it) {
        const Mask& mask = *it;
        const std::uint64_t from = std::max(start, mask.offset), to = std::min(end, mask.offset + mask.bytes.size());
        if (from < to)
            std::memcpy(static_cast<char*>(ptr) + (from - start), mask.bytes.data() + (from - mask.offset),
                        static_cast<std::size_t>(to - from));
    }
    file.position += static_cast<sf_count_t>(bytes.size());
    return static_cast<sf_count_t>(bytes.size());
}

sf_count_t Write(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t Tell(void* user)
{
    return FileOf(user).position;
}

Container ContainerOf(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        return Container::Wav;
    case SF_FORMAT_RF64:
        return Container::Rf64;
    case SF_FORMAT_W64:
        return Container::W64;
    case SF_FORMAT_AIFF:
        return Container::Aiff;
    default:
        return Container::Other;
    }
}

std::uint32_t BitsOf(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_DPCM_8:
        return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
        return 16;
    case SF_FORMAT_ALAC_20:
        return 20;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_ALAC_32:
        return 32;
    case SF_FORMAT_DOUBLE:
        return 64;
    case SF_FORMAT_DWVW_12:
        return 12;
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
        return 4;
    case SF_FORMAT_G723_24:
        return 3;
    case SF_FORMAT_G723_40:
        return 5;
    default:
        return 0;
    }
}

} // namespace

bool OtherFormatForSndfile(std::string_view first)
{
    const std::string_view magic = first.substr(0, 4);
    return magic == ".snd" || magic == "dns.";
}

std::optional<SndfileFacts> ReadWithSndfile(ByteSource& source, const ContainerChunks* layout)
{
    SF_VIRTUAL_IO io {};
    io.get_filelen = Length;
    io.seek = Seek;
    io.read = Read;
    io.write = Write;
    io.tell = Tell;
    VirtualFile file(source);
    if (layout && layout->data && !ShowOnly(*layout, file))
        return std::nullopt;
    SF_INFO info {};
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (sound == nullptr)
        return std::nullopt;
    sf_close(sound);
    if (info.channels <= 0 || info.samplerate < 0 || info.frames < 0)
        return std::nullopt;
    SndfileFacts facts;
    facts.container = ContainerOf(info.format);
    facts.sampleRate = static_cast<std::uint32_t>(info.samplerate);
    facts.channels = static_cast<std::uint32_t>(info.channels);
    facts.bitsPerSample = BitsOf(info.format);
    facts.frames = static_cast<std::uint64_t>(info.frames);
    return facts;
}

} // namespace tavrin::audio
