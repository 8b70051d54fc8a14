/*
 * Feeds XML text to the parser and compares the resulting node tree, or the error message, with an
 * expected string. Parse loads bytes and prints the tree through Dump, ParseError loads them and
 * hands back the message, and RunCases compares a table of inputs with their printed trees.
 * Further helpers build UTF-16 or UTF-8 bytes, deep nesting, entity expansions and attribute
 * defaults in memory, so that the limits on depth, size and node count can be met from both sides.
 * Tests that need a file write it below the temporary folder under a name holding the process id
 * and remove it at their end.
 */
#include "Error.h"
#include "EscapeControls.h"
#include "TreeText.h"
#include "XmlDoc.h"

#include "XmlFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using tavrin::NodeKind;
using tavrin::XmlDoc;
using tavrin::XmlNode;
namespace test = tavrin::test;

namespace {

// These letters stand in the expected strings of the tables, so changing one breaks the cases that
// show it. A comment is M because C is taken by CDATA, and an entity reference is R because E is
// the element's.
char KindLetter(NodeKind kind)
{
    switch (kind) {
    case NodeKind::Document: return '#';
    case NodeKind::Element: return 'E';
    case NodeKind::Text: return 'T';
    case NodeKind::CData: return 'C';
    case NodeKind::Comment: return 'M';
    case NodeKind::ProcessingInstruction: return 'P';
    case NodeKind::DocumentType: return 'D';
    case NodeKind::EntityReference: return 'R';
    }
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // name a kind added later. This return is reached only by a value that none of the labels
    // covers.
    return '?';
}

// Every node below the document, one line each: two spaces per level, the
// kind's letter and the node's tree item text, with line feeds made visible.
std::string Dump(const XmlDoc& doc)
{
    std::string out;
    // The walk starts at the document's first child, so the document node gets no line and the
    // top-level nodes stand at depth 0. A comment after the document element is reached too, as a
    // sibling.
    tavrin::ForEachNodeFrom(doc.Document().FirstChild(), [&](XmlNode node, std::size_t depth) {
        out.append(depth * 2, ' ');
        out += KindLetter(node.Kind());
        out += ' ';
        // A raw line feed inside a text would look like the end of a node's line, so it is written
        // as a backslash and a letter. Tabs pass unchanged, which is why an expected string for a
        // tab holds a real one.
        for (char c : tavrin::TreeItemText(node))
            out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
        out += '\n';
    });
    return out;
}

std::string Parse(const std::string& xml)
{
    XmlDoc doc;
    doc.LoadFromBytes(xml, "/tmp/test.xml");
    return Dump(doc);
}

// Gives "no error" for a document that loads, so a test can demand success and see the message at
// once when there is one. Only tavrin::Error is caught; an exception of another type goes through
// and fails the test.
std::string ParseError(const std::string& xml)
{
    XmlDoc doc;
    try {
        doc.LoadFromBytes(xml, "/tmp/test.xml");
    } catch (const tavrin::Error& e) {
        return e.what();
    }
    return "no error";
}

// UTF-16 bytes of a text, with or without a byte order mark.
std::string Utf16(const std::u16string& text, bool little, bool bom = true)
{
    // The mark is the unit U+FEFF in the chosen byte order, so it tells a reader which order
    // follows. Neither literal holds a NUL byte, so building the string from a C string loses
    // nothing.
    std::string bytes = !bom ? "" : little ? "\xFF\xFE" : "\xFE\xFF";
    // Units are written one by one, and a surrogate pair is simply two of them, with the bytes
    // swapped inside a unit and not across the pair. U+1D11E is D834 DD1E and gives 34 D8 1E DD in
    // little-endian order.
    for (char16_t unit : text) {
        const char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
        bytes += little ? lo : hi;
        bytes += little ? hi : lo;
    }
    return bytes;
}

// UTF-8 bytes of a text.
std::string Utf8(const std::u16string& text)
{
    std::string out;
    // The index moves twice for a surrogate pair: the join below reads the low half with ++i, so
    // that it is not encoded a second time as a character of its own.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate is taken to be followed by its low half; the tests pass well-formed
        // text. D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E, which is U+1D11E.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        // The four branches follow the UTF-8 lengths: one byte below 0x80, two below 0x800, three
        // below 0x10000, four above. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give
        // C3 A9.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // For U+1D11E the shifts leave 0, 0x1D, 0x04 and 0x1E, so the bytes are F0 9D 84 9E.
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The size check must come first: the difference of the two sizes is unsigned, and for a shorter
// text it would wrap to a huge position at which compare throws. Used where a test fixes the
// wording of a message but not its column.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One row of a table: a title shown when the row fails, the document, and the exact string Dump
// must make of it, trailing spaces included.
struct Case {
    const char* what;
    std::string xml;
    std::string tree;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports the failing rows together.
// The trace lives for one pass of the loop and puts the row's title into its failure message.
void RunCases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Parse(c.xml), c.tree);
    }
}

// A run of literal whitespace with nothing else in it makes no node. In a run that has other
// content, leading whitespace is dropped directly after a start tag but kept after an end tag, an
// empty-element tag, a comment, an instruction or a CDATA section; trailing whitespace stays.
TEST(XmlDocWhitespace, TextRunsFollowTheWhitespaceRules)
{
    // A character reference counts as content even when it stands for a space. In "<a> &#32; </a>"
    // the literal space after the start tag goes, while the referenced one and the literal one
    // behind it stay, so the node's value is two spaces. An element without attributes prints as
    // its name, a space, an equals sign and a space.
    RunCases({
        {"indentation makes no text nodes", "<r>\n  <a>\n    <b/>\n  </a>\r\n\t</r>", "E r = \n  E a = \n    E b = \n"},
        {"whitespace after a start tag goes", "<a>  x  </a>", "E a = \n  T #text = x  \n"},
        {"after an empty-element tag it stays", "<a><e/>  x  </a>", "E a = \n  E e = \n  T #text =   x  \n"},
        {"after an end tag it stays", "<a><e></e> x</a>", "E a = \n  E e = \n  T #text =  x\n"},
        {"after a comment it stays", "<a><!--c-->  x</a>", "E a = \n  M #comment = c\n  T #text =   x\n"},
        {"after a processing instruction it stays", "<a><?p d?> x</a>", "E a = \n  P p = d\n  T #text =  x\n"},
        {"after a CDATA section it stays", "<a><![CDATA[c]]> x</a>", "E a = \n  C #cdata-section = c\n  T #text =  x\n"},
        {"whitespace-only run between elements dropped", "<a><e/> \n\t <f/></a>", "E a = \n  E e = \n  E f = \n"},
        {"a reference to a space is kept", "<a>&#32;</a>", "E a = \n  T #text =  \n"},
        {"literal space before a reference still goes", "<a> &#32; </a>", "E a = \n  T #text =   \n"},
        {"a line feed reference is kept", "<a><e/>&#10;</a>", "E a = \n  E e = \n  T #text = \\n\n"},
        {"whitespace and a greater-than sign", "<a> > </a>", "E a = \n  T #text = > \n"},
        {"a no-break space counts as text", "<a>\xC2\xA0</a>", "E a = \n  T #text = \xC2\xA0\n"},
        {"predefined entities are resolved", "<a>&lt;&amp;&gt;&apos;&quot;</a>", "E a = \n  T #text = <&>'\"\n"},
        {"an empty CDATA section is a node", "<a><![CDATA[]]></a>", "E a = \n  C #cdata-section = \n"},
        {"whitespace-only CDATA is a node, runs around it judged alone", "<a> <![CDATA[  ]]> </a>",
         "E a = \n  C #cdata-section =   \n"},
    });
}

// CR LF and a lone CR both become one line feed in text, comments, instructions and CDATA.
// Attribute values differ: there a literal break or tab becomes one space, so "1", CR LF, "2"
// reads as "1 2", while characters written as references keep their own value.
TEST(XmlDocWhitespace, LineEndsBecomeLineFeeds)
{
    RunCases({
        {"text", "<a>x\r\ny\rz\n</a>", "E a = \n  T #text = x\\ny\\nz\\n\n"},
        {"comment", "<a><!--1\r\n2\r3--></a>", "E a = \n  M #comment = 1\\n2\\n3\n"},
        {"processing instruction", "<a><?p 1\r\n2\r?></a>", "E a = \n  P p = 1\\n2\\n\n"},
        {"CDATA", "<a><![CDATA[1\r\n2\r]]></a>", "E a = \n  C #cdata-section = 1\\n2\\n\n"},
        {"attribute values: line breaks and tabs become spaces",
         "<a v=\"1\r\n2\n3\t4\r5\" w=\"&#10;&#9;&#13;\"/>", "E a   (v = \"1 2 3 4 5\")  (w = \"\\n\t\\r\") \n"},
    });
}

