/*
 * Each of the three entry points runs one input through the code under test and throws at the
 * first promise that does not hold. A refusal counts as a valid outcome, but its wording or reason
 * is checked too. ProjectFile parses, walks the tree and then converts behind a hook that fails
 * disk calls; NameRules works out the expected names by itself and compares. WavHeader reads
 * facts, chunks and a repair plan from one source that counts its reads, builds the repaired copy
 * and reads that again. Inputs share one temporary folder for the whole process, while the hook is
 * installed for a single conversion only.
 */
#include "FuzzBodies.h"

#include "AudioFacts.h"
#include "ByteSource.h"
#include "ConvertProject.h"
#include "Error.h"
#include "HeaderRepair.h"
#include "Levels.h"
#include "LogLines.h"
#include "NameRules.h"
#include "Platform.h"
#include "TreeText.h"
#include "ContainerChunks.h"
#include "XmlDoc.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::fuzz {

namespace {

// The text is built by the caller before the test is made, so even a check that holds pays for its
// message, and everything the message uses must be valid either way.
void Check(bool holds, const std::string& what)
{
    if (!holds)
        throw FuzzFinding(what);
}

// Decodes by hand, so the tree's texts are judged by a second reading. The lead byte gives the
// count of following bytes and the top bits, and each following byte adds six more: E6 9D B1 goes
// 0x6, 0x19D, 0x6771.
bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            // Continuation bytes (80 to BF) in lead position and F8 to FF end up here.
            return false;
        }
        // The last byte of the sequence sits at i + extra, so a lead byte C3 alone at the end (i =
        // 0, extra = 1, size 1) is cut short. The loop below relies on this test to stay inside
        // the text.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Smallest code point that needs this many following bytes; a lower one is an overlong
        // form. C0 80 decodes to 0, below the 0x80 of a two-byte sequence, and is refused. Entry 0
        // is never used, as ASCII has already moved on.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Reads "<digits>" at `pos`; -1 when there are none.
long long NumberAt(const std::string& text, std::size_t pos)
{
    // -1 tells "no digits" from a real 0. Reading stops once the value reaches 2^40, which leaves
    // the last multiplication by ten far below overflow however many digits follow.
    long long value = -1;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && value < (1LL << 40))
        value = (value < 0 ? 0 : value * 10) + (text[pos++] - '0');
    return value;
}

