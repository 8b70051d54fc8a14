#include "TemporaryNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using tavrin::platform::IsTemporaryName;
using tavrin::platform::kJournalName;
using tavrin::platform::MakeTemporaryName;
using tavrin::platform::TemporaryKind;

// The names made are the ones files left by older runs carry: they must stay
// recognised (and cleared), so their shape is pinned here to the letter.
TEST(TemporaryNames, MadeNamesKeepTheirShapeAndAreRecognised)
{
    struct Case {
        TemporaryKind kind;
        const char* prefix;
    };
    const Case cases[] = {{TemporaryKind::Copy, ".tavrin-copy-"}, {TemporaryKind::NewFile, ".tavrin-"}};
    for (const Case& c : cases) {
        std::set<std::string> made;
        for (int i = 0; i < 50; ++i) {
            const std::string name = MakeTemporaryName(c.kind);
            SCOPED_TRACE(name);
            const std::string prefix = c.prefix;
            ASSERT_EQ(name.size(), prefix.size() + 16 + 4);
            EXPECT_EQ(name.substr(0, prefix.size()), prefix);
            EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
            EXPECT_EQ(name.substr(prefix.size(), 16).find_first_not_of("0123456789abcdef"), std::string::npos);
            EXPECT_TRUE(IsTemporaryName(name));
            made.insert(name);
        }
        EXPECT_GT(made.size(), 45u) << "the random part must vary from name to name";
    }
}

TEST(TemporaryNames, OnlyOurTemporaryNamesAreRecognised)
{
    struct Case {
        const char* name;
        bool temporary;
    };
    const Case cases[] = {
        // Names older versions left behind.
        {".tavrin-0123456789abcdef.tmp", true},
        {".tavrin-copy-0123456789abcdef.tmp", true},
        {".tavrin-ffffffffffffffff.tmp", true},
        // Look-alikes: somebody's files, never to be removed.
        {".tavrin-0123456789ABCDEF.tmp", false},  // upper-case digits
        {".tavrin-0123456789abcde.tmp", false},   // 15 digits
        {".tavrin-0123456789abcdef0.tmp", false}, // 17 digits
        {".tavrin-0123456789abcdeg.tmp", false},  // not hexadecimal
        {".tavrin-0123456789abcdef.tmp2", false},
        {".tavrin-0123456789abcdef", false},
        {"tavrin-0123456789abcdef.tmp", false},
        {".tavrin-copy-0123456789abcdef.TMP", false},
        {".tavrin-copy-.tmp", false},
        {".tavrin-copy-0123456789abcdef.tmp/", false},
        {"x.tavrin-0123456789abcdef.tmp", false},
        {".tavrin-0123-56789abcdef.tmp", false},
        {kJournalName, false}, // finished by the next run, not cleared
        {"Region_1.wav", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << '"' << c.name << '"';
}

} // namespace
