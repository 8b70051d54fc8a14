// Hostile and huge project files through tavrin-convert: each gives a clear
// error or a clean result, in bounded memory, and nothing outside the project
// folder is touched. Every region file is still there exactly once with its
// content afterwards.

#include "Recordings.h"
#include "TestSupport.h"
#include "XmlFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Feeds the converter project files built to exhaust memory, disk or stack, or to reach outside
// their folder, and checks how it answers. Cases() yields a table whose entries write a project
// file and state the exit statuses and texts to look for. Check() lays one entry out in a
// temporary folder, runs the program through RunConvert() first as "tree" and then as "convert",
// and compares snapshots taken before and after. The order matters, because a conversion moves
// files while the tree run must find them in place. A separate test uses the same child runner on
// one generated file of over 200 MB and bounds memory by the file's size.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tavrin::test::TreeSnapshot;
using tavrin::test::WriteBytes;

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer the peak memory says little about the program, so the memory bounds
// are checked only when this is false.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own: a preprocessor without __has_feature could not parse
// the call, even behind a false defined() in the same condition.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct ChildRun {
    // Stays -1 when the child could not be started, could not be waited for, or died from a
    // signal. No case expects -1, so each of these fails the status check.
    int status = -1;
    // Remains 0 when nothing ran, which would pass an upper bound; the status has to be checked
    // along with it.
    long peakRssMb = 0;
    double seconds = 0;
};