// An empty folder of our own stands for the project folder: the run opens
// it, and the hook below fails every call beneath it.
class EmptyProjectFolder {
public:
    // create_directory returns false when the folder already exists, so the loop draws another
    // number until the folder is newly made; a real failure throws instead of looping.
    EmptyProjectFolder()
    {
        std::random_device random;
        std::filesystem::path path;
        do
            path = std::filesystem::temp_directory_path() / ("tavrin-fuzz-" + std::to_string(random()));
        while (!std::filesystem::create_directory(path));
        folder_ = path;
        path_ = path.string() + platform::kSeparator;
    }
    // Uses the overload with an error code, as a destructor must not throw. remove takes away an
    // empty folder only, so one that has gained content stays where it is.
    ~EmptyProjectFolder()
    {
        std::error_code ec;
        std::filesystem::remove(folder_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    // Kept without the trailing separator for making and removing the folder; path_ carries the
    // separator, so file names can be appended to it and it can serve as a prefix.
    std::filesystem::path folder_;
    std::string path_;
};

// Made at the first call and kept until the program ends, so every input of a process sees the
// same path and the returned reference stays valid.
const std::string& ProjectFolder()
{
    static const EmptyProjectFolder folder;
    return folder.Path();
}

// Lets nothing reach the disk and checks that every path the run asks for
// stays inside the project folder.
class NoDiskHook : public platform::FaultHook {
public:
    platform::Fault Before(platform::Service service, const std::string& path) override
    {
        const std::string& projectFolder = ProjectFolder();
        // The prefix ends in a separator, so a sibling folder whose name merely starts with ours
        // does not pass.
        Check(path.compare(0, projectFolder.size(), projectFolder) == 0, "path outside the project: " + path);
        std::size_t start = projectFolder.size();
        // The prefix alone proves little: "<folder>/a/../../b" begins correctly and still leads
        // out. Each part after the prefix is therefore looked at, the last one too, where end is
        // npos and substr takes what remains.
        for (;;) {
            const std::size_t end = path.find(platform::kSeparator, start);
            const std::string_view part = std::string_view(path).substr(start, end - start);
            Check(part != "." && part != "..", "path leads out of its folder: " + path);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        // A Stat call is told that nothing is there, other services that access is denied, so a
        // conversion sees missing files as well as failing operations.
        return service == platform::Service::Stat ? platform::Fault::NotFound : platform::Fault::AccessDenied;
    }
};

// Removes the hook on every way out, exceptions included. It sets the hook to null rather than to
// an earlier one, so two of these must not be nested, and a copy would clear the hook too soon.
class HookInstalled {
public:
    explicit HookInstalled(platform::FaultHook* hook) { platform::SetFaultHook(hook); }
    ~HookInstalled() { platform::SetFaultHook(nullptr); }
    HookInstalled(const HookInstalled&) = delete;
    HookInstalled& operator=(const HookInstalled&) = delete;
};

void CheckConversion(const XmlDoc& doc)
{
    LogLines log;
    // A marker: it must survive a run that finds no track list, and must be gone when a completed
    // run has the path as its first line.
    log.Append("earlier line");
    std::vector<std::string> messages;
    NoDiskHook hook;
    // Declared after the hook, so it is destroyed first and the installed pointer never outlives
    // its object.
    HookInstalled installed(&hook);
    std::string error;
    ConvertOutcome outcome = ConvertOutcome::NoTrackList;
    try {
        outcome = ConvertProject(doc, ProjectFolder(), log, [&](const std::string& text) { messages.push_back(text); });
    } catch (const Error& e) {
        error = e.what();
    }
    const auto& lines = log.Lines();
    const std::string separator(44, '-');
    if (!error.empty()) {
        const std::string_view end = "\" is an invalid integer";
        // The length must exceed that of the ending, so that the opening quote is not the closing
        // one counted twice. An empty number, written as two quotes before the words, is one
        // character longer than the ending and passes.
        Check(error.size() > end.size() && error.front() == '"' &&
                  std::string_view(error).substr(error.size() - end.size()) == end,
              "conversion error: " + error);
        Check(lines.size() >= 3 && lines.back().rfind("SubfolderName = ", 0) == 0, "log before a number error");
        return;
    }
    switch (outcome) {
    case ConvertOutcome::NoTrackList:
        Check(lines.size() == 1 && lines[0] == "earlier line" && messages.empty(), "log touched without a track list");
        return;
    case ConvertOutcome::Stopped:
        Check(messages.size() == 1 && messages[0] == kOldProjectMessage, "old project message");
        Check(lines.size() >= 3 && lines.back().rfind("SubfolderName = ", 0) == 0, "log of a stopped run");
        return;
    case ConvertOutcome::Completed:
        Check(messages.empty(), "message in a completed run");
        // With exactly two lines the separator at index 1 is also the last line, which is allowed.
        Check(lines.size() >= 2 && lines[0] == "Path = " + ProjectFolder() && lines[1] == separator &&
                  lines.back() == separator,
              "log of a completed run");
        for (const auto& line : lines) {
            static constexpr std::string_view kKnown[] = {
                "Path = ", "SubfolderName = ", "FileNotFound :  \"", "Folder not found (or not empty) : ",
                "UnsafeName :  \"", "NotMoved :  \""};
            bool known = line == separator;
            // rfind with position 0 can match at the start of the line only, so a known word
            // further inside a line does not make it known.
            for (const auto prefix : kKnown)
                known = known || line.rfind(prefix, 0) == 0;
            Check(known, "unknown log line: " + line);
        }
        return;
    }
}

// A file whose first bytes are given and whose rest, up to `length`, is
// zero bytes; it counts the reads made of it and the bytes they hand out.
class CountedSource : public audio::ByteSource {
public:
    // A length of 0 means the head is the whole file. Only a view of the head is kept, so its
    // bytes must outlive this object.
    explicit CountedSource(std::string_view head, std::uint64_t length = 0)
        : head_(head), length_(length != 0 ? length : head.size())
    {
    }
    std::uint64_t Length() const override { return length_; }
    bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) override
    {
        ++reads;
        out.clear();
        // Reading at or past the end succeeds with no bytes. It still counts as a read, so a
        // reader that keeps asking there uses up its allowance.
        if (offset >= length_)
            return true;
        const std::uint64_t n = std::min<std::uint64_t>(size, length_ - offset);
        if (offset < head_.size())
            out.assign(head_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(n)));
        // Fills the part beyond the head with zeros. With a head of 10 bytes and a length of 100,
        // four bytes asked at offset 8 are the last two of the head and two zeros.
        out.resize(static_cast<std::size_t>(n), '\0');
        bytes += n;
        return true;
    }
    // Reads and bytes since the last call.
    std::pair<int, std::uint64_t> Taken()
    {
        const std::pair<int, std::uint64_t> taken {reads, bytes};
        reads = 0;
        bytes = 0;
        return taken;
    }

private:
    std::string_view head_;
    std::uint64_t length_ = 0;
    int reads = 0;
    std::uint64_t bytes = 0;
};

// Our chunk reader's bounds (1 MiB, in reads of 64 bytes at least but at
// the file's end) and libsndfile's (64 reads, 1 MiB).
void CheckTaken(CountedSource& source, bool withLibrary, const char* call)
{
    // Taking the counts resets them, so each check covers what was read since the one before. 1
    // MiB in reads of 64 bytes makes the 1 << 14 = 16384 reads allowed.
    const auto [reads, bytes] = source.Taken();
    Check(reads <= (1 << 14) + (withLibrary ? 64 : 0) && bytes <= (1u << 20) + (withLibrary ? 1u << 20 : 0),
          std::string(call) + " read too much: " + std::to_string(reads) + " reads, " + std::to_string(bytes) +
              " bytes");
}

// The copy a repair describes.
std::string Repaired(std::string_view source, const audio::HeaderRepair& repair)
{
    // A patch overwrites as many bytes as it holds, so later offsets stay right. This needs every
    // patch to lie within repair.length, which the caller checks first; the appended bytes come
    // last.
    std::string copy(source.substr(0, static_cast<std::size_t>(repair.length)));
    for (const auto& patch : repair.patches)
        copy.replace(static_cast<std::size_t>(patch.offset), patch.bytes.size(), patch.bytes);
    return copy + repair.append;
}

} // namespace

