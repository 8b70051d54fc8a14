/*
 * Builds the JSON form of a plan or of a finished run, and writes it as text. PlanToJson turns the
 * actions into items in their order, then adds a summary counted over the region files alone. It
 * puts paths and reasons in with the bytes they have; DumpJson later lets KeepBytes replace object
 * members that are not UTF-8, so documents should be written through it. IsUtf8 and Readable both
 * step through a text by the lengths SequenceAt returns.
 */
#include "PlanJson.h"

#include "Files.h"
#include "StreamHash.h"

#include <algorithm>
#include <vector>

namespace tavrin {

namespace {

// The length of the valid UTF-8 sequence at text[i] (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t SequenceAt(const std::string& text, std::size_t i)
{
    // char may be signed, and a byte from 0x80 up would then compare as negative; all the range
    // checks below need 0 to 255.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would spell a character under U+0800, which fits in two
        // bytes: E0 80 80 is refused. After ED one above 9F would spell a surrogate.
        if (b0 == 0xE0)
            low = 0xA0;
        else if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        // The same for four bytes: F0 needs at least 90 to reach U+10000, and F4 may go no further
        // than 8F, the end of Unicode at U+10FFFF.
        if (b0 == 0xF0)
            low = 0x90;
        else if (b0 == 0xF4)
            high = 0x8F;
    } else {
        // A continuation byte (80 to BF) cannot start a sequence, C0 and C1 could only start
        // overlong forms, and F5 and up would pass U+10FFFF.
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text is refused before
    // its missing bytes are read.
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

bool IsUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = SequenceAt(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string Readable(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = SequenceAt(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Steps over one byte only, so that a valid character right after a bad byte is kept.
            // A cut-off E2 82 at the end of the text becomes two replacement characters.
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string Hex(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A negative char would give a negative index into kDigits; as unsigned, FF gives "ff" and
        // '/' gives "2f".
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// Every string member that is not UTF-8 readable, with its bytes beside it.
// Arrays of strings do not occur in the documents.
void KeepBytes(nlohmann::json& json)
{
    if (json.is_array()) {
        for (auto& item : json)
            KeepBytes(item);
        return;
    }
    if (!json.is_object())
        return;
    // Collected here and written after the loop, so that the object does not grow while it is
    // walked. The text is copied because writing json[key] overwrites the string it came from, and
    // Hex still needs the exact bytes.
    std::vector<std::pair<std::string, std::string>> raw;
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (it.value().is_string()) {
            const auto& text = it.value().get_ref<const std::string&>();
            if (!IsUtf8(text))
                raw.emplace_back(it.key(), text);
        } else {
            KeepBytes(it.value());
        }
    }
    for (const auto& [key, text] : raw) {
        json[key] = Readable(text);
        json[key + "Bytes"] = Hex(text);
    }
}

} // namespace

nlohmann::json AudioToJson(const RegionAudio& audio)
{
    const audio::AudioFacts& facts = audio.facts;
    nlohmann::json json = {{"container", audio::ContainerText(facts.container)},
                           {"sampleRate", facts.sampleRate},
                           {"channels", facts.channels},
                           {"bitsPerSample", facts.bitsPerSample},
                           {"frames", facts.frames},
                           {"seconds", facts.Seconds()},
                           {"header", audio::HeaderText(facts.header)}};
    // `flags` is absent, not an empty array, when neither holds.
    if (audio.otherRate || audio.otherLength) {
        nlohmann::json flags = nlohmann::json::array();
        if (audio.otherRate)
            flags.push_back("otherSampleRate");
        if (audio.otherLength)
            flags.push_back("otherLength");
        json["flags"] = std::move(flags);
    }
    return json;
}

std::string ResultText(const Action& action)
{
    if (action.status == ActionStatus::Failed && !action.reason.empty())
        return action.reason;
    return std::string(StatusText(action.status));
}

nlohmann::json PlanToJson(const Plan& plan, bool dryRun)
{
    const bool copies = plan.operation == Operation::Export;
    // A plan stopped by its checks does nothing at all.
    const std::size_t count = plan.outcome == PlanOutcome::Ready ? plan.actions.size() : 0;
    // A stopped plan has a count of 0, which makes this 0 too: its summary shows zeros whatever
    // plan.actions holds.
    const std::size_t regionFiles = std::min(RegionFileEnd(plan), count);
    // Made an array at once, because a default json is null and a plan without actions has to show
    // an empty array.
    nlohmann::json actions = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) {
        const Action& action = plan.actions[i];
        nlohmann::json item;
        if (action.kind == ActionKind::Move || action.kind == ActionKind::CopyProjectFile) {
            item["kind"] = copies ? "copy" : "move";
            item["from"] = PortablePath(action.from);
            item["to"] = PortablePath(action.to);
        } else {
            item["kind"] = KindText(action.kind);
            item["path"] = PortablePath(action.to);
        }
        item["status"] = dryRun ? std::string(StatusText(action.status)) : ResultText(action);
        // In a real run ResultText has already put a failed action's reason into `status`, so it
        // is not repeated here. Failed with the reason "disk full" gives the status "disk full"
        // alone; CannotExamine keeps its status text and gets a `reason` beside it.
        if (!action.reason.empty() && (dryRun || action.status != ActionStatus::Failed))
            item["reason"] = action.reason;
        switch (action.header.kind) {
        case HeaderFix::Kind::None: break;
        case HeaderFix::Kind::Repaired:
            item["headerRepair"] = {{"repaired", true},
                                    {"statedDataSize", action.header.statedDataSize},
                                    {"dataSize", action.header.dataSize}};
            break;
        case HeaderFix::Kind::NotRepaired:
            item["headerRepair"] = {{"repaired", false}, {"reason", action.header.why}};
            break;
        }
        if (action.kind == ActionKind::CopyProjectFile)
            item["projectFile"] = true;
        // Tests whether there is a hash, not its value, so a hash of 0 is still written.
        // `verified` appears only together with a hash.
        if (action.copyHash) {
            item["xxh3"] = Hex16(*action.copyHash);
            item["verified"] = action.verified;
        }
        if (action.audio)
            item["audio"] = AudioToJson(*action.audio);
        actions.push_back(std::move(item));
    }
    const PlanSummary s = Summarise(plan.actions, regionFiles);
    nlohmann::json summary = {{"moves", s.moves}, {"missing", s.missing}, {"alreadyInPlace", s.inPlace},
                              {"conflicts", s.conflicts}, {"blocked", s.blocked}};
    // The two counts are left out unless the export repairs headers, so a 0 means that repair was
    // on and found none.
    if (copies && plan.repairHeaders) {
        summary["repaired"] = s.repaired;
        summary["notRepaired"] = s.notRepaired;
    }
    if (dryRun) {
        summary["ready"] = s.ready;
    } else {
        summary["done"] = s.done;
        summary["failed"] = s.failed;
    }
    if (const AudioSummary audio = SummariseAudio(plan.actions, regionFiles); audio.files > 0)
        summary["audio"] = {{"files", audio.files},           {"flagged", audio.flagged},
                            {"unfinished", audio.unfinished}, {"unreadable", audio.unreadable},
                            {"otherSampleRate", audio.otherRate}, {"otherLength", audio.otherLength}};
    nlohmann::json json = {{"operation", OperationText(plan.operation)},
                           {"dryRun", dryRun},
                           {"project", plan.projectFolder},
                           {"actions", std::move(actions)},
                           {"summary", std::move(summary)}};
    if (copies && !plan.destination.empty())
        json["destination"] = plan.destination;
    if (!plan.journalLeft.empty())
        json["claimJournalLeft"] = plan.journalLeft;
    if (!plan.leftovers.empty()) {
        nlohmann::json& leftovers = json["leftoversRemoved"] = nlohmann::json::array();
        for (const std::string& leftover : plan.leftovers)
            leftovers.push_back(PortablePath(leftover));
    }
    return json;
}

std::string DumpJson(nlohmann::json json)
{
    // Has to come before the dump: with strict, the library throws on a string that is not UTF-8.
    // The caller's own copy, if it kept one, is unchanged.
    KeepBytes(json);
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
}

} // namespace tavrin
