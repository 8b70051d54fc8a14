// The claim journal's note: made and read in this one place.

#include "ClaimJournal.h"

#include "PathSteps.h"
#include "TemporaryNames.h"

#include <cstdio>
#include <random>
#include <vector>

namespace tavrin::platform {

namespace {

// A path the note may name: relative, every step a plain name (no "." or
// "..", no empty step), and never the journal itself.
bool InsideTheFolder(std::string_view rel)
{
    // A separator in front would make the path absolute, one at the end would leave an empty last
    // step, and a NUL would cut the path short in a system call.
    if (rel.empty() || kStepSeparators.find(rel.front()) != std::string_view::npos ||
        kStepSeparators.find(rel.back()) != std::string_view::npos || rel.find('\0') != std::string_view::npos)
        return false;
    for (std::size_t i = 1; i < rel.size(); ++i)
        if (kStepSeparators.find(rel[i]) != std::string_view::npos &&
            kStepSeparators.find(rel[i - 1]) != std::string_view::npos)
            return false;
#ifdef _WIN32
    if (rel.find(':') != std::string_view::npos)
        return false; // a drive or a stream
#endif
    std::vector<std::string_view> steps;
    // The journal stands in the folder's root, so its name is refused only as the sole step; a
    // file of that name deeper down is allowed.
    return SplitSteps(rel, steps) && !(steps.size() == 1 && steps.front() == kJournalName);
}

// Reads a decimal number of at most 19 digits up to `end`.
bool Number(std::string_view& text, char end, std::uint64_t& value)
{
    const auto stop = text.find(end);
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum below
    // cannot overflow. A stop of 0 means no digits at all.
    if (stop == std::string_view::npos || stop == 0 || stop > 19)
        return false;
    value = 0;
    for (const char c : text.substr(0, stop)) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    text.remove_prefix(stop + 1);
    return true;
}

bool Path(std::string_view& text, std::string& out)
{
    std::uint64_t length = 0;
    // The length decides where the path ends, so a path may itself hold spaces, colons or line
    // breaks: "5:a b:c" gives "a b:c".
    if (!Number(text, ':', length) || length > text.size())
        return false;
    out = std::string(text.substr(0, static_cast<std::size_t>(length)));
    text.remove_prefix(static_cast<std::size_t>(length));
    return true;
}

bool Token(std::string_view& text, std::string& out)
{
    // The size test comes first, so that the character after the token can be looked at without
    // reading past the end.
    if (text.size() <= kClaimTokenDigits || text[kClaimTokenDigits] != ' ')
        return false;
    const std::string_view digits = text.substr(0, kClaimTokenDigits);
    if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return false;
    out = std::string(digits);
    text.remove_prefix(kClaimTokenDigits + 1);
    return true;
}

} // namespace

std::string MakeClaimToken()
{
    static std::mt19937_64 random {std::random_device {}()};
    char token[kClaimTokenDigits + 1];
    // Padded with zeros to the full width, because Token accepts no shorter one.
    std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(random()));
    return token;
}

std::string ClaimNoteText(const ClaimNote& note)
{
    // For size 1024, from "a.wav" and to "001/b.wav", this gives "C1024 ", the token, a space,
    // then "5:a.wav9:001/b.wav" and the line end.
    std::string text = "C" + std::to_string(note.size) + " " + note.token + " ";
    for (const std::string& path : {note.from, note.to})
        text.append(std::to_string(path.size())).append(":").append(path);
    text += '\n';
    return text;
}

std::optional<ClaimNote> ParseClaimNote(std::string_view text, std::string& why)
{
    ClaimNote note;
    if (text.empty() || text.front() != 'C') {
        why = "not a claim journal of this program";
        return std::nullopt;
    }
    text.remove_prefix(1);
    // Each call takes its part off the front of the text, so their order here is the order of the
    // fields in the note.
    if (!Number(text, ' ', note.size) || !Token(text, note.token) || !Path(text, note.from) ||
        !Path(text, note.to) || text.empty() || text.front() != '\n') {
        why = "not a claim journal of this program";
        return std::nullopt;
    }
    text.remove_prefix(1);
    if (!text.empty()) {
        why = "more than one claim";
        return std::nullopt;
    }
    if (!InsideTheFolder(note.from) || !InsideTheFolder(note.to)) {
        why = "names a place outside the folder";
        return std::nullopt;
    }
    return note;
}

} // namespace tavrin::platform
