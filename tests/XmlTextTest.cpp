// Text written into our XML documents: what XML can hold, read one UTF-8
// sequence at a time, at the edges of each range.

#include "XmlDoc.h"
#include "XmlText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

TEST(XmlTextTest, EscapesWhatXmlTakesAndReplacesWhatItCannotHold)
{
    struct Case {
        std::string text;
        std::string escaped; // with "?" for what XML cannot hold
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"<a & \"b\">", "&lt;a &amp; &quot;b&quot;&gt;"},
        {"'single'", "'single'"}, // only double-quoted attributes are written
        {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        {std::string("\x01\x1F", 2) + "x", "??x"},
        {std::string(1, '\0') + "nul", "?nul"},
        {"del\x7F", "del\x7F"},                          // XML 1.0 holds DEL
        {"\xED\x9F\xBF \xEE\x80\x80", "\xED\x9F\xBF \xEE\x80\x80"}, // U+D7FF, U+E000
        {"\xED\xA0\x80", "???"},                          // a surrogate: no UTF-8 at all
        {"\xEF\xBF\xBD \xEF\xBF\xBE \xEF\xBF\xBF", "\xEF\xBF\xBD ? ?"}, // U+FFFD kept; U+FFFE, U+FFFF not
        {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"}, // U+10000, U+10FFFF
        {"\xF4\x90\x80\x80", "????"},                     // beyond U+10FFFF
        {"\xC0\x80 \xE0\x80\x80", "?? ???"},              // overlong forms
        {"cut \xE6\x9D", "cut ??"},                       // a sequence cut short
        {"\xC3\xA9\xFF", "\xC3\xA9?"},
    };
    for (const Case& c : cases) {
        const std::string escaped = XmlEscaped(c.text, "?");
        EXPECT_EQ(escaped, c.escaped) << c.text;
        // What is written is read back by an XML parser as the text held.
        XmlDoc doc;
        ASSERT_NO_THROW(doc.LoadFromBytes("<a n=\"" + escaped + "\">" + escaped + "</a>", "a.xml")) << c.text;
    }
}

TEST(XmlTextTest, Utf8SequencesAreMeasuredAndDecoded)
{
    char32_t code = 0;
    EXPECT_EQ(Utf8Sequence("", code), 0u);
    EXPECT_EQ(Utf8Sequence("A", code), 1u);
    EXPECT_EQ(code, U'A');
    EXPECT_EQ(Utf8Sequence("\xC3\xA9!", code), 2u);
    EXPECT_EQ(code, U'\u00E9');
    EXPECT_EQ(Utf8Sequence("\xE6\x9D\xB1", code), 3u);
    EXPECT_EQ(code, U'\u6771');
    EXPECT_EQ(Utf8Sequence("\xF0\x9F\x8E\xB8", code), 4u);
    EXPECT_EQ(code, U'\U0001F3B8');
    EXPECT_EQ(Utf8Sequence("\x80", code), 0u);
    EXPECT_FALSE(XmlCanHold(0xFFFE));
    EXPECT_TRUE(XmlCanHold(0xFFFD));
    EXPECT_FALSE(XmlCanHold(0x110000));
}

} // namespace
} // namespace tavrin
