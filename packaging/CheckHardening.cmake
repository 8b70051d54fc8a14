# Checks that a program carries the hardening of an optimised build, as
# Debian's hardening-check and lintian look for it: a position-independent
# executable, a read-only relocation segment (GNU_RELRO) bound at start
# (BIND_NOW), the stack protector's __stack_chk_fail, and at least one of the
# C library's fortified __*_chk functions. Run by ctest:
#   cmake -DREADELF=... -DPROGRAM=... -P CheckHardening.cmake
foreach(var READELF PROGRAM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckHardening.cmake needs -D${var}=...")
  endif()
endforeach()

function(readelf out)
  execute_process(COMMAND ${READELF} -W ${ARGN} ${PROGRAM}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "readelf ${ARGN} ${PROGRAM} failed:\n${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(missing)
readelf(header -h)
if(NOT header MATCHES "Type:[ \t]+DYN")
  list(APPEND missing "position-independent executable (ELF type DYN)")
endif()
readelf(segments -l)
if(NOT segments MATCHES "GNU_RELRO")
  list(APPEND missing "GNU_RELRO segment (-z relro)")
endif()
readelf(dynamic -d)
if(NOT dynamic MATCHES "\\(BIND_NOW\\)|Flags:[^\n]* BIND_NOW|\\(FLAGS_1\\)[^\n]* NOW")
  list(APPEND missing "BIND_NOW (-z now)")
endif()
readelf(symbols --dyn-syms)
if(NOT symbols MATCHES " __stack_chk_fail(@|\n)")
  list(APPEND missing "__stack_chk_fail (-fstack-protector-strong)")
endif()
if(NOT symbols MATCHES " __[a-z0-9_]+_chk(@|\n)")
  list(APPEND missing "fortified __*_chk functions (-D_FORTIFY_SOURCE=2)")
endif()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "${PROGRAM} lacks:\n  ${missing}")
endif()
message(STATUS "${PROGRAM}: PIE, relro, now, stack protector, fortified functions")
