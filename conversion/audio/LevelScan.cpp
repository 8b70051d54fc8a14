#include "LevelScan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tavrin::audio {

namespace {

// The frames of one run of the tight loop: its integer sums of squares
// (24-bit samples square to 2^46 at most) cannot overflow in 2^16 frames,
// and its bytes, 16 KiB at most, stay in the first-level cache while
// each channel's pass reads them.
constexpr std::uint64_t kRunFrames = 1u << 16;
constexpr std::uint64_t kRunBytes = 16u << 10;

template <class Word>
inline Word ByteSwap(Word w)
{
#if defined(__GNUC__)
    if constexpr (sizeof(Word) == 2)
        return __builtin_bswap16(w);
    else if constexpr (sizeof(Word) == 4)
        return __builtin_bswap32(w);
    else
        return __builtin_bswap64(w);
#else
    Word swapped = 0;
    for (std::size_t i = 0; i < sizeof(Word); ++i)
        swapped = static_cast<Word>((swapped << 8) | ((w >> (8 * i)) & 0xFF));
    return swapped;
#endif
}

// The unsigned number in the `sizeof(Word)` bytes at `p`, in either byte
// order: one unaligned load (and a swap for the other order).
template <class Word, bool kBigEndian>
inline Word Load(const unsigned char* p)
{
    Word w;
    std::memcpy(&w, p, sizeof w);
    if constexpr ((std::endian::native == std::endian::big) != kBigEndian)
        w = ByteSwap(w);
    return w;
}

// The unsigned number in the 3 bytes at `p`, in either byte order.
template <bool kBigEndian>
inline std::uint32_t Load24(const unsigned char* p)
{
    return kBigEndian ? std::uint32_t {p[0]} << 16 | std::uint32_t {p[1]} << 8 | p[2]
                      : std::uint32_t {p[2]} << 16 | std::uint32_t {p[1]} << 8 | p[0];
}

template <unsigned kBytes>
using WordOf = std::conditional_t<kBytes == 2, std::uint16_t, std::conditional_t<kBytes == 8, std::uint64_t, std::uint32_t>>;

// Two's-complement integers of 2, 3 or 4 bytes. Full scale is the largest
// magnitude, that of the smallest value: -2^(bits-1) reads as -1.0.
template <unsigned kBytes, bool kBigEndian>
struct IntSamples {
    using Value = std::int32_t;
    // Exact for 16 and 24 bits over a run; a 32-bit square needs a double.
    using Squares = std::conditional_t<kBytes <= 3, std::int64_t, double>;
    static constexpr unsigned kBits = 8 * kBytes;
    static constexpr Value kLow = static_cast<Value>(-(std::int64_t {1} << (kBits - 1)));
    static constexpr Value kHigh = static_cast<Value>((std::int64_t {1} << (kBits - 1)) - 1);
    static constexpr Value kStartMin = kHigh;
    static constexpr Value kStartMax = kLow;
    static constexpr std::size_t kWidth = kBytes;
    static constexpr double kScale = 1.0 / static_cast<double>(std::int64_t {1} << (kBits - 1));

