// ConfinedFolder on Windows: what a killed copy left behind, cleared. The
// copies themselves are made in FolderFanOut.cpp, the reads in
// FolderReads.cpp.

#include "ConfinedFolderImpl.h"
#include "Files.h"
#include "PathSteps.h"
#include "UniqueHandle.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace tavrin::platform {

using windows::Injected;
using windows::SystemMessage;
using windows::UniqueFind;
using windows::UniqueHandle;
using windows::Widen;

namespace {

// Removes our temporary folder `path` (full, without trailing separator)
// when it holds nothing but plain files (what a new folder of ours is filled
// with): anything else in it, a folder or a reparse point, is not ours to
// remove, and the folder is kept.
bool RemoveTemporaryFolder(const std::string& path)
{
    WIN32_FIND_DATAW found;
    const UniqueFind search(FindFirstFileW(Widen(path + "\\*").c_str(), &found));
    if (!search)
        return false;
    std::vector<std::wstring> files;
    bool plain = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
            plain = false;
            break;
        }
        files.push_back(name);
    } while (FindNextFileW(search.get(), &found));
    if (!plain)
        return false;
    const std::wstring folder = Widen(path);
    bool removed = true;
    for (const std::wstring& file : files)
        removed = DeleteFileW((folder + L"\\" + file).c_str()) != 0 && removed;
    return removed && RemoveDirectoryW(folder.c_str()) != 0;
}

} // namespace

std::size_t ConfinedFolder::RemoveLeftoverTemporaries(std::string_view rel, std::vector<std::string>* removed)
{
    std::vector<Listed> entries;
    if (List(rel, entries) != Examined::Ok)
        return 0;
    const std::string_view folder = WithoutTrailingSeparators(rel);
    const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "\\";
    std::size_t count = 0;
    for (const auto& entry : entries) {
        bool gone = false;
        if (entry.type == EntryType::File && IsTemporaryName(entry.name))
            gone = DeleteFileW(Widen(impl_->Full(prefix + entry.name)).c_str()) != 0;
        else if (entry.type == EntryType::Folder && IsTemporaryFolderName(entry.name))
            gone = RemoveTemporaryFolder(impl_->Full(prefix + entry.name));
        if (!gone)
            continue;
        ++count;
        if (removed)
            removed->push_back(prefix + entry.name);
    }
    return count;
}

} // namespace tavrin::platform
