// Folder and file names derived from a track's and a region's names.

#include "Error.h"
#include "NameRules.h"
#include "Platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {
namespace {

// As a string rather than a char, it can be joined with `+` to the expected names below, which
// then follow the host's separator.
const std::string kSep(1, platform::kSeparator);

// Non-ASCII number characters, as UTF-8.
const std::string kSuperscriptTwo = "\xC2\xB2";      // U+00B2
const std::string kArabicIndicThree = "\xD9\xA3";    // U+0663
const std::string kFullwidthFive = "\xEF\xBC\x95";   // U+FF15

// The text is filtered, not parsed: signs, points and exponents drop out like letters, so "-5"
// gives "5" and "1.5e3" gives "153". Leading zeros stay. In the mixed case, the superscript,
// Arabic-Indic and fullwidth characters have to vanish whole, leaving the ASCII "3" and "4" as
// "34".
TEST(DigitsOnlyTest, KeepsOnlyAsciiDigitsInOrder)
{
    struct Case {
        std::string text;
        std::string digits;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Vocals", ""},
        {"Ch 1 Bus 2", "12"},
        {"007", "007"},
        {"-5", "5"},
        {"1.5e3", "153"},
        {"x" + kSuperscriptTwo + "3" + kArabicIndicThree + kFullwidthFive + "4", "34"},
        {"\t9\n8 ", "98"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: " + c.text);
        EXPECT_EQ(DigitsOnly(c.text), c.digits);
    }
}

// Digits from separate places in the name run together before they are read, so "Ch 1 Bus 2" is 12
// and not 1 or 2. A name without ASCII digits gives 0 and no error. The largest value expected to
// pass is 2147483647, the maximum of std::int32_t.
TEST(TrackNumberTest, ReadsTheDigitsAsOneNumber)
{
    struct Case {
        std::string name;
        std::int32_t number;
    };
    // The longest inputs sit exactly on the length limit: 245 zeros and the ten digits of
    // 2147483647 make 255 digits.
    const std::vector<Case> cases = {
        {"Vocals", 0},
        {"", 0},
        {"Ch 007", 7},
        {"Ch 123", 123},
        {"Ch 1 Bus 2", 12},
        {"In" + kSuperscriptTwo + kArabicIndicThree, 0},
        {"2147483647", 2147483647},
        {"Ch 2147483647", 2147483647},
        {"0000000000002147483647", 2147483647},
        // 255 digits are still read when the value fits.
        {std::string(245, '0') + "2147483647", 2147483647},
        {std::string(255, '0'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name: " + c.name);
        // Catching the error inside the loop turns it into a failure of this one case; if it left
        // the test body, the remaining cases would not run.
        try {
            EXPECT_EQ(TrackNumber(c.name), c.number);
        } catch (const Error& e) {
            ADD_FAILURE() << "unexpected error: " << e.what();
        }
    }
}

// The message quotes the joined digits, not the name, and keeps their leading zeros: "T 9999999999
// x 9" is reported as eleven nines.
TEST(TrackNumberTest, RejectsNumbersThatDoNotFitWithTheDigitText)
{
    struct Case {
        std::string name;
        std::string message;
    };
    // One zero more than the 255 that TrackNumber has to accept. The value would still be 0, so
    // only the length can be the reason for the error.
    const std::string longZeros(256, '0');
    // Some values catch arithmetic that wraps instead of failing: 4294967296 is 2^32 and would
    // become 0 in 32 bits, and 184467440737095516161 is ten times 2^64 plus 1 and would become 1
    // in 64 bits. Both would look like ordinary track numbers.
    const std::vector<Case> cases = {
        {"2147483648", "\"2147483648\" is an invalid integer"},
        {"Ch 2147483648", "\"2147483648\" is an invalid integer"},
        {"T 9999999999 x 9", "\"99999999999\" is an invalid integer"},
        {"4294967296", "\"4294967296\" is an invalid integer"},
        {"00021474836470", "\"00021474836470\" is an invalid integer"},
        {"184467440737095516161", "\"184467440737095516161\" is an invalid integer"},
        // More than 255 digits is an error whatever the value.
        {longZeros, "\"" + longZeros + "\" is an invalid integer"},
        {"Ch " + std::string(250, '0') + "000007", "\"" + std::string(250, '0') + "000007\" is an invalid integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name: " + c.name);
        try {
            // Reaching the line after this call means that nothing was thrown, which is the
            // failure here; the number is printed to show what was accepted.
            const std::int32_t number = TrackNumber(c.name);
            ADD_FAILURE() << "no error, got " << number;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The width is a minimum: 123 at width 2 stays "123", and width 0 still gives the digit of 5.
TEST(ZeroPadTest, PadsToTheWidthAndNeverCuts)
{
    struct Case {
        std::uint32_t number;
        std::size_t width;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, 2, "00"},         {7, 2, "07"},      {12, 2, "12"},
        {123, 2, "123"},      {5, 0, "5"},       {5, 1, "5"},
        {42, 5, "00042"},     {2147483647, 2, "2147483647"},
        {4294967295u, 12, "004294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " width " + std::to_string(c.width));
        EXPECT_EQ(ZeroPad(c.number, c.width), c.text);
    }
}

TEST(TrackFolderNameTest, DropsOnlyPlainSpacesAndEndsWithTheSeparator)
{
    struct Case {
        std::string name;
        std::string folder;
    };
    // The literal with the no-break space is split before the "1" because a hex escape takes in
    // every hex digit that follows it; "\xA01" would be read as one escape.
    const std::vector<Case> cases = {
        {"Ch 3 Vox", "Ch3Vox" + kSep},
        {"Vocals", "Vocals" + kSep},
        {"  Ch  1  ", "Ch1" + kSep},
        {"", kSep},
        {"   ", kSep},
        {"Ch\t1", "Ch\t1" + kSep},
        {"Ch\n1\r", "Ch\n1\r" + kSep},
        {"Ch\xC2\xA0" "1", "Ch\xC2\xA0" "1" + kSep}, // no-break space stays
        {"St\xC3\xA4rke 1", "St\xC3\xA4rke1" + kSep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name: " + c.name);
        EXPECT_EQ(TrackFolderName(c.name), c.folder);
    }
}

// The last four bytes are passed over without looking for a dot, then the digits directly before
// them are taken and padded to three. "Region_12.wv" loses "2.wv", which leaves "Region_1" and so
// "001". Longer runs and their leading zeros are kept, as "0001" shows. With no digit at that
// place nothing is padded, and the result is the separator alone.
TEST(RegionNumberTest, ReadsTheDigitsBeforeTheLastFourBytes)
{
    struct Case {
        std::string fileName;
        std::string number; // without the separator
    };
    const std::vector<Case> cases = {
        {"Region_5.dat", "005"},
        {"Region_0.dat", "000"},
        {"Region12.dat", "012"},
        {"Region_123.dat", "123"},
        {"Region_1234.dat", "1234"},
        {"Region_0001.dat", "0001"},
        {"Region12345678901234567890.dat", "12345678901234567890"},
        {"Region.dat", ""},
        {"Region", ""},
        {"Region1", ""},
        {"Region_x.dat", ""},
        // The walk starts four bytes before the end, whatever stands there.
        {"Region_12.aiff", ""},
        {"Region_12.wv", "001"},
        {"Region12345", "001"},
        {"Region_7abcd", "007"},
        {"Region_3" + std::string(".d\xC3\xA4"), "003"}, // the last four bytes hold a two-byte character
        // Only the run of digits right before the last four bytes counts.
        {"Region1_2.dat", "002"},
        {"Region_4_.dat", ""},
        // A non-ASCII number character stops the walk at once.
        {"Region_1" + kSuperscriptTwo + ".dat", ""},
        {"Region_1" + kArabicIndicThree + ".dat", ""},
        {"Region_" + kSuperscriptTwo + "12.dat", "012"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("file: " + c.fileName);
        EXPECT_EQ(RegionNumber(c.fileName), c.number + kSep);
    }
}

TEST(RegionSuffixTest, IsTheNameWithoutItsLeadingRegion)
{
    EXPECT_EQ(RegionSuffix("Region12.dat"), "12.dat");
    EXPECT_EQ(RegionSuffix("Region_5.dat"), "_5.dat");
    EXPECT_EQ(RegionSuffix("Region.dat"), ".dat");
    EXPECT_EQ(RegionSuffix("Region"), "");
}

// The parts are the number padded to two digits, a space, the channel, and the file name from
// behind "Region", with nothing put between the last two: 12, "Snare" and "Region12.dat" give "12
// Snare12.dat". Forbidden characters are replaced in the suffix as well as in the channel, so
// "Region/x.dat" cannot bring a folder step into the new name.
TEST(NewFileNameTest, JoinsPaddedNumberChannelAndSuffixAsAValidName)
{
    struct Case {
        std::int32_t number;
        std::string channel;
        std::string fileName;
        std::string newName;
    };
    const std::vector<Case> cases = {
        {3, "Lead/Vox", "Region_5.dat", "03 Lead-Vox_5.dat"},
        {0, "Kick", "Region_1.dat", "00 Kick_1.dat"},
        {12, "Snare", "Region12.dat", "12 Snare12.dat"},
        {123, "Bass", "Region_2.dat", "123 Bass_2.dat"},
        {7, "", "Region_1.dat", "07 _1.dat"},
        {7, "", "Region.dat", "07 .dat"},
        {1, "A:B", "Region_1.dat", "01 A-B_1.dat"},
        {1, "A\\B", "Region_1.dat", "01 A-B_1.dat"},
        {1, "Kick", "Region/x.dat", "01 Kick-x.dat"},
        {1, "Kick", "Region\\..\\x.dat", "01 Kick-..-x.dat"},
        {1, "\"*/:<>?\\|", "Region_1.dat", "01 ---------_1.dat"},
        {1, "Gesang \xC3\xA4\t", "Region_1.dat", "01 Gesang \xC3\xA4\t_1.dat"},
        {2147483647, "X", "Region_1.dat", "2147483647 X_1.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " / " + c.channel + " / " + c.fileName);
        EXPECT_EQ(NewFileName(c.number, c.channel, c.fileName), c.newName);
    }
}

// Each forbidden character gets its own hyphen, so "::" becomes "--" and is not merged. The
// expectations are the same on every host, and tabs, line ends and spaces stay as they are.
TEST(MakeValidFileNameTest, ReplacesEachForbiddenCharacterByAHyphen)
{
    struct Case {
        std::string text;
        std::string valid;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Plain name 01.dat", "Plain name 01.dat"},
        {"18:16:06.txt", "18-16-06.txt"},
        {"a\"b*c/d:e<f>g?h\\i|j", "a-b-c-d-e-f-g-h-i-j"},
        {"::", "--"},
        {"\t\r\n ", "\t\r\n "},
        {"#%&'+,;=@[]^`{}~!$()", "#%&'+,;=@[]^`{}~!$()"},
        {"\xC3\xA4:\xE2\x82\xAC", "\xC3\xA4-\xE2\x82\xAC"}, // multi-byte characters stay whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: " + c.text);
        EXPECT_EQ(MakeValidFileName(c.text), c.valid);
    }
}

} // namespace
} // namespace tavrin
