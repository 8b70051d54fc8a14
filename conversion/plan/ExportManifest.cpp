#include "ExportManifest.h"

#include "Files.h"
#include "StreamHash.h"

#include <algorithm>
#include <charconv>

namespace tavrin {

namespace {

constexpr std::string_view kHeader =
    "# Tavrin Converter export manifest 1: one copy a line, its checksum first; do not edit\n";
constexpr std::string_view kCopyKind = "copy";
constexpr std::string_view kForgetKind = "forget";

constexpr std::uint64_t kEdgeBytes = 64u << 10;   // the first and the last of a large file
constexpr std::uint64_t kBlockBytes = 4u << 10;   // each block between
constexpr std::uint64_t kBlocks = 8;
constexpr std::uint64_t kWholeUpTo = 256u << 10; // smaller files are read whole

// Longer than any record: two names of a few thousand bytes, escaped, and a
// header repair's bytes in hexadecimal digits.
constexpr std::size_t kLongestLine = 1u << 20;

constexpr std::int64_t kTimeTolerance = 2'000'000'000;

const char* const kHex = "0123456789abcdef";

// Names are kept with "/" between steps, whatever the host's separator.
std::string Stored(std::string_view host)
{
    std::string text(host);
    if constexpr (platform::kSeparator != '/')
        std::replace(text.begin(), text.end(), platform::kSeparator, '/');
    return text;
}

std::string Host(std::string stored)
{
    if constexpr (platform::kSeparator != '/')
        std::replace(stored.begin(), stored.end(), '/', platform::kSeparator);
    return stored;
}

void AppendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%') {
            out += '%';
            out += "0123456789ABCDEF"[byte >> 4];
            out += "0123456789ABCDEF"[byte & 15];
        } else {
            out += c;
        }
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool Unescape(std::string_view text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

bool ParseHex16(std::string_view text, std::uint64_t& value)
{
    if (text.size() != 16)
        return false;
    value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return true;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value)
{
    if (text.empty() || text.front() == '+')
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> SplitFields(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = text.find('\t', start);
        fields.push_back(text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

// "<length>[ <offset>:<hex>]...[ +<hex>]".
std::string EditText(const platform::CopyEdit& edit)
{
    auto hex = [](std::string& out, std::string_view bytes) {
        for (const char c : bytes) {
            out += kHex[static_cast<unsigned char>(c) >> 4];
            out += kHex[static_cast<unsigned char>(c) & 15];
        }
    };
    std::string text = std::to_string(edit.length);
    for (const platform::CopyEdit::Patch& patch : edit.patches) {
        text += ' ' + std::to_string(patch.offset) + ':';
        hex(text, patch.bytes);
    }
    if (!edit.append.empty()) {
        text += " +";
        hex(text, edit.append);
    }
    return text;
}

// Lower-case hexadecimal digits, two a byte, as EditText writes them.
bool ParseHexBytes(std::string_view text, std::string& bytes)
{
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

bool ParseEdit(std::string_view text, platform::CopyEdit& edit)
{
    edit = {};
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0;;) {
        const std::size_t space = text.find(' ', start);
        tokens.push_back(text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    if (!ParseNumber(tokens[0], edit.length))
        return false;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        if (token.starts_with('+')) {
            if (i + 1 != tokens.size() || !ParseHexBytes(token.substr(1), edit.append))
                return false;
            continue;
        }
        const std::size_t colon = token.find(':');
        platform::CopyEdit::Patch patch;
        if (colon == std::string_view::npos || !ParseNumber(token.substr(0, colon), patch.offset) ||
            !ParseHexBytes(token.substr(colon + 1), patch.bytes) || patch.offset + patch.bytes.size() > edit.length)
            return false;
        edit.patches.push_back(std::move(patch));
    }
    return true;
}

std::string Checked(const std::string& fields)
{
    return Hex16(XXH3_64bits(fields.data(), fields.size())) + ' ' + fields + '\n';
}

} // namespace

bool NearTimes(std::int64_t a, std::int64_t b)
{
    return (a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                  : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a)) <=
           static_cast<std::uint64_t>(kTimeTolerance);
}

bool StandsAsRecorded(const platform::Entry& copy, const ExportRecord& record)
{
    return copy.type == platform::EntryType::File && copy.size == record.copySize &&
           NearTimes(copy.modified, record.copyModified);
}

std::string ManifestLine(const ExportRecord& record)
{
    std::string fields(kCopyKind);
    auto add = [&fields](std::string_view text) {
        fields += '\t';
        fields += text;
    };
    auto addName = [&fields](std::string_view name) {
        fields += '\t';
        AppendEscaped(fields, name);
    };
    addName(Stored(record.copy));
    addName(Stored(record.source));
    add(std::to_string(record.sourceSize));
    add(std::to_string(record.sourceModified));
    add(Hex16(record.fingerprint));
    add(record.contentHash ? Hex16(*record.contentHash) : "-");
    add(std::to_string(record.copySize));
    add(std::to_string(record.copyModified));
    addName(record.projectFile);
    add(Hex16(record.projectHash));
    if (record.repair)
        add(EditText(*record.repair));
    return Checked(fields);
}

std::string ForgetLine(std::string_view copy)
{
    std::string fields(kForgetKind);
    fields += '\t';
    AppendEscaped(fields, Stored(copy));
    return Checked(fields);
}

ManifestLineKind ParseManifestLine(std::string_view line, ExportRecord& record)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::uint64_t checksum = 0;
    if (line.size() < 17 || line[16] != ' ' || !ParseHex16(line.substr(0, 16), checksum))
        return ManifestLineKind::Invalid;
    const std::string_view text = line.substr(17);
    if (XXH3_64bits(text.data(), text.size()) != checksum)
        return ManifestLineKind::Invalid;
    const std::vector<std::string_view> fields = SplitFields(text);
    ExportRecord read;
    if (fields[0] == kForgetKind && fields.size() == 2) {
        if (!Unescape(fields[1], read.copy))
            return ManifestLineKind::Invalid;
        read.copy = Host(std::move(read.copy));
        record = std::move(read);
        return ManifestLineKind::Forget;
    }
    // A copy as its source has 11 fields, a repaired one 12.
    if (fields[0] != kCopyKind || (fields.size() != 11 && fields.size() != 12))
        return ManifestLineKind::Invalid;
    std::uint64_t contentHash = 0;
    if (!Unescape(fields[1], read.copy) || !Unescape(fields[2], read.source) ||
        !ParseNumber(fields[3], read.sourceSize) || !ParseNumber(fields[4], read.sourceModified) ||
        !ParseHex16(fields[5], read.fingerprint) || (fields[6] != "-" && !ParseHex16(fields[6], contentHash)) ||
        !ParseNumber(fields[7], read.copySize) || !ParseNumber(fields[8], read.copyModified) ||
        !Unescape(fields[9], read.projectFile) || !ParseHex16(fields[10], read.projectHash))
        return ManifestLineKind::Invalid;
    if (fields.size() == 12) {
        platform::CopyEdit edit;
        if (!ParseEdit(fields[11], edit) || edit.length > read.sourceSize)
            return ManifestLineKind::Invalid;
        edit.sourceSize = read.sourceSize;
        read.repair = std::move(edit);
    }
    if (fields[6] != "-")
        read.contentHash = contentHash;
    read.copy = Host(std::move(read.copy));
    read.source = Host(std::move(read.source));
    record = std::move(read);
    return ManifestLineKind::Record;
}

std::vector<platform::ConfinedFolder::ByteRange> FingerprintRanges(std::uint64_t size)
{
    if (size <= kWholeUpTo)
        return {{0, size}};
    std::vector<platform::ConfinedFolder::ByteRange> ranges;
    ranges.push_back({0, kEdgeBytes});
    // The blocks at even steps through the middle, each on a 4 KiB boundary.
    const std::uint64_t middle = size - 2 * kEdgeBytes;
    for (std::uint64_t i = 1; i <= kBlocks; ++i) {
        const std::uint64_t at = kEdgeBytes + middle * i / (kBlocks + 1);
        const std::uint64_t aligned = std::max(kEdgeBytes, at / kBlockBytes * kBlockBytes);
        ranges.push_back({aligned, std::min(kBlockBytes, size - kEdgeBytes - aligned)});
    }
    ranges.push_back({size - kEdgeBytes, kEdgeBytes});
    return ranges;
}

bool SourceFingerprint(platform::ConfinedFolder& folder, std::string_view rel, std::uint64_t size,
                       std::uint64_t& fingerprint, std::string* reason)
{
    StreamHash hash(size);
    std::uint64_t read = 0;
    const bool ok = folder.ReadRanges(
        rel, FingerprintRanges(size),
        [&](const char* data, std::size_t n) {
            hash.Add(data, n);
            read += n;
        },
        reason);
    // A file cut short since its size was taken: its bytes count too.
    hash.Add(&read, sizeof read);
    fingerprint = hash.Digest();
    return ok;
}

bool ExportManifest::Load(platform::ConfinedFolder& folder, std::string* reason)
{
    records_.clear();
    exists_ = needsNewline_ = untidy_ = false;
    notUnderstood_ = 0;
    const std::string name(kExportManifestName);
    platform::Entry entry;
    if (folder.Examine(name, entry, reason) != platform::Examined::Ok)
        return false;
    if (entry.type == platform::EntryType::Missing)
        return true;
    if (entry.type != platform::EntryType::File) {
        if (reason)
            *reason = entry.type == platform::EntryType::Link ? platform::kFileIsLinkReason : platform::kNotRegularFileReason;
        return false;
    }
    // The line being read, up to kLongestLine bytes; past that only its end
    // is looked for.
    std::string line;
    bool overlong = false;
    const auto endLine = [&] {
        if (overlong) {
            ++notUnderstood_;
            untidy_ = true;
        } else {
            TakeLine(line);
        }
        line.clear();
        overlong = false;
    };
    const auto chunk = [&](const char* data, std::size_t n) {
        std::string_view rest(data, n);
        while (!rest.empty()) {
            const std::size_t newline = rest.find('\n');
            const std::string_view part = rest.substr(0, newline);
            if (!overlong && line.size() + part.size() > kLongestLine) {
                overlong = true;
                std::string().swap(line);
            }
            if (!overlong)
                line.append(part);
            if (newline == std::string_view::npos)
                return;
            endLine();
            rest.remove_prefix(newline + 1);
        }
    };
    if (!folder.Read(name, chunk, reason))
        return false;
    exists_ = true;
    if (overlong || !line.empty()) {
        // A line cut short: a run was killed while it was written.
        ++notUnderstood_;
        needsNewline_ = untidy_ = true;
    }
    return true;
}

void ExportManifest::TakeLine(std::string_view line)
{
    ExportRecord record;
    switch (ParseManifestLine(line, record)) {
    case ManifestLineKind::Record: records_[record.copy] = std::move(record); break;
    case ManifestLineKind::Forget: records_.erase(record.copy); break;
    case ManifestLineKind::Invalid:
        if (!line.starts_with('#')) {
            ++notUnderstood_;
            untidy_ = true;
        }
        break;
    }
}

const ExportRecord* ExportManifest::Find(const std::string& copy) const
{
    const auto it = records_.find(copy);
    return it == records_.end() ? nullptr : &it->second;
}

template <typename Drop>
std::string ExportManifest::WholeText(Drop drop)
{
    std::string text(kHeader);
    for (auto it = records_.begin(); it != records_.end();) {
        if (drop(it->first)) {
            it = records_.erase(it);
            continue;
        }
        text += ManifestLine(it->second);
        ++it;
    }
    return text;
}

bool ExportManifest::Append(platform::ConfinedFolder& folder, std::string line, std::string* reason)
{
    std::string text = line;
    if (needsNewline_)
        text.insert(0, 1, '\n');
    if (!exists_)
        text.insert(0, kHeader);
    std::string why;
    if (!folder.AppendToFile(kExportManifestName, text, &why)) {
        if (why != platform::kFileHasOtherNamesReason) {
            if (reason)
                *reason = why;
            return false;
        }
        // The file has other names: written anew, the line after the
        // records it adds to or ends, under a name of its own.
        if (!folder.RewriteFile(kExportManifestName, WholeText([](const std::string&) { return false; }) + line,
                                reason))
            return false;
    }
    exists_ = true;
    needsNewline_ = false;
    untidy_ = true;
    return true;
}

bool ExportManifest::Add(platform::ConfinedFolder& folder, const ExportRecord& record, std::string* reason)
{
    if (!Append(folder, ManifestLine(record), reason))
        return false;
    records_[record.copy] = record;
    return true;
}

bool ExportManifest::Forget(platform::ConfinedFolder& folder, const std::string& copy, std::string* reason)
{
    if (!records_.contains(copy))
        return true;
    if (!Append(folder, ForgetLine(copy), reason))
        return false;
    records_.erase(copy);
    return true;
}

bool ExportManifest::Compact(platform::ConfinedFolder& folder, std::string* reason)
{
    if (!untidy_)
        return true;
    const std::string text = WholeText([&folder](const std::string& copy) {
        platform::Entry entry;
        return folder.Examine(copy, entry) == platform::Examined::Ok && entry.type == platform::EntryType::Missing;
    });
    if (!folder.RewriteFile(kExportManifestName, text, reason))
        return false;
    exists_ = true;
    needsNewline_ = untidy_ = false;
    return true;
}

} // namespace tavrin
