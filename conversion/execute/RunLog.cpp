/*
 * Turns each event of a run into a line in LogLines and keeps the matching counts in step, in the
 * log's own LogCounts or in one the caller handed over. Begin comes first, since it clears both
 * lines and counts. Most methods raise a count and append a line; those that tell of a file
 * refused or failed also pass their reason to Why, which tallies equal reasons. Some lines, such
 * as those for removed leftovers, are not counted at all.
 */
#include "RunLog.h"

#include "EscapeControls.h"

namespace tavrin {

namespace {

// Parentheses matter: they give 44 dashes, where braces would give a string of the two characters
// 44 and "-".
const std::string kSeparatorLine(44, '-');

std::string Quoted(const std::string& text)
{
    return "\"" + EscapeControls(text) + "\"";
}

} // namespace

void RunLog::Begin(const std::string& projectFolder)
{
    // Resets through the reference, so a LogCounts given by the caller is cleared too.
    counts_ = {};
    lines_.Clear();
    lines_.Append("Path = " + EscapeControls(projectFolder));
}

// Leaves the counts alone, so those of both parts add up in one LogCounts.
void RunLog::Continue(const std::string& folder)
{
    Separator();
    lines_.Append("Path = " + EscapeControls(folder));
}

void RunLog::Destination(const std::string& folder)
{
    lines_.Append("Destination = " + EscapeControls(folder));
}

void RunLog::Separator()
{
    lines_.Append(kSeparatorLine);
}

void RunLog::StoppedAt(std::size_t tracksBefore, const std::string& trackFolder)
{
    // One separator for the track stopped at, besides one for each track before it: with
    // tracksBefore 2, three separators stand above the SubfolderName line.
    Separator();
    for (std::size_t i = 0; i < tracksBefore; ++i)
        Separator();
    Subfolder(trackFolder);
}

void RunLog::Subfolder(const std::string& trackFolder)
{
    lines_.Append("SubfolderName = " + EscapeControls(trackFolder));
}

// Raises its own count only: a missing file is neither part of LeftBehind nor given a reason in
// whys.
void RunLog::FileNotFound(const std::string& name)
{
    ++counts_.fileNotFound;
    lines_.Append("FileNotFound :  " + Quoted(name));
}

void RunLog::UnsafeName(const std::string& name)
{
    ++counts_.unsafeName;
    Why("unsafe name");
    lines_.Append("UnsafeName :  " + Quoted(name));
}

void RunLog::NotMoved(const std::string& name, const std::string& target, const std::string& why)
{
    ++counts_.notMoved;
    Why(why);
    lines_.Append("NotMoved :  " + Quoted(name) + " -> " + Quoted(target) + " (" + why + ")");
}

void RunLog::NotRestored(const std::string& converted, const std::string& original, const std::string& why)
{
    ++counts_.notRestored;
    Why(why);
    lines_.Append("NotRestored :  " + Quoted(converted) + " -> " + Quoted(original) + " (" + why + ")");
}

void RunLog::NotCopied(const std::string& name, const std::string& copy, const std::string& why)
{
    ++counts_.notCopied;
    Why(why);
    NotCopiedLine(name, copy, why);
}

// Keeps the reason instead of a number, and leaves Why out so that whys speaks of region files
// only. `why` must not be empty, since an empty projectFileNotCopied means the copy was made.
void RunLog::ProjectFileNotCopied(const std::string& name, const std::string& copy, const std::string& why)
{
    counts_.projectFileNotCopied = why;
    NotCopiedLine(name, copy, why);
}

void RunLog::NotCopiedLine(const std::string& name, const std::string& copy, const std::string& why)
{
    lines_.Append("NotCopied :  " + Quoted(name) + " -> " + Quoted(copy) + " (" + why + ")");
}

void RunLog::VerifyFailed(const std::string& copy, const std::string& why)
{
    ++counts_.verifyFailed;
    // The prefix keeps this apart from a NotCopied line with the same reason, which would
    // otherwise share its entry in whys.
    Why("verify failed: " + why);
    lines_.Append("VerifyFailed :  " + Quoted(copy) + " (" + why + ")");
}

// Has no count of its own; the loss shows in LogCounts only as an entry in whys.
void RunLog::DestinationLost(const std::string& folder, const std::string& why)
{
    Why("destination lost: " + why);
    lines_.Append("DestinationLost :  " + Quoted(folder) + " (" + why + ")");
}

void RunLog::ChecksumsNotWritten(const std::string& why)
{
    lines_.Append("ChecksumsNotWritten :  (" + why + ")");
}

void RunLog::Recopied(const std::string& copy, const std::string& why)
{
    ++counts_.recopied;
    lines_.Append("Recopied :  " + Quoted(copy) + " (" + why + ")");
}

void RunLog::Repaired(const std::string& name, const HeaderFix& fix)
{
    ++counts_.repaired;
    lines_.Append("Repaired :  " + Quoted(name) + " (" + DataSizeChange(fix) + ")");
}

void RunLog::NotRepaired(const std::string& name, const HeaderFix& fix)
{
    ++counts_.notRepaired;
    lines_.Append("NotRepaired :  " + Quoted(name) + " (" + CannotRepair(fix) + ")");
}

void RunLog::FolderNotRemoved(const std::string& folder)
{
    ++counts_.folderNotRemoved;
    lines_.Append("Folder not found (or not empty) : " + EscapeControls(folder));
}

void RunLog::ManifestNotUnderstood(const std::string& manifest, std::size_t lines)
{
    // Adds the number of manifest lines, not of log lines: one call with 3 raises the count by 3
    // but writes a single line.
    counts_.manifestNotUnderstood += lines;
    lines_.Append("ManifestNotUnderstood :  " + Quoted(manifest) + " (" + std::to_string(lines) +
                  (lines == 1 ? " line" : " lines") + " not understood, left out)");
}

void RunLog::JournalLeft(const std::string& journal, const std::string& why)
{
    ++counts_.journalsLeft;
    lines_.Append("JournalLeft :  " + Quoted(journal) + " (" + why + ")");
}

void RunLog::ExportStopped(std::size_t files, std::size_t total)
{
    lines_.Append("Export stopped after " + std::to_string(files) + " of " + std::to_string(total) +
                  " files; run it again to finish");
}

void RunLog::SessionWritten(const std::string& file)
{
    ++counts_.sessionsWritten;
    lines_.Append("Session :  " + Quoted(file));
}

void RunLog::SessionNotWritten(const std::string& file, const std::string& why)
{
    ++counts_.sessionsNotWritten;
    lines_.Append("SessionNotWritten :  " + Quoted(file) + " (" + why + ")");
}

void RunLog::NotConverted(const std::string& file)
{
    ++counts_.notConverted;
    lines_.Append("NotConverted :  " + Quoted(file));
}

void RunLog::LeftoverRemoved(const std::string& file)
{
    lines_.Append("LeftoverRemoved :  " + Quoted(file));
}

void RunLog::NotAudio(const std::string& file, const std::string& why)
{
    ++counts_.notAudio;
    lines_.Append("NotAudio :  " + Quoted(file) + " (" + why + ")");
}

void RunLog::OtherSampleRate(const std::string& file, const std::string& why)
{
    ++counts_.otherSampleRate;
    lines_.Append("OtherSampleRate :  " + Quoted(file) + " (" + why + ")");
}

// Finds the reason by its exact text, so a NotMoved and a NotCopied with the same words share one
// entry: the first adds it with 1, the second makes it 2. New reasons go to the end, which keeps
// the order of first appearance. The search is linear, and so suits a small number of different
// reasons.
void RunLog::Why(std::string why)
{
    for (auto& [text, n] : counts_.whys)
        if (text == why) {
            ++n;
            return;
        }
    counts_.whys.emplace_back(std::move(why), 1);
}

} // namespace tavrin