    // A sample in the bytes at `p`; `Read` reads no byte past it, and
    // `ReadWithin` may read the one byte after a 24-bit one, for a sample
    // with more bytes after it.
    static Value Read(const unsigned char* p)
    {
        if constexpr (kBytes == 3)
            return static_cast<Value>(Load24<kBigEndian>(p) << 8) >> 8; // its sign from the top bit
        else
            return static_cast<std::make_signed_t<WordOf<kBytes>>>(Load<WordOf<kBytes>, kBigEndian>(p));
    }
    static Value ReadWithin(const unsigned char* p)
    {
        if constexpr (kBytes != 3) {
            return Read(p);
        } else {
            const std::uint32_t word = Load<std::uint32_t, kBigEndian>(p);
            return kBigEndian ? static_cast<Value>(word) >> 8 : static_cast<Value>(word << 8) >> 8;
        }
    }
    static Squares Square(Value v) { return static_cast<Squares>(v) * v; }
    // Full scale at either end: the largest value, or a magnitude as large
    // below 0 (the smallest value and the one above it).
    static bool TouchesFullScale(Value min, Value max) { return min <= -kHigh || max == kHigh; }
    static int Rail(Value v) { return v == kHigh ? 1 : v <= -kHigh ? -1 : 0; }
    static bool Over(Value) { return false; }
};

// IEEE floats of 4 or 8 bytes; full scale 1.0. A NaN counts for nothing:
// no extreme, no square, no clip.
template <unsigned kBytes, bool kBigEndian>
struct FloatSamples {
    using Value = std::conditional_t<kBytes == 4, float, double>;
    using Bits = std::conditional_t<kBytes == 4, std::uint32_t, std::uint64_t>;
    using Squares = double;
    static constexpr Value kStartMin = std::numeric_limits<Value>::infinity();
    static constexpr Value kStartMax = -std::numeric_limits<Value>::infinity();
    static constexpr std::size_t kWidth = kBytes;
    static constexpr double kScale = 1.0;

    static Value Read(const unsigned char* p) { return std::bit_cast<Value>(Load<Bits, kBigEndian>(p)); }
    static Value ReadWithin(const unsigned char* p) { return Read(p); }
    static Squares Square(Value v) { return v == v ? static_cast<double>(v) * v : 0.0; }
    static bool TouchesFullScale(Value min, Value max) { return min <= -1 || max >= 1; }
    static int Rail(Value v) { return v >= 1 ? 1 : v <= -1 ? -1 : 0; }
    static bool Over(Value v) { return v > 1 || v < -1; }
};

// The samples at full scale of one channel's run, `stride` bytes apart:
// only for a run whose extremes reach it, which a take rarely holds.
template <class Samples>
void CountFullScale(const unsigned char* s, std::size_t frames, std::size_t stride, LevelScan::Channel& channel)
{
    for (std::size_t i = 0; i < frames; ++i, s += stride) {
        const auto v = Samples::Read(s);
        const int rail = Samples::Rail(v);
        if (rail == 0) {
            channel.runRail = 0;
            channel.run = 0;
            continue;
        }
        const bool over = Samples::Over(v);
        ++channel.fullScale;
        channel.over += over;
        channel.clipped += over;
        if (rail != channel.runRail) {
            channel.runRail = rail;
            channel.run = 0;
            channel.runFirstOver = over;
        }
        ++channel.run;
        // A run of two makes both its samples clipped (an over was counted
        // already); each later one adds itself.
        if (channel.run == 2)
            channel.clipped += (channel.runFirstOver ? 0 : 1) + (over ? 0 : 1);
        else if (channel.run > 2 && !over)
            ++channel.clipped;
    }
}

// The extremes and the sum of squares of some samples.
template <class Samples>
struct Sums {
    using Value = typename Samples::Value;
    Value min = Samples::kStartMin;
    Value max = Samples::kStartMax;
    typename Samples::Squares squares = 0;

