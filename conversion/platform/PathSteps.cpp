// Cutting a relative path into its steps.

#include "PathSteps.h"

#include <algorithm>

namespace tavrin::platform {

// The steps are views into `rel`, whose characters must outlive them. On false, `steps` holds
// those before the refused one.
bool SplitSteps(std::string_view rel, std::vector<std::string_view>& steps, std::string_view separators)
{
    steps.clear();
    std::size_t pos = 0;
    while (pos <= rel.size()) {
        const std::size_t end = std::min(rel.find_first_of(separators, pos), rel.size());
        const std::string_view step = rel.substr(pos, end - pos);
        if (step == "." || step == "..")
            return false;
        if (!step.empty())
            steps.push_back(step);
        // After the last step this is size + 1, which ends the loop; "a//b/" gives a and b.
        pos = end + 1;
    }
    return true;
}

std::string_view WithoutTrailingSeparators(std::string_view rel, std::string_view separators)
{
    while (!rel.empty() && separators.find(rel.back()) != std::string_view::npos)
        rel.remove_suffix(1);
    return rel;
}

} // namespace tavrin::platform
