#include "MhlHistory.h"

#include "C4Id.h"
#include "Error.h"
#include "Files.h"
#include "TemporaryNames.h"
#include "XmlDoc.h"

#include <algorithm>
#include <set>

namespace tavrin {

namespace {

// A chain larger than this is no chain of ours (it would list some 80,000
// generations): it is not read whole.
constexpr std::uint64_t kMaxChainSize = std::uint64_t{16} << 20;

// An entry of ascmhl/ as the folder reaches it (host separator), and as
// reasons name it ("/").
std::string InMhlFolder(std::string_view name)
{
    return std::string(kMhlFolderName) + platform::kSeparator + std::string(name);
}

std::string Shown(std::string_view name)
{
    return std::string(kMhlFolderName) + "/" + std::string(name);
}

// Why the entry found at `shown` is not the regular file it should be.
std::string NotAFile(const std::string& shown, platform::EntryType type)
{
    switch (type) {
    case platform::EntryType::Missing: return shown + " is missing";
    case platform::EntryType::Link: return shown + " is a symbolic link";
    default: return shown + " is not a regular file";
    }
}

MhlHistory NotOurs(std::string reason)
{
    MhlHistory history;
    history.reason = std::move(reason);
    return history;
}

// The text of an element whose content is text alone (comments aside);
// none for anything else in it.
std::optional<std::string> TextOf(XmlNode element)
{
    std::string text;
    for (XmlNode child = element.FirstChild(); child; child = child.NextSibling()) {
        if (child.Kind() == NodeKind::Text || child.Kind() == NodeKind::CData)
            text += child.Value();
        else if (child.Kind() != NodeKind::Comment)
            return std::nullopt;
    }
    return text;
}

constexpr std::string_view kBlanks = " \t\r\n";

bool IsBlank(std::string_view text)
{
    return text.find_first_not_of(kBlanks) == std::string_view::npos;
}

std::string Trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

// The element children of `parent`, when nothing but blank text and
// comments stands between them; none otherwise.
std::optional<std::vector<XmlNode>> ElementsOf(XmlNode parent)
{
    std::vector<XmlNode> elements;
    for (XmlNode child = parent.FirstChild(); child; child = child.NextSibling()) {
        if (child.Kind() == NodeKind::Element)
            elements.push_back(child);
        else if (child.Kind() == NodeKind::Text ? !IsBlank(child.Value()) : child.Kind() != NodeKind::Comment)
            return std::nullopt;
    }
    return elements;
}

// A generation's name as a chain entry may give it: one plain name directly
// in ascmhl/.
bool IsPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && XmlCannotHold(name).empty();
}

// The chain's entries from its bytes; none, with why, when it is not a
// chain this module reads.
std::optional<std::vector<MhlChainEntry>> ParseChain(std::string_view bytes, std::string& why)
{
    XmlDoc doc;
    try {
        doc.LoadFromBytes(bytes, std::string(kMhlChainName));
    } catch (const Error& e) {
        why = e.what();
        return std::nullopt;
    }
    why = Shown(kMhlChainName) + " is not a chain of generations as this program reads them";
    const XmlNode root = doc.DocumentElement();
    if (!root || root.Name() != "ascmhldirectory" || root.FindAttribute("xmlns") != "urn:ASC:MHL:DIRECTORY:v2.0")
        return std::nullopt;
    const auto hashlists = ElementsOf(root);
    if (!hashlists || hashlists->empty())
        return std::nullopt;
    std::vector<MhlChainEntry> entries;
    for (const XmlNode hashlist : *hashlists) {
        const auto parts = ElementsOf(hashlist);
        if (hashlist.Name() != "hashlist" || !parts || parts->size() != 2 || (*parts)[0].Name() != "path" ||
            (*parts)[1].Name() != "c4")
            return std::nullopt;
        const std::string expected = std::to_string(entries.size() + 1);
        const auto path = TextOf((*parts)[0]);
        auto c4 = TextOf((*parts)[1]);
        if (c4) // the ID has no blanks of its own: any around it are layout
            c4 = Trimmed(*c4);
        if (hashlist.FindAttribute("sequencenr") != expected || !path || !IsPlainName(*path) || !c4 || !IsC4Id(*c4))
            return std::nullopt;
        entries.push_back({entries.size() + 1, *path, *c4});
    }
    return entries;
}

// Why the generation file an entry names is not the one the chain vouches
// for; empty when it is.
std::string Unproven(platform::ConfinedFolder& out, const MhlChainEntry& entry)
{
    const std::string rel = InMhlFolder(entry.path);
    const std::string shown = Shown(entry.path);
    platform::Entry found;
    std::string reason;
    if (out.Examine(rel, found, &reason) != platform::Examined::Ok)
        return shown + ": " + (reason.empty() ? platform::kFolderIsLinkReason : reason);
    if (found.type != platform::EntryType::File)
        return NotAFile(shown, found.type);
    Sha512 hash;
    if (!out.Read(rel, [&](const char* data, std::size_t size) { hash.Add(data, size); }, &reason))
        return shown + ": " + reason;
    if (C4Id(hash.Finish()) != entry.c4)
        return shown + " does not match its hash in the chain";
    return {};
}

// Why nothing in ascmhl/ may stand in the way of generation `next`; empty
// when nothing does: without a chain, only temporaries of ours may stand
// there, and with one, no file may hold the next generation's number.
std::string InTheWay(platform::ConfinedFolder& out, bool chained, std::uint64_t next)
{
    std::vector<platform::ConfinedFolder::Listed> listed;
    std::string reason;
    if (out.List(kMhlFolderName, listed, &reason) != platform::Examined::Ok)
        return "ascmhl/: " + reason;
    const std::string prefix = GenerationPrefix(next);
    for (const auto& entry : listed) {
        if (!chained && !platform::IsTemporaryName(entry.name))
            return "ascmhl/ holds files but no chain (" + Shown(entry.name) + ")";
        if (chained && entry.name.starts_with(prefix))
            return Shown(entry.name) + " is not named in the chain";
    }
    return {};
}

} // namespace

