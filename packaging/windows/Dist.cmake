# Lays out the portable program in DIST (run with cmake -P by the
# windows-dist target): the programs, the DLLs they load (found by reading
# their imports, recursively, in SEARCH), Qt's Windows platform plugin and
# its styles plugin, the licenses and the README. Writes NSH, the installer's
# lists of what it installs and removes, from the same layout.
foreach(var DIST PROGRAMS QT_PLUGINS SEARCH OBJDUMP LICENSE README RELEASE NSH)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "Dist.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST}/platforms ${DIST}/styles ${DIST}/licenses)

set(plugins ${QT_PLUGINS}/platforms/qwindows.dll)
file(GLOB styles ${QT_PLUGINS}/styles/*.dll)
list(APPEND plugins ${styles})
foreach(file IN LISTS PROGRAMS plugins)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "missing: ${file}")
  endif()
endforeach()
file(COPY ${PROGRAMS} DESTINATION ${DIST})
file(COPY ${QT_PLUGINS}/platforms/qwindows.dll DESTINATION ${DIST}/platforms)
file(COPY ${styles} DESTINATION ${DIST}/styles)

# Every DLL that is not the system's: what is found in SEARCH. The system's
# own (kernel32, user32, the API sets, ...) are left to the system.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${OBJDUMP})
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${PROGRAMS}
  MODULES ${plugins}
  DIRECTORIES ${SEARCH}
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  RESOLVED_DEPENDENCIES_VAR found
  UNRESOLVED_DEPENDENCIES_VAR system)
# A DLL of Qt or of the compiler's runtime that was not found is an error,
# not a system DLL.
foreach(name IN LISTS system)
  if(name MATCHES "^(Qt6|lib)")
    message(FATAL_ERROR "${name} is needed but was not found in ${SEARCH}")
  endif()
endforeach()
file(COPY ${found} DESTINATION ${DIST})

file(COPY ${LICENSE} DESTINATION ${DIST})
configure_file(${README} ${DIST}/README.txt @ONLY NEWLINE_STYLE CRLF)
if(QT_LICENSES AND EXISTS ${QT_LICENSES})
  file(COPY ${QT_LICENSES}/ DESTINATION ${DIST}/licenses/Qt)
else()
  message(FATAL_ERROR "Qt's license texts are missing (TAVRIN_QT_LICENSES)")
endif()

# The installer's lists: every file with its folder, and the folders deepest
# first, so that the uninstaller removes exactly what was installed.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(install "")
set(remove "")
set(folders "")
foreach(file IN LISTS files)
  get_filename_component(folder ${file} DIRECTORY)
  string(REPLACE "/" "\\" native "${file}")
  if(folder)
    string(REPLACE "/" "\\" nativeFolder "${folder}")
    string(APPEND install "SetOutPath \"$INSTDIR\\${nativeFolder}\"\n")
    list(APPEND folders ${folder})
  else()
    string(APPEND install "SetOutPath \"$INSTDIR\"\n")
  endif()
  string(APPEND install "File \"\${DIST}/${file}\"\n")
  string(APPEND remove "Delete \"$INSTDIR\\${native}\"\n")
endforeach()
# Every folder and the folders above it, deepest first.
set(all_folders "")
foreach(folder IN LISTS folders)
  while(folder)
    list(APPEND all_folders ${folder})
    get_filename_component(folder ${folder} DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES all_folders)
list(SORT all_folders ORDER DESCENDING)
foreach(folder IN LISTS all_folders)
  string(REPLACE "/" "\\" native "${folder}")
  string(APPEND remove "RMDir \"$INSTDIR\\${native}\"\n")
endforeach()
file(WRITE ${NSH} "; Written by Dist.cmake from the portable folder.\n!macro InstallFiles\n${install}SetOutPath \"$INSTDIR\"\n!macroend\n!macro RemoveFiles\n${remove}!macroend\n")
