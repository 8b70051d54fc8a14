# Looks a file's type up as a desktop does, against a MIME database that holds
# our entry, with XDG_DATA_HOME and XDG_DATA_DIRS pointing at it. LAYOUT says
# which database:
#   system  our entry and freedesktop.org's types in one database, as the
#           Debian package leaves /usr/share/mime once its trigger has run;
#   user    our entry alone in XDG_DATA_HOME over the system's database in
#           /usr/share, as an install into ~/.local leaves it.
# Run by ctest, first to build the database (update-mime-database must accept
# the entry without a complaint), then for each lookup:
#   cmake -DACTION=build -DLAYOUT=system|user -DWORK=...
#         -DUPDATE_MIME_DATABASE=... -DMIME_XML=... -DBASE_TYPES=<freedesktop.org.xml>
#         -P CheckMime.cmake
#   cmake -DACTION=lookup -DLAYOUT=system|user -DWORK=... -DNAME=<test's name>
#         -DLOOKUP=gio|xdg-mime|qt -DTOOL=<gio, xdg-mime or the Qt lookup program>
#         -DSAMPLE=<file> [-DSAMPLE_NAME=<name to give it>] -DEXPECTED=<type>
#         -P CheckMime.cmake
function(require)
  foreach(var IN LISTS ARGN)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "CheckMime.cmake needs -D${var}=...")
    endif()
  endforeach()
endfunction()
require(ACTION LAYOUT WORK)

if(LAYOUT STREQUAL "system")
  set(database ${WORK}/share/mime)
  set(data_dirs ${WORK}/share)
elseif(LAYOUT STREQUAL "user")
  set(database ${WORK}/home/mime)
  set(data_dirs /usr/share)
else()
  message(FATAL_ERROR "unknown LAYOUT ${LAYOUT}")
endif()

if(ACTION STREQUAL "build")
  require(UPDATE_MIME_DATABASE MIME_XML BASE_TYPES)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK}/home ${WORK}/share ${database}/packages)
  if(LAYOUT STREQUAL "system")
    file(COPY ${BASE_TYPES} DESTINATION ${database}/packages)
  endif()
  file(COPY ${MIME_XML} DESTINATION ${database}/packages)
  execute_process(COMMAND ${UPDATE_MIME_DATABASE} -V ${database}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed OR out MATCHES "[Ww]arning|[Ee]rror|[Ii]nvalid|[Uu]nknown")
    message(FATAL_ERROR "update-mime-database refused the entry:\n${out}")
  endif()
  return()
elseif(NOT ACTION STREQUAL "lookup")
  message(FATAL_ERROR "unknown ACTION ${ACTION}")
endif()

require(NAME LOOKUP TOOL SAMPLE EXPECTED)
if(NOT EXISTS ${database}/mime.cache)
  message(FATAL_ERROR "no database in ${database}: its build test did not run")
endif()
# The sample under the name asked for, so that the lookup sees the file name
# a user's file would have.
if(NOT DEFINED SAMPLE_NAME)
  get_filename_component(SAMPLE_NAME ${SAMPLE} NAME)
endif()
set(folder ${WORK}/files/${NAME})
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
set(file ${folder}/${SAMPLE_NAME})
file(COPY_FILE ${SAMPLE} ${file})

# A desktop session's own settings must not pick the backend or add types.
set(env ${CMAKE_COMMAND} -E env
    --unset=XDG_CURRENT_DESKTOP --unset=DESKTOP_SESSION --unset=KDE_FULL_SESSION
    --unset=GNOME_DESKTOP_SESSION_ID --unset=MATE_DESKTOP_SESSION_ID --unset=DISPLAY
    HOME=${WORK} XDG_DATA_HOME=${WORK}/home XDG_DATA_DIRS=${data_dirs})
if(LOOKUP STREQUAL "gio")
  set(command ${TOOL} info -a standard::content-type ${file})
elseif(LOOKUP STREQUAL "xdg-mime")
  # Outside a known desktop xdg-mime asks File::MimeInfo's mimetype.
  set(command ${TOOL} query filetype ${file})
elseif(LOOKUP STREQUAL "qt")
  set(command ${TOOL} ${file})
  list(APPEND env QT_QPA_PLATFORM=offscreen)
else()
  message(FATAL_ERROR "unknown LOOKUP ${LOOKUP}")
endif()
execute_process(COMMAND ${env} ${command}
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(failed)
  message(FATAL_ERROR "${LOOKUP} failed (${failed}):\n${out}${err}")
endif()
if(LOOKUP STREQUAL "gio")
  if(NOT out MATCHES "standard::content-type: ([^\n]*)")
    message(FATAL_ERROR "gio gave no content type:\n${out}${err}")
  endif()
  set(type "${CMAKE_MATCH_1}")
else()
  string(STRIP "${out}" type)
endif()
if(NOT type STREQUAL EXPECTED)
  message(FATAL_ERROR "${LOOKUP} (${LAYOUT} database) says ${SAMPLE_NAME} is '${type}', expected '${EXPECTED}'\n${err}")
endif()
message(STATUS "${LOOKUP} (${LAYOUT} database): ${SAMPLE_NAME} is ${type}")