MhlHistory JudgeMhlHistory(platform::ConfinedFolder& out)
{
    platform::Entry folder;
    std::string reason;
    if (out.Examine(kMhlFolderName, folder, &reason) != platform::Examined::Ok)
        return NotOurs("ascmhl/: " + (reason.empty() ? std::string(platform::kFolderIsLinkReason) : reason));
    if (folder.type == platform::EntryType::Missing) {
        MhlHistory history;
        history.ours = true;
        return history;
    }
    if (folder.type == platform::EntryType::Link)
        return NotOurs(std::string("ascmhl: ") + platform::kFolderIsLinkReason);
    if (folder.type != platform::EntryType::Folder)
        return NotOurs("ascmhl is not a folder");

    const std::string chainRel = InMhlFolder(kMhlChainName);
    platform::Entry chain;
    if (out.Examine(chainRel, chain, &reason) != platform::Examined::Ok)
        return NotOurs(Shown(kMhlChainName) + ": " + reason);
    MhlHistory history;
    history.exists = true;
    if (chain.type != platform::EntryType::Missing) {
        if (chain.type != platform::EntryType::File)
            return NotOurs(NotAFile(Shown(kMhlChainName), chain.type));
        std::string bytes;
        bool tooLarge = false; // grown since it was looked at
        auto keep = [&](const char* data, std::size_t size) {
            tooLarge = tooLarge || bytes.size() + size > kMaxChainSize;
            if (!tooLarge)
                bytes.append(data, size);
        };
        if (!out.Read(chainRel, keep, &reason))
            return NotOurs(Shown(kMhlChainName) + ": " + reason);
        if (tooLarge)
            return NotOurs(Shown(kMhlChainName) + " is too large for a chain");
        auto entries = ParseChain(bytes, reason);
        if (!entries)
            return NotOurs(reason);
        std::set<std::string> named;
        for (const MhlChainEntry& entry : *entries) {
            if (!named.insert(entry.path).second)
                return NotOurs(Shown(entry.path) + " is named twice in the chain");
            if (std::string why = Unproven(out, entry); !why.empty())
                return NotOurs(why);
        }
        history.entries = std::move(*entries);
    }
    if (std::string why = InTheWay(out, !history.entries.empty(), history.entries.size() + 1); !why.empty())
        return NotOurs(why);
    history.ours = true;
    return history;
}

std::string AddMhlGeneration(platform::ConfinedFolder& out, const MhlHistory& history,
                             const std::vector<MhlHash>& hashes, const ChecksumRun& run, std::string& reason)
{
    const std::uint64_t sequence = history.entries.size() + 1;
    const std::string name = GenerationFileName(sequence, run.rootName, run.started);
    if (!IsPlainName(name)) {
        reason = "the export folder's name cannot be part of a generation's name";
        return {};
    }
    if (platform::NameTooLong(name)) {
        reason = Shown(name) + ": " + platform::NameTooLongReason();
        return {};
    }
    if (!history.exists && out.MakeFolder(kMhlFolderName, &reason) == platform::FolderMade::Failed) {
        reason = "ascmhl/: " + reason;
        return {};
    }
    const std::string text = GenerationText(hashes, run);
    try {
        // Only ever this name: a file standing there (come since the
        // history was judged) is never replaced, the write fails instead.
        out.WriteNewFile(kMhlFolderName, [&](int) { return name; }, text);
    } catch (const Error& e) {
        reason = e.what();
        return {};
    }
    std::vector<MhlChainEntry> entries = history.entries;
    entries.push_back({sequence, name, C4IdOf(text)});
    const std::string generation = InMhlFolder(name);
    if (!out.RewriteFile(InMhlFolder(kMhlChainName), ChainText(entries), &reason)) {
        reason = Shown(kMhlChainName) + ": " + reason;
        out.RemoveFile(generation); // made by this call: a generation no chain names
        return {};
    }
    return Shown(name);
}

} // namespace tavrin
