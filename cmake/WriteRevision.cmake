execute_process(
  COMMAND git -C ${SOURCE_DIR} rev-parse HEAD
  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT rev MATCHES "^[0-9a-f]+$")
  # Built outside a git checkout: no revision can be known.
  string(REPEAT "0" 40 rev)
endif()
string(LENGTH "${rev}" len)
if(NOT len EQUAL 40)
  message(FATAL_ERROR "unexpected git revision '${rev}'")
endif()
set(content "#pragma once\n// Generated at build time from git; do not edit.\n#define ORLUND_BUILD_REVISION \"${rev}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
