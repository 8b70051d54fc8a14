# tavrin_test_paths(TARGET DESKTOP_PROGRAM): writes the source file that
# defines tests/TestPaths.h's values for TARGET and adds it to TARGET.
# DESKTOP_PROGRAM is a path (a generator expression) or empty.
function(tavrin_test_paths target desktop_program)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}Paths.cpp)
  file(GENERATE OUTPUT ${file} CONTENT "// Written by the build: where ${target} finds what it uses.
#include \"TestPaths.h\"

namespace tavrin::test_paths {

const char* const kConvertExe = \"$<TARGET_FILE:tavrin-convert>\";
const char* const kDesktopProgram = \"${desktop_program}\";
const char* const kExamplesDir = \"${PROJECT_SOURCE_DIR}/examples\";
const char* const kSourceDir = \"${PROJECT_SOURCE_DIR}\";
const char* const kFuzzDir = \"${PROJECT_SOURCE_DIR}/tests/fuzz\";

} // namespace tavrin::test_paths
")
  target_sources(${target} PRIVATE ${file})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endfunction()
