#pragma once

// A project on a card's file system and the runs the programs make on it:
// the fixture of the tests on a simulated card and on real card images.

#include "ConversionPlanner.h"
#include "Executor.h"
#include "ExportRuns.h"
#include "LogFile.h"
#include "LogLines.h"
#include "Platform.h"
#include "RestorePlanner.h"
#include "XmlDoc.h"

#include "Recordings.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::test {

// A run on the small project: the tree it starts from and the one it must
// leave.
struct SmallProjectRun {
    const char* name;
    Operation operation;
    const TreeSnapshot& start;
    const TreeSnapshot& end;
};

inline const SmallProjectRun kSmallProjectRuns[] = {
    {"convert", Operation::Convert, kSmallProjectBefore, kSmallProjectConverted},
    {"restore", Operation::Restore, kSmallProjectConverted, kSmallProjectBefore},
};

class CardProjectTest : public TempDirTest {
protected:
    // Makes the folder `rel` hold `tree` and the project file `xml` alone
    // (the folder itself is kept: it may be the top of a mounted card) and
    // loads the project from it.
    void LayOutProject(const std::string& rel, const TreeSnapshot& tree, const std::string& xml)
    {
        MakeFolder(rel);
        for (const auto& entry : fs::directory_iterator(PathOf(rel)))
            fs::remove_all(entry.path());
        LayOutTree(tree, rel + "/");
        WriteFile(rel + "/project.xml", xml);
        projectRel_ = rel;
        folder_ = FolderOf(rel);
        doc_.LoadFromBytes(xml, folder_ + "project.xml");
    }

    // One run as the programs make it: the plan carried out, then its log
    // saved when it moved anything. With `predicted`, the dry run's plan of
    // the folder as it was before goes there.
    ExecuteResult Run(Operation operation, Plan* predicted = nullptr)
    {
        if (predicted) {
            platform::ConfinedFolder disk;
            EXPECT_TRUE(disk.Open(folder_));
            *predicted = PlanOf(operation, &disk);
        }
        Plan plan = PlanOf(operation, nullptr);
        LogLines log;
        const ExecuteResult result = Execute(plan, log);
        if (result.moved > 0)
            SaveLogFile(folder_, log.Lines(), operation == Operation::Convert ? LogKind::Conversion : LogKind::Restore);
        return result;
    }

    // One export of the project laid out last into the folder `destination`.
    RunReport ExportOnce(const std::string& destination)
    {
        LogLines log;
        return test::RunExport(doc_, folder_ + "project.xml", FolderOf(destination), log);
    }

    // The recordings of the project laid out last.
    TreeSnapshot ProjectRecordings() const { return Recordings(PathOf(projectRel_)); }

    std::string projectRel_;
    std::string folder_;
    XmlDoc doc_;

private:
    Plan PlanOf(Operation operation, platform::ConfinedFolder* disk) const
    {
        return operation == Operation::Convert ? PlanConversion(doc_, folder_, disk) : PlanRestore(doc_, folder_, disk);
    }
};

} // namespace tavrin::test
