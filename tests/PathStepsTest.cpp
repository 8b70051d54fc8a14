/*
 * Checks how a relative path is cut into steps and how separators at its end are dropped. The
 * tables pass the POSIX or the Windows separators explicitly, so both sets of rules are tested on
 * any host; one test leaves the argument out to check the host's own set. SplitSteps returns
 * whether it accepts the path and hands the steps back through a vector.
 */
#include "PathSteps.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using tavrin::platform::kStepSeparators;
using tavrin::platform::SplitSteps;
using tavrin::platform::WithoutTrailingSeparators;

constexpr std::string_view kPosix = "/";
constexpr std::string_view kWindows = "\\/";

TEST(PathSteps, SplitStepsCutsAtTheSeparatorsAndRefusesDotSteps)
{
    struct Case {
        std::string_view rel;
        std::string_view separators;
        bool accepted;
        std::vector<std::string_view> steps;
    };
    // The same text can differ by separators: "a/..\\b" holds a ".." step under the Windows set
    // and is refused, while under the POSIX set "..\\b" is one plain name.
    const Case cases[] = {
        {"", kPosix, true, {}},
        {"Ch1", kPosix, true, {"Ch1"}},
        {"Ch1/Region_1.wav", kPosix, true, {"Ch1", "Region_1.wav"}},
        {"a//b/", kPosix, true, {"a", "b"}}, // empty steps are passed over
        {"/a", kPosix, true, {"a"}},
        {"a\\b", kPosix, true, {"a\\b"}}, // a backslash is a name's byte on POSIX
        {"a\\b", kWindows, true, {"a", "b"}},
        {"a/b\\c", kWindows, true, {"a", "b", "c"}},
        {"a\\\\b\\", kWindows, true, {"a", "b"}},
        {".", kPosix, false, {}},
        {"..", kPosix, false, {}},
        {"a/../b", kPosix, false, {}},
        {"a/.", kPosix, false, {}},
        {"a\\..\\b", kWindows, false, {}},
        {"a/..\\b", kWindows, false, {}},
        {"a/..\\b", kPosix, true, {"a", "..\\b"}},
        {"..a/b.", kPosix, true, {"..a", "b."}}, // dots inside a name are a name
        {"...", kPosix, true, {"..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rel) + " with separators " + std::string(c.separators));
        // Starting with an entry shows that an accepted path replaces the old contents; "" has to
        // leave the vector empty.
        std::vector<std::string_view> steps {"left over"};
        EXPECT_EQ(SplitSteps(c.rel, steps, c.separators), c.accepted);
        // For a refused path only the false result is checked, not what `steps` then holds.
        if (c.accepted) {
            EXPECT_EQ(steps, c.steps);
        }
    }
}

TEST(PathSteps, TheHostsSeparatorsAreTheDefault)
{
    std::vector<std::string_view> steps;
    // Holding both separators, this path tells the hosts apart.
    ASSERT_TRUE(SplitSteps("a\\b/c", steps));
#ifdef _WIN32
    EXPECT_EQ(kStepSeparators, kWindows);
    EXPECT_EQ(steps, (std::vector<std::string_view> {"a", "b", "c"}));
#else
    EXPECT_EQ(kStepSeparators, kPosix);
    EXPECT_EQ(steps, (std::vector<std::string_view> {"a\\b", "c"}));
#endif
}

TEST(PathSteps, TrailingSeparatorsAreTrimmed)
{
    struct Case {
        std::string_view rel;
        std::string_view separators;
        std::string_view trimmed;
    };
    // A whole run at the end goes, even a mixed one, while separators inside the path stay
    // unchanged.
    const Case cases[] = {
        {"", kPosix, ""},         {"/", kPosix, ""},          {"a/b//", kPosix, "a/b"},
        {"a/b\\", kPosix, "a/b\\"}, {"a/b\\/", kWindows, "a/b"}, {"a\\b", kWindows, "a\\b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithoutTrailingSeparators(c.rel, c.separators), c.trimmed) << c.rel;
}

} // namespace
