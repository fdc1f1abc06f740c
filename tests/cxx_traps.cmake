# SPDX-License-Identifier: MIT
# Compiles cxx_traps.cpp once per case and checks that the correct code
# compiles and each mistake fails with the diagnostic meant for it.
#   cmake -DCXX=compiler -DINCLUDE=dir -DSOURCE=cxx_traps.cpp -P cxx_traps.cmake
cmake_minimum_required(VERSION 3.20)

# Each case: name | standard | TRAP | regex the output must match, or empty
# when the code must compile.
set(cases
    "correct code|17|0|"
    "feed on a temporary std::string|17|1|deleted"
    "feed on a temporary const std::string|17|2|deleted"
    "C++14|14|-1|sorvel.hpp needs C\\+\\+17")

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 std)
  list(GET fields 2 trap)
  list(LENGTH fields n)
  set(expect "")
  if(n GREATER 3)
    list(GET fields 3 expect)
  endif()
  execute_process(
    COMMAND ${CXX} -std=c++${std} -fsyntax-only -I${INCLUDE} -DTRAP=${trap}
            ${SOURCE}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  if(expect STREQUAL "")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${name}: does not compile\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(rc EQUAL 0)
    message(SEND_ERROR "${name}: compiles, but must not")
    math(EXPR failures "${failures} + 1")
  elseif(NOT out MATCHES "${expect}")
    message(SEND_ERROR "${name}: fails, but not with \"${expect}\"\n${out}")
    math(EXPR failures "${failures} + 1")
  else()
    # One diagnostic, not one per use of C++17 in the header.
    string(REGEX MATCHALL "error:" errors "${out}")
    list(LENGTH errors count)
    if(trap EQUAL -1 AND NOT count EQUAL 1)
      message(SEND_ERROR "${name}: ${count} errors, not 1\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
