// The parser's parts on their own: the encoding helpers, the bounds' sums and
// the entity records. Whole documents are tested in XmlDocTest.cpp.

#include "XmlEncoding.h"
#include "XmlEntities.h"
#include "XmlLimits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace xml = tavrin::xml;

namespace {

// The rows that use this mark put it before the text, so they show that declared columns are
// counted as if its three bytes were not there.
const std::string kUtf8Bom = "\xEF\xBB\xBF";

// A declaration is found only when it opens the text, has whitespace after "<?xml", gives each
// value in quotes and is closed by "?>". The rows break these conditions one at a time, and a
// broken one gives an empty name and column 0, even if "encoding='x'" can be read further on.
TEST(XmlEncoding, FindDeclaredEncoding)
{
    struct Case {
        const char* what;
        std::string head;
        std::string name; // empty: none found
        // One-based position of the value's first character, just after its opening quote. In
        // "<?xml version='1.0' encoding='x'?>" the quote is character 30, so the value is at 31.
        // Line breaks count as characters and do not restart the count. An empty value still gives
        // 31, which tells it from 0, nothing found.
        int column;
    };
    // The literal with \xC2\xA0 is split before "encoding" because a hex escape takes in all hex
    // digits that follow, and the 'e' would be one of them.
    const std::vector<Case> cases = {
        {"double quotes", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "ISO-8859-1", 31},
        {"single quotes", "<?xml version='1.0' encoding='latin1'?>", "latin1", 31},
        {"a quote of the other kind inside", "<?xml version='1.0' encoding=\"a'b\"?>", "a'b", 31},
        {"spaces, tab and line feed around '='", "<?xml version = '1.0'\tencoding\n=\r\n 'l1' ?>", "l1", 37},
        {"encoding first", "<?xml encoding='CP819'?>", "CP819", 17},
        {"byte order mark: columns count from after it", kUtf8Bom + "<?xml version='1.0' encoding='x'?>", "x", 31},
        {"empty name", "<?xml version='1.0' encoding=''?>", "", 31},
        {"no declaration", "<a encoding='x'/>", "", 0},
        {"declaration not at the start", " <?xml version='1.0' encoding='x'?>", "", 0},
        {"instruction whose name starts with xml", "<?xml-model encoding='x'?>", "", 0},
        {"no whitespace after <?xml", "<?xml\xC2\xA0" "encoding='x'?>", "", 0},
        {"unterminated declaration", "<?xml version='1.0' encoding='x'", "", 0},
        {"name only inside another value", "<?xml version='1.0 encoding=\"x\"'?>", "", 0},
        {"value without quotes", "<?xml version=1.0 encoding='x'?>", "", 0},
        {"pseudo-attribute without '='", "<?xml version '1.0' encoding='x'?>", "", 0},
        {"value not closed before ?>", "<?xml version='1.0?> encoding='x'?>", "", 0},
        {"too short", "<?xml", "", 0},
        {"empty", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const xml::DeclaredEncoding found = xml::FindDeclaredEncoding(c.head);
        EXPECT_EQ(found.name, c.name);
        EXPECT_EQ(found.column, c.column);
    }
}

// The bytes' form, from a byte order mark or from NUL bytes between narrow characters, is weighed
// against the declared name. A contradiction or an unsupported encoding is expected as a refusal
// text with a column, not as a guess at the form.
TEST(XmlEncoding, DetectInputEncoding)
{
    struct Case {
        const char* what;
        std::string head;
        xml::RawForm raw;
        const char* protocol; // null: told by the byte order mark
        bool byteOrderMark;
        std::string refusal; // empty: read
        // Compared only in rows with a refusal. It points at the declared name when that is the
        // reason (31 or 17 here), and is 1 when the form of the bytes themselves is refused.
        int refusalColumn;
    };
    using xml::RawForm;
    const std::string latin1Decl = "<?xml version='1.0' encoding='ISO-8859-1'?>";
    // Heads with NUL bytes are built with an explicit length, since a string made from a bare
    // literal ends at its first NUL. The length must be changed along with the text: 21 characters
    // in UTF-16 are 42 bytes. Literals are split before a digit, as in "\0" "1", because \01 would
    // be read as a single octal escape.
    const std::vector<Case> cases = {
        {"empty file", "", RawForm::Utf8, "UTF-8", false, "", 0},
        {"one byte", "<", RawForm::Utf8, "UTF-8", false, "", 0},
        {"one NUL byte", std::string(1, '\0'), RawForm::Utf8, "UTF-8", false, "", 0},
        {"no declaration", "<a/>", RawForm::Utf8, "UTF-8", false, "", 0},
        {"UTF-8 declared in lower case", "<?xml version='1.0' encoding='utf-8'?>", RawForm::Utf8, "UTF-8", false, "",
         0},
        {"UTF-8 byte order mark", kUtf8Bom + "<a/>", RawForm::Utf8, "UTF-8", true, "", 0},
        {"UTF-8 byte order mark and UTF-8 declared", kUtf8Bom + "<?xml version='1.0' encoding='UTF-8'?>",
         RawForm::Utf8, "UTF-8", true, "", 0},
        {"ISO-8859-1 declared", latin1Decl, RawForm::Latin1, xml::kLatin1Protocol, false, "", 0},
        {"ISO-8859-1 declared after a UTF-8 byte order mark", kUtf8Bom + latin1Decl, RawForm::Utf8, "UTF-8", true,
         "the encoding declaration contradicts the byte order mark", 31},
        {"UTF-16LE byte order mark", std::string("\xFF\xFE<\0", 4), RawForm::Utf16LE, nullptr, true, "", 0},
        {"UTF-16BE byte order mark", std::string("\xFE\xFF\0<", 4), RawForm::Utf16BE, nullptr, true, "", 0},
        // Without a byte order mark the narrow characters up to the first
        // other one are read for a declaration.
        {"UTF-16LE without a mark, declaring nothing", std::string("<\0a\0/\0>\0", 8), RawForm::Utf8, "UTF-8", false,
         "Encoding 'UTF-16LE' is not supported", 1},
        {"UTF-16BE without a mark, declaring nothing", std::string("\0<\0a\0/\0>", 8), RawForm::Utf8, "UTF-8", false,
         "Encoding 'UTF-16BE' is not supported", 1},
        {"UTF-16LE without a mark, declaring ISO-8859-1: the bytes' form is named",
         std::string("<\0?\0x\0m\0l\0 \0e\0n\0c\0o\0d\0i\0n\0g\0=\0'\0l\0" "1\0'\0?\0>\0", 42), RawForm::Utf8,
         "UTF-8", false, "Encoding 'UTF-16LE' is not supported", 1},
        {"UTF-16BE without a mark, declaring another encoding",
         std::string("\0<\0?\0x\0m\0l\0 \0e\0n\0c\0o\0d\0i\0n\0g\0=\0'\0U\0C\0S\0-\0" "2\0'\0?\0>", 48),
         RawForm::Utf8, "UTF-8", false, "Encoding 'UCS-2' is not supported", 17},
        {"other encoding declared", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", RawForm::Utf8, "UTF-8", false,
         "Encoding 'Shift_JIS' is not supported", 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const xml::InputEncoding found = xml::DetectInputEncoding(c.head);
        EXPECT_EQ(found.refusal, c.refusal);
        // For a refused input only the text and column are checked. The form, protocol and mark
        // given in those rows are never compared, so they say nothing about what the function
        // returns there.
        if (!c.refusal.empty()) {
            EXPECT_EQ(found.refusalColumn, c.refusalColumn);
            continue;
        }
        EXPECT_EQ(found.raw, c.raw);
        if (c.protocol) {
            EXPECT_STREQ(found.protocolEncoding, c.protocol);
        } else {
            EXPECT_EQ(found.protocolEncoding, nullptr);
        }
        EXPECT_EQ(found.byteOrderMark, c.byteOrderMark);
    }
}

// Each row is converted to UTF-16 by the tested function and back by the loop below, so that an
// error in one direction cannot be hidden by the same error in the other.
TEST(XmlEncoding, CountsAndConvertsUtf8)
{
    struct Case {
        const char* what;
        std::string utf8;
        // Code points, neither bytes nor UTF-16 units. The mixed row has 5 characters in 11 bytes
        // of UTF-8 and 6 units of UTF-16, the four-byte sequence taking two units.
        std::uint64_t characters;
        std::u16string utf16;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0, u""},
        {"ASCII", "abc", 3, u"abc"},
        {"two-byte sequence", "caf\xC3\xA9", 4, u"caf\u00E9"},
        {"three-byte sequences", "\xE2\x82\xAC\xEF\xBF\xBF", 2, u"\u20AC\uFFFF"},
        {"four-byte sequence: a surrogate pair", "\xF0\x9D\x84\x9E", 1, u"\U0001D11E"},
        {"largest code point", "\xF4\x8F\xBF\xBF", 1, u"\U0010FFFF"},
        {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 5, u"a\u00E9\u20AC\U0001F600z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xml::CountCharacters(c.utf8), c.characters);
        EXPECT_EQ(xml::Utf16Length(c.utf8), c.utf16.size());
        EXPECT_EQ(xml::ToUtf16(c.utf8), c.utf16);
        // Only ASCII takes one byte per character, so equal counts are the expected answer without
        // another column. Empty text has 0 of both and therefore counts as ASCII.
        EXPECT_EQ(xml::IsAscii(c.utf8), c.characters == c.utf8.size());
        std::string back;
        for (std::size_t i = 0; i < c.utf16.size(); ++i) {
            char32_t cp = c.utf16[i];
            // A high surrogate is joined with the unit after it, which the increment also skips.
            // D834 DD1E gives 10000 + (34 << 10) + 11E = 1D11E, all in hex. The next unit is read
            // without a check, so the table may hold only complete pairs.
            if (cp >= 0xD800 && cp < 0xDC00)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (c.utf16[++i] - 0xDC00);
            xml::AppendUtf8(cp, back);
        }
        EXPECT_EQ(back, c.utf8);
    }
}

// Only the bytes' form changes: references such as "&x;" come through unexpanded.
TEST(XmlEncoding, RawMarkupToUtf8)
{
    using xml::RawForm;
    struct Case {
        const char* what;
        std::string raw;
        RawForm form;
        std::string utf8;
    };
    // The same characters are given in both byte orders: the euro sign 20AC is AC 20 in
    // little-endian and 20 AC in big-endian. Surrogate pairs must come out as one four-byte
    // sequence, not as two three-byte ones.
    const std::vector<Case> cases = {
        {"UTF-8 as it is", "<a b='\xC3\xA9'>", RawForm::Utf8, "<a b='\xC3\xA9'>"},
        {"ISO-8859-1: each byte its code point", "<\xE9\xFF\x80 a='&x;'>", RawForm::Latin1,
         "<\xC3\xA9\xC3\xBF\xC2\x80 a='&x;'>"},
        {"UTF-16LE", std::string("<\0\xE9\0\xAC\x20", 6), RawForm::Utf16LE, "<\xC3\xA9\xE2\x82\xAC"},
        {"UTF-16BE", std::string("\0<\0\xE9\x20\xAC", 6), RawForm::Utf16BE, "<\xC3\xA9\xE2\x82\xAC"},
        {"UTF-16LE surrogate pair", std::string("\x34\xD8\x1E\xDD", 4), RawForm::Utf16LE, "\xF0\x9D\x84\x9E"},
        {"UTF-16BE surrogate pair", std::string("\xD8\x34\xDD\x1E", 4), RawForm::Utf16BE, "\xF0\x9D\x84\x9E"},
        {"UTF-16: an odd last byte is left out", std::string("a\0b", 3), RawForm::Utf16LE, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xml::RawToUtf8(c.raw, c.form), c.utf8);
    }
}

TEST(XmlLimits, AddSaturatedStopsAtTheBound)
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t s = xml::kSaturated;
    struct Case {
        std::uint64_t a, b, sum;
    };
    // The rows step over the bound: s - 2 plus 1 stays exact, s - 1 plus 1 just reaches it.
    // Operands already beyond the bound are brought down to it, even when 0 is added. In plain
    // 64-bit arithmetic 1 + kMax would wrap round to 0 and look like a tiny total.
    for (const Case& c : std::vector<Case>{{0, 0, 0},
                                           {3, 4, 7},
                                           {s - 1, 0, s - 1},
                                           {s - 1, 1, s},
                                           {s - 2, 1, s - 1},
                                           {s, 1, s},
                                           {s, s, s},
                                           {kMax, 0, s},
                                           {kMax, kMax, s},
                                           {1, kMax, s}}) {
        SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
        EXPECT_EQ(xml::AddSaturated(c.a, c.b), c.sum);
        // The order of the operands must not matter, so each row is also added the other way
        // round.
        EXPECT_EQ(xml::AddSaturated(c.b, c.a), c.sum);
    }
}

TEST(XmlLimits, ExpansionLimitIsTheLargerOfTheFloorAndTheFactor)
{
    constexpr std::uint64_t kFloor = std::uint64_t{8} << 20;
    EXPECT_EQ(xml::ExpansionLimit(0), kFloor);
    // The floor is 8388608, so this input is 83886 after integer division. Times 100 that is
    // 8388600, just under the floor, which therefore still holds. One more, 83887, gives 8388700
    // and the factor takes over.
    EXPECT_EQ(xml::ExpansionLimit(kFloor / 100), kFloor);
    EXPECT_EQ(xml::ExpansionLimit(kFloor / 100 + 1), (kFloor / 100 + 1) * 100);
    EXPECT_EQ(xml::ExpansionLimit(std::uint64_t{1} << 30), std::uint64_t{100} << 30);
}

// Entities named "a0", "b1", ...; their own totals and references are set by
// the test.
struct EntityGraph {
    // Entities point into this vector and at each other. Both vectors get their full size in the
    // constructor and must not grow afterwards, or the pointers would dangle. A copy of the graph
    // would still point into the original.
    std::vector<std::string> names;
    std::vector<xml::Entity> entities;

    explicit EntityGraph(std::size_t count) : names(count), entities(count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            // The letters repeat after 26 entities, but the index keeps the names distinct: a0,
            // z25, a26.
            names[i] = std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i);
            entities[i].name = &names[i];
        }
    }
    xml::Entity& operator[](std::size_t i) { return entities[i]; }
    // The level is how deep in the referencing entity the reference stands. The referenced
    // entity's depth is added to it when depths are summed up.
    void Reference(std::size_t from, std::size_t to, std::uint32_t level)
    {
        entities[from].references.push_back({&entities[to], 0, level});
    }
};

