#pragma once

// The names of the files of our own that the platform layer leaves in a
// user's folder: the temporary files a copy or a new file is written to
// before it takes its name, and the claim journal. One scheme for both
// branches, so that what an older run (on either system) left behind is
// recognised and cleared by any later one.

#include <string>
#include <string_view>

namespace tavrin::platform {

// How our temporary files are named: a prefix, 16 random lower-case
// hexadecimal digits and the suffix; copies have a prefix of their own, and
// so do the temporary folders a new folder of ours is filled in.
inline constexpr const char* kTempPrefix = ".tavrin-";
inline constexpr const char* kCopyTempPrefix = ".tavrin-copy-";
inline constexpr const char* kFolderTempPrefix = ".tavrin-folder-";
inline constexpr const char* kTempSuffix = ".tmp";

// What a temporary entry is for: a copy's bytes, those of a new file (a new
// file of ours, or the new content of a file rewritten whole), or a new
// folder of ours while it is filled.
enum class TemporaryKind { Copy, NewFile, Folder };

// A fresh temporary name of the kind, its 16 digits drawn at random: a name
// taken already is met by drawing again.
std::string MakeTemporaryName(TemporaryKind kind);

// True for a name our temporary files have (a copy's or a new file's), and
// only for one.
bool IsTemporaryName(std::string_view name);

// True for a name our temporary folders have, and only for one.
bool IsTemporaryFolderName(std::string_view name);

// The claim journal a move on a file system without a never-replacing rename
// and without hard links keeps in the folder (ClaimJournal.h). Not a
// temporary name: FinishInterruptedMoves finishes and removes it when it is
// provably ours; never cleared with the temporaries.
inline constexpr const char* kJournalName = ".tavrin-journal";

} // namespace tavrin::platform
