# Builds a MIME database from our entry alone (with the freedesktop.org base
# types it refers to) and checks it: update-mime-database must accept it, and
# the entry must name the project type as a kind of XML found by its root
# element. Run by ctest:
#   cmake -DUPDATE_MIME_DATABASE=... -DMIME_XML=... -DPROJECT_FILE=... -DWORK=... -P CheckMime.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/mime/packages)
file(COPY ${MIME_XML} DESTINATION ${WORK}/mime/packages)
execute_process(COMMAND ${UPDATE_MIME_DATABASE} -V ${WORK}/mime
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed OR out MATCHES "[Ww]arning|[Ee]rror|[Ii]nvalid|[Uu]nknown")
  message(FATAL_ERROR "update-mime-database refused the entry:\n${out}")
endif()
file(READ ${WORK}/mime/subclasses subclasses)
if(NOT subclasses MATCHES "application/x-tavrin-project application/xml")
  message(FATAL_ERROR "not a subclass of application/xml:\n${subclasses}")
endif()
file(READ ${WORK}/mime/XMLnamespaces namespaces)
if(NOT namespaces MATCHES " REVAVProject application/x-tavrin-project")
  message(FATAL_ERROR "not recognised by its root element:\n${namespaces}")
endif()
file(READ ${PROJECT_FILE} project)
if(NOT project MATCHES "<REVAVProject[ >]")
  message(FATAL_ERROR "the demo project has no REVAVProject root")
endif()
