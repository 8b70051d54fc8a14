// The progress line of tavrin-convert redraws itself in place: with the
// terminal's clear-to-end-of-line where the terminal takes it, else (a
// Windows console without virtual-terminal processing) with carriage returns
// and spaces, which must leave no stray characters of a longer line behind.

#include "Progress.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLine, RedrawnLineClearsWhatThePreviousLineLeft)
{
    struct Case {
        std::string text;
        std::size_t previous;
        bool escapes;
        std::string expected;
    };
    const Case cases[] = {
        {"3/10 files", 0, true, "\r3/10 files\033[K"},
        {"3/10 files", 25, true, "\r3/10 files\033[K"},
        {"", 10, true, "\r\033[K"},
        // Without escapes: a shorter line is padded over the longer one.
        {"3/10 files", 0, false, "\r3/10 files"},
        {"3/10 files", 14, false, "\r3/10 files    "},
        {"10/10 files", 10, false, "\r10/10 files"},
        // Cleared: spaces over the whole line, the cursor back at its start.
        {"", 5, false, "\r     \r"},
        {"", 0, false, "\r"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RedrawnLine(c.text, c.previous, c.escapes), c.expected)
            << "'" << c.text << "' after " << c.previous << (c.escapes ? " with" : " without") << " escapes";
}

TEST(ProgressLine, TextTellsFilesBytesRateAndTimeLeft)
{
    EXPECT_EQ(ProgressText(3, 12, 0, 0, 0), "3/12 files");
    EXPECT_EQ(ProgressText(3, 12, 0, 0, 2), "3/12 files, 2 files/s, 0:06 left");
    EXPECT_EQ(ProgressText(1, 4, 512ull << 20, 2ull << 30, 4), "1/4 files, 512.0 MiB of 2.0 GiB, 128.0 MiB/s, 0:12 left");
    EXPECT_EQ(ProgressText(4, 4, 2ull << 30, 2ull << 30, 16), "4/4 files, 2.0 GiB of 2.0 GiB, 128.0 MiB/s");
}

} // namespace
