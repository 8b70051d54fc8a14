// On randomly made projects and folder trees (collisions, missing files,
// files in the way, unsafe names, duplicate channel names, old projects):
//  (a) planning changes nothing on disk;
//  (b) the real run moves exactly the files the plan predicted ready;
//  (c) convert, then restore, gives back the original tree;
//  (d) restore on a project never converted changes nothing;
//  (e) a conversion killed after any number of actions, followed by another
//      conversion or by a restore, ends fully converted or fully restored,
//      with every file there exactly once;
//  (f) a dry run and the real run after it agree on every move (copy) and
//      folder removal of a conversion, a restore and an export: the real run
//      is done where the dry run said ready, and stops every other action
//      with the status and the words the dry run gave it.
// Exceptions to (c) and (e), where the project file cannot tell: files that
// already stood at a converted name before the conversion, and converted
// names that several region files share.

#include "ConversionPlanner.h"
#include "Decisions.h"
#include "Executor.h"
#include "LogLines.h"
#include "Platform.h"
#include "ProjectRun.h"
#include "RestorePlanner.h"
#include "XmlDoc.h"

#include "RandomProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

// A plan's path as a snapshot names it.
std::string SnapshotPath(std::string rel)
{
    for (char& c : rel)
        if (c == platform::kSeparator)
            c = '/';
    const auto start = rel.find_first_not_of('/');
    return start == std::string::npos ? std::string() : rel.substr(start);
}

TreeSnapshot FilesOf(const TreeSnapshot& tree)
{
    TreeSnapshot files;
    for (const auto& [path, content] : tree)
        if (path.back() != '/')
            files.emplace(path, content);
    return files;
}

// True when the file system of the temporary folders finds names in any case (Windows,
// and the FAT cards mixers record onto): a region file found there under a
// spelling other than the project's comes back under the project's.
bool TempFilesIgnoreCase()
{
    const test::TempFolder folder;
    { std::ofstream(folder.Path() / "case-probe").put('x'); }
    return fs::exists(folder.Path() / "CASE-PROBE");
}

std::string Lower(std::string path)
{
    for (char& c : path)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return path;
}

// The paths in lower case (ASCII), for a file system that ignores case.
TreeSnapshot Folded(const TreeSnapshot& tree)
{
    TreeSnapshot folded;
    for (const auto& [path, content] : tree)
        folded.emplace(Lower(path), content);
    return folded;
}

std::set<std::string> Folded(const std::set<std::string>& paths)
{
    std::set<std::string> folded;
    for (const auto& path : paths)
        folded.insert(Lower(path));
    return folded;
}

struct Figures {
    int projects = 0, ready = 0, converted = 0, restored = 0, unconverted = 0, killed = 0, exceptions = 0;
};

class PlanPropertyTest : public test::TempDirTest {
protected:
    struct Project {
        std::unique_ptr<test::TempFolder> temp;
        std::string folder; // the project folder, with its separator
        XmlDoc doc;
    };

    // The same random project, laid out afresh, for a seed.
    static Project LayOut(std::uint32_t seed)
    {
        Project project;
        project.temp = std::make_unique<test::TempFolder>();
        test::Generator gen(seed);
        test::LayOutProject(gen, project.temp->Path(), false);
        project.folder = (project.temp->Path() / "proj").string() + "/";
        project.doc.LoadFromFile(project.folder + "project.xml");
        return project;
    }

    static TreeSnapshot Snap(const Project& project) { return test::SnapshotTree(project.temp->Path() / "proj"); }

    static Plan PlanOf(Operation operation, const Project& project, bool look)
    {
        platform::ConfinedFolder disk;
        EXPECT_TRUE(disk.Open(project.folder));
        platform::ConfinedFolder* seen = look ? &disk : nullptr;
        return operation == Operation::Convert ? PlanConversion(project.doc, project.folder, seen)
                                               : PlanRestore(project.doc, project.folder, seen);
    }

    static ExecuteResult Run(Plan& plan, std::size_t stopAfter = std::numeric_limits<std::size_t>::max())
    {
        LogLines log;
        ExecuteOptions options;
        options.stopAfter = stopAfter;
        return Execute(plan, log, options);
    }

    // The paths a restore cannot be expected to give back as they were.
    static std::set<std::string> Exceptions(const Plan& restore, const TreeSnapshot& original)
    {
        std::set<std::string> exceptions;
        for (const Action& action : restore.actions) {
            if (action.kind != ActionKind::Move || action.status == ActionStatus::UnsafeName)
                continue;
            const std::string converted = SnapshotPath(action.from);
            if (original.contains(converted) || original.contains(converted + "/") || !action.alternatives.empty()) {
                exceptions.insert(converted);
                exceptions.insert(SnapshotPath(action.to));
                for (const auto& other : action.alternatives)
                    exceptions.insert(SnapshotPath(other));
            }
        }
        return exceptions;
    }