// The XML declaration and the whitespace between top-level nodes leave no node behind. An
// instruction loses the whitespace between its target and its data but keeps what trails the data.
TEST(XmlDocNodes, NodeKindsNamesAndValues)
{
    // Prefixes are not resolved: y:c is accepted although nothing declares y, and xmlns:x is
    // listed like any other attribute, after x:b because its name is longer. A double quote within
    // a value is printed as it is, so the printed form cannot be parsed back.
    RunCases({
        {"processing instruction data keeps trailing whitespace", "<a><?target   some data  ?></a>",
         "E a = \n  P target = some data  \n"},
        {"prolog and epilog", "<?xml version=\"1.0\"?>\n<!--before-->\n<?pi x?>\n<r/>\n<!--after-->\n<?end y?>\n",
         "M #comment = before\nP pi = x\nE r = \nM #comment = after\nP end = y\n"},
        {"prefixes are plain names", "<x:a xmlns:x=\"u\" x:b=\"1\"><y:c/></x:a>",
         "E x:a   (x:b = \"1\")  (xmlns:x = \"u\") \n  E y:c = \n"},
        {"a comment inside a track list is its child",
         "<REVAVProject><TrackList><Track Name=\"1\"/><!-- c --><Track Name=\"2\"/></TrackList></REVAVProject>",
         "E REVAVProject = \n  E TrackList = \n    E Track   (Name = \"1\") \n    M #comment =  c \n"
         "    E Track   (Name = \"2\") \n"},
        {"an attribute value holding a double quote", "<a v='say \"hi\"'/>", "E a   (v = \"say \"hi\"\") \n"},
    });
}

// The order written in the file is lost: attributes are held by name length and then by the UTF-16
// units of the name. Name, Start, Length and FriendlyName have 4, 5, 6 and 12 units, which is the
// order they print in.
TEST(XmlDocAttributes, AreSortedByLengthThenUtf16CodeUnits)
{
    RunCases({
        {"written b then a", "<e b=\"1\" a=\"2\"/>", "E e   (a = \"2\")  (b = \"1\") \n"},
        {"project attributes", "<Region FriendlyName=\"f\" Length=\"l\" Name=\"n\" Start=\"s\"/>",
         "E Region   (Name = \"n\")  (Start = \"s\")  (Length = \"l\")  (FriendlyName = \"f\") \n"},
        {"case: upper before lower", "<e b=\"1\" B=\"2\" a=\"3\"/>", "E e   (B = \"2\")  (a = \"3\")  (b = \"1\") \n"},
        // "\xC3\xA9" is one UTF-16 unit, "ab" two: the shorter goes first
        // although its UTF-8 bytes sort after "ab".
        {"length counts UTF-16 units", "<e ab=\"1\" \xC3\xA9=\"2\"/>", "E e   (\xC3\xA9 = \"2\")  (ab = \"1\") \n"},
        {"equal lengths by code units", "<e \xC3\xA9=\"1\" z=\"2\" \xC3\x80=\"3\"/>",
         "E e   (z = \"2\")  (\xC3\x80 = \"3\")  (\xC3\xA9 = \"1\") \n"},
    });
}

TEST(XmlDocAttributes, LookupAndIndexAccess)
{
    XmlDoc doc;
    doc.LoadFromBytes("<r><Track FriendlyName=\"\" Name=\"Ch 1\"/>text</r>", "t.xml");
    XmlNode track = doc.DocumentElement().FirstChild();
    // An ASSERT stops the test here when the node is missing; the calls below would otherwise be
    // made on a null node.
    ASSERT_TRUE(track);
    EXPECT_TRUE(track.HasAttributes());
    ASSERT_EQ(track.AttributeCount(), 2u);
    // The index follows the sorted order and not the written one: FriendlyName stands first in the
    // text, yet Name is at 0.
    EXPECT_EQ(track.Attribute(0).name, "Name");
    EXPECT_EQ(track.Attribute(1).value, "");
    // An attribute that is present with an empty value must differ from one that is absent, so the
    // result is tested for presence first and its value is compared afterwards.
    ASSERT_TRUE(track.FindAttribute("FriendlyName"));
    EXPECT_EQ(*track.FindAttribute("FriendlyName"), "");
    EXPECT_FALSE(track.FindAttribute("name")); // case-sensitive
    EXPECT_FALSE(track.FindChild("x"));

    XmlNode text = track.NextSibling();
    // Text after an empty-element tag is that element's next sibling. The attribute calls must
    // also answer on nodes that cannot have attributes: false, a count of 0 and no value.
    ASSERT_TRUE(text);
    EXPECT_EQ(text.Kind(), NodeKind::Text);
    EXPECT_FALSE(text.HasAttributes());
    EXPECT_EQ(text.AttributeCount(), 0u);
    EXPECT_FALSE(text.FindAttribute("Name"));
    EXPECT_FALSE(doc.Document().HasAttributes());
    EXPECT_EQ(doc.Document().Name(), "#document");
}

TEST(XmlDocNavigation, FindChildAndDocumentElement)
{
    XmlDoc doc;
    doc.LoadFromBytes("<!--c--><REVAVProject><TrackList n=\"1\"/><TrackList n=\"2\"/></REVAVProject><!--d-->", "t.xml");
    // The document element is found past the comment that precedes it, so it need not be the
    // document's first child.
    XmlNode root = doc.DocumentElement();
    ASSERT_TRUE(root);
    EXPECT_EQ(root.Name(), "REVAVProject");
    EXPECT_EQ(doc.Document().FindChild("REVAVProject"), root);
    // Of two children with the same name the first in document order is returned, here the one
    // whose n is "1".
    XmlNode first = root.FindChild("TrackList");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first.FindAttribute("n"), "1");
    EXPECT_EQ(root.NextSibling().Kind(), NodeKind::Comment);
    // Lookup goes by the node's name and not by its kind, so "#comment" finds a comment. There are
    // two at the top level, and the one before the document element is the one returned.
    EXPECT_EQ(doc.Document().FindChild("#comment").Value(), "c");

    // A document that was never loaded still has its document node, which has no children and no
    // document element.
    XmlDoc empty;
    EXPECT_FALSE(empty.DocumentElement());
    EXPECT_FALSE(empty.Document().FirstChild());
}

TEST(XmlDocEncoding, AcceptedEncodings)
{
    // Byte E9 is the letter e with an acute accent in ISO-8859-1, but in UTF-8 it would open a
    // three-byte sequence that "</" cannot continue. A correct tree therefore proves that the
    // declared name decided how the bytes were read.
    const std::string latin1Body = "<a>caf\xE9</a>";
    // Aliases of ISO-8859-1, some repeated in another case: the name is matched without regard to
    // case.
    for (const char* name : {"ISO-8859-1", "ISO_8859-1", "latin1", "iso-ir-100", "l1", "IBM819", "CP819",
                             "csISOLatin1", "ISO8859-1", "LATIN1", "iso-8859-1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Parse(std::string("<?xml version=\"1.0\" encoding=\"") + name + "\"?>" + latin1Body),
                  "E a = \n  T #text = caf\xC3\xA9\n");
    }
    const std::string utf8 = "E a = \n  T #text = caf\xC3\xA9\n";
    // UTF-8 is read both when it is declared and when a byte order mark stands in place of a
    // declaration, and the mark leaves no character in the tree.
    EXPECT_EQ(Parse("<?xml version=\"1.0\" encoding=\"utf-8\"?><a>caf\xC3\xA9</a>"), utf8);
    EXPECT_EQ(Parse("\xEF\xBB\xBF<a>caf\xC3\xA9</a>"), utf8);

    // The text also carries a dropped space, a referenced space and a CR LF, so the whitespace and
    // line-end rules are checked on UTF-16 input as well.
    const std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a> &#32;caf\u00E9\r\n</a>";
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "UTF-16LE" : "UTF-16BE");
        EXPECT_EQ(Parse(Utf16(text, little)), "E a = \n  T #text =  caf\xC3\xA9\\n\n");
    }
}

TEST(XmlDocEncoding, RefusedEncodings)
{
    // Position 31 is the first character of the encoding's name: 6 characters of "<?xml ", 13 of
    // the version, a space, 9 of "encoding=" and the quote make 30 before it.
    EXPECT_EQ(ParseError("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>"),
              "In 'file:///tmp/test.xml' (line 1 pos 31): Encoding 'windows-1252' is not supported");
    EXPECT_EQ(ParseError("<?xml version='1.0' encoding='US-ASCII'?><a/>"),
              "In 'file:///tmp/test.xml' (line 1 pos 31): Encoding 'US-ASCII' is not supported");
    // UTF-16 only with its byte order mark.
    EXPECT_EQ(ParseError("<?xml version='1.0' encoding='UTF-16'?><a/>"),
              "In 'file:///tmp/test.xml' (line 1 pos 31): Encoding 'UTF-16' is not supported");
    // C3 opens a two-byte sequence and 28 is no continuation byte, so the input is not UTF-8. The
    // column and the wording after it are left open here.
    const std::string invalid = ParseError("<a>\xC3\x28</a>");
    // Calling rfind with position 0 can match at the start alone, so a result of 0 means the
    // message begins with this text. The same test for a prefix is used further down.
    EXPECT_EQ(invalid.rfind("In 'file:///tmp/test.xml' (line 1 pos ", 0), 0u) << invalid;
}