TEST(XmlEntities, SumUpTotalsSharedContentPerReference)
{
    // a references b twice (levels 1 and 3) and c once; b references c.
    EntityGraph g(3);
    const std::uint64_t own[3][3] = {{2, 10, 3}, {5, 100, 2}, {7, 1000, 4}}; // nodes, characters, depth
    for (std::size_t i = 0; i < 3; ++i) {
        g[i].ownNodes = own[i][0];
        g[i].ownCharacters = own[i][1];
        g[i].ownDepth = own[i][2];
    }
    // Two references to the same entity are two records, so b's content counts twice in a. The
    // levels differ to show that the deeper one decides the depth.
    g.Reference(0, 1, 1);
    g.Reference(0, 1, 3);
    g.Reference(0, 2, 2);
    g.Reference(1, 2, 1);

    std::vector<xml::Entity*> completed;
    EXPECT_EQ(xml::SumUp(g[0], completed), nullptr);
    EXPECT_EQ(g[2].nodes, 7u);
    EXPECT_EQ(g[1].nodes, 5u + 7u);
    EXPECT_EQ(g[1].characters, 1100u);
    EXPECT_EQ(g[1].depth, 5u); // 1 + c's 4
    // That is 33. The content of c is in it three times: once through each reference to b and once
    // directly.
    EXPECT_EQ(g[0].nodes, 2u + 2 * 12u + 7u);
    EXPECT_EQ(g[0].characters, 10u + 2 * 1100u + 1000u);
    // The depth is a maximum, not a sum: the largest of a's own 3, b at 1 + 5 and 3 + 5, and c at
    // 2 + 4.
    EXPECT_EQ(g[0].depth, 8u); // 3 + b's 5
    // Innermost first, each once; none is left on the path.
    ASSERT_EQ(completed.size(), 3u);
    EXPECT_EQ(completed[0], &g[2]);
    EXPECT_EQ(completed[1], &g[1]);
    EXPECT_EQ(completed[2], &g[0]);
    for (xml::Entity& e : g.entities)
        EXPECT_TRUE(e.complete && !e.visiting);

    // A later root takes the complete totals as they are.
    EntityGraph later(1);
    later[0].ownNodes = 1;
    later.entities[0].references.push_back({&g[0], 0, 1});
    // Emptied so that the comparison below shows just what the second call adds: the new root
    // alone, since g's entities were completed by the first.
    completed.clear();
    EXPECT_EQ(xml::SumUp(later[0], completed), nullptr);
    EXPECT_EQ(later[0].nodes, 1u + g[0].nodes);
    EXPECT_EQ(completed, std::vector<xml::Entity*>{&later[0]});
}