    // Every file is where it was, with its content, but for the exceptions;
    // every file is there exactly once.
    static void ExpectGivenBack(TreeSnapshot now, TreeSnapshot original, std::set<std::string> exceptions)
    {
        static const bool ignoresCase = TempFilesIgnoreCase();
        if (ignoresCase) {
            now = Folded(now);
            original = Folded(original);
            exceptions = Folded(exceptions);
        }
        const TreeSnapshot files = FilesOf(now), before = FilesOf(original);
        for (const auto& [path, content] : before)
            if (!exceptions.contains(path)) {
                const auto it = files.find(path);
                EXPECT_TRUE(it != files.end() && it->second == content) << "not given back: " << path;
            }
        for (const auto& [path, content] : files)
            EXPECT_TRUE(before.contains(path) || exceptions.contains(path)) << "left at a new place: " << path;
        EXPECT_EQ(test::FileContents(now), test::FileContents(original)) << "a file lost or doubled";
        // No folder is left behind that was not there.
        for (const auto& [path, content] : now)
            if (path.back() == '/' && !original.contains(path)) {
                bool holdsException = false;
                for (const auto& e : exceptions)
                    holdsException = holdsException || e.rfind(path, 0) == 0;
                EXPECT_TRUE(holdsException) << "folder left behind: " << path;
            }
    }

    void CheckProject(std::uint32_t seed, Figures& figures)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ++figures.projects;
        Project project = LayOut(seed);
        const TreeSnapshot original = Snap(project);

        // (a) Planning changes nothing.
        Plan predicted = PlanOf(Operation::Convert, project, true);
        const Plan restorePredicted = PlanOf(Operation::Restore, project, true);
        ASSERT_EQ(Snap(project), original) << "planning changed the disk";
        if (predicted.outcome != PlanOutcome::Ready) {
            Plan real = PlanOf(Operation::Convert, project, false);
            try {
                Run(real);
            } catch (const Error&) {
            }
            EXPECT_EQ(Snap(project), original);
            return;
        }
        ++figures.ready;

        // (d) A project with no file at any converted name is left alone.
        bool converted = false;
        for (const Action& action : restorePredicted.actions)
            converted = converted || (action.kind == ActionKind::Move && action.status != ActionStatus::UnsafeName &&
                                      original.contains(SnapshotPath(action.from)));
        if (!converted) {
            ++figures.unconverted;
            Plan restore = PlanOf(Operation::Restore, project, false);
            Run(restore);
            EXPECT_EQ(Snap(project), original) << "restore changed a project never converted";
        }

        // (b) The real run moves exactly what the plan said was ready.
        Plan real = PlanOf(Operation::Convert, project, false);
        Run(real);
        std::vector<const Action*> predictedMoves;
        for (const Action& action : predicted.actions)
            if (action.kind == ActionKind::Move)
                predictedMoves.push_back(&action);
        std::size_t move = 0;
        for (const Action& action : real.actions) {
            if (action.kind != ActionKind::Move)
                continue;
            ASSERT_LT(move, predictedMoves.size());
            const Action& plannedMove = *predictedMoves[move++];
            EXPECT_EQ(action.status == ActionStatus::Done, plannedMove.status == ActionStatus::Ready)
                << action.from << " -> " << action.to << ": planned " << StatusText(plannedMove.status)
                << ", real " << StatusText(action.status) << " " << action.reason;
            figures.converted += action.status == ActionStatus::Done;
        }
        EXPECT_EQ(move, predictedMoves.size());
        const TreeSnapshot convertedTree = Snap(project);

        // (c) Restore gives the original back.
        Plan restore = PlanOf(Operation::Restore, project, false);
        Run(restore);
        const std::set<std::string> exceptions = Exceptions(restore, original);
        figures.exceptions += static_cast<int>(exceptions.size());
        for (const Action& action : restore.actions)
            figures.restored += action.kind == ActionKind::Move && action.status == ActionStatus::Done;
        ExpectGivenBack(Snap(project), original, exceptions);

        // (e) Killed after k actions, then converted again or restored.
        test::Generator pick(seed ^ 0x5eed);
        const int actions = static_cast<int>(real.actions.size());
        for (int round = 0; round < 2; ++round) {
            const auto k = static_cast<std::size_t>(pick.Int(0, actions));
            SCOPED_TRACE("killed after " + std::to_string(k) + " actions, then " + (round ? "restored" : "converted"));
            Project again = LayOut(seed);
            Plan killed = PlanOf(Operation::Convert, again, false);
            Run(killed, k);
            ++figures.killed;
            EXPECT_EQ(test::FileContents(Snap(again)), test::FileContents(original)) << "a file lost or doubled";
            Plan next = PlanOf(round ? Operation::Restore : Operation::Convert, again, false);
            Run(next);
            if (round == 0)
                EXPECT_EQ(FilesOf(Snap(again)), FilesOf(convertedTree));
            else
                ExpectGivenBack(Snap(again), original, exceptions);
        }
    }
};