TEST(XmlDocEncoding, Utf16WithoutAByteOrderMarkIsRefused)
{
    // expat would recognise these by their NUL bytes; only UTF-16 with a
    // byte order mark is read.
    struct Utf16Case {
        const char* what;
        std::u16string text;
        // The placeholder {form} stands for the byte order under test and is filled in by the loop
        // below, as the same row runs in both orders.
        std::string error; // after "In 'file:///tmp/test.xml' (line 1 "
        // False merely leaves out the second check; the row then says nothing about how the text
        // is treated after a mark.
        bool readWithMark;  // the same text after a byte order mark is read
    };
    // Two positions occur. A declaration that names a UTF-16 encoding is refused at that name,
    // position 31; where the text names none, or names UTF-8, the form seen in the bytes is
    // reported at position 1.
    const std::vector<Utf16Case> cases = {
        {"declaration naming UTF-16", u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>x</a>",
         "pos 31): Encoding 'UTF-16' is not supported", true},
        {"declaration naming UTF-16LE", u"<?xml version='1.0' encoding='UTF-16LE'?><a>x</a>",
         "pos 31): Encoding 'UTF-16LE' is not supported", false},
        {"declaration without an encoding", u"<?xml version=\"1.0\"?><a>x</a>",
         "pos 1): Encoding '{form}' is not supported", true},
        {"declaration naming UTF-8", u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>x</a>",
         "pos 1): Encoding '{form}' is not supported", false},
        {"no declaration", u"<a>x</a>", "pos 1): Encoding '{form}' is not supported", true},
        {"no declaration, whitespace first", u"\r\n <a>x</a>", "pos 1): Encoding '{form}' is not supported", true},
    };
    for (const auto& c : cases) {
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (little ? ", LE" : ", BE"));
            std::string error = c.error;
            // Six is the length of "{form}". Rows that quote the declared name have no placeholder
            // and keep their text as written.
            if (const auto at = error.find("{form}"); at != std::string::npos)
                error.replace(at, 6, little ? "UTF-16LE" : "UTF-16BE");
            EXPECT_EQ(ParseError(Utf16(c.text, little, false)), "In 'file:///tmp/test.xml' (line 1 " + error);
            if (c.readWithMark) {
                EXPECT_EQ(Parse(Utf16(c.text, little, true)), "E a = \n  T #text = x\n") << "with its mark it is read";
            }
        }
    }
}

TEST(XmlDocEncoding, Latin1NameCharactersAreThoseOfUtf8)
{
    // U+00AA, U+00B5 and U+00BA are letters, but no name characters in XML
    // 1.0: the same names are refused in both encodings, at the same place.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    for (const auto& [byte, utf8Char] : std::vector<std::pair<std::string, std::string>>{
             {"\xAA", "\xC2\xAA"}, {"\xB5", "\xC2\xB5"}, {"\xBA", "\xC2\xBA"}}) {
        // The character is tried as a later and as the first character of element and attribute
        // names, and in a child's name, where it occurs in the start tag and the end tag.
        for (const char* form : {"<a{c}/>", "<{c}/>", "<a b{c}='1'/>", "<a {c}='1'/>", "<a><b{c}></b{c}></a>"}) {
            // Puts the character in place of each {c}. The loop ends because the inserted text
            // does not contain "{c}" itself.
            auto with = [&](const std::string& c) {
                std::string xml = form;
                for (std::size_t p; (p = xml.find("{c}")) != std::string::npos;)
                    xml.replace(p, 3, c);
                return xml;
            };
            SCOPED_TRACE(with(utf8Char));
            const std::string error = ParseError(latin1 + with(byte));
            // The whole messages are compared. They agree only because columns count characters:
            // the refused one is a single byte in ISO-8859-1 and two bytes in UTF-8.
            EXPECT_EQ(error, ParseError(utf8 + with(utf8Char)));
            EXPECT_EQ(error.rfind("In 'file:///tmp/test.xml' (line 2 pos ", 0), 0u) << error;
        }
    }
    // Other letters, the middle dot after the first character, and the
    // three characters in text, all read as before.
    EXPECT_EQ(Parse(latin1 + "<\xE9\xC0\xFF\xB7 \xF8\xB7='\xAA'>\xB5\xBA\x85</\xE9\xC0\xFF\xB7>"),
              "E \xC3\xA9\xC3\x80\xC3\xBF\xC2\xB7   (\xC3\xB8\xC2\xB7 = \"\xC2\xAA\") \n"
              "  T #text = \xC2\xB5\xC2\xBA\xC2\x85\n");
}

TEST(XmlDocEncoding, Utf8ByteOrderMarkContradictsALatin1Declaration)
{
    // The mark says UTF-8, the declaration ISO-8859-1: refused, and said so,
    // at the declared name.
    const std::string bom = "\xEF\xBB\xBF";
    // The number is the column of the declared name, with the mark left out. In the second row 6 +
    // 13 characters, two spaces, "encoding", " = " and the quote make 33, so the name begins at
    // 34.
    const std::vector<std::pair<std::string, int>> cases = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>", 31},
        {"<?xml version='1.0'  encoding = 'latin1'?>\n<a/>", 34},
        {"<?xml version=\"1.0\" encoding=\"L1\" standalone=\"yes\"?><a/>", 31},
    };
    for (const auto& [xml, column] : cases) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(ParseError(bom + xml), "In 'file:///tmp/test.xml' (line 1 pos " + std::to_string(column) +
                                             "): the encoding declaration contradicts the byte order mark");
    }
}

TEST(XmlDocErrors, MessageFormAndPartialDocument)
{
    XmlDoc doc;
    try {
        doc.LoadFromBytes("<r>\n  <a/>\n  <b>x</c>\n</r>", "/tmp/test.xml");
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below does not see it.
        FAIL() << "no error";
    } catch (const tavrin::Error& e) {
        EXPECT_STREQ(e.what(), "In 'file:///tmp/test.xml' (line 3 pos 9): mismatched tag");
    }
    // The nodes read before the error stay.
    EXPECT_EQ(Dump(doc), "E r = \n  E a = \n  E b = \n    T #text = x\n");

    // Broken in other ways: no document element, an element left open, text or a second element
    // outside it, a declaration that is not at the very start, an undeclared entity, an attribute
    // given twice. Only the form of the message is demanded, since it must hold for any of them.
    for (const char* xml : {"", "<!-- only a comment -->", "<a>", "text<a/>", "<a/>text", "<a/><b/>",
                            " <?xml version='1.0'?><a/>", "<a>&undefined;</a>", "<a b='1' b='2'/>"}) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(ParseError(xml).rfind("In 'file:///tmp/test.xml' (line ", 0), 0u);
    }
}

TEST(XmlDocErrors, XmlVersionIsOneDotDigits)
{
    // Accepted is "1." followed by one or more digits; the number itself changes nothing, as 1.10
    // and 1.0123 give the same tree.
    for (const char* version : {"1.0", "1.1", "1.10", "1.0123"}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(Parse(std::string("<?xml version='") + version + "'?><a/>"), "E a = \n");
    }
    // expat takes each of these (letters, digits, '.', '-' and '_').
    for (const char* version : {"2.0", "1", "1.0a", ".", "1.", "1-0", "1.0.0", "01.0", "1.x", "1._", "v1.0"}) {
        SCOPED_TRACE(version);
        const std::string expected =
            std::string("In 'file:///tmp/test.xml' (line 1 pos 1): unsupported XML version '") + version + "'";
        // The version is reported at the start of the declaration, position 1, and not at the
        // version's own text. The declared UTF-8 encoding does not get in its way.
        EXPECT_EQ(ParseError(std::string("<?xml version=\"") + version + "\" encoding=\"UTF-8\"?><a/>"), expected);
        // The same in UTF-16 (where expat counts the columns its own way).
        const std::string utf16 = ParseError(Utf16(
            u"<?xml version=\"" + std::u16string(version, version + std::char_traits<char>::length(version)) + u"\"?><a/>",
            true));
        EXPECT_EQ(utf16.rfind("In 'file:///tmp/test.xml' (line 1 pos ", 0), 0u) << utf16;
        // The expected text is cut from its "): " onwards, so the description must agree while the
        // column is free.
        EXPECT_TRUE(EndsWith(utf16, expected.substr(expected.find("): ")))) << utf16;
    }
}