    void Add(Value v)
    {
        min = v < min ? v : min;
        max = v > max ? v : max;
        squares += Samples::Square(v);
    }
    void Add(const Sums& other)
    {
        min = other.min < min ? other.min : min;
        max = other.max > max ? other.max : max;
        squares += other.squares;
    }
};

// One run of `frames` frames, channel after channel: each channel's loop
// holds its extremes and sums in registers, over bytes that are in the
// cache after the first channel's pass. Four sets of them, for frames in
// turn, make four chains of dependent steps that run at once.
template <class Samples>
void ScanRun(const unsigned char* data, std::size_t frames, std::vector<LevelScan::Channel>& channels)
{
    using Value = typename Samples::Value;
    constexpr std::size_t width = Samples::kWidth;
    const std::size_t stride = width * channels.size();
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const unsigned char* s = data + c * width;
        Sums<Samples> first, second, third, fourth;
        // Every frame but the last has bytes after it to read within.
        std::size_t i = 0;
        for (; i + 4 < frames; i += 4, s += 4 * stride) {
            first.Add(Samples::ReadWithin(s));
            second.Add(Samples::ReadWithin(s + stride));
            third.Add(Samples::ReadWithin(s + 2 * stride));
            fourth.Add(Samples::ReadWithin(s + 3 * stride));
        }
        for (; i + 1 < frames; ++i, s += stride)
            first.Add(Samples::ReadWithin(s));
        first.Add(Samples::Read(s));
        first.Add(second);
        third.Add(fourth);
        first.Add(third);
        const Value min = first.min, max = first.max;
        const auto squares = first.squares;
        LevelScan::Channel& channel = channels[c];
        channel.squares += static_cast<double>(squares);
        if (!(min <= max)) {
            channel.runRail = 0; // NaN alone: no sample counts
            channel.run = 0;
            continue;
        }
        const double low = static_cast<double>(min) * Samples::kScale, high = static_cast<double>(max) * Samples::kScale;
        channel.stretchMin = channel.anyInStretch ? std::min(channel.stretchMin, low) : low;
        channel.stretchMax = channel.anyInStretch ? std::max(channel.stretchMax, high) : high;
        channel.anyInStretch = true;
        channel.min = channel.any ? std::min(channel.min, low) : low;
        channel.max = channel.any ? std::max(channel.max, high) : high;
        channel.any = true;
        if (Samples::TouchesFullScale(min, max)) {
            CountFullScale<Samples>(data + c * width, frames, stride, channel);
        } else {
            channel.runRail = 0;
            channel.run = 0;
        }
    }
}

template <unsigned kBytes>
LevelScan::RunScanner IntScanner(bool bigEndian)
{
    return bigEndian ? ScanRun<IntSamples<kBytes, true>> : ScanRun<IntSamples<kBytes, false>>;
}

template <unsigned kBytes>
LevelScan::RunScanner FloatScanner(bool bigEndian)
{
    return bigEndian ? ScanRun<FloatSamples<kBytes, true>> : ScanRun<FloatSamples<kBytes, false>>;
}

LevelScan::RunScanner RunScannerOf(const SampleKind& kind)
{
    switch (kind.bytes) {
    case 2:
        return kind.isFloat ? nullptr : IntScanner<2>(kind.bigEndian);
    case 3:
        return kind.isFloat ? nullptr : IntScanner<3>(kind.bigEndian);
    case 4:
        return kind.isFloat ? FloatScanner<4>(kind.bigEndian) : IntScanner<4>(kind.bigEndian);
    case 8:
        return kind.isFloat ? FloatScanner<8>(kind.bigEndian) : nullptr;
    default:
        return nullptr;
    }
}

} // namespace

std::optional<SampleKind> SampleKindOf(const FormatInfo& format)
{
    SampleKind kind;
    kind.bigEndian = format.bigEndianSamples;
    kind.bytes = format.bitsPerSample / 8u;
    if (format.subFormat == kFormatPcm && (format.bitsPerSample == 16 || format.bitsPerSample == 24 || format.bitsPerSample == 32))
        kind.isFloat = false;
    else if (format.subFormat == kFormatFloat && (format.bitsPerSample == 32 || format.bitsPerSample == 64))
        kind.isFloat = true;
    else
        return std::nullopt;
    return kind;
}


LevelScan::LevelScan(SampleKind kind, std::uint32_t channels, std::uint64_t frames, std::size_t overviewPairs)
    : scanRun_(RunScannerOf(kind)), scale_(kind.isFloat ? 1.0 : 1.0 / static_cast<double>(std::int64_t {1} << (8 * kind.bytes - 1))),
      frameBytes_(std::size_t {kind.bytes} * channels), frames_(frames), pairs_(std::min(overviewPairs, kMaxOverviewPairs)),
      stretches_(std::min<std::uint64_t>(frames, pairs_)), channels_(channels)
{
    for (Channel& channel : channels_)
        channel.overview.reserve(static_cast<std::size_t>(stretches_));
    stretchEnd_ = stretches_ > 0 ? StretchEnd(0) : frames_;
    runFrames_ = std::clamp<std::uint64_t>(kRunBytes / std::max<std::size_t>(frameBytes_, 1), 1, kRunFrames);
}