TEST(XmlEntities, SumUpSaturatesInsteadOfOverflowing)
{
    // Each entity references the one before twice: 2^80 nodes in the end,
    // far past what 64 bits hold.
    constexpr std::size_t kCount = 80;
    EntityGraph g(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        g[i].ownNodes = 1;
        g[i].ownCharacters = 1;
        g[i].ownDepth = 1;
        if (i > 0) {
            g.Reference(i, i - 1, 1);
            g.Reference(i, i - 1, 1);
        }
    }
    std::vector<xml::Entity*> completed;
    EXPECT_EQ(xml::SumUp(g[kCount - 1], completed), nullptr);
    // Each entity is completed once although the paths from the root double at each step.
    // Following each reference anew would mean 2^79 visits to the first entity.
    EXPECT_EQ(completed.size(), kCount);
    EXPECT_EQ(g[61].nodes, (std::uint64_t{1} << 62) - 1); // 2^(i+1) - 1 while it fits
    // The exact total would be 2^63 - 1, so this line also demands that the bound is no higher
    // than that.
    EXPECT_EQ(g[62].nodes, xml::kSaturated);
    EXPECT_EQ(g[kCount - 1].nodes, xml::kSaturated);
    EXPECT_EQ(g[kCount - 1].characters, xml::kSaturated);
    // Each step adds only 1 to the depth, so it stays exact while the other two totals saturate.
    EXPECT_EQ(g[kCount - 1].depth, kCount);
}

