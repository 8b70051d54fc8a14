// Where the tests find the programs and folders they use.
//
// The values are fixed when the build is configured, in a source file of
// their own that the build writes (TestPaths.cpp in the build folder), and
// not on the compiler's command line: every other test source then compiles
// to the same object from any clone in any folder, so the compiler cache
// serves it to the next clone and only that one file is compiled again.
#pragma once

namespace tavrin::test_paths {

extern const char* const kConvertExe;     // tavrin-convert as built
extern const char* const kDesktopProgram; // the desktop program as built; empty in the core's tests
extern const char* const kExamplesDir;    // examples/ of the source tree
extern const char* const kSourceDir;      // the source tree
extern const char* const kFuzzDir;        // tests/fuzz/ of the source tree

} // namespace tavrin::test_paths

#define TAVRIN_CONVERT_EXE (::tavrin::test_paths::kConvertExe)
#define TAVRIN_DESKTOP_PROGRAM (::tavrin::test_paths::kDesktopProgram)
#define TAVRIN_EXAMPLES_DIR (::tavrin::test_paths::kExamplesDir)
#define TAVRIN_SOURCE_DIR (::tavrin::test_paths::kSourceDir)
#define TAVRIN_FUZZ_DIR (::tavrin::test_paths::kFuzzDir)
