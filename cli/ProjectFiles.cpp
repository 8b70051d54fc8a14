#include "ProjectFiles.h"

#include "RootElement.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::vector<ProjectFile> FindProjectFiles(const std::vector<std::string>& operands, bool recursive,
                                          std::string& problem)
{
    std::vector<ProjectFile> projects;
    for (const std::string& operand : operands) {
        std::error_code ec;
        if (!fs::is_directory(fs::path(operand), ec)) {
            projects.push_back({operand, false});
            continue;
        }
        if (!recursive) {
            problem = "'" + operand + "' is a folder; use --recursive to search it for projects";
            return {};
        }
        std::vector<std::string> found;
        // Links are neither followed into folders nor taken as files.
        for (auto it = fs::recursive_directory_iterator(operand, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_symlink(ec) || !it->is_regular_file(ec))
                continue;
            std::string extension = it->path().extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (extension == ".xml" && tavrin::IsProjectFile(it->path().string()))
                found.push_back(it->path().string());
        }
        if (found.empty()) {
            problem = "no project file found in '" + operand + "'";
            return {};
        }
        std::sort(found.begin(), found.end());
        for (auto& path : found)
            projects.push_back({std::move(path), true});
    }
    return projects;
}
