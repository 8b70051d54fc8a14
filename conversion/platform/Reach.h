#pragma once

// How far a walk from the project folder got towards a folder, and what the
// confined operations report when it did not get there. Shared by the POSIX
// and the Windows branch.

#include "ConfinedFolder.h"

#include <optional>
#include <string>

namespace tavrin::platform {

enum class Reach {
    Open,    // the folder is reached
    Missing, // a folder on the way does not exist
    Link,    // a folder on the way is a symbolic link (or a junction)
    Failed,  // the system refused a step
};

// What an examination or a listing reports when its folder was not reached;
// nothing when it was. `message()` gives the system's reason for a failure.
template <typename Message>
std::optional<Examined> NotReached(Reach reach, std::string* reason, const Message& message)
{
    switch (reach) {
    case Reach::Open: return std::nullopt;
    case Reach::Missing: return Examined::Ok;
    case Reach::Link:
        if (reason)
            *reason = kFolderIsLinkReason;
        return Examined::FolderLink;
    case Reach::Failed:
        if (reason)
            *reason = message();
        return Examined::Failed;
    }
    return Examined::Failed;
}

// Gives `why` to a caller that asked for the reason; false, a failed call's
// answer.
inline bool Refuse(std::string* reason, const std::string& why)
{
    if (reason)
        *reason = why;
    return false;
}

// What making a folder reports after the walk that was to create it.
inline FolderMade MadeAfter(Reach reach, bool created, std::string* reason)
{
    if (reach == Reach::Open)
        return created ? FolderMade::Created : FolderMade::Existed;
    if (reason)
        *reason = reach == Reach::Link ? kFolderIsLinkReason : "folder not created";
    return FolderMade::Failed;
}

} // namespace tavrin::platform
