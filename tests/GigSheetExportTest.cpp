// export --gig-sheet end to end: the gig sheet written into each
// destination's copy as gig-sheet.html (the page levels --html writes of
// the card), a file of ours beside the copies: in neither the manifest nor
// the checksum file, ignored by the ASC MHL history, rewritten by a rerun
// that asks for it (which finds every copy exported and nothing in its
// way), named by a dry run that writes nothing, and never written over the
// copy of a project file that bears its name. The card is never written.

#include "ChecksumFiles.h"
#include "ExportManifest.h"
#include "GigSheetHtml.h"
#include "JsonDocument.h"
#include "Recordings.h"
#include "TestSupport.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

const std::string kProjectXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject>
  <TrackList>
    <Track Name="Ch 1" FriendlyName="Kick &lt;b&gt;"><Region Name="Region_1.wav"/></Track>
    <Track Name="Ch 2" FriendlyName="Snare"><Region Name="Region_1.wav"/></Track>
  </TrackList>
</REVAVProject>
)";

class GigSheetExportTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        WriteFile("card/Song.xml", kProjectXml);
        WriteFile("card/Ch1/Region_1.wav", test::wav::RecordingFile({test::wav::kMono24, 4800}).Bytes());
        WriteFile("card/Ch2/Region_1.wav", test::wav::RecordingFile({test::wav::kMono24, 4800}).Bytes());
    }

    test::ToolRun Export(const std::string& args, const std::string& project = "card/Song.xml")
    {
        const std::string command = "export " + args + " " + test::ShellQuote(test::U8(PathOf(project))) + " " +
                                    test::ShellQuote(test::U8(PathOf("a"))) + " " +
                                    test::ShellQuote(test::U8(PathOf("b")));
#ifdef _WIN32
        const char* user = std::getenv("LOCALAPPDATA");
        const std::string kept = user ? user : "";
        _putenv_s("LOCALAPPDATA", test::U8(PathOf("cache")).c_str());
        const test::ToolRun run = test::RunTool(command, Root());
        _putenv_s("LOCALAPPDATA", kept.c_str());
        return run;
#else
        return test::RunTool(command, Root(), "XDG_CACHE_HOME=" + test::ShellQuote(test::U8(PathOf("cache"))));
#endif
    }
};

TEST_F(GigSheetExportTest, WrittenIntoEachCopyBesideTheCopiesAndNotAsOne)
{
    MakeFolder("a");
    MakeFolder("b");
    const test::TreeSnapshot card = Snapshot("card");
    test::JsonDocuments documents;

    // A dry run names it and writes nothing.
    const nlohmann::json planned = documents.Of(Export("-n --json --gig-sheet"));
    EXPECT_EQ(planned.at("exitStatus"), 0);
    EXPECT_EQ(planned.at("exports").at(1).at("gigSheet"),
              (nlohmann::json {{"file", test::U8(PathOf("b")) + test::Host("/card/gig-sheet.html")}, {"written", false}}));
    EXPECT_FALSE(fs::exists(PathOf("a/card")));

    const test::ToolRun run = Export("--gig-sheet");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("gig sheet written: " + test::U8(PathOf("a")) + test::Host("/card/gig-sheet.html")), std::string::npos)
        << run.err;
    for (const char* dest : {"a/card/", "b/card/"}) {
        SCOPED_TRACE(dest);
        const std::string folder = dest;
        const std::string page = ReadFile(folder + "gig-sheet.html");
        EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
        EXPECT_NE(page.find("Gig sheet: Song</h1>"), std::string::npos);
        EXPECT_NE(page.find("Kick &lt;b&gt;"), std::string::npos);
        EXPECT_EQ(page.find("<b>"), std::string::npos);
        EXPECT_EQ(page.find("http://"), std::string::npos);
        EXPECT_EQ(page.find("https://"), std::string::npos);
        // Not a copy: in no record of the copies.
        EXPECT_EQ(ReadFile(folder + std::string(kExportManifestName)).find("gig-sheet"), std::string::npos);
        const std::string sums = ReadFile(folder + std::string(kChecksumFileName));
        EXPECT_EQ(sums.find("gig-sheet"), std::string::npos);
        EXPECT_NE(sums.find("XXH3 (Song.xml)"), std::string::npos);
        bool ignored = false;
        for (const auto& item : fs::directory_iterator(PathOf(folder + "ascmhl")))
            if (item.path().extension() == ".mhl")
                ignored = test::ReadBytes(item.path()).find("<pattern>gig-sheet.html</pattern>") != std::string::npos;
        EXPECT_TRUE(ignored) << "the ASC MHL history ignores it";
        EXPECT_EQ(test::ExportedCopies(PathOf(folder)).count("gig-sheet.html"), 0u);
    }

    // A rerun finds every copy exported and the page in nobody's way; it
    // writes the page anew.
    fs::last_write_time(PathOf("a/card/gig-sheet.html"), fs::file_time_type());
    const nlohmann::json again = documents.Of(Export("--json --gig-sheet"));
    EXPECT_EQ(again.at("exitStatus"), 0);
    EXPECT_EQ(again.at("exports").at(0).at("gigSheet").at("written"), true);
    EXPECT_EQ(again.at("exports").at(0).at("summary").at("done"), 0) << again.at("exports").at(0).at("summary");
    EXPECT_NE(fs::last_write_time(PathOf("a/card/gig-sheet.html")), fs::file_time_type());
    // Without the option it is left as it stands.
    const std::string before = ReadFile("b/card/gig-sheet.html");
    ASSERT_EQ(Export("-q").status, 0);
    EXPECT_EQ(ReadFile("b/card/gig-sheet.html"), before);
    EXPECT_EQ(Snapshot("card"), card) << "the card was written";
}

// A project file that bears the gig sheet's name: its copy is kept, the
// page is not written, and the export says why (exit status 1).
TEST_F(GigSheetExportTest, NeverWrittenOverTheProjectFilesCopy)
{
    WriteFile("card/GIG-SHEET.html", kProjectXml);
    const test::ToolRun run = Export("--gig-sheet", "card/GIG-SHEET.html");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("the gig sheet was not written (the project file bears the gig sheet's name)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile("a/card/GIG-SHEET.html"), kProjectXml);
    EXPECT_FALSE(fs::exists(PathOf("a/card/gig-sheet.html")) &&
                 ReadFile("a/card/gig-sheet.html") != kProjectXml);
}

} // namespace
} // namespace tavrin
