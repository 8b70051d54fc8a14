// What a name looks like once made safe for a terminal: one line, no escape
// sequence, no reordering, and every other character as it was.

#include "EscapeControls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Holds tables of texts beside the escaped form expected for them and compares the escaping
// functions with both. The string-returning form, the appending form and the size count have to
// agree on one expected text, so a case states it once. Further tests slide sequences across
// eight-byte boundaries, check the byte range reported for what needs escaping, and walk the
// second bytes that can follow C2. The tests share no state, so they can run in any order.
struct Case {
    const char* what;
    std::string text;
    std::string shown;
};

TEST(EscapeControlsTest, TerminalUnsafeCharactersAreShownByTheirCode)
{
    // The text with a NUL in it is built with an explicit length of 7, since a plain literal would
    // end at its first byte. Literals such as "a\x7F" "b" are split because a hex escape takes in
    // as many hex digits as follow it, and b is one.
    const std::vector<Case> cases = {
        {"plain text", "Kick In_1.wav", "Kick In_1.wav"},
        {"empty", "", ""},
        {"line feed, carriage return, tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"other C0 controls", std::string("\x00\x01\x1B[2J\x1F", 7), "\\x00\\x01\\x1B[2J\\x1F"},
        {"DEL", "a\x7F" "b", "a\\x7Fb"},
        {"C1 controls, first and last", "\xC2\x80 \xC2\x9F", "\\u0080 \\u009F"},
        {"C1 control sequence introducer", "x\xC2\x9B" "31m", "x\\u009B31m"},
        {"C1 at the end", "name\xC2\x85", "name\\u0085"},
        {"bidirectional overrides", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
         "\\u202A\\u202B\\u202C\\u202D\\u202E"},
        {"bidirectional isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\u2066\\u2067\\u2068\\u2069"},
        {"reversed extension", "Region_1\xE2\x80\xAEvaw.exe", "Region_1\\u202Evaw.exe"},
        // Valid characters next to the ranges escaped are kept.
        {"U+00A0 and U+00E4", "\xC2\xA0St\xC3\xA4rke", "\xC2\xA0St\xC3\xA4rke"},
        {"U+2029 and U+202F beside the overrides", "\xE2\x80\xA9\xE2\x80\xAF", "\xE2\x80\xA9\xE2\x80\xAF"},
        {"U+2065 and U+206A beside the isolates", "\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x81\xA5\xE2\x81\xAA"},
        {"U+200F right-to-left mark", "\xE2\x80\x8F", "\xE2\x80\x8F"},
        {"four-byte character", "\xF0\x9F\x8E\xB8 Guitar", "\xF0\x9F\x8E\xB8 Guitar"},
        {"mixed", "\t\xC2\x9B\xE2\x80\xAE\xC3\xA4\x1B", "\\t\\u009B\\u202E\xC3\xA4\\x1B"},
        // Bytes that are no valid UTF-8 are kept as they are, as before.
        {"lone C1 byte", "a\x9B" "b", "a\x9B" "b"},
        {"invalid bytes", "\xFF\xFE not UTF-8", "\xFF\xFE not UTF-8"},
        {"lead byte C2 at the end", "a\xC2", "a\xC2"},
        {"lead byte C2 before ASCII", "\xC2" "A", "\xC2" "A"},
        {"override cut short", "\xE2\x80", "\xE2\x80"},
        {"override cut short before a C0 control", "\xE2\x80\n", "\xE2\x80\\n"},
        {"stray lead byte before a C1 control", "\xE0\xC2\x9B", "\xE0\\u009B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tavrin::EscapeControls(c.text), c.shown);
        // Starting from text that is already there shows that the function adds to its output and
        // does not replace it.
        std::string appended = "> ";
        tavrin::AppendEscapedControls(c.text, appended);
        EXPECT_EQ(appended, "> " + c.shown);
        EXPECT_EQ(tavrin::EscapedControlsSize(c.text), c.shown.size());
    }
}

TEST(EscapeControlsTest, WhatIsEscapedIsFoundWhereverItLies)
{
    // Texts are looked at eight bytes at a time: every sequence, and every
    // near miss, at every place in texts of every length, across the
    // boundaries of those eight bytes.
    const std::string nearMisses = " ~\xC2\xA0\xC3\xA4\xE2\x80\xA9\xE3\x81\x82\xC1\xE1";
    // Where text and shown are equal, the piece has to come through untouched, with the filler
    // letters or the end of the text right behind it.
    const std::vector<Case> pieces = {
        {"nothing", "", ""},
        {"tab", "\t", "\\t"},
        {"C0 control", "\x01", "\\x01"},
        {"unit separator", "\x1F", "\\x1F"},
        {"DEL", "\x7F", "\\x7F"},
        {"C1 control", "\xC2\x9B", "\\u009B"},
        {"override", "\xE2\x80\xAE", "\\u202E"},
        {"isolate", "\xE2\x81\xA6", "\\u2066"},
        {"two in a row", "\n\xC2\x85", "\\n\\u0085"},
        {"near misses kept", nearMisses, nearMisses},
        {"lead bytes cut short", "\xE2\x80", "\xE2\x80"},
    };
    for (const auto& piece : pieces) {
        SCOPED_TRACE(piece.what);
        // Up to 17 letters in front put the piece at each offset within a group of eight, past two
        // full groups. With 7 in front, the three bytes of the override lie at 7, 8 and 9, so the
        // first boundary cuts through it. With none behind, the piece ends the text.
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after = 0; after <= 9; ++after) {
                const std::string text = std::string(before, 'a') + piece.text + std::string(after, 'z');
                const std::string shown = std::string(before, 'a') + piece.shown + std::string(after, 'z');
                // An assertion that ends the test at the first mismatch, so one defect is not
                // reported for up to 180 texts of a piece.
                ASSERT_EQ(tavrin::EscapeControls(text), shown) << before << " before, " << after << " after";
                ASSERT_EQ(tavrin::EscapedControlsSize(text), shown.size())
                    << before << " before, " << after << " after";
            }
        }
    }
}

TEST(EscapeControlsTest, TheSpanOfWhatIsEscaped)
{
    // The span runs from the first byte to escape to one past the last, and is 0, 0 when there is
    // nothing to escape.
    struct SpanCase {
        const char* what;
        std::string text;
        std::size_t begin, end;
    };
    // Plain characters between two sequences belong to the span: 2 bytes of C1 control, 9 letters,
    // 1 control, 2 letters and 3 bytes of override make 0 to 17.
    const std::vector<SpanCase> cases = {
        {"empty", "", 0, 0},
        {"plain", "Kick In_1.wav and more than eight bytes", 0, 0},
        {"near misses", "\xC2\xA0\xE2\x80\xA9 lead bytes cut short \xE2\x80", 0, 0},
        {"one control", "0123456789\tb", 10, 11},
        {"first and last sequences", "\xC2\x9Bxxxxxxxxx\x01yy\xE2\x80\xAE", 0, 17},
        {"a sequence at the end", "0123456789abcdef\xE2\x81\xA6", 16, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tavrin::EscapedSpan span = tavrin::FindEscapedSpan(c.text);
        EXPECT_EQ(span.begin, c.begin);
        EXPECT_EQ(span.end, c.end);
    }
}

TEST(EscapeControlsTest, EveryC1ControlAndNothingBesideItIsEscaped)
{
    // 80 to BF are the bytes that can continue a UTF-8 sequence. After C2 the code point equals
    // the second byte, so C2 9B is U+009B and the expected code can be printed straight from the
    // loop variable. Escaping has to stop after 9F.
    for (unsigned second = 0x80; second <= 0xBF; ++second) {
        const std::string text = {'\xC2', static_cast<char>(second)};
        // A backslash, the u, four digits and the closing NUL take 7 of the 8 bytes.
        char code[8];
        std::snprintf(code, sizeof code, "\\u%04X", second);
        EXPECT_EQ(tavrin::EscapeControls(text), second <= 0x9F ? std::string(code) : text) << std::hex << second;
    }
}

} // namespace