TEST(XmlEntities, SumUpFindsRecursiveReferences)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::size_t>> references;
        // Index of the entity that SumUp is to return: the one referenced again while still on the
        // path, which need not be the root. In 0, 1, 2, 3, 1 it is entity 1. Reaching a complete
        // entity a second time, like 3 in the last row, is not recursion.
        std::size_t recursive;
    };
    const std::vector<Case> cases = {
        {"itself", {{0, 0}}, 0},
        {"two entities", {{0, 1}, {1, 0}}, 0},
        {"a cycle below the root", {{0, 1}, {1, 2}, {2, 3}, {3, 1}}, 1},
        {"after a complete branch", {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {2, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new graph for each row, because SumUp leaves its marks and totals in the entities.
        EntityGraph g(4);
        for (auto [from, to] : c.references)
            g.Reference(from, to, 1);
        std::vector<xml::Entity*> completed;
        EXPECT_EQ(xml::SumUp(g[0], completed), &g[c.recursive]);
    }

    // A deep chain is followed without recursion.
    constexpr std::size_t kDeep = 200000;
    EntityGraph chain(kDeep);
    for (std::size_t i = 0; i + 1 < kDeep; ++i)
        chain.Reference(i, i + 1, 1);
    std::vector<xml::Entity*> completed;
    EXPECT_EQ(xml::SumUp(chain[0], completed), nullptr);
    // Each of the 199999 references stands at level 1 and adds one, and the last entity has no
    // depth of its own.
    EXPECT_EQ(chain[0].depth, kDeep - 1);
    chain.Reference(kDeep - 1, 0, 1);
    // The totals of complete entities are taken as they are, so without this reset the walk would
    // not come to the reference just added at the chain's end.
    for (xml::Entity& e : chain.entities)
        e.complete = false;
    EXPECT_EQ(xml::SumUp(chain[0], completed), &chain[0]);
}

// The answer comes from the text alone, with no look at which entities are declared. A reference
// needs the mark, a name and a closing semicolon. Character references and, for '&', the five
// predefined names do not count.
TEST(XmlEntities, MayReference)
{
    struct Case {
        std::string_view text;
        char mark;
        bool may;
    };
    // Something that is no reference must not end the search: "&amp;&lt;&b;" is still true for its
    // third reference, and in "&&a;" the second mark starts a reference though the first does not.
    // The two marks are kept apart, so "&p;" is false when '%' is asked for.
    for (const Case& c : std::vector<Case>{
             {"", '&', false},
             {"plain text", '&', false},
             {"&a;", '&', true},
             {"x &name.with-dots; y", '&', true},
             {"&amp;&lt;&gt;&apos;&quot;", '&', false},
             {"&amp;&lt;&b;", '&', true},
             {"&#38;&#x26;", '&', false},
             {"&a", '&', false},
             {"&;", '&', false},
             {"& a;", '&', false},
             {"&a b;", '&', false},
             {"&a<b;", '&', false},
             {"&&a;", '&', true},
             {"%p;", '&', false},
             {"&p;", '%', false},
             {"%p;", '%', true},
             {"%amp;", '%', true}, // predefined names are general entities only
             {"'%p;'", '%', true},
         }) {
        SCOPED_TRACE(std::string(c.text) + " with " + c.mark);
        EXPECT_EQ(xml::MayReference(c.text, c.mark), c.may);
    }
}

} // namespace
