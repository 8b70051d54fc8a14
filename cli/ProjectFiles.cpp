/*
 * Turns command-line operands into the list of project files to run. An operand that is not a
 * folder passes through unchecked, while a folder is searched by Search, which sorts its XML files
 * into projects and ones that cannot be opened. Unreadable entries stay in the list with their
 * reason, so the batch can report them beside the projects that do run. A problem with the
 * operands themselves goes into `problem` instead, with an empty list.
 */
#include "ProjectFiles.h"

#include "Platform.h"
#include "RootElement.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using tavrin::platform::PathOf;
using tavrin::platform::TextOf;

namespace {

bool HasXmlExtension(const fs::path& path)
{
    std::string extension = TextOf(path.extension());
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes outside ASCII can be. "A.XML" therefore matches too.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".xml";
}

// Searches `top` and every folder beneath it, links neither followed into
// folders nor taken as files. What cannot be read is reported, never passed
// over: a folder that cannot be searched may hold a session.
void Search(const fs::path& top, std::vector<std::string>& found, std::vector<ProjectFile>& unreadable)
{
    std::vector<fs::path> pending {top};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        std::vector<fs::path> subfolders;
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            // Kept apart from `ec`, which controls the loop, so an entry whose type cannot be read
            // does not end the search of its folder.
            std::error_code typeError;
            const fs::file_status status = it->symlink_status(typeError);
            if (typeError || fs::is_symlink(status))
                continue;
            // Named with the host's separators throughout (on Windows the
            // iteration may join with "/").
            fs::path entry = it->path();
            entry.make_preferred();
            if (fs::is_directory(status)) {
                subfolders.push_back(std::move(entry));
            } else if (fs::is_regular_file(status) && HasXmlExtension(entry)) {
                const std::string path = TextOf(entry);
                // A file that opens but is not a project is dropped silently; only one that fails
                // to open is listed as unreadable.
                if (tavrin::IsProjectFile(path))
                    found.push_back(path);
                else if (std::string why = WhyUnreadable(path); !why.empty())
                    unreadable.push_back({path, true, std::move(why)});
            }
        }
        // Reached with an error from opening the folder or from stepping through it. Files and
        // subfolders seen before the error are kept.
        if (ec)
            unreadable.push_back({TextOf(folder), true, "cannot be searched: " + ec.message()});
        // Descending order, because folders are taken from the back of `pending`: b is pushed
        // before a, so a is searched first.
        std::sort(subfolders.begin(), subfolders.end(), std::greater<>());
        for (auto& sub : subfolders)
            pending.push_back(std::move(sub));
    }
}

} // namespace

std::string WhyUnreadable(const std::string& path)
{
    tavrin::platform::InputFile file;
    std::string reason;
    if (file.Open(path, &reason))
        return {};
    // Never empty on failure, since callers take an empty result to mean that the file opens.
    return reason.empty() ? "cannot be read" : reason;
}

std::vector<ProjectFile> FindProjectFiles(const std::vector<std::string>& operands, bool recursive,
                                          std::string& problem)
{
    std::vector<ProjectFile> projects;
    for (const std::string& operand : operands) {
        std::error_code ec;
        // A name that does not exist is no directory either, so it goes on as a file and the
        // runner meets the error. Links are followed here, so an operand may be a link to a
        // folder.
        if (!fs::is_directory(PathOf(operand), ec)) {
            projects.push_back({operand, false});
            continue;
        }
        if (!recursive) {
            problem = "'" + operand + "' is a folder; use --recursive to search it for projects";
            // Projects gathered from earlier operands are dropped as well: a bad operand stops the
            // command before anything runs.
            return {};
        }
        std::vector<std::string> found;
        std::vector<ProjectFile> unreadable;
        Search(PathOf(operand), found, unreadable);
        if (found.empty() && unreadable.empty()) {
            problem = "no project file found in '" + operand + "'";
            return {};
        }
        // Sorted within one operand only; the operands keep their order, and a file named twice is
        // listed twice.
        std::sort(found.begin(), found.end());
        for (auto& path : found)
            projects.push_back({std::move(path), true});
        for (auto& item : unreadable)
            projects.push_back(std::move(item));
    }
    return projects;
}
