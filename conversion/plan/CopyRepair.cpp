/*
 * Turns the header repair planned over a file into the terms of a copy: a verdict to report and,
 * for a repair only, the edit to apply while copying.
 */
#include "CopyRepair.h"

#include "ByteSource.h"
#include "HeaderRepair.h"

namespace tavrin {

CopyRepair DecideCopyRepair(platform::ConfinedFolder& folder, const std::string& rel, std::uint64_t size)
{
    audio::FolderSource source(folder, rel, size);
    const audio::HeaderRepair repair = audio::PlanHeaderRepair(source);
    CopyRepair decided;
    switch (repair.kind) {
    case audio::HeaderRepair::Kind::NotNeeded: break;
    // Only the reason is passed on; the edit keeps its defaults.
    case audio::HeaderRepair::Kind::Impossible:
        decided.fix.kind = HeaderFix::Kind::NotRepaired;
        decided.fix.why = repair.why;
        break;
    case audio::HeaderRepair::Kind::Repair:
        decided.fix.kind = HeaderFix::Kind::Repaired;
        decided.fix.statedDataSize = repair.statedDataSize;
        decided.fix.dataSize = repair.dataSize;
        // The patches and appended bytes were worked out for a source of this size, so the edit
        // carries it along.
        decided.edit.sourceSize = size;
        decided.edit.length = repair.length;
        for (const audio::HeaderPatch& patch : repair.patches)
            decided.edit.patches.push_back({patch.offset, patch.bytes});
        decided.edit.append = repair.append;
        break;
    }
    return decided;
}

} // namespace tavrin
