# tavrin_rfc2822_date(OUT DATE): DATE (YYYY-MM-DD) at noon UTC in the form a
# Debian changelog's trailer needs, with its day of the week:
# "Fri, 18 Dec 2026 12:00:00 +0000".
#
# Run as a script (cmake -DCHECK_WITH=date -P ReleaseDate.cmake) it checks
# the function against date(1) over dates that catch a wrong day of the week
# (leap days, the turn of a century, January and February, which count with
# the year before).
function(tavrin_rfc2822_date out date)
  if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$")
    message(FATAL_ERROR "not a date YYYY-MM-DD: '${date}'")
  endif()
  set(y ${CMAKE_MATCH_1})
  set(day_text ${CMAKE_MATCH_3})
  string(REGEX REPLACE "^0" "" m "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^0" "" d "${day_text}")
  # Sakamoto's method: 0 is Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR month_index "${m} - 1")
  list(GET offsets ${month_index} offset)
  set(yy ${y})
  if(m LESS 3)
    math(EXPR yy "${y} - 1")
  endif()
  math(EXPR weekday "(${yy} + ${yy} / 4 - ${yy} / 100 + ${yy} / 400 + ${offset} + ${d}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} day_name)
  list(GET months ${month_index} month_name)
  set(${out} "${day_name}, ${day_text} ${month_name} ${y} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CHECK_WITH)
  set(failed 0)
  foreach(date 2026-12-18 2016-09-12 2000-01-01 2000-02-29 2024-02-29 2024-03-01 2100-02-28 2100-03-01
               1999-12-31 2025-01-31 2026-02-01 2030-10-07)
    tavrin_rfc2822_date(ours ${date})
    execute_process(COMMAND ${CHECK_WITH} -u -R -d "${date} 12:00:00 UTC"
                    OUTPUT_VARIABLE expected OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT ours STREQUAL expected)
      message(SEND_ERROR "${date}: '${ours}', date(1) says '${expected}'")
      set(failed 1)
    endif()
  endforeach()
  if(NOT failed)
    message(STATUS "every date as date(1) writes it")
  endif()
endif()
