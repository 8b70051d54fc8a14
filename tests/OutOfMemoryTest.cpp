// A run that runs out of memory says what ran out and where, and a run that
// has moved files still saves the log of what it did.

#include "ProjectRun.h"
#include "Recordings.h"
#include "SmallProject.h"
#include "TestSupport.h"
#include "XmlDoc.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

class OutOfMemoryTest : public test::TempDirTest {
protected:
    // Lays the small project out and runs `operation` with a log that fails
    // to grow (as memory running out does) once it holds `lines` lines.
    // Returns the message of the error the run raised ("" when none).
    std::string RunFailingAfter(Operation operation, std::size_t lines)
    {
        log_.SetObserver([this, lines](const std::string* appended) {
            if (appended && log_.Lines().size() > lines)
                throw std::bad_alloc();
        });
        RunRequest request;
        request.operation = operation;
        XmlDoc doc;
        doc.LoadFromFile(test::U8(PathOf("proj/Song.xml")));
        RunReport report;
        try {
            RunProject(doc, test::U8(PathOf("proj/Song.xml")), request, log_, report);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    void LayOutProject()
    {
        WriteFile("proj/Song.xml", test::kSmallProjectXml);
        LayOutTree(test::kSmallProjectBefore, "proj/");
    }

    // The saved logs' contents.
    std::vector<std::string> Logs() const
    {
        std::vector<std::string> logs;
        for (const auto& entry : fs::directory_iterator(PathOf("proj")))
            if (test::U8(entry.path().filename()).starts_with(test::kConversionLogPrefix))
                logs.push_back(test::ReadBytes(entry.path()));
        return logs;
    }

    LogLines log_;
};

TEST_F(OutOfMemoryTest, AConversionThatMovedFilesSavesItsLogAndSaysWhereItStopped)
{
    LayOutProject();
    // The header lines and the first move are logged, then memory runs out.
    const std::size_t before = 4;
    const std::string message = RunFailingAfter(Operation::Convert, before);
    EXPECT_TRUE(message.starts_with("Out of memory while converting: stopped after ")) << message;
    EXPECT_NE(message.find(" of 3 region files; the log of what was done is saved as \""), std::string::npos)
        << message;

    // Whatever moved is logged in the saved log, named in the message.
    const std::vector<std::string> logs = Logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(message.find(test::U8(PathOf("proj").filename())), std::string::npos);
    for (std::size_t i = 0; i < before && i < log_.Lines().size(); ++i)
        EXPECT_NE(logs[0].find(log_.Lines()[i]), std::string::npos) << log_.Lines()[i];

    // Every recording is still there, once.
    test::TreeSnapshot expected = test::kSmallProjectBefore;
    expected["Song.xml"] = test::kSmallProjectXml;
    EXPECT_EQ(test::FileContents(test::Recordings(PathOf("proj"), test::kConversionLogPrefix)),
              test::FileContents(expected));
}

} // namespace
} // namespace tavrin
