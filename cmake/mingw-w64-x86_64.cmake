# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain (the
# posix threading variant, which std::thread needs) and runs what it builds
# under Wine: tests through ctest, and GoogleTest's discovery.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Libraries built for Windows are looked for in CMAKE_PREFIX_PATH (see
# tools/windows.sh, which builds expat and GoogleTest from Debian's sources).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVRIN_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${TAVRIN_MINGW_TRIPLET}-gcc-posix ${TAVRIN_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TAVRIN_MINGW_TRIPLET}-g++-posix ${TAVRIN_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TAVRIN_MINGW_TRIPLET}-windres)

# The libraries built for Windows (CMAKE_PREFIX_PATH) count as found for the
# target too.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRIN_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How the C++ runtime is linked is each program's choice: see
# TAVRIN_STATIC_RUNTIME in the top-level CMakeLists.txt.

# Wine runs the programs: its prefix lives in the build folder, it logs
# nothing, needs no display for console programs, and does not offer to
# install Mono or Gecko.
find_program(TAVRIN_WINE NAMES wine wine64)
if(TAVRIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      ${TAVRIN_WINE})
endif()
