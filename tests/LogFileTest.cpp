// The log file's name and content.

#include "Error.h"
#include "LogFile.h"
#include "Platform.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tavrin {
namespace {

using platform::LocaleTimeSettings;
using platform::LocalTime;
namespace fs = std::filesystem;

// The date separator stays out of the format, which writes "/" in its place: "dd/mm/yyyy" with '.'
// gives 12.09.2016.
LocaleTimeSettings Settings(std::string format, char dateSep, char timeSep, bool leadingZero)
{
    LocaleTimeSettings s;
    s.shortDateFormat = std::move(format);
    s.dateSeparator = dateSep;
    s.timeSeparator = timeSep;
    s.hourLeadingZero = leadingZero;
    return s;
}

// Takes the year in full and the month counted from 1, unlike std::tm.
LocalTime At(int year, int month, int day, int hour, int minute, int second)
{
    LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

// The date separator can stand in a file name and the time separator cannot, so only the time
// changes on its way into the name: 18:16:06 becomes 18-16-06.
const LocaleTimeSettings kGerman = Settings("dd/mm/yyyy", '.', ':', true);
// Day 12 and month 9 differ, so a swapped order shows, and the 9 and the 6 show whether padding is
// applied.
const LocalTime kSample = At(2016, 9, 12, 18, 16, 6);

// The leading zero setting governs the hour alone: with the defaults 09:05:07 is written
// "9:05:07", its minutes and seconds still two digits wide. Hours run from 0 to 23, so midnight is
// "0:00:00" or "00:00:00".
TEST(LogFileNameTest, FormatsTheTime)
{
    struct Case {
        LocaleTimeSettings settings;
        LocalTime time;
        std::string text;
    };
    const std::vector<Case> cases = {
        {kGerman, kSample, "18:16:06"},
        {kGerman, At(2016, 9, 12, 9, 5, 7), "09:05:07"},
        {LocaleTimeSettings {}, At(2016, 9, 12, 9, 5, 7), "9:05:07"},
        {LocaleTimeSettings {}, At(2016, 9, 12, 0, 0, 0), "0:00:00"},
        {kGerman, At(2016, 9, 12, 0, 0, 0), "00:00:00"},
        {LocaleTimeSettings {}, At(2016, 9, 12, 23, 59, 59), "23:59:59"},
        {Settings("d/m/yy", '/', '.', true), At(2016, 9, 12, 7, 8, 9), "07.08.09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatLogTime(c.settings, c.time), c.text);
    }
}

// A doubled "d" or "m" pads to two digits and a single one does not. "yy" keeps the last two
// digits of the year with their zero, so 2005 gives "05" and 2000 gives "00".
TEST(LogFileNameTest, FormatsTheDateInTheShortDateFormat)
{
    struct Case {
        LocaleTimeSettings settings;
        LocalTime time;
        std::string text;
    };
    const std::vector<Case> cases = {
        {kGerman, kSample, "12.09.2016"},
        {LocaleTimeSettings {}, kSample, "9/12/16"},
        {LocaleTimeSettings {}, At(2005, 1, 3, 0, 0, 0), "1/3/05"},
        {Settings("d/m/yyyy", '.', ':', false), At(2009, 1, 5, 0, 0, 0), "5.1.2009"},
        {Settings("yyyy/mm/dd", '-', ':', true), At(2016, 9, 2, 0, 0, 0), "2016-09-02"},
        {Settings("dd/mm/yy", '/', ':', true), At(2000, 12, 31, 0, 0, 0), "31/12/00"},
        // Characters other than the fields and "/" stand as they are.
        {Settings("dd-mm-yyyy", '.', ':', true), kSample, "12-09-2016"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatLogDate(c.settings, c.time), c.text);
    }
}

// The clock part comes from the first time and the date part from the second, so readings on
// either side of midnight give 13.09.2016 with 23-59-59. The separators "/", ":" and "|" turn into
// "-", while "." is kept.
TEST(LogFileNameTest, JoinsDateAndTimeIntoAValidFileName)
{
    struct Case {
        const char* what;
        LocaleTimeSettings settings;
        LocalTime timeRead;
        LocalTime dateRead;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"day.month.year", kGerman, kSample, kSample, "Tavrin-Converter-Logfile 12.09.2016 18-16-06.txt"},
        {"defaults", LocaleTimeSettings {}, kSample, kSample, "Tavrin-Converter-Logfile 9-12-16 18-16-06.txt"},
        {"hour without zero", LocaleTimeSettings {}, At(2016, 9, 12, 9, 5, 7), At(2016, 9, 12, 9, 5, 7),
         "Tavrin-Converter-Logfile 9-12-16 9-05-07.txt"},
        {"dot as time separator", Settings("dd/mm/yyyy", '.', '.', true), kSample, kSample,
         "Tavrin-Converter-Logfile 12.09.2016 18.16.06.txt"},
        {"time read before midnight, date after", kGerman, At(2016, 9, 12, 23, 59, 59), At(2016, 9, 13, 0, 0, 0),
         "Tavrin-Converter-Logfile 13.09.2016 23-59-59.txt"},
        {"forbidden date separator", Settings("dd/mm/yyyy", ':', '|', true), kSample, kSample,
         "Tavrin-Converter-Logfile 12-09-2016 18-16-06.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LogFileName(c.settings, c.timeRead, c.dateRead), c.name);
    }
}

// The C library's "now" for a moment `offset` seconds from now.
LocalTime LocalTimeIn(int offset)
{
    // The offset is added before the split into fields, so it carries over minutes, midnight and
    // the end of a year.
    const std::time_t t = std::time(nullptr) + offset;
    std::tm tm {};
#ifdef _WIN32
    ::localtime_s(&tm, &t);
#else
    ::localtime_r(&t, &tm);
#endif
    // std::tm counts years from 1900 and months from 0: September 2016 arrives as 116 and 8.
    return At(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The names the log file may get when it is saved within the next seconds.
std::vector<std::string> NamesFromNow(int seconds)
{
    std::vector<std::string> names;
    // Both ends are included, so 5 seconds give six names.
    for (int i = 0; i <= seconds; ++i) {
        const LocalTime t = LocalTimeIn(i);
        names.push_back(LogFileName(UserLocaleTimeSettings(), t, t));
    }
    return names;
}

class SaveLogFileTest : public test::TempDirTest {};

TEST_F(SaveLogFileTest, WritesEachLineWithCrLfAndNoByteOrderMark)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"log lines", {"Path = /p/", std::string(44, '-'), "FileNotFound :  \"Region_1.dat\""},
         "Path = /p/\r\n" + std::string(44, '-') + "\r\nFileNotFound :  \"Region_1.dat\"\r\n"},
        {"utf-8 text", {"SubfolderName = St\xC3\xA4rke/"}, "SubfolderName = St\xC3\xA4rke/\r\n"},
        {"empty lines", {"", ""}, "\r\n\r\n"},
        {"no lines", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so that the snapshot below can hold the new log alone.
        const test::TempFolder folder;
        const std::string projectFolder = folder.Path().string() + "/";
        // Listed before the save, because the list begins at the current second; built afterwards,
        // it could start too late to hold the name used.
        const std::vector<std::string> possible = NamesFromNow(5);
        const std::string path = SaveLogFile(projectFolder, c.lines);

        // The folder ends in "/", so what follows it in the returned path is the bare file name.
        const std::string name = path.substr(projectFolder.size());
        EXPECT_EQ(path.substr(0, projectFolder.size()), projectFolder);
        EXPECT_NE(std::find(possible.begin(), possible.end(), name), possible.end()) << name;
        // Comparing the whole tree checks the exact bytes and also that no other file is left
        // beside the log.
        EXPECT_EQ(test::SnapshotTree(folder.Path()), (test::TreeSnapshot {{name, c.bytes}}));
    }
}

TEST_F(SaveLogFileTest, NeverReplacesOrWritesThroughWhatStandsAtItsName)
{
    // A log of the same second (the only record of an earlier run), a link
    // to a file outside, a dangling link pointing outside, and a FIFO, each
    // at every name the save may take: the new log takes the next free name
    // and nothing else changes.
    struct Case {
        const char* what;
        // Gets a bare file name and puts the obstacle there, inside proj. It returns void, which
        // ASSERT_EQ needs in the function that uses it.
        std::function<void(const std::string& name)> plant;
    };
    const std::vector<Case> cases = {
        {"earlier log", [&](const std::string& name) { WriteFile("proj/" + name, std::string(1000, 'o')); }},
#ifndef _WIN32 // no symbolic links (they need a privilege) and no FIFOs on Windows
        {"link to a file outside",
         [&](const std::string& name) { fs::create_symlink(PathOf("outside/keep.txt"), PathOf("proj/" + name)); }},
        {"dangling link",
         [&](const std::string& name) { fs::create_symlink(PathOf("outside/" + name), PathOf("proj/" + name)); }},
        {"FIFO", [&](const std::string& name) { ASSERT_EQ(::mkfifo(PathOf("proj/" + name).c_str(), 0600), 0); }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases follow each other within seconds and so share names; leftovers of one would stand
        // in the way of the next.
        fs::remove_all(PathOf("proj"));
        fs::remove_all(PathOf("outside"));
        MakeFolder("proj");
        WriteFile("outside/keep.txt", "keep");
        const std::string projectFolder = FolderOf("proj");
        std::vector<std::string> second;
        // Names for several seconds are taken, so the save still meets an obstacle when the clock
        // moves on after the planting.
        for (int i = 0; i <= 5; ++i) {
            const LocalTime t = LocalTimeIn(i);
            c.plant(LogFileName(UserLocaleTimeSettings(), t, t));
            // The last argument, 2, gives the name that comes next when the plain one is taken,
            // and the save must end up with one of these.
            second.push_back(LogFileName(UserLocaleTimeSettings(), t, t, 2));
        }
        // Taken after the planting, so the obstacles themselves belong to what must stay
        // unchanged.
        const test::TreeSnapshot planted = Snapshot("proj");

        // Opening a FIFO for writing can block until a reader comes, so the save runs on its own
        // thread and the wait has a limit. Without launch::async the call could be deferred, and
        // the wait would then not report it as ready.
        auto saved = std::async(std::launch::async, [&] { return SaveLogFile(projectFolder, {"new"}); });
        ASSERT_EQ(saved.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "hung";
        // If the save threw, get() throws the same exception here.
        const std::string name = saved.get().substr(projectFolder.size());
        ASSERT_NE(std::find(second.begin(), second.end(), name), second.end()) << name;
        test::TreeSnapshot expected = planted;
        expected[name] = "new\r\n";
        EXPECT_EQ(Snapshot("proj"), expected);
        // Writing through the dangling link would create a second file here, and writing through
        // the other link would change "keep".
        EXPECT_EQ(Snapshot("outside"), (test::TreeSnapshot {{"keep.txt", "keep"}}));
    }
}

TEST_F(SaveLogFileTest, AFolderThatDoesNotExistGivesTheCreateError)
{
    const std::string missing = FolderOf("no/such/folder");
    try {
        SaveLogFile(missing, {"line"});
        // Records the failure without leaving the test, so the check for created folders still
        // runs.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        const std::string message = e.what();
        // Stops where the date begins, since the second of the save is not known beforehand.
        const std::string start = "Unable to create file \"" + missing + "Tavrin-Converter-Logfile ";
        EXPECT_EQ(message.substr(0, start.size()), start) << message;
        // Then the system's reason.
        const auto named = message.find(".txt\": ");
        EXPECT_NE(named, std::string::npos) << message;
        // The text searched for is 7 characters long, so a longer message has a reason after it.
        // Its wording belongs to the system and is not compared.
        EXPECT_GT(message.size(), named + 7) << message;
    }
    // The missing parent folders must not be created on the way to the error.
    EXPECT_FALSE(std::filesystem::exists(PathOf("no")));
}

#ifndef _WIN32
// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Keeps the pointer to the name, not a copy, so the name must outlive the object, as a string
    // literal does.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // Copied before the change, because setenv may invalidate the text that getenv points to.
        if (const char* old = std::getenv(name))
            old_ = old;
        // A null value removes the variable for the life of the object.
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        // A variable that was not set before is removed again, not left behind as an empty one.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};
#endif

TEST(LocaleTimeSettingsTest, UnreadableLocaleGivesTheDefaults)
{
#ifdef _WIN32
    GTEST_SKIP() << "LC_ALL and the C library's locales do not reach the Windows user settings read here";
#else
    // The plain C locales count as unreadable too: their own date format, "%m/%d/%y", would
    // otherwise give a padded "mm/dd/yy".
    for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
        SCOPED_TRACE(name);
        // LC_ALL overrides LANG and the other LC_ variables, so the user's own locale does not
        // affect the result. The old value returns at the end of each pass.
        const ScopedEnv all("LC_ALL", name);
        const LocaleTimeSettings s = platform::ReadLocaleTimeSettings();
        EXPECT_EQ(s.shortDateFormat, "m/d/yy");
        EXPECT_EQ(s.dateSeparator, '/');
        EXPECT_EQ(s.timeSeparator, ':');
        EXPECT_FALSE(s.hourLeadingZero);
    }
#endif
}

} // namespace
} // namespace tavrin