TEST(XmlDocErrors, ColumnsCountCharactersOfTheDocument)
{
    // The same text gives the same position in UTF-8 without a byte order
    // mark, and with one in UTF-8, UTF-16LE and UTF-16BE: the mark is no
    // character of the document, a character above U+FFFF is one.
    struct ColumnCase {
        const char* what;
        // Held as UTF-16 so that one literal can be turned into the four byte forms below; Utf8
        // joins the surrogate pairs and Utf16 copies the units.
        std::u16string text;
        std::string error; // after "In 'file:///tmp/test.xml' ("
    };
    // One character that takes two units in UTF-16 and four bytes in UTF-8. A column counted in
    // units or in bytes would therefore differ from the expected one.
    const std::u16string note = u"\U0001D11E"; // MUSICAL SYMBOL G CLEF
    const std::vector<ColumnCase> cases = {
        {"invalid token on line 1", u"<a>&</a>", "line 1 pos 5): not well-formed (invalid token)"},
        {"mismatched tag on line 1", u"<a><b></a>", "line 1 pos 9): mismatched tag"},
        {"unsupported version, at the declaration", u"<?xml version='2.0'?><a/>",
         "line 1 pos 1): unsupported XML version '2.0'"},
        {"undefined entity in content", u"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&nope;</a>",
         "line 1 pos 34): undefined entity"},
        {"characters above U+FFFF before the error", u"<a>" + note + note + u"&</a>",
         "line 1 pos 7): not well-formed (invalid token)"},
        {"characters above U+FFFF in a name and a value", u"<a b='" + note + u"'>" + note + u"<c></a>",
         "line 1 pos 16): mismatched tag"},
        // Line 2 was right: the mark is not taken off again there.
        {"characters above U+FFFF on line 2", u"<a>\n" + note + note + note + u"<c></a>",
         "line 2 pos 9): mismatched tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = "In 'file:///tmp/test.xml' (" + c.error;
        EXPECT_EQ(ParseError(Utf8(c.text)), expected) << "UTF-8";
        EXPECT_EQ(ParseError("\xEF\xBB\xBF" + Utf8(c.text)), expected) << "UTF-8 with a byte order mark";
        EXPECT_EQ(ParseError(Utf16(c.text, true)), expected) << "UTF-16LE";
        EXPECT_EQ(ParseError(Utf16(c.text, false)), expected) << "UTF-16BE";
    }
}

TEST(XmlDocErrors, FileUri)
{
    // A path becomes a URI byte by byte: the two UTF-8 bytes C3 A4 turn into %c3%a4, in lower-case
    // hex. Backslashes become slashes, a drive letter gets a slash before it, and '#', '%', '?'
    // and the space are escaped because they would change the meaning of the URI or may not stand
    // in it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/tmp/project.xml", "file:///tmp/project.xml"},
        {"C:\\Mixer\\Song 1\\p.xml", "file:///C:/Mixer/Song%201/p.xml"},
        {"/a/b#c%d?e.xml", "file:///a/b%23c%25d%3fe.xml"},
        {"/x/\xC3\xA4!$&'()*+,-.:;=@_~", "file:///x/%c3%a4!$&'()*+,-.:;=@_~"},
    };
    for (const auto& [path, uri] : cases)
        EXPECT_EQ(tavrin::FileUri(path), uri);
}

TEST(XmlDocFiles, FindNodePositionParsesTheFileAgain)
{
    // Nodes are found by their index, at the place a parse error there would
    // name: start tags, references, the content of an entity at its
    // reference, the document type where its internal subset opens.
    const auto file = std::filesystem::temp_directory_path() / ("xmldoc-pos-" + std::to_string(::getpid()) + ".xml");
    {
        // The inner block closes the stream, so the bytes are in the file before it is read.
        // Binary mode keeps the line feeds as single bytes on any platform.
        std::ofstream out(file, std::ios::binary);
        out << "\xEF\xBB\xBF<!DOCTYPE r [<!ENTITY e '<c/>'>]>\n<r>\n  <a/>&e;<b\n/></r>";
    }
    XmlDoc doc;
    doc.LoadFromFile(file.string());
    std::vector<std::string> found;
    tavrin::ForEachNodeFrom(doc.Document().FirstChild(), [&](XmlNode node, std::size_t) {
        // The position comes from reading the file a second time and is matched by node index, so
        // the file must still hold what the document was loaded from.
        const auto where = XmlDoc::FindNodePosition(file.string(), node.Index());
        found.push_back(std::string(node.Name()) + " " +
                        (where ? std::to_string(where->line) + ":" + std::to_string(where->column) : "none"));
    });
    EXPECT_EQ(found, (std::vector<std::string>{"r 1:13", "r 2:1", "a 3:3", "e 3:7", "c 3:7", "b 3:10"}));
    // The node count is one past the last index, so nothing is found. A file that has gone, tested
    // below, also gives no position instead of an exception.
    EXPECT_FALSE(XmlDoc::FindNodePosition(file.string(), static_cast<std::uint32_t>(doc.NodeCount())));
    std::filesystem::remove(file);
    EXPECT_FALSE(XmlDoc::FindNodePosition(file.string(), 1));
}

TEST(XmlDocFiles, LoadFromFileAndUnreadableFile)
{
    const auto dir = std::filesystem::temp_directory_path() / ("xmldoc-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The space in the name is there on purpose: it must come out as %20 in the message checked
    // below.
    const std::string path = (dir / "a b.xml").string();
    // The stream is a temporary that is destroyed, and so flushed and closed, at the end of this
    // statement; the load that follows sees the whole text.
    std::ofstream(path) << "<r><a/></r><!--z-->";

    XmlDoc doc;
    doc.LoadFromFile(path);
    EXPECT_EQ(Dump(doc), "E r = \n  E a = \nM #comment = z\n");

    // Opening the file again replaces its content. The same document object is loaded anew, so the
    // nodes of the earlier tree must not mix with the new ones.
    std::ofstream(path) << "<r><a></r>";
    try {
        doc.LoadFromFile(path);
        FAIL() << "no error";
    } catch (const tavrin::Error& e) {
        EXPECT_EQ(std::string(e.what()), "In '" + tavrin::FileUri(path) + "' (line 1 pos 9): mismatched tag");
        EXPECT_NE(std::string(e.what()).find("a%20b.xml"), std::string::npos);
    }

    const std::string missing = (dir / "missing.xml").string();
    try {
        doc.LoadFromFile(missing);
        FAIL() << "no error";
    } catch (const tavrin::Error& e) {
        // A file that cannot be opened has no line to point at, so the message quotes the plain
        // path and not the URI form.
        EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + missing + "\"");
    }
    // The earlier document is gone: nothing is held but the document node.
    EXPECT_FALSE(doc.Document().FirstChild());
    // The nodes that the mismatched tag had left behind were dropped by the failed open before
    // this line. Naming a folder must end in the same type of error and not in an empty document.
    EXPECT_THROW(doc.LoadFromFile(dir.string()), tavrin::Error); // a folder
    std::filesystem::remove_all(dir);
}

TEST(XmlDocLarge, RunsAcrossReadChunks)
{
    // Whitespace runs longer than one read chunk, with a reference behind
    // the chunk boundary: the reference still keeps the run.
    const std::string spaces(70000, ' ');
    // The 70,000 literal spaces follow a start tag and are dropped; the referenced space and the
    // 10 literal ones behind it remain, 11 in all.
    EXPECT_EQ(Parse("<a>" + spaces + "&#32;" + std::string(10, ' ') + "</a>"),
              "E a = \n  T #text = " + std::string(11, ' ') + "\n");
    EXPECT_EQ(Parse("<a><b/>" + spaces + "</a>"), "E a = \n  E b = \n");
    // Long text must arrive as one node however many pieces the parser delivers it in, and only
    // the line feed and the space after the start tag are taken off.
    const std::string big(200000, 'x');
    EXPECT_EQ(Parse("<a>\n " + big + "</a>"), "E a = \n  T #text = " + big + "\n");
}

// Wraps the inner content in the given number of e elements: Nested(2) is "<e><e>x</e></e>". The
// content itself then stands one level below the last of them.
std::string Nested(int depth, const std::string& inner = "x")
{
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<e>";
    xml += inner;
    for (int i = 0; i < depth; ++i)
        xml += "</e>";
    return xml;
}

TEST(XmlDocLarge, DeepNestingDoesNotRecurse)
{
    // As deep as a document may go: parsed and walked without recursion.
    constexpr int kDepth = 10000;
    XmlDoc doc;
    doc.LoadFromBytes(Nested(kDepth), "deep.xml");
    std::size_t items = 0, deepest = 0;
    tavrin::ForEachTreeItem(doc, [&](XmlNode, std::size_t depth) {
        ++items;
        deepest = std::max(deepest, depth);
    });
    // There are 10,000 elements and one text. The document element has depth 0, so the innermost
    // element has 9,999 and the text inside it 10,000.
    EXPECT_EQ(items, static_cast<std::size_t>(kDepth) + 1);
    EXPECT_EQ(deepest, static_cast<std::size_t>(kDepth));
}

// A document whose entity l4 holds ten thousand copies of `unit`, through
// four levels of ten references each, and whose root holds `content`.
std::string TenThousandCopies(const std::string& unit, const std::string& content = "&l4;",
                              const std::string& moreDeclarations = "", const std::string& padding = "")
{
    // The unit sits in entity values, so it must not break their quoting. The padding goes between
    // the declarations and the root: it enlarges the file, and with it the bound, without adding
    // to what references expand to.
    return "<!DOCTYPE r [" + test::EntityBombDeclarations(unit, 4) + moreDeclarations + "]>" + padding + "<r>" +
           content + "</r>";
}

TEST(XmlDocLimits, TextFromEntityExpansionIsBounded)
{
    // At most max(8 MiB, 100 x the file's size) characters: names, text and
    // attribute values, counted over every reference. Each unit here gives
    // about `n` characters of one kind; ten thousand copies of 790 stay
    // below 8 MiB (8,388,608), of 1,000 go beyond, far below the node bound.
    const std::vector<std::pair<const char*, std::string (*)(int)>> kinds = {
        {"text", [](int n) { return std::string(n, 't'); }},
        {"attribute value", [](int n) { return "<x a=\"" + std::string(n, 'v') + "\"/>"; }},
        {"attribute name", [](int n) { return "<x " + std::string(n, 'a') + "=\"\"/>"; }},
        {"element name", [](int n) { return "<" + std::string(n, 'e') + "/>"; }},
        {"comment", [](int n) { return "<!--" + std::string(n, 'c') + "-->"; }},
        {"CDATA section", [](int n) { return "<![CDATA[" + std::string(n, 'd') + "]]>"; }},
        {"instruction", [](int n) { return "<?p " + std::string(n, 'i') + "?>"; }},
        // Characters, not bytes: 790 of them take 1,580 bytes.
        {"two-byte characters", [](int n) {
             std::string s;
             for (int i = 0; i < n; ++i)
                 s += "\xC3\xA9";
             return s;
         }},
    };
    // The figure in the message is 8 MiB, the floor of the bound. These documents are so small
    // that 100 times their size stays below it.
    const std::string tooLarge = "): entity references expand to more than 8388608 characters";
    for (const auto& [what, unit] : kinds) {
        SCOPED_TRACE(what);
        EXPECT_EQ(ParseError(TenThousandCopies(unit(790))), "no error");
        const std::string error = ParseError(TenThousandCopies(unit(1000)));
        EXPECT_EQ(error.rfind("In 'file:///tmp/test.xml' (line 1 pos ", 0), 0u) << error;
        EXPECT_TRUE(EndsWith(error, tooLarge)) << error;
    }

    // Counted over all references: l3 gives about a million characters.
    const std::string unit(1000, 't');
    // Eight references give about 8,000,000 characters, below 8,388,608, and a ninth passes it. No
    // single reference is too large, so the count has to run over the document as a whole.
    EXPECT_EQ(ParseError(TenThousandCopies(unit, "&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;")), "no error");
    EXPECT_TRUE(EndsWith(ParseError(TenThousandCopies(unit, "&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;")), tooLarge));
    // Also when the references are made inside an entity.
    const std::string nine = "<!ENTITY w '&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;'>";
    // Here the root holds a single reference, and the nine lie inside the entity w. Its content
    // must be counted at its expanded size and not as the few characters of its text.
    EXPECT_TRUE(EndsWith(ParseError(TenThousandCopies(unit, "&w;", nine)), tooLarge));
    EXPECT_TRUE(EndsWith(ParseError(TenThousandCopies(unit, "<a b='1'>&w;</a>", nine)), tooLarge));

    // A larger file may expand to more: 100 x its size.
    const std::string padding = "<!-- " + std::string(110000, 'p') + " -->";
    const std::string padded = TenThousandCopies(unit, "&l4;", "", padding);
    EXPECT_EQ(ParseError(padded), "no error");
    const std::string tooMuch = TenThousandCopies(unit, "&l4;&l3;&l3;", "", padding);
    EXPECT_TRUE(EndsWith(ParseError(tooMuch), "): entity references expand to more than " +
                                                  std::to_string(100 * tooMuch.size()) + " characters"))
        << ParseError(tooMuch);
}

// A document whose element d has `count` attribute defaults, each named
// "a" and its number followed by `nameLength` more letters, with values of
// `valueLength` characters; its root holds `content`.
std::string WithDefaults(int count, int nameLength, int valueLength, const std::string& content,
                         const std::string& moreDeclarations = "")
{
    // WithDefaults(2, 1, 3, ...) declares a0n and a1n, each with the value "vvv". The number keeps
    // the names apart; of two declarations for the same attribute XML would use the first.
    std::string xml = "<!DOCTYPE r [<!ATTLIST d";
    for (int i = 0; i < count; ++i)
        xml += " a" + std::to_string(i) + std::string(nameLength, 'n') + " CDATA '" + std::string(valueLength, 'v') +
               "'";
    return xml + ">" + moreDeclarations + "]><r>" + content + "</r>";
}

std::string Repeated(const std::string& unit, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

TEST(XmlDocLimits, AttributeDefaultsCountAgainstTheExpansionBound)
{
    // Defaults given to elements of the document add their names and values
    // to what entity references add: at most max(8 MiB, 100 x the file's
    // size) characters in all. The error points at the element that passes
    // the bound.
    struct DefaultsCase {
        const char* what;
        std::string xml;
        std::string unit;         // the element the defaults are given to, each on line 1
        std::uint64_t perElement; // characters its defaults add
        std::uint64_t before;     // characters entity references add first
        std::string expands;      // what the message names
    };
    // 500 characters through four levels of ten make 5,000,000. The names begin with "t", so the
    // content refers to t4. Alone this stays below the bound, as do the 100 elements it is
    // combined with.
    const std::string fiveMillion = test::EntityBombDeclarations(std::string(500, 't'), 4, 10, "t");
    const std::string padding = "<!--" + std::string(200000, 'p') + "-->";
    const std::string defaults = "attribute defaults";
    const std::vector<DefaultsCase> cases = {
        // 100 values of 1,000 characters and 290 of names (a0 to a99).
        {"long values", WithDefaults(100, 0, 1000, Repeated("<d/>", 200)), "<d/>", 100290, 0, defaults},
        {"a long name, small value", WithDefaults(1, 1000, 1, Repeated("<d/>", 10000)), "<d/>", 1003, 0, defaults},
        {"the attributes an element specifies are its own",
         WithDefaults(100, 0, 1000, Repeated("<d a0='x'/>", 200)), "<d a0='x'/>", 99288, 0, defaults},
        {"entity references and defaults together, each below the bound",
         WithDefaults(100, 0, 1000, "&t4;" + Repeated("<d/>", 100), fiveMillion), "<d/>", 100290, 5000000,
         "entity references and attribute defaults"},
        {"a file large enough to raise the bound", WithDefaults(100, 0, 1000, padding + Repeated("<d/>", 400)), "<d/>",
         100290, 0, defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same formula as in the parser, worked out from each document's size. In the first
        // row the declarations alone bring the file to 102,124 bytes, so its bound is 10,212,400
        // and not 8 MiB.
        const std::uint64_t limit = std::max<std::uint64_t>(8 << 20, 100 * c.xml.size());
        // In the first row 10,212,400 / 100,290 leaves 101 whole elements within the bound, and
        // the 102nd is the one reported. Rounding down is right because reaching the bound exactly
        // is still allowed.
        const std::uint64_t passing = (limit - c.before) / c.perElement; // elements before the one that passes
        // Columns start at 1 and find at 0, hence the last addend. The units follow one another
        // without a gap, so skipping those that fit lands on the start of the element that does
        // not.
        const std::uint64_t column = c.xml.find(c.unit) + passing * c.unit.size() + 1;
        EXPECT_EQ(ParseError(c.xml), "In 'file:///tmp/test.xml' (line 1 pos " + std::to_string(column) + "): " +
                                         c.expands + " expand to more than " + std::to_string(limit) + " characters");
    }
    // Also on the line of the element.
    EXPECT_EQ(ParseError(WithDefaults(100, 0, 1000, "\n" + Repeated("<d/>\n", 200))).substr(0, 44),
              "In 'file:///tmp/test.xml' (line 104 pos 1): ");
}

TEST(XmlDocLimits, PrintedTreeIsBounded)
{
    // Printed with two spaces per level, a tree may take the expansion bound
    // plus the indentation of a chain 10,000 levels deep: the deepest
    // document allowed prints, a small file that nests wide content deep
    // does not.
    struct TreeCase {
        const char* what;
        std::string xml;
        bool fits;
    };
    // Five elements through five levels of ten give 500,000. They are stored once and printed
    // where the reference stands, so at depth 9,990 their indentation alone runs to gigabytes.
    const std::string fiveHundredThousand = "<!DOCTYPE e [" + test::EntityBombDeclarations(Repeated("<y/>", 5), 5) + "]>";
    // 20,000 elements at depth 9,999 need 19,998 spaces each, about 400 million bytes. The same
    // number on level 2 needs two spaces each and fits easily.
    const std::vector<TreeCase> cases = {
        {"the deepest nesting allowed", Nested(10000), true},
        {"9,990 levels around an entity of 500,000 elements", fiveHundredThousand + Nested(9990, "&l5;"), false},
        {"20,000 empty elements 10,000 levels deep", Nested(9999, Repeated("<x/>", 20000)), false},
        {"as many on level 2", Nested(1, Repeated("<x/>", 20000)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XmlDoc doc;
        doc.LoadFromBytes(c.xml, "t.xml");
        const std::uint64_t limit = tavrin::TreePrintLimit(doc, 2);
        // 99,990,000 is two spaces times the sum of the depths 0 to 9,999, which is 49,995,000:
        // the indentation of a chain of 10,000 elements.
        EXPECT_EQ(limit, std::max<std::uint64_t>(8 << 20, 100 * c.xml.size()) + 99990000);
        EXPECT_EQ(tavrin::PrintedTreeSize(doc, 2, limit) <= limit, c.fits);
    }

    // Where the bound is passed: at the item whose line passes it, or at the
    // reference whose (shared) content does.
    const std::string siblings =
        "<r>" + Repeated("<e>", 9998) + "\n" + Repeated("<x/>\n", 20000) + Repeated("</e>", 9998) + "</r>";
    // The shared content is not walked anew to find the item that passes the bound, so the
    // reference l5 is what must be named; among the plain siblings above it is an x.
    const std::string shared = fiveHundredThousand + "<r>\n<a/>" + Nested(9990, "&l5;") + "</r>";
    for (const auto& [xml, name] : {std::pair{siblings, "x"}, std::pair{shared, "l5"}}) {
        SCOPED_TRACE(name);
        XmlDoc passed;
        passed.LoadFromBytes(xml, "t.xml");
        XmlNode at;
        const std::uint64_t limit = tavrin::TreePrintLimit(passed, 2);
        // A tree beyond the limit gives exactly one more than the limit, whatever its full size,
        // and the last argument receives the node at which that happened.
        ASSERT_EQ(tavrin::PrintedTreeSize(passed, 2, limit, &at), limit + 1);
        EXPECT_EQ(at.Name(), name);
    }

    // Every byte counts: indentation, escaped control characters, line
    // feeds. Counting stops one past the limit.
    XmlDoc doc;
    doc.LoadFromBytes("<r a='x&#10;y'><b/></r>", "t.xml");
    // The referenced line feed is printed as a backslash and an n, two bytes. The first line has
    // 18 bytes and the second 7, so the size is 25, and with a limit of 10 the count ends at 11.
    const std::string printed = "r   (a = \"x\\ny\") \n  b = \n";
    EXPECT_EQ(tavrin::PrintedTreeSize(doc, 2, 1000), printed.size());
    EXPECT_EQ(tavrin::PrintedTreeSize(doc, 2, 10), 11u);
    std::string line;
    tavrin::MakeTreeLine(doc.DocumentElement().FirstChild(), 1, 2, line);
    EXPECT_EQ(line, "  b = \n");
}

TEST(XmlDocLimits, PrintedTreeSizeIsWhatIsPrinted)
{
    // The bound is checked against a size counted from the names and values
    // without making the lines: it must be the printout's size to the byte,
    // whatever the document holds, and each line as the whole item text
    // escaped at once would print it.
    struct SizeCase {
        const char* what;
        std::string xml;
    };
    const std::string entity = "<!DOCTYPE r [<!ENTITY e '<x a=\"1\">t&#9;u</x><y/>'>"
                               "<!ENTITY n '<p>&e;</p>&#x9B;'>]>";
    const std::vector<SizeCase> cases = {
        {"attributes, empty values, sorted", "<r b='2' a='' longer='x y'><e/><f k='v'>text</f></r>"},
        {"an empty document element", "<r/>"},
        {"deep nesting", Nested(700, "<z q='deep'>bottom</z>")},
        {"shared entity content at several depths", entity + "<r>&e;<a><b>&e;&n;</b></a>&n;</r>"},
        {"line feeds, tabs and carriage returns", "<r a='x&#10;y&#9;z&#13;'>p&#13;q&#10;</r>"},
        {"C1 controls, DEL, overrides and isolates", "<r a='&#x85;&#x9B;' b='&#x7F;'>&#x202E;&#x2066;x&#x2069;</r>"},
        {"characters beside the escaped ranges", "<r n='&#xA0;St\xC3\xA4rke&#x2029;&#x202F;'>\xC2\xB0\xE2\x80\xA6</r>"},
        {"a large text, escaped at its end", "<r><a>" + std::string(100000, 't') + "&#x85;</a><b/></r>"},
        {"a large plain text", "<r>" + std::string(100003, 'p') + "</r>"},
        {"comments, instructions and CDATA, also after the element",
         "<!--before--><r><?pi some data?><![CDATA[a\tb]]>x<!--in--></r><!--after\t--><?after x?>"},
        {"values of every length with a tab at every place", [] {
             // Elements with values of 1 to 17 characters, the tab at each place in turn, 153 in
             // all. An error in counting that depends on the position or the length of a value
             // shows up here.
             std::string xml = "<r>";
             for (int length = 1; length <= 17; ++length)
                 for (int at = 0; at < length; ++at)
                     xml += "<v a='" + std::string(at, 'a') + "&#9;" + std::string(length - at - 1, 'b') + "'/>";
             return xml + "</r>";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XmlDoc doc;
        doc.LoadFromBytes(c.xml, "t.xml");
        // An indent of 0 leaves out the depth altogether, and 3 tells the factor apart from a
        // fixed two spaces per level.
        for (std::size_t indent : {0, 2, 3}) {
            SCOPED_TRACE(indent);
            std::string printed, line;
            tavrin::ForEachTreeItem(doc, [&](XmlNode node, std::size_t depth) {
                // The string is used again for the next item, so the call must replace its
                // content; a line appended to the previous one would fail the comparison that
                // follows.
                tavrin::MakeTreeLine(node, depth, indent, line);
                EXPECT_EQ(line, std::string(depth * indent, ' ') + tavrin::EscapeControls(tavrin::TreeItemText(node)) +
                                    '\n');
                // The size is worked out apart from the line and must equal it item by item. This
                // finds the item at fault, where the total below would show only that some item is
                // wrong.
                EXPECT_EQ(tavrin::TreeLineSize(node, depth, indent), line.size()) << line;
                printed += line;
            });
            EXPECT_EQ(tavrin::PrintedTreeSize(doc, indent, printed.size() + 1000), printed.size());
            // Exactly at the limit it fits; a byte less and it passes.
            EXPECT_EQ(tavrin::PrintedTreeSize(doc, indent, printed.size()), printed.size());
            // With the limit at one byte less, the answer is limit + 1, which is again the full
            // size. The number alone therefore does not tell whether the tree fits; it has to be
            // compared with the limit.
            EXPECT_EQ(tavrin::PrintedTreeSize(doc, indent, printed.size() - 1), printed.size());
        }
    }
}

TEST(XmlDocLimits, NestingDeeperThanTenThousandLevelsIsAnError)
{
    const std::string tooDeep = "): elements and entity references nested more than 10000 levels deep";
    // 10,000 start tags of three characters end at column 30,000, so the tag that goes too deep
    // starts at 30,001.
    EXPECT_EQ(ParseError(Nested(10001)), "In 'file:///tmp/test.xml' (line 1 pos 30001" + tooDeep);

    // Entity-reference nodes are levels of the tree too; text is not.
    const std::string x = "<!DOCTYPE e [<!ENTITY x '<x/>'><!ENTITY t 'text'>]>";
    struct DepthCase {
        const char* what;
        std::string xml;
        // True demands the depth error, false that the document loads without an error.
        bool refused;
    };
    // The length stays at 10,000 referencing entities, which the bound on entities that reference
    // others still allows. The refusal must thus come from the depth of the tree.
    const std::string chain = "<!DOCTYPE e [" + test::EntityChainDeclarations(10000) + "]><e>&c0;</e>";
    // Levels count from 1 at the document element. In the first row the reference is on level
    // 10,000 and its element on 10,001. In the shared rows the first use of x is shallow or deep
    // and the second the other way round: stored content has to be measured at each place it is
    // used.
    const std::vector<DepthCase> cases = {
        {"element from an entity on level 10,001", x + Nested(9999, "&x;"), true},
        {"text from an entity below level 10,000", x + Nested(9999, "&t;"), false},
        {"reference node on level 10,001", x + Nested(10000, "&t;"), true},
        {"shared content: deep second reference", x + "<e>&x;" + Nested(9998, "&x;") + "</e>", true},
        {"shared content: shallow second reference", x + "<e>" + Nested(9997, "&x;") + "&x;</e>", false},
        {"nesting inside one entity", "<!DOCTYPE e [<!ENTITY n '" + Nested(10000) + "'>]><e>&n;</e>", true},
        {"10,001 entities referencing the next", chain, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = ParseError(c.xml);
        if (c.refused) {
            EXPECT_EQ(error.rfind("In 'file:///tmp/test.xml' (line 1 pos ", 0), 0u) << error;
            EXPECT_TRUE(EndsWith(error, tooDeep)) << error;
        } else {
            EXPECT_EQ(error, "no error");
        }
    }
}

TEST(XmlDocLimits, EntitiesReferencingEntitiesAreBounded)
{
    // expat expands parameter entities, and general entities in attribute
    // values, by recursion: at most 10,000 entities of each kind may
    // reference another, so that no chain goes deeper.
    auto chain = [](int length, test::EntityKind kind, const std::string& end, const std::string& rest) {
        // The document type is left open: the last argument has to close it with "]>", and before
        // that it may refer to the chain with "%c0;" to have the parameter entities expanded.
        return "<!DOCTYPE r [" + test::EntityChainDeclarations(length, kind, end) + rest;
    };
    constexpr auto parameter = test::EntityKind::Parameter, general = test::EntityKind::General;
    // The last parameter entity of the chain declares e, so the text "deep" in the tree proves
    // that the chain was followed to its end.
    EXPECT_EQ(Parse(chain(10000, parameter, "<!ENTITY e 'deep'>", "%c0;]><r>&e;</r>")),
              "D r = \nE r = \n  R e = \n    T #text = deep\n");
    EXPECT_EQ(Parse(chain(10000, general, "x", "]><r a='&c0;'/>")), "D r = \nE r   (a = \"x\") \n");

    const std::string more = " entities reference other ";
    const std::string parameterError = ParseError(chain(10001, parameter, "<!ENTITY e 'deep'>", "%c0;]><r>&e;</r>"));
    EXPECT_TRUE(EndsWith(parameterError, "): more than 10000 parameter entities reference other parameter entities"))
        << parameterError;
    // The second document does not refer to the chain at all and is still refused: the bound is
    // applied to the declarations, whether or not they are used.
    for (const std::string& rest : {std::string("]><r a='&c0;'/>"), std::string("]><r/>")}) {
        const std::string generalError = ParseError(chain(10001, general, "x", rest));
        EXPECT_TRUE(EndsWith(generalError, "): more than 10000 general entities reference other general entities"))
            << generalError;
    }
    // Counted, not followed: 10,001 entities referencing one also go beyond.
    std::string wide = "<!DOCTYPE r [<!ENTITY x 'x'>";
    for (int i = 0; i < 10001; ++i)
        wide += "<!ENTITY w" + std::to_string(i) + " '&x;'>";
    EXPECT_TRUE(EndsWith(ParseError(wide + "]><r/>"), "general entities reference other general entities"));
    // What merely looks like a reference counts too; character references
    // and the predefined entities do not.
    std::string plain = "<!DOCTYPE r [";
    // Character references are resolved when the entity is declared, so its text becomes
    // "&lt;&#60;%x;": a predefined entity, a character reference and a percent sign that means
    // nothing in an attribute. 10,001 such entities pass, and each one used gives "<<%x;".
    for (int i = 0; i < 10001; ++i)
        plain += "<!ENTITY p" + std::to_string(i) + " '&#38;lt;&#38;#60;&#37;x;'>";
    EXPECT_EQ(Parse(plain + "]><r a='&p0;&p10000;'/>"), "D r = \nE r   (a = \"<<%x;<<%x;\") \n");
}

// The document type is one node without children, and its declarations show only by their effect.
// In content a reference is a node that holds the entity's content; in an attribute value it is
// replaced by the text. A default counts as an attribute unless the element states its own.
TEST(XmlDocDoctype, DeclarationsDefaultsAndEntities)
{
    RunCases({
        {"document type node before the root", "<!--a--><!DOCTYPE r><r/>", "M #comment = a\nD r = \nE r = \n"},
        {"attribute defaults appear", "<!DOCTYPE r [<!ATTLIST e kind CDATA 'dflt' z CDATA #IMPLIED>]><r><e/><e kind='x'/></r>",
         "D r = \nE r = \n  E e   (kind = \"dflt\") \n  E e   (kind = \"x\") \n"},
        {"an entity reference becomes a node with the content as children",
         "<!DOCTYPE r [<!ENTITY ch 'Lead <b>Vox</b>'>]><r>a &ch; b</r>",
         "D r = \nE r = \n  T #text = a \n  R ch = \n    T #text = Lead \n    E b = \n      T #text = Vox\n  T #text =  b\n"},
        {"nested entities and repeated references", "<!DOCTYPE r [<!ENTITY i 'x'><!ENTITY o '&i;&i;'>]><r>&o;&o;</r>",
         "D r = \nE r = \n  R o = \n    R i = \n      T #text = x\n    R i = \n      T #text = x\n"
         "  R o = \n    R i = \n      T #text = x\n    R i = \n      T #text = x\n"},
        {"entity references in attributes are expanded", "<!DOCTYPE r [<!ENTITY n 'Ch 1'>]><r a='&n;!'/>",
         "D r = \nE r   (a = \"Ch 1!\") \n"},
    });
}

TEST(XmlDocDoctype, ParameterEntitiesOfTheInternalSubsetAreExpanded)
{
    // In the row where one entity declares another, the text of p is "<!ENTITY % q '<!ENTITY e
    // "z">'>" once its character references are resolved. %p; then declares q, and %q; declares e
    // with the value z. The percent sign is written as a reference because a literal one would be
    // read as a parameter entity in the wrong place.
    RunCases({
        {"entity declared after a reference", "<!DOCTYPE r [<!ENTITY % p ''>%p;<!ENTITY e 'x'>]><r a='1&e;2'>&e;</r>",
         "D r = \nE r   (a = \"1x2\") \n  R e = \n    T #text = x\n"},
        {"attribute default declared after a reference",
         "<!DOCTYPE r [<!ENTITY % p ''>%p;<!ATTLIST r d CDATA 'dflt'>]><r/>", "D r = \nE r   (d = \"dflt\") \n"},
        {"declarations inside one",
         "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e 'x'><!ATTLIST r d CDATA 'v&e;'>\">%p;]><r>&e;</r>",
         "D r = \nE r   (d = \"vx\") \n  R e = \n    T #text = x\n"},
        {"one declared by another",
         "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY &#37; q '<!ENTITY e &#34;z&#34;>'>\">%p;%q;]><r>&e;</r>",
         "D r = \nE r = \n  R e = \n    T #text = z\n"},
        {"the first declaration binds, also inside one",
         "<!DOCTYPE r [<!ENTITY e 'first'><!ENTITY % p \"<!ENTITY e 'second'>\">%p;]><r>&e;</r>",
         "D r = \nE r = \n  R e = \n    T #text = first\n"},
        {"in a standalone document",
         "<?xml version='1.0' standalone='yes'?><!DOCTYPE r [<!ENTITY % p \"<!ATTLIST r d CDATA 'v'>\">%p;"
         "<!ENTITY e 'x'>]><r>&e;</r>",
         "D r = \nE r   (d = \"v\") \n  R e = \n    T #text = x\n"},
    });
}

TEST(XmlDocDoctype, UndeclaredOrMisplacedEntitiesAreErrors)
{
    struct ErrorCase {
        const char* what;
        std::string xml;
        std::string error; // after "In 'file:///tmp/test.xml' (line 1 "
    };
    // By the XML rules a document that is not standalone and has read a parameter entity reference
    // may use an undeclared entity without being malformed. The empty entity brings about that
    // state, in which the parser must still report an error. This prefix takes 32 characters.
    const std::string p = "<!DOCTYPE r [<!ENTITY % p ''>%p;";
    // An undeclared entity in content is reported at its reference, and one in an attribute at the
    // start of the tag: 32 characters and "]>" put that tag at 35. When the fault lies in an
    // entity's content, the position is that of the reference in the document, 67 in the row with
    // "&a;".
    const std::vector<ErrorCase> cases = {
        {"text of a parameter entity that is no whole declaration", "<!DOCTYPE r [<!ENTITY % p '<!'>%p;]><r/>",
         "pos 32): unclosed token"},
        {"declaration that ends outside its parameter entity", "<!DOCTYPE r [<!ENTITY % p '<!ENTITY e '>%p;\"x\">]><r/>",
         "pos 41): incomplete markup in parameter entity"},
        {"undeclared parameter entity", "<!DOCTYPE r [%nope;<!ENTITY e 'x'>]><r>&e;</r>",
         "pos 14): undefined parameter entity 'nope'"},
        {"undeclared parameter entity after another", p + "%nope;]><r/>", "pos 33): undefined parameter entity 'nope'"},
        {"undeclared entity in content", p + "]><r>&nope;</r>", "pos 38): undefined entity 'nope'"},
        {"undeclared entity in an attribute", p + "]><r a='1&nope;2'/>", "pos 35): undefined entity 'nope'"},
        {"undeclared entity in an attribute, through another entity", p + "<!ENTITY a 'x&#38;nope;y'>]><r b='&a;'/>",
         "pos 61): undefined entity 'nope'"},
        {"undeclared entity in an attribute of entity content", p + "<!ENTITY a '<x b=\"&nope;\"/>'>]><r>&a;</r>",
         "pos 67): undefined entity 'nope'"},
        {"undeclared entity in an attribute default", p + "<!ATTLIST r a CDATA '1&nope;2'>]><r/>",
         "pos 53): undefined entity 'nope'"},
        {"undeclared entity in an attribute default inside a parameter entity",
         "<!DOCTYPE r [<!ENTITY % q \"<!ATTLIST r a CDATA '1&nope;2'>\">%q;]><r/>", "pos 61): undefined entity 'nope'"},
        {"undeclared entity in an attribute, external subset", "<!DOCTYPE r SYSTEM 'none.dtd'><r a='&nope;'/>",
         "pos 31): undefined entity 'nope'"},
        {"standalone document: entity declared in a parameter entity",
         "<?xml version='1.0' standalone='yes'?><!DOCTYPE r [<!ENTITY % p \"<!ENTITY e 'x'>\">%p;]><r>&e;</r>",
         "pos 91): entity declared in parameter entity"},
        {"parameter-entity reference in an entity value of the internal subset",
         "<!DOCTYPE r [<!ENTITY % p 'x'><!ENTITY e '%p;'>]><r/>", "pos 43): illegal parameter entity reference"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseError(c.xml), "In 'file:///tmp/test.xml' (line 1 " + c.error);
    }
}

TEST(XmlDocDoctype, ByteOrderMarkAtTheStartOfAnEntityIsACharacter)
{
    // U+FEFF is taken as a byte order mark at the start of the file alone. At the start of an
    // entity's text it is a character, even where it is the entity's whole content, and it makes a
    // text node before an element.
    const std::string bom = "\xEF\xBB\xBF";
    RunCases({
        {"from a character reference, in text", "<!DOCTYPE r [<!ENTITY e '&#xFEFF;x'>]><r>&e;</r>",
         "D r = \nE r = \n  R e = \n    T #text = " + bom + "x\n"},
        {"written as is, in text", "<!DOCTYPE r [<!ENTITY e '" + bom + "x'>]><r>&e;</r>",
         "D r = \nE r = \n  R e = \n    T #text = " + bom + "x\n"},
        {"alone", "<!DOCTYPE r [<!ENTITY e '&#xFEFF;'>]><r>&e;&e;</r>",
         "D r = \nE r = \n  R e = \n    T #text = " + bom + "\n  R e = \n    T #text = " + bom + "\n"},
        {"before an element", "<!DOCTYPE r [<!ENTITY e '&#xFEFF;<b/>'>]><r>&e;</r>",
         "D r = \nE r = \n  R e = \n    T #text = " + bom + "\n    E b = \n"},
        {"nested", "<!DOCTYPE r [<!ENTITY o '&e;'><!ENTITY e '&#xFEFF;x'>]><r>&o;</r>",
         "D r = \nE r = \n  R o = \n    R e = \n      T #text = " + bom + "x\n"},
        {"in an attribute value", "<!DOCTYPE r [<!ENTITY e '&#xFEFF;x'>]><r a='&e;'/>",
         "D r = \nE r   (a = \"" + bom + "x\") \n"},
    });
}

TEST(XmlDocDoctype, XmlDeclarationInAnEntityIsAnError)
{
    // An instruction may not be named "xml", and an entity's text has no
    // text declaration here.
    for (const char* text : {"<?xml version=\"1.0\"?>x", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>x",
                             "<?xml encoding=\"ISO-8859-1\"?>x", "&#xFEFF;<?xml version=\"1.0\"?>x",
                             "x<?xml version=\"1.0\"?>"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseError(std::string("<!DOCTYPE r [<!ENTITY e '") + text + "'>]>\n<r>&e;</r>"),
                  "In 'file:///tmp/test.xml' (line 2 pos 4): in the content of entity 'e': XML or text declaration not "
                  "at start of entity");
    }
    // The ban is on the exact target: a longer name that merely begins with "xml" is an ordinary
    // instruction.
    EXPECT_EQ(Parse("<!DOCTYPE r [<!ENTITY e '<?xml-stylesheet href=\"a\"?>x'>]><r>&e;</r>"),
              "D r = \nE r = \n  R e = \n    P xml-stylesheet = href=\"a\"\n    T #text = x\n");
}

TEST(XmlDocDoctype, EntityContentErrorsNameTheEntity)
{
    // Each entity's text must be whole content on its own, although the
    // texts are parsed one after the other.
    struct ErrorCase {
        const char* text;
        // What follows the entity's name in the message. An empty string marks the row that must
        // load.
        const char* description;
    };
    for (const auto& c : std::vector<ErrorCase>{
             {"<x>", "asynchronous entity"},
             {"</x>", "asynchronous entity"},
             {"<!-- open", "unclosed token"},
             {"<![CDATA[ open", "unclosed CDATA section"},
             {"<?pi open", "unclosed token"},
             {"<x a='1'", "unclosed token"},
             {"a]]>b", "not well-formed (invalid token)"},
             {"<?tavrin-entity-end?>", ""},
         }) {
        SCOPED_TRACE(c.text);
        // A second, well-formed entity follows directly, so an open comment, CDATA section or tag
        // in e has text behind it that could close or hide it. The error must still fall on e.
        const std::string xml = std::string("<!DOCTYPE r [<!ENTITY e \"") + c.text + "\"><!ENTITY f '<y/>'>]><r>&e;&f;</r>";
        // In the last row the instruction from the entity has to come out as an ordinary node, and
        // the content of f has to stay under its own reference.
        if (*c.description)
            EXPECT_EQ(ParseError(xml),
                      std::string("In 'file:///tmp/test.xml' (line 1 pos ") +
                          std::to_string(xml.find("&e;") + 1) + "): in the content of entity 'e': " + c.description);
        else
            EXPECT_EQ(Parse(xml), "D r = \nE r = \n  R e = \n    P tavrin-entity-end = \n  R f = \n    E y = \n");
    }
}

TEST(XmlDocDoctype, NothingOutsideTheFileIsRead)
{
    const auto dir = std::filesystem::temp_directory_path() / ("xmldoc-ext-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The file exists and can be read, so content missing from the tree shows that it was not
    // opened and not that it could not be.
    const std::string secret = (dir / "secret.txt").string();
    std::ofstream(secret) << "SECRET";
    const std::string dtd = (dir / "ext.dtd").string();
    std::ofstream(dtd) << "<!ENTITY fromdtd 'DTD'><!ATTLIST r d CDATA 'fromdtd'>";

    const std::string xml = "<!DOCTYPE r SYSTEM '" + dtd + "' [<!ENTITY ext SYSTEM '" + secret +
                            "'><!ENTITY % pe SYSTEM '" + dtd + "'>%pe;]><r>&ext;</r>";
    // The reference to the external entity stays as a node without children. The element r has no
    // attribute d, so the external subset was not read either.
    EXPECT_EQ(Parse(xml), "D r = \nE r = \n  R ext = \n");
    // An entity only the external subset would declare stays undeclared.
    const std::string undeclared = ParseError("<!DOCTYPE r SYSTEM '" + dtd + "'><r>&fromdtd;</r>");
    EXPECT_NE(undeclared.find("undefined entity"), std::string::npos) << undeclared;
    // Nor is an external parameter entity read (it would declare the entity
    // and the attribute default), in content or in an attribute, standalone
    // or not; the declarations after it are not processed unless the
    // document is standalone.
    for (const std::string& standalone : {std::string(), std::string("<?xml version='1.0' standalone='yes'?>")}) {
        SCOPED_TRACE(standalone);
        const std::string prolog = standalone + "<!DOCTYPE r [<!ENTITY % pe SYSTEM '" + dtd + "'>%pe;<!ENTITY e 'x'>]>";
        EXPECT_NE(ParseError(prolog + "<r>&fromdtd;</r>").find("): undefined entity"), std::string::npos);
        EXPECT_NE(ParseError(prolog + "<r a='&fromdtd;'/>").find("): undefined entity"), std::string::npos);
        // Once a parameter entity has been left unread, the declaration of e behind it is not
        // processed, because the unread text might have declared e first. A standalone document
        // promises that nothing outside matters, so there e is defined.
        if (standalone.empty()) {
            EXPECT_NE(ParseError(prolog + "<r>&e;</r>").find("): undefined entity 'e'"), std::string::npos);
        } else {
            EXPECT_EQ(Parse(prolog + "<r>&e;</r>"), "D r = \nE r = \n  R e = \n    T #text = x\n");
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(XmlDocDoctype, EntityExpansionIsBounded)
{
    // Nine levels of ten over a text and an element stand for two thousand million nodes from a
    // few hundred bytes. The test can finish only if the bound is applied before the content is
    // spread out.
    std::string laughs = "<!DOCTYPE r [<!ENTITY l0 'lol<x/>'>";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "'>";
    }
    laughs += "]><r>&l9;</r>";
    const std::string error = ParseError(laughs);
    EXPECT_NE(error.find("more than a million nodes"), std::string::npos) << error;
    EXPECT_EQ(error.rfind("In 'file:///tmp/test.xml' (line 1 pos ", 0), 0u) << error;
    // Ten references to a 100,000-node entity exceed the bound in sum.
    std::string wide = "<!DOCTYPE r [<!ENTITY l0 'a<x/>'>";
    for (int i = 1; i <= 5; ++i) {
        wide += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k)
            wide += "&l" + std::to_string(i - 1) + ";";
        wide += "'>";
    }
    // l5 stands for 100,000 copies of a text and an element, at least 200,000 nodes, which is
    // allowed once. Ten references make two million and are refused, although no single one is too
    // large.
    EXPECT_EQ(ParseError(wide + "]><r>&l5;</r>"), "no error");
    EXPECT_NE(ParseError(wide + "]><r>" + std::string("&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;") + "</r>")
                  .find("more than a million nodes"),
              std::string::npos);

    // A large entity referenced many times is stored once (as many times as
    // the bound on the expanded text allows: 100 x the file's size).
    std::string quadratic = "<!DOCTYPE r [<!ENTITY big '" + std::string(100000, 'q') + "'>]><r>";
    for (int i = 0; i < 80; ++i)
        quadratic += "&big;";
    quadratic += "</r>";
    XmlDoc doc;
    doc.LoadFromBytes(quadratic, "q.xml");
    // The document node, the document type, the root, 80 references and one shared text make 84
    // nodes. Storing the text per reference would add 79 more and about 8 MB.
    EXPECT_LT(doc.NodeCount(), 90u);
    std::size_t references = 0;
    for (XmlNode n = doc.DocumentElement().FirstChild(); n; n = n.NextSibling()) {
        ++references;
        EXPECT_EQ(n.FirstChild().Value().size(), 100000u);
        // Comparing the nodes and not their values proves the sharing: the references lead to the
        // very same text node.
        EXPECT_EQ(n.FirstChild(), doc.DocumentElement().FirstChild().FirstChild());
    }
    EXPECT_EQ(references, 80u);

    // Two entities that contain each other would expand without end, so this must be an error by
    // its kind and not by a bound on size.
    EXPECT_NE(ParseError("<!DOCTYPE r [<!ENTITY a '&b;'><!ENTITY b '&a;'>]><r>&a;</r>").find("recursive"),
              std::string::npos);
    EXPECT_NE(ParseError("<!DOCTYPE r [<!ENTITY a '<x>'>]><r>&a;</r>").find("entity 'a'"), std::string::npos);
}

} // namespace