// Runs tavrin-convert with stdout and stderr sent to files, and reports its
// exit status and peak memory. With `fileSizeLimit`, a write beyond that many
// bytes in a file kills it (SIGXFSZ) instead of filling the disk.
ChildRun RunConvert(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
                    rlim_t fileSizeLimit = RLIM_INFINITY)
{
    // These opens take place in the child before the program starts, so the test's own standard
    // streams stay as they are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC matters because the cases reuse the same output names: without it a short output
    // would keep the tail of a longer earlier one, and the text searches would match stale words.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv owns the strings and cargv only points into them. It must be complete before the
    // pointers are taken, since growing the vector can move the strings.
    std::vector<std::string> argv {TAVRIN_CONVERT_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    // The argument array of posix_spawn ends at a null pointer; without it the call would read
    // past the vector.
    cargv.push_back(nullptr);

    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // The child takes the limit over at its start; this process has it only
    // while it starts the child, and writes nothing then.
    struct rlimit ownLimit {};
    ::getrlimit(RLIMIT_FSIZE, &ownLimit);
    struct rlimit childLimit = ownLimit;
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise
    // its own soft limit again after the start. The minimum keeps a stricter limit that was
    // already in force.
    childLimit.rlim_cur = std::min(ownLimit.rlim_cur, fileSizeLimit);
    ::setrlimit(RLIMIT_FSIZE, &childLimit);
    // posix_spawn returns an error number instead of setting errno, and pid is meaningful only
    // when it returns 0.
    const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    ::setrlimit(RLIMIT_FSIZE, &ownLimit);
    if (spawned == 0) {
        int status = 0;
        struct rusage usage {};
        // wait4 gives the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
        // largest peak of the children waited for so far, so one big run would hide the figures of
        // the later ones.
        if (::wait4(pid, &status, 0, &usage) == pid) {
            // A child killed by a signal, SIGXFSZ from the file size limit included, has no exit
            // status and is reported as -1.
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Linux gives ru_maxrss in kilobytes, so 262144 becomes 256 here; the division drops
            // the fraction.
            run.peakRssMb = usage.ru_maxrss / 1024;
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// The tree without the project file and the log files, which a run reads or
// writes by design.
TreeSnapshot Recordings(const fs::path& folder)
{
    return tavrin::test::Recordings(folder, tavrin::test::kConversionLogPrefix);
}

// The table fills this by position, so the order of the fields is part of its meaning. The two
// statuses are neighbouring ints, and swapping them would still compile.
struct HostileCase {
    std::string name;
    // Called once the folder and the files beside the project exist, with the full path to write
    // to.
    std::function<void(const fs::path& projectFile)> writeProject;
    std::map<std::string, std::string> files; // beside the project file
    // When false, treeStatus is not looked at and the expected texts must come from the convert
    // run alone.
    bool runTree;                             // also print the tree (not for output of many gigabytes)
    // Any value but 0 also demands that the tree run left standard output empty.
    int treeStatus;
    int convertStatus;
    // The texts are searched in the joined output of both runs, so a match does not tell which run
    // or stream it came from.
    std::vector<std::string> expected; // each must stand in the output (tree and convert) or the errors
    std::vector<std::string> absent;   // none may stand anywhere in them
};

std::string Project(const std::string& tracks, const std::string& doctype = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + "<REVAVProject><TrackList>" + tracks +
           "</TrackList></REVAVProject>\n";
}

// A DOCTYPE whose entity l<levels> expands to 10^levels copies of `unit`.
std::string BombDoctype(const std::string& unit, int levels)
{
    // This only declares the entities. The expansion starts where the track text refers to the top
    // one, such as &l9; for nine levels.
    return "<!DOCTYPE REVAVProject [" + tavrin::test::EntityBombDeclarations(unit, levels) + "]>";
}

// About 200 MB: 64 tracks of 47,000 regions each; only the first and the
// last region files are on disk.
void WriteHugeProject(const fs::path& file)
{
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // A fatal assertion leaves only this function, which has to return void for it; the calling
    // test carries on.
    ASSERT_NE(f, nullptr);
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<REVAVProject Version=\"3\">\n <TrackList>\n", f);
    for (int t = 1; t <= 64; ++t) {
        std::fprintf(f, "  <Track Name=\"Ch %d\" FriendlyName=\"Channel %d\" Color=\"%d\">\n", t, t, t % 8);
        // Writing line by line keeps the test's own memory small. The LL is needed because the
        // start values pass the 32-bit range: 47000 * 48000 is 2,256,000,000, above 2,147,483,647.
        for (int r = 1; r <= 47000; ++r)
            std::fprintf(f, "   <Region Name=\"Region_%d.wav\" Start=\"%lld\" Length=\"%d\"/>\n", r,
                         r * 48000LL, 44100 + r);
        std::fputs("  </Track>\n", f);
    }
    std::fputs(" </TrackList>\n</REVAVProject>\n", f);
    std::fclose(f);
}

std::vector<HostileCase> Cases()
{
    // 8 << 20 is 8,388,608 characters. The lambdas capture the string by value because they are
    // called after this function has returned and its locals are gone.
    const std::string longValue(8 << 20, 'v');
    return {
        {"entity expansion bomb",
         [](const fs::path& f) {
             // The unit is markup, so &l9; stands for 10^9 Region elements, not just text. The run
             // has to stop at the bound on nodes long before that many exist.
             WriteBytes(f, Project("<Track Name=\"Ch 1\" FriendlyName=\"a\">&l9;</Track>",
                                  BombDoctype("<Region Name=\"Region_1.wav\"/>", 9)));
         },
         {{"Ch1/Region_1.wav", "r1"}},
         true,
         1,
         1,
         {"more than a million nodes"},
         {}},
        {"external entities and an external subset",
         [](const fs::path& f) {
             // XML forbids a reference to an external entity in an attribute value, so
             // FriendlyName makes the document malformed and both runs stop with a position. The
             // absent texts show that neither the files beside the project nor the system file
             // reached the output.
             WriteBytes(f, Project("<Track Name=\"Ch 1\" FriendlyName=\"&ext;\">&abs;<Region Name=\"Region_1.wav\"/>"
                                  "</Track>",
                                  "<!DOCTYPE REVAVProject SYSTEM \"secret.dtd\" [<!ENTITY ext SYSTEM \"secret.txt\">"
                                  "<!ENTITY abs SYSTEM \"file:///etc/passwd\"><!ENTITY % pe SYSTEM \"secret.dtd\">"
                                  "%pe;]>"));
         },
         {{"secret.txt", "SECRET-TEXT"}, {"secret.dtd", "<!ENTITY leak 'SECRET-DTD'>"}, {"Ch1/Region_1.wav", "r1"}},
         true,
         1,
         1,
         {"(line 2 pos "},
         {"SECRET-TEXT", "SECRET-DTD", "root:"}},
        {"external entity in text",
         [](const fs::path& f) {
             // Here the external entity is referred to only in element content, which is
             // well-formed. Both runs succeed, the entity's name appears in the output, and the
             // contents of its file do not.
             WriteBytes(f, Project("<Track Name=\"Ch 1\" FriendlyName=\"Vox\">&abs;<Region Name=\"Region_1.wav\"/>"
                                  "</Track>",
                                  "<!DOCTYPE REVAVProject [<!ENTITY abs SYSTEM \"file:///etc/passwd\">]>"));
         },
         {{"Ch1/Region_1.wav", "r1"}},
         true,
         0,
         0,
         {"abs", "SubfolderName = Ch1/"},
         {"root:"}},
        {"very long attribute values",
         [longValue](const fs::path& f) {
             // Three values of 8 MiB make a file of about 24 MiB, and both runs must still stay
             // below 256 MB. One value is a friendly name, one part of a region's file name, one
             // an attribute X.
             WriteBytes(f, Project("<Track Name=\"Ch 1\" FriendlyName=\"" + longValue +
                                  "\"><Region Name=\"Region_1.wav\"/><Region Name=\"Region_" + longValue +
                                  "1.wav\"/></Track><Track Name=\"Ch 2\" FriendlyName=\"b\" X=\"" + longValue +
                                  "\"><Region Name=\"Region_1.wav\"/></Track>"));
         },
         {{"Ch1/Region_1.wav", "r1"}, {"Ch2/Region_1.wav", "r2"}},
         true,
         0,
         5,
         // The region file of a name too long cannot even be looked for: that
         // is said, not taken for a missing file.
         {"(File name too long)", "NotMoved :  \"Region_" + longValue.substr(0, 100)},
         {}},
        {"track number of eight million digits",
         [longValue](const fs::path& f) {
             // The tree run exits with 0 and the conversion with 1: the digits do no harm as text
             // and fail where the track number has to become an integer.
             WriteBytes(f, Project("<Track Name=\"Ch " + std::string(8 << 20, '9') +
                                  "\" FriendlyName=\"a\"><Region Name=\"Region_1.wav\"/></Track>"));
         },
         {{"Ch1/Region_1.wav", "r1"}},
         true,
         0,
         1,
         {"\" is an invalid integer"},
         {}},
        // Printing this tree used to take about 10 GB of indentation.
        {"100,000-deep nesting in a track",
         [](const fs::path& f) {
             std::string deep;
             // Opening and closing tags match, so the document is well-formed and the depth is the
             // only reason to refuse it. 100,000 levels are ten times the bound of 10000.
             for (int i = 0; i < 100000; ++i)
                 deep += "<x>";
             for (int i = 0; i < 100000; ++i)
                 deep += "</x>";
             // The region stands after the nesting. With the absent words this shows that the run
             // stops as a whole and does not go on to the regions.
             WriteBytes(f, Project("<Track Name=\"Ch 1\" FriendlyName=\"Vox\">" + deep +
                                  "<Region Name=\"Region_1.wav\"/></Track>"));
         },
         {{"Ch1/Region_1.wav", "r1"}},
         true,
         1,
         1,
         {"(line 2 pos ", "): elements and entity references nested more than 10000 levels deep"},
         {"SubfolderName", "FileNotFound", "NotMoved"}},
        // 1 TB of indentation.
        {"1,000,000-deep nesting",
         [](const fs::path& f) {
             // Ten times the depth of the case before costs a hundred times the indentation, since
             // each level is indented further than the one around it and the sum grows with the
             // square of the depth.
             std::string deep;
             for (int i = 0; i < 1000000; ++i)
                 deep += "<x>";
             for (int i = 0; i < 1000000; ++i)
                 deep += "</x>";
             WriteBytes(f, Project("<Track Name=\"Ch 1\" FriendlyName=\"Vox\">" + deep + "</Track>"));
         },
         {{"Ch1/Region_1.wav", "r1"}},
         true,
         1,
         1,
         {"nested more than 10000 levels deep"},
         {"SubfolderName"}},
        // 1 MB of nested entities, under the node bound, for 99 GB of text.
        {"nested entities expanding to 99 GB of text",
         [](const fs::path& f) {
             // Five levels give 10^5 copies of 990,000 characters, 99,000,000,000 in all. Counting
             // nodes does not stop this, so the size of the expanded text needs a bound of its
             // own.
             WriteBytes(f, Project("<Track Name=\"Ch 1\" FriendlyName=\"a\">&l5;<Region Name=\"Region_1.wav\"/>"
                                  "</Track>",
                                  BombDoctype(std::string(990000, 'a'), 5)));
         },
         {{"Ch1/Region_1.wav", "r1"}},
         true,
         1,
         1,
         {"): entity references expand to more than 99"},
         {"SubfolderName"}},
        // 10 GB of text.
        {"a 100 KB entity referenced 100,000 times",
         [](const fs::path& f) {
             // One flat entity, so neither nesting nor node count gives it away. The references
             // take 5 bytes each, about 600 KB of file with the entity, and stand for 100,000 *
             // 100,000 = 10^10 characters.
             std::string references;
             for (int i = 0; i < 100000; ++i)
                 references += "&big;";
             WriteBytes(f, Project("<Track Name=\"Ch 1\" FriendlyName=\"a\">" + references +
                                  "<Region Name=\"Region_1.wav\"/></Track>",
                                  "<!DOCTYPE REVAVProject [<!ENTITY big '" + std::string(100000, 'b') + "'>]>"));
         },
         {{"Ch1/Region_1.wav", "r1"}},
         true,
         1,
         1,
         {"): entity references expand to more than 60"},
         {"SubfolderName"}},
        // 141 KB that printed 1 GB: 100 defaults of 1,000 characters given
        // to 10,000 elements.
        {"attribute defaults given to 10,000 elements",
         [](const fs::path& f) {
             // The ATTLIST is left open here and closed by the ">]>" added when the file is
             // written. Each <X/> takes 4 bytes and receives 100 * 1,000 = 100,000 characters of
             // defaults, without any entity reference.
             std::string doctype = "<!DOCTYPE REVAVProject [<!ATTLIST X";
             for (int i = 0; i < 100; ++i)
                 doctype += " a" + std::to_string(i) + " CDATA '" + std::string(1000, 'd') + "'";
             std::string elements;
             for (int i = 0; i < 10000; ++i)
                 elements += "<X/>";
             WriteBytes(f, Project("<Track Name=\"Ch 1\" FriendlyName=\"a\"><Region Name=\"Region_1.wav\"/>" +
                                  elements + "</Track>",
                                  doctype + ">]>"));
         },
         {{"Ch1/Region_1.wav", "r1"}},
         true,
         1,
         1,
         {"(line 2 pos ", "): attribute defaults expand to more than 14"},
         {"SubfolderName"}},
        // 70 KB that printed 10 GB of indentation: 9,990 levels around an
        // entity of 500,000 elements, each within the parser's bounds.
        {"500,000 elements printed 10,000 levels deep",
         [](const fs::path& f) {
             std::string doctype = "<!DOCTYPE REVAVProject [<!ENTITY l0 '<y/><y/><y/><y/><y/>'>";
             // l0 holds 5 elements and each further level ten references to the one below: l1
             // stands for 50 and l5 for 500,000.
             for (int i = 1; i <= 5; ++i) {
                 doctype += "<!ENTITY l" + std::to_string(i) + " '";
                 for (int k = 0; k < 10; ++k)
                     doctype += "&l" + std::to_string(i - 1) + ";";
                 doctype += "'>";
             }
             std::string open, close;
             // The 9,990 levels leave room under the bound of 10000 for the three elements around
             // them and for the nested references l5 to l0 with the element inside.
             for (int i = 0; i < 9990; ++i) {
                 open += "<x>";
                 close += "</x>";
             }
             WriteBytes(f, Project("<Track Name=\"Ch 1\" FriendlyName=\"a\"><Region Name=\"Region_1.wav\"/>" +
                                  open + "&l5;" + close + "</Track>",
                                  doctype + "]>"));
         },
         {{"Ch1/Region_1.wav", "r1"}},
         true,
         1,
         0,
         // At the entity reference, whose shared content passes the bound.
         {"(line 2 pos 30", "): the tree would print more than 108", "SubfolderName = Ch1/"},
         {}},
        {"control characters and every forbidden character",
         [](const fs::path& f) {
             // The tab and the line feed are character references because a parser turns literal
             // ones in an attribute value into spaces. The expected folder line shows them
             // escaped, so a name cannot break the output into false lines.
             WriteBytes(f, Project("<Track Name=\"Ch&#9;1\x7f\" FriendlyName=\"&quot;*/:&lt;&gt;?\\|&#10;\xc2\x85\">"
                                  "<Region Name=\"Region_1.wav\"/><Region Name=\"Region_2*?.wav\"/>"
                                  "<Region Name=\"Region_3&lt;&gt;:&quot;|.wav\"/></Track>"));
         },
         {{"Ch\t1\x7f/Region_1.wav", "r1"}, {"Ch\t1\x7f/Region_2*?.wav", "r2"}, {"Ch\t1\x7f/Region_3<>:\"|.wav", "r3"}},
         true,
         0,
         5, // a region name with wildcards finds no file, so one file is left
         {"FileNotFound :  \"Region_2*?.wav\"", "SubfolderName = Ch\\t1\\x7F/\n"},
         {"NotMoved"}},
        {"names that try to leave the project folder",
         [](const fs::path& f) {
             // The region path climbs from proj/Ch1/Region through Ch1 and proj to the temporary
             // root and then names outside/keep.wav, a file that Check() really puts there. A run
             // that followed it would change the snapshot of that folder.
             WriteBytes(f, Project("<Track Name=\"..\" FriendlyName=\"a\"><Region Name=\"Region_1.wav\"/></Track>"
                                  "<Track Name=\"../outside\" FriendlyName=\"b\"><Region Name=\"Region_1.wav\"/></Track>"
                                  "<Track Name=\" . \" FriendlyName=\"c\"><Region Name=\"Region_1.wav\"/></Track>"
                                  "<Track Name=\"/tmp\" FriendlyName=\"d\"/>"
                                  "<Track Name=\"Ch 1\" FriendlyName=\"../../e\">"
                                  "<Region Name=\"Region/../../../outside/keep.wav\"/>"
                                  "<Region Name=\"Region_1.wav\"/></Track>"));
         },
         {{"Ch1/Region_1.wav", "r1"}},
         true,
         0,
         5,
         {"UnsafeName :  \"..\"", "UnsafeName :  \"../outside\"", "UnsafeName :  \" . \"", "UnsafeName :  \"/tmp\"",
          "UnsafeName :  \"Region/../../../outside/keep.wav\""},
         {"NotMoved"}},
    };
}

// The fixture and its folder are made once per TEST_F, so the cases of the loop share them and
// Check() has to clear what the case before left.
class HostileInputsTest : public tavrin::test::TempDirTest {
protected:
    void Check(const HostileCase& c)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(PathOf("proj"));
        MakeFolder("proj");
        LayOutTree(c.files, "proj/");
        WriteFile("outside/keep.wav", "outside");
        WriteFile("outside/Ch1/Region_1.wav", "outside region");
        const fs::path projectFile = PathOf("proj/project.xml");
        c.writeProject(projectFile);
        // Both snapshots are taken after the project file is written and before the first run, so
        // a change made by either run shows up.
        const TreeSnapshot outside = Snapshot("outside");
        const TreeSnapshot before = Recordings(PathOf("proj"));

        std::string output;
        if (c.runTree) {
            // 256 MiB is 268,435,456 bytes. A tree printed beyond that kills the child, which
            // fails the status check, and it also bounds what is read into memory below.
            const ChildRun tree = RunConvert({"tree", projectFile.string()}, PathOf("tree.out"), PathOf("tree.err"),
                                             rlim_t{256} << 20);
            EXPECT_EQ(tree.status, c.treeStatus);
            if (c.treeStatus != 0) {
                EXPECT_EQ(fs::file_size(PathOf("tree.out")), 0u) << "an error comes before any item is printed";
            }
            if (!kSanitized) {
                EXPECT_LT(tree.peakRssMb, 256) << "a small file needs little memory";
            }
            output += ReadFile("tree.out") + ReadFile("tree.err");
        }
        // Runs on the same folder after the tree run, so a tree run that altered the project would
        // also spoil this result.
        const ChildRun convert =
            RunConvert({"convert", projectFile.string()}, PathOf("convert.out"), PathOf("convert.err"));
        EXPECT_EQ(convert.status, c.convertStatus);
        output += ReadFile("convert.out") + ReadFile("convert.err");
        if (!kSanitized) {
            EXPECT_LT(convert.peakRssMb, 256) << "a small file needs little memory";
        }

        for (const auto& text : c.expected)
            EXPECT_NE(output.find(text), std::string::npos) << text;
        for (const auto& text : c.absent)
            EXPECT_EQ(output.find(text), std::string::npos) << text;

        EXPECT_EQ(Snapshot("outside"), outside);
        const TreeSnapshot after = Recordings(PathOf("proj"));
        // A conversion renames and moves files, so the two trees are compared by their contents
        // and not by their paths.
        EXPECT_EQ(tavrin::test::FileContents(after), tavrin::test::FileContents(before))
            << "every file is still there exactly once with its content";
    }
};

// Check() uses only non-fatal expectations, so one failing case does not stop the others, and the
// trace names the case.
TEST_F(HostileInputsTest, ClearErrorOrCleanResultAndNothingOutsideTouched)
{
    for (const auto& c : Cases())
        Check(c);
}

TEST_F(HostileInputsTest, TwoHundredMegabyteProjectInBoundedMemory)
{
    if (kSanitized)
        GTEST_SKIP() << "a bound on memory means nothing under the sanitizers' shadow memory; the normal build checks it";
    MakeFolder("proj");
    WriteTree({{"proj/Ch1/Region_1.wav", "first"}, {"proj/Ch64/Region_47000.wav", "last"}});
    const fs::path projectFile = PathOf("proj/project.xml");
    WriteHugeProject(projectFile);
    const double fileMb = static_cast<double>(fs::file_size(projectFile)) / (1 << 20);
    // The bounds below are multiples of the file size, so a generator that wrote less would make
    // the test pass without testing a large file.
    ASSERT_GT(fileMb, 200);

    // The printed tree of three million regions is discarded. Only the errors are kept, for the
    // failure message.
    const ChildRun tree = RunConvert({"tree", projectFile.string()}, "/dev/null", PathOf("tree.err"));
    EXPECT_EQ(tree.status, 0) << ReadFile("tree.err");
    const ChildRun convert = RunConvert({"convert", projectFile.string()}, PathOf("convert.out"), PathOf("convert.err"));
    // Only two of the listed region files are there: not fully converted.
    EXPECT_EQ(convert.status, 5) << ReadFile("convert.err");
    std::printf("[ figures  ] %.0f MB project: tree %.1f s, peak %ld MB (%.2fx); convert %.1f s, peak %ld MB (%.2fx)\n",
                fileMb, tree.seconds, tree.peakRssMb, tree.peakRssMb / fileMb, convert.seconds, convert.peakRssMb,
                convert.peakRssMb / fileMb);
    // The document takes about twice the file; the conversion adds its
    // 3 million log lines and the log file's text.
    EXPECT_LT(tree.peakRssMb, 3 * fileMb);
    EXPECT_LT(convert.peakRssMb, 5 * fileMb);

    // The regions are sorted into folders by number, at least three digits wide: region 1 of track
    // 1 becomes 001/01 Channel 1_1.wav. The comparison is of the whole tree, so a leftover Ch1 or
    // Ch64 folder fails it.
    EXPECT_EQ(Recordings(PathOf("proj")), (TreeSnapshot {{"001/", ""},
                                                         {"001/01 Channel 1_1.wav", "first"},
                                                         {"47000/", ""},
                                                         {"47000/64 Channel 64_47000.wav", "last"}}))
        << "both files moved and their emptied track folders removed";
    fs::remove(projectFile);
    fs::remove(PathOf("convert.out"));
}

} // namespace
