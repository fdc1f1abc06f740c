# SPDX-License-Identifier: MIT
# sorvel_header_number(NAME VAR): sets VAR to the number that the public
# header defines as NAME ("#define NAME 14u"). The header is the one home of
# the version and the limits; the build and the man page take them from it.
function(sorvel_header_number name var)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../include/sorvel.h line
       REGEX "^#define ${name} +[0-9]+u?( |$)")
  if(NOT line MATCHES "^#define ${name} +([0-9]+)")
    message(FATAL_ERROR "include/sorvel.h defines no number ${name}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