// (f) for one project: the dry run of `operation`, then the real run, both
// through the run layer the programs call. Returns the files the real run
// handled.
int ExpectRunAsPredicted(Operation operation, const std::string& projectFile, const std::string& destination)
{
    SCOPED_TRACE(std::string(OperationText(operation)));
    RunRequest request;
    request.operation = operation;
    request.destination = destination;
    request.keepActions = true;
    request.dryRun = true;
    LogLines log;
    RunReport dry, real;
    XmlDoc doc;
    doc.LoadFromFile(projectFile);
    RunProject(doc, projectFile, request, log, dry);
    request.dryRun = false;
    RunProject(doc, projectFile, request, log, real);
    EXPECT_EQ(dry.exitStatus, real.exitStatus);
    if (dry.plan.outcome != PlanOutcome::Ready)
        return 0;
    // The moves (copies) and the folders removed, in order; folders are
    // made as moves need them.
    auto moves = [](const Plan& plan) {
        std::vector<const Action*> list;
        for (const Action& action : plan.actions)
            if (action.kind != ActionKind::MakeFolder)
                list.push_back(&action);
        return list;
    };
    const auto predicted = moves(dry.plan), done = moves(real.plan);
    EXPECT_EQ(predicted.size(), done.size());
    int handled = 0;
    for (std::size_t i = 0; i < predicted.size() && i < done.size(); ++i) {
        const Action& p = *predicted[i];
        const Action& r = *done[i];
        const ActionStatus expected = p.status == ActionStatus::Ready ? ActionStatus::Done : p.status;
        EXPECT_EQ(StatusText(r.status), StatusText(expected))
            << r.from << " -> " << r.to << ": " << WhyNot(r) << " / predicted " << WhyNot(p);
        if (p.status != ActionStatus::Ready && r.status == expected) {
            EXPECT_EQ(WhyNot(r), WhyNot(p)) << r.from << " -> " << r.to;
        }
        handled += r.kind == ActionKind::Move && r.status == ActionStatus::Done;
    }
    return handled;
}

TEST_F(PlanPropertyTest, ADryRunAndTheRealRunAgreeOnEveryAction)
{
    constexpr std::uint32_t kBaseSeed = 20261217;
    constexpr int kProjects = 150;
    int converted = 0, restored = 0, exported = 0;
    for (int i = 0; i < kProjects && !HasFailure(); ++i) {
        const std::uint32_t seed = kBaseSeed + static_cast<std::uint32_t>(i);
        SCOPED_TRACE("seed " + std::to_string(seed));
        Project project = LayOut(seed);
        const std::string file = project.folder + "project.xml";
        const test::TempFolder destination;
        try {
            exported += ExpectRunAsPredicted(Operation::Export, file, destination.Path().string());
            converted += ExpectRunAsPredicted(Operation::Convert, file, {});
            restored += ExpectRunAsPredicted(Operation::Restore, file, {});
        } catch (const Error& e) {
            // A track number that does not fit stops the dry run and the run alike.
            EXPECT_NE(std::string(e.what()).find("is an invalid integer"), std::string::npos) << e.what();
        }
    }
    if (HasFailure())
        return;
    std::printf("[ figures  ] %d projects: %d files exported, %d converted, %d restored as predicted\n", kProjects,
                exported, converted, restored);
    EXPECT_GT(converted, kProjects);
    EXPECT_GT(restored, kProjects / 2);
    EXPECT_GT(exported, kProjects);
}

TEST_F(PlanPropertyTest, DryRunsChangeNothingAndRestoreGivesTheOriginalBack)
{
    constexpr std::uint32_t kBaseSeed = 20261216;
    constexpr int kProjects = 200;
    Figures figures;
    for (int i = 0; i < kProjects && !HasFailure(); ++i)
        CheckProject(kBaseSeed + static_cast<std::uint32_t>(i), figures);
    if (HasFailure())
        return; // the seed in the trace is enough to replay it
    std::printf("[ figures  ] %d projects, %d convertible, %d never converted, %d files converted and %d restored, %d "
                "killed runs finished, %d paths the project file cannot tell\n",
                figures.projects, figures.ready, figures.unconverted, figures.converted, figures.restored,
                figures.killed, figures.exceptions);
    // The generator must reach every case for the test to mean much.
    EXPECT_GT(figures.ready, kProjects / 2);
    EXPECT_GT(figures.unconverted, 10);
    EXPECT_GT(figures.restored, figures.converted / 2);
    EXPECT_GT(figures.exceptions, 0);
}

} // namespace
} // namespace tavrin
