# SPDX-License-Identifier: MIT
# Checks that the README still shows the programs in examples/: each file
# named in EXAMPLES (a comma-separated list), without its leading comments,
# must be one of the README's fenced code blocks, word for word. Run with
# -DREADME -DEXAMPLES and -DDIR (where the examples are).
file(READ ${README} readme)
string(REPLACE "," ";" examples "${EXAMPLES}")
set(stale "")
foreach(name IN LISTS examples)
  file(READ ${DIR}/${name} text)
  # The leading comments: /* ... */ blocks and // lines.
  while(text MATCHES "^(/[*][^*]*[*]+([^/*][^*]*[*]+)*/\n|//[^\n]*\n)")
    string(LENGTH "${CMAKE_MATCH_1}" n)
    string(SUBSTRING "${text}" ${n} -1 text)
  endwhile()
  if(name MATCHES "[.]c$")
    set(lang c)
  else()
    set(lang cpp)
  endif()
  string(FIND "${readme}" "```${lang}\n${text}```\n" at)
  if(at EQUAL -1)
    list(APPEND stale ${name})
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "the README shows no code block that is ${stale} "
                      "(without its leading comments): change both together")
endif()
message("the README shows ${EXAMPLES}")
