#include "TemporaryNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using tavrin::platform::IsTemporaryFolderName;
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
    const Case cases[] = {{TemporaryKind::Copy, ".tavrin-copy-"},
                          {TemporaryKind::NewFile, ".tavrin-"},
                          {TemporaryKind::Folder, ".tavrin-folder-"}};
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
            // A folder's name is recognised as a folder's only.
            EXPECT_EQ(IsTemporaryName(name), c.kind != TemporaryKind::Folder);
            EXPECT_EQ(IsTemporaryFolderName(name), c.kind == TemporaryKind::Folder);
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
        bool folder = false; // a temporary folder's name
    };
    const Case cases[] = {
        {".tavrin-folder-0123456789abcdef.tmp", false, true},
        {".tavrin-folder-0123456789abcde.tmp", false},
        {".tavrin-folder-0123456789ABCDEF.tmp", false},
        {".tavrin-folder-0123456789abcdef.tmp/", false},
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
    for (const Case& c : cases) {
        EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << '"' << c.name << '"';
        EXPECT_EQ(IsTemporaryFolderName(c.name), c.folder) << '"' << c.name << '"';
    }
}

} // namespace
