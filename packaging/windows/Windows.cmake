# What makes the programs Windows programs: their resources (icon, version
# information, manifest), and, with the desktop program, the portable folder
# build-windows/dist/, its zip file and the NSIS installer.
#
#   tavrin_windows_resources(TARGET DESCRIPTION [ICON])
#   targets: windows-dist, windows-zip, windows-installer

set(TAVRIN_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})

# Compiles the target's resource script: version information from the
# project's one version, the manifest <target>.manifest beside this file, and
# the icon when one is given.
function(tavrin_windows_resources target description)
  set(TAVRIN_RC_NAME ${target})
  set(TAVRIN_RC_DESCRIPTION "${description}")
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${TAVRIN_WINDOWS_DIR}/${target}.manifest ${manifest} @ONLY)
  set(TAVRIN_RC_MANIFEST ${manifest})
  if(ARGC GREATER 2)
    set(TAVRIN_RC_ICON "1 ICON \"${ARGV2}\"")
  else()
    set(TAVRIN_RC_ICON "")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${TAVRIN_WINDOWS_DIR}/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${manifest} ${ARGV2})
endfunction()

# The portable folder, the zip and the installer: only with the desktop
# program, whose Qt they carry. TAVRIN_QT_LICENSES names a folder with Qt's
# license texts (LICENSES/ of its source) and Debian's copyright file of it,
# shipped beside Qt's DLLs; TAVRIN_SNDFILE_LICENSES one with libsndfile's
# license (COPYING of its source) and Debian's copyright file of it, shipped
# with the programs that link it statically.
set(TAVRIN_QT_LICENSES "" CACHE PATH "Qt's license texts, shipped with its DLLs")
set(TAVRIN_SNDFILE_LICENSES "" CACHE PATH "libsndfile's license texts, shipped with the programs")
# The Debian source versions the LGPL libraries were built from, named in
# licenses/LGPL-NOTICE.txt: the corresponding source the notice points to.
set(TAVRIN_QT_SOURCE_VERSION "" CACHE STRING "Debian's qt6-base source version the Qt DLLs are built from")
set(TAVRIN_SNDFILE_SOURCE_VERSION "" CACHE STRING "Debian's libsndfile source version linked into the programs")
# The notices of what else is shipped, each Debian's copyright file of the
# package it comes from: expat (linked in), xxHash and nlohmann-json (their
# headers compiled in), the GCC runtime (libgcc, libstdc++, libssp DLLs) and
# the MinGW-w64 runtime (its startup code linked in, winpthreads' DLL).
set(TAVRIN_DEBIAN_NOTICES
  "expat=/usr/share/doc/libexpat1-dev/copyright"
  "xxHash=/usr/share/doc/libxxhash-dev/copyright"
  "nlohmann-json=/usr/share/doc/nlohmann-json3-dev/copyright"
  "gcc-runtime=/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright"
  "mingw-w64=/usr/share/doc/mingw-w64-x86-64-dev/copyright")
function(tavrin_windows_distribution)
  set(dist ${CMAKE_BINARY_DIR}/dist)
  set(base tavrin-project-converter-${TAVRIN_RELEASE})
  set(zip ${CMAKE_BINARY_DIR}/${base}-windows-x64.zip)
  set(setup ${CMAKE_BINARY_DIR}/${base}-setup.exe)
  get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
  if(NOT qt_core_dll)
    get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
  endif()
  get_filename_component(qt_bin ${qt_core_dll} DIRECTORY)
  get_filename_component(qt_plugins ${qt_bin}/../plugins ABSOLUTE)
  # The MinGW runtime DLLs (libstdc++, libgcc, winpthread) the Qt DLLs need.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(gcc_runtime ${stdcxx} DIRECTORY)
  find_program(TAVRIN_OBJDUMP NAMES ${TAVRIN_MINGW_TRIPLET}-objdump x86_64-w64-mingw32-objdump REQUIRED)

  string(REPLACE ";" "$<SEMICOLON>" notices "${TAVRIN_DEBIAN_NOTICES}")
  add_custom_target(windows-dist
    COMMAND ${CMAKE_COMMAND}
      -DDIST=${dist}
      -DPROGRAMS=$<TARGET_FILE:tavrin-project-converter>$<SEMICOLON>$<TARGET_FILE:tavrin-convert>
      -DQT_PLUGINS=${qt_plugins}
      "-DSEARCH=${qt_bin}$<SEMICOLON>${gcc_runtime}$<SEMICOLON>/usr/${TAVRIN_MINGW_TRIPLET}/lib"
      -DOBJDUMP=${TAVRIN_OBJDUMP}
      -DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE
      -DQT_LICENSES=${TAVRIN_QT_LICENSES}
      -DSNDFILE_LICENSES=${TAVRIN_SNDFILE_LICENSES}
      "-DNOTICES=${notices}"
      -DLGPL_NOTICE=${TAVRIN_WINDOWS_DIR}/LGPL-NOTICE.txt
      -DQT_SOURCE_VERSION=${TAVRIN_QT_SOURCE_VERSION}
      -DSNDFILE_SOURCE_VERSION=${TAVRIN_SNDFILE_SOURCE_VERSION}
      -DNSH=${CMAKE_BINARY_DIR}/installer-files.nsh
      -DREADME=${TAVRIN_WINDOWS_DIR}/README-Windows.txt
      -DRELEASE=${TAVRIN_RELEASE}
      -P ${TAVRIN_WINDOWS_DIR}/Dist.cmake
    DEPENDS tavrin-project-converter tavrin-convert
    COMMENT "Laying out the portable program in ${dist}"
    VERBATIM)

  add_custom_target(windows-zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip-root
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${dist} ${CMAKE_BINARY_DIR}/zip-root/${base}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip-root
            ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${base}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip-root
    DEPENDS windows-dist
    COMMENT "Packing ${zip}"
    VERBATIM)

  find_program(TAVRIN_MAKENSIS makensis)
  if(TAVRIN_MAKENSIS)
    set(TAVRIN_ICON ${CMAKE_SOURCE_DIR}/resources/pictures/tavrin-project-converter.ico)
    configure_file(${TAVRIN_WINDOWS_DIR}/installer.nsi.in ${CMAKE_BINARY_DIR}/installer.nsi @ONLY)
    add_custom_target(windows-installer
      COMMAND ${TAVRIN_MAKENSIS} -V2 -NOCD -DDIST=${dist} -DOUTFILE=${setup}
              -DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE -DFILES=${CMAKE_BINARY_DIR}/installer-files.nsh ${CMAKE_BINARY_DIR}/installer.nsi
      DEPENDS windows-dist
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      COMMENT "Making ${setup}"
      VERBATIM)
  endif()
endfunction()