// Where stretch `stretch` ends: frames * (stretch + 1) / stretches, without
// the product that could overflow.
std::uint64_t LevelScan::StretchEnd(std::uint64_t stretch) const
{
    const std::uint64_t n = stretch + 1;
    return frames_ / stretches_ * n + frames_ % stretches_ * n / stretches_;
}

void LevelScan::Feed(const char* data, std::size_t size)
{
    if (scanRun_ == nullptr || frameBytes_ == 0)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (!carry_.empty()) {
        const std::size_t take = std::min(frameBytes_ - carry_.size(), size);
        carry_.append(data, take);
        bytes += take;
        size -= take;
        if (carry_.size() < frameBytes_)
            return;
        ScanFrames(reinterpret_cast<const unsigned char*>(carry_.data()), 1);
        carry_.clear();
    }
    const std::size_t whole = size / frameBytes_;
    ScanFrames(bytes, whole);
    carry_.assign(reinterpret_cast<const char*>(bytes) + whole * frameBytes_, size - whole * frameBytes_);
}

void LevelScan::ScanFrames(const unsigned char* data, std::uint64_t frames)
{
    frames = std::min(frames, frames_ - scanned_);
    while (frames > 0) {
        const std::uint64_t run = std::min({frames, stretchEnd_ - scanned_, runFrames_});
        scanRun_(data, static_cast<std::size_t>(run), channels_);
        data += run * frameBytes_;
        scanned_ += run;
        frames -= run;
        if (scanned_ == stretchEnd_ && stretch_ < stretches_)
            CloseStretch();
    }
}

void LevelScan::CloseStretch()
{
    for (Channel& channel : channels_) {
        MinMax pair;
        // A float file's samples may lie beyond what a float holds: the
        // picture's pairs stop at its largest.
        const auto toFloat = [](double value) {
            constexpr double kLargest = std::numeric_limits<float>::max();
            return static_cast<float>(std::clamp(value, -kLargest, kLargest));
        };
        if (channel.anyInStretch)
            pair = {toFloat(channel.stretchMin), toFloat(channel.stretchMax)};
        channel.overview.push_back(pair);
        channel.anyInStretch = false;
    }
    ++stretch_;
    stretchEnd_ = stretch_ < stretches_ ? StretchEnd(stretch_) : frames_;
}

std::vector<ChannelLevels> LevelScan::Finish() const
{
    std::vector<ChannelLevels> levels(channels_.size());
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const Channel& channel = channels_[c];
        ChannelLevels& out = levels[c];
        out.peak = channel.any ? std::max(-channel.min, channel.max) : 0.0;
        out.rms = scanned_ > 0 ? std::sqrt(channel.squares / static_cast<double>(scanned_)) * scale_ : 0.0;
        out.fullScaleSamples = channel.fullScale;
        out.clippedSamples = channel.clipped;
        out.overSamples = channel.over;
        // Fewer frames than pairs: pair i is frame i * frames / pairs (a
        // stretch of one frame each); no frames: pairs of 0.
        if (stretches_ == pairs_) {
            out.overview = channel.overview;
        } else {
            out.overview.assign(pairs_, MinMax {});
            for (std::size_t i = 0; i < pairs_ && !channel.overview.empty(); ++i) {
                const std::uint64_t frame = std::uint64_t {i} * frames_ / pairs_;
                if (frame < channel.overview.size())
                    out.overview[i] = channel.overview[static_cast<std::size_t>(frame)];
            }
        }
    }
    return levels;
}

} // namespace tavrin::audio
