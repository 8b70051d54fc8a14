#pragma once

// The claim journal's note, made and read in this one place. On a file
// system with neither a never-replacing rename nor hard links a move claims
// its target name with a placeholder and renames the file over it, after
// noting the claim in kJournalName in the folder's root (the POSIX branch's
// ConfinedFolder::Move). A run killed in between leaves the note; the next
// run finishes the move, but only when the note and its placeholder are
// provably ours: the placeholder holds a random token that the note repeats,
// so that no empty file, nor any file the note was planted to name, is ever
// taken for a placeholder.
//
// The note, the journal's whole content: "C", the source's size, a space,
// the token (kClaimTokenDigits lower-case hexadecimal digits), a space, then
// each of the two paths (relative to the folder) as its length, ":" and its
// bytes; then "\n". One claim at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::platform {

inline constexpr std::size_t kClaimTokenDigits = 16;

struct ClaimNote {
    std::uint64_t size = 0; // the source's, as the move found it
    std::string token;      // what the placeholder holds
    std::string from, to;   // relative to the folder
};

// A fresh random token.
std::string MakeClaimToken();

// The journal's content for `note`.
std::string ClaimNoteText(const ClaimNote& note);

// The note `text` holds, when it is one note of ours whose two paths stay
// inside the folder; otherwise nothing, with why in `why`.
std::optional<ClaimNote> ParseClaimNote(std::string_view text, std::string& why);

// What the claim journal of a folder asks for, judged without changing
// anything; the dry run predicts with it and FinishInterruptedMoves acts on
// it, so that both say the same.
struct ClaimJournal {
    enum class Verdict {
        None,              // no journal
        Finish,            // our placeholder at `to`, the file still at `from`: rename it over the placeholder
        RemovePlaceholder, // our placeholder at `to`, the file gone from `from`: the placeholder goes
        Drop,              // our note, nothing left half done: only the journal goes
        NotOurs,           // not provably ours: left where it is, reported, never acted on
    };
    Verdict verdict = Verdict::None;
    std::string from, to; // the claim's paths (Finish, RemovePlaceholder)
    std::string why;      // NotOurs: why it is left
};

} // namespace tavrin::platform