void ProjectFile(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    XmlDoc doc;
    std::string error;
    try {
        doc.LoadFromBytes(bytes, "/fuzz/project.xml");
    } catch (const Error& e) {
        error = e.what();
    }
    if (!error.empty()) {
        const std::string start = "In 'file:///fuzz/project.xml' (line ";
        Check(error.rfind(start, 0) == 0, "parse error message: " + error);
        const long long line = NumberAt(error, start.size());
        const auto posAt = error.find(" pos ", start.size());
        Check(line >= 1 && posAt != std::string::npos && NumberAt(error, posAt + 5) >= 1,
              "parse error position: " + error);
        Check(error.find("): ", posAt) != std::string::npos, "parse error description: " + error);
    }

    // Whatever was read, the tree shows it.
    std::string text;
    // Runs after a parse error as well, and so does the conversion below: a document left partly
    // filled must still be usable.
    ForEachTreeItem(doc, [&](XmlNode node, std::size_t) {
        text.clear();
        AppendTreeItemText(node, text);
        Check(!text.empty(), "empty tree item");
        Check(IsValidUtf8(text), "tree item not UTF-8");
    });

    CheckConversion(doc);
}

void NameRules(const std::uint8_t* data, std::size_t size)
{
    // Up to three texts, split at NUL bytes: a track name, a channel name and
    // a region file name.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // "12", NUL, "Gtr", NUL, "Region7" gives the three names. Missing fields stay empty, and bytes
    // after a third NUL belong to no field, though MakeValidFileName below gets the whole input.
    std::string_view fields[3];
    std::string_view rest = input;
    for (int i = 0; i < 3; ++i) {
        const auto nul = rest.find('\0');
        fields[i] = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    const std::string_view trackName = fields[0], channelName = fields[1], regionName = fields[2];

    const std::string digits = DigitsOnly(trackName);
    std::size_t digitBytes = 0;
    for (const char c : trackName)
        digitBytes += c >= '0' && c <= '9';
    Check(digits.size() == digitBytes && digits.find_first_not_of("0123456789") == std::string::npos, "DigitsOnly");

    std::int32_t number = 0;
    try {
        number = TrackNumber(trackName);
        // Leading zeros are dropped before comparing: "007" must give 7, and "000" or a name
        // without digits must give 0.
        const auto significant = digits.find_first_not_of('0');
        const std::string expected = significant == std::string::npos ? "0" : digits.substr(significant);
        Check(number >= 0 && std::to_string(number) == expected && digits.size() <= 255, "TrackNumber value");
    } catch (const Error& e) {
        Check(std::string(e.what()) == "\"" + digits + "\" is an invalid integer", "TrackNumber error");
        const auto significant = digits.find_first_not_of('0');
        // A refusal is right only for more than 255 digits or a value above 2147483647. Ten
        // significant digits compare as text just as they would as numbers, so "2147483648" may be
        // refused while "0002147483647" may not.
        Check(digits.size() > 255 ||
                  (significant != std::string::npos &&
                   (digits.size() - significant > 10 ||
                    (digits.size() - significant == 10 && digits.substr(significant) > "2147483647"))),
              "TrackNumber refused a fitting number");
        // Lets the remaining rules be checked with a usable number after a refusal.
        number = 0;
    }

    const std::string padded = ZeroPad(static_cast<std::uint32_t>(number), 2);
    Check(padded.size() >= 2 && std::stoll(padded) == number, "ZeroPad");

    std::string withoutSpaces;
    for (const char c : trackName)
        if (c != ' ')
            withoutSpaces += c;
    Check(TrackFolderName(trackName) == withoutSpaces + platform::kSeparator, "TrackFolderName");

    const std::string valid = MakeValidFileName(input);
    Check(valid.size() == input.size(), "MakeValidFileName changed the length");
    for (std::size_t i = 0; i < input.size(); ++i) {
        const bool forbidden = ForbiddenFileNameChars.find(input[i]) != std::string_view::npos;
        Check(valid[i] == (forbidden ? '-' : input[i]), "MakeValidFileName");
    }

    // The region rules are called only for names with this prefix, which also keeps the
    // subtraction of 6 below from wrapping around.
    if (regionName.substr(0, 6) == "Region") {
        const std::string folder = RegionNumber(regionName);
        Check(!folder.empty() && folder.back() == platform::kSeparator, "RegionNumber separator");
        const std::string_view region = std::string_view(folder).substr(0, folder.size() - 1);
        Check(region.find_first_not_of("0123456789") == std::string_view::npos &&
                  (region.empty() || region.size() >= 3),
              "RegionNumber digits");
        Check(RegionSuffix(regionName) == regionName.substr(6), "RegionSuffix");

        const std::string newName = NewFileName(number, channelName, regionName);
        Check(newName.find_first_of(ForbiddenFileNameChars) == std::string::npos, "NewFileName forbidden character");
        // The length is checked exactly: "07", a space, "Gtr" and "Region12.wav" without its first
        // six characters make 2 + 1 + 3 + 6 = 12. Forbidden characters must thus be replaced one
        // for one, not dropped.
        Check(newName.rfind(padded + " ", 0) == 0 &&
                  newName.size() == padded.size() + 1 + channelName.size() + regionName.size() - 6,
              "NewFileName form");
    }
}

namespace {

// The same bytes as the head of a file a terabyte long (zero bytes after
// them): the reads stay as few, and a repair (RF64 where a placeholder
// leaves room) lies in the header and makes it whole.
void AsATerabyteFile(std::string_view head)
{
    using audio::HeaderRepair;
    constexpr std::uint64_t kLength = 1ULL << 40;
    CountedSource source(head, kLength);
    // The facts themselves are not looked at here; the call is made to count its reads.
    static_cast<void>(audio::ReadAudioFacts(source, "region.wav"));
    CheckTaken(source, true, "ReadAudioFacts, a terabyte");
    const audio::ContainerChunks chunks = audio::ReadContainerChunks(source);
    const HeaderRepair repair = audio::PlanHeaderRepair(source);
    // Covers the chunk reading above too, so both calls together must fit in one allowance.
    CheckTaken(source, false, "PlanHeaderRepair, a terabyte");
    Check(repair.length <= kLength && repair.append.size() <= 1, "a terabyte's copy");
    if (repair.kind != HeaderRepair::Kind::Repair) {
        Check(repair.patches.empty() && repair.length == kLength, "a terabyte's repair that is none");
        return;
    }
    // The patches lie in the chunk headers our reader read, a few of the
    // zero bytes after the given ones at most.
    std::string patched(head);
    // Only the head and any zeros up to the last patch are held in memory. The bound on end comes
    // before the resize, so a wild offset is reported rather than allocated.
    for (const auto& patch : repair.patches) {
        const std::uint64_t end = patch.offset + patch.bytes.size();
        Check(end <= head.size() + (1u << 20), "a patch past the header");
        if (end > patched.size())
            patched.resize(static_cast<std::size_t>(end), '\0');
        patched.replace(static_cast<std::size_t>(patch.offset), patch.bytes.size(), patch.bytes);
    }
    // The remainder of the copy, an appended byte included, is handed out as zeros without being
    // stored.
    CountedSource copy(patched, repair.length + repair.append.size());
    const audio::ContainerChunks after = audio::ReadContainerChunks(copy);
    Check(after.state == audio::HeaderState::Ok, "a terabyte's repaired copy is not whole");
    Check(after.Frames() == chunks.Frames(), "a terabyte's copy's frames differ");
    Check(after.dataSize == repair.dataSize, "a terabyte's copy's data size");
}

// The levels of any bytes: read over the frames the chunk reader counts,
// each channel's figures within their bounds, or refused with a reason.
void CheckLevels(std::string_view bytes, const audio::ContainerChunks& chunks)
{
    audio::MemorySource source(bytes);
    audio::LevelsOptions options;
    options.overviewPairs = 7;
    const audio::LevelsResult result = audio::ReadLevels(source, options);
    if (result.status != audio::LevelsStatus::Read) {
        Check(result.status == audio::LevelsStatus::NotRead &&
                  (result.why == audio::kLevelsNotAudio || result.why == audio::kLevelsUnsupportedSamples),
              "levels refused without their reason");
        return;
    }
    const audio::TakeLevels& levels = result.levels;
    // The format is tested before it is dereferenced: levels that were read for a file without a
    // format are a finding, not a crash.
    Check(chunks.format && levels.channels.size() == chunks.format->channels, "levels of other channels");
    Check(levels.frames == chunks.Frames(), "levels of other frames than the facts count");
    for (const audio::ChannelLevels& channel : levels.channels) {
        Check(channel.overview.size() == 7, "an overview of other pairs");
        // RMS cannot exceed the peak, but for a constant signal the two are equal and rounding may
        // lift RMS slightly above it, hence the small relative margin.
        Check(channel.peak >= 0 && channel.rms >= 0 && !(channel.rms > channel.peak * (1 + 1e-9)), "peak and RMS");
        // The counts nest: samples over are among the clipped, clipped among those at full scale,
        // and these are no more than the frames.
        Check(channel.clippedSamples <= channel.fullScaleSamples && channel.overSamples <= channel.clippedSamples &&
                  channel.fullScaleSamples <= levels.frames,
              "clip counts");
        for (const audio::MinMax& pair : channel.overview)
            Check(pair.min <= pair.max && -pair.min <= channel.peak * (1 + 1e-6) &&
                      pair.max <= channel.peak * (1 + 1e-6),
                  "an overview pair out of bounds");
    }
}

} // namespace

void WavHeader(const std::uint8_t* data, std::size_t size)
{
    using audio::HeaderRepair;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CountedSource source(bytes);
    const auto facts = audio::ReadAudioFacts(source, "region.wav");
    CheckTaken(source, true, "ReadAudioFacts");
    // Must come before the checks below, which dereference the facts.
    Check(facts.has_value(), "no facts for a file named as audio");
    const audio::ContainerChunks chunks = audio::ReadContainerChunks(source);
    CheckTaken(source, false, "ReadContainerChunks");
    const HeaderRepair repair = audio::PlanHeaderRepair(source);
    CheckTaken(source, false, "PlanHeaderRepair");
    AsATerabyteFile(bytes);
    CheckLevels(bytes, chunks);

    // Under a name that does not speak for audio, the content alone decides: facts are expected
    // exactly when the chunk reader recognised a form.
    const auto named = audio::ReadAudioFacts(source, "region.bin");
    Check(named.has_value() == (chunks.form != audio::ChunkForm::None), "the first bytes and the facts disagree");
    if (named)
        Check(*named == *facts, "the name changed the facts of an audio file");

    Check(facts->header != audio::HeaderState::Unreadable || facts->frames == 0, "frames of an unreadable file");
    if (chunks.state != audio::HeaderState::Unreadable) {
        Check(chunks.dataStart <= size || chunks.dataSize == 0, "audio starts past the end");
        // The min keeps the unsigned subtraction from wrapping when the audio is said to start
        // past the end; nothing is left then. With 100 bytes, a start at 44 and frames of 4 bytes,
        // at most 14 frames fit.
        Check(chunks.Frames() * chunks.FrameBytes() <= size - std::min<std::uint64_t>(chunks.dataStart, size),
              "more frames than the file holds");
        Check(facts->header == chunks.state, "header state");
        if (chunks.state == audio::HeaderState::Unfinished)
            Check(facts->frames == chunks.Frames(), "frames of an unfinished file");
    }

    Check(repair.length <= size, "the copy is longer than the file");
    Check(repair.append.size() <= 1, "more than a pad byte appended");
    // End of the patch before. Requiring each offset to be at or after it proves both the order
    // and the lack of overlap in one pass.
    std::uint64_t end = 0;
    for (const auto& patch : repair.patches) {
        Check(patch.offset >= end && !patch.bytes.empty(), "patches overlap or are out of order");
        end = patch.offset + patch.bytes.size();
        Check(end <= repair.length, "a patch lies past the copy's end");
    }
    switch (repair.kind) {
    case HeaderRepair::Kind::NotNeeded:
    case HeaderRepair::Kind::Impossible:
        Check(repair.patches.empty() && repair.append.empty() && repair.length == size, "a repair that is none");
        Check(repair.kind == HeaderRepair::Kind::NotNeeded || repair.why == audio::kNoRoomFor64BitHeader ||
                  repair.why == audio::kTooLargeForAiff,
              "refused without its reason");
        // An implication: "not needed" may be answered only if the header is not unfinished. An
        // unfinished one has to be repaired or refused with a reason.
        Check(repair.kind == HeaderRepair::Kind::Impossible || chunks.state != audio::HeaderState::Unfinished,
              "an unfinished header left unrepaired without a word");
        return;
    case HeaderRepair::Kind::Repair:
        break;
    }
    Check(chunks.state == audio::HeaderState::Unfinished, "a repair of a whole header");
    Check(repair.dataSize % chunks.FrameBytes() == 0 || chunks.statedDataKept, "a partial frame kept");

    // The copy reads as whole, with the frames the source holds and its
    // audio unchanged, and needs no repair of its own.
    const std::string copy = Repaired(bytes, repair);
    audio::MemorySource copied(copy);
    const audio::ContainerChunks after = audio::ReadContainerChunks(copied);
    Check(after.state == audio::HeaderState::Ok, "the repaired copy is not whole");
    Check(after.dataStart == chunks.dataStart && after.dataSize == repair.dataSize, "the copy's data moved");
    Check(after.Frames() == chunks.Frames(), "the copy's frames differ");
    Check(std::string_view(copy).substr(after.dataStart, repair.dataSize) ==
              bytes.substr(chunks.dataStart, repair.dataSize),
          "the copy's audio differs");
    // Repairing must settle in one step: a plan made from the repaired copy finds nothing more to
    // change.
    Check(audio::PlanHeaderRepair(copied).kind == HeaderRepair::Kind::NotNeeded, "the copy needs a repair again");
}

} // namespace tavrin::fuzz
