# SPDX-License-Identifier: MIT
# Renders the man page with groff and fails on any warning, then checks that
# every option the tool's --help lists appears in the rendered page. Run
# with -DGROFF (empty or NOTFOUND when groff is missing: the test reports
# itself skipped), -DPAGE (the configured page), -DTOOL and -DEMULATOR (may
# be empty).
if(NOT GROFF)
  message("SKIPPED: groff is not installed (Debian: groff-base), so the man "
          "page cannot be rendered")
  return()
endif()

# -ww: every warning; plain ASCII text without bold, underline or colour,
# in lines long enough that no word is hyphenated.
execute_process(
  COMMAND ${GROFF} -man -ww -Tascii -P-cbou -rLL=1000n ${PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE} (status ${rc}):\n${warnings}")
endif()

execute_process(
  COMMAND ${EMULATOR} ${TOOL} --help
  OUTPUT_VARIABLE help
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed (status ${rc})")
endif()
# An option line of the help: two blanks, then the options ("-q, --quiet",
# "--chunk N") up to the blanks before the description.
string(REGEX MATCHALL "\n  -[^\n]*" lines "${help}")
set(options "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^\n  (-[^ ,]+)(, (-[^ ]+))?" _ "${line}")
  list(APPEND options ${CMAKE_MATCH_1} ${CMAKE_MATCH_3})
endforeach()
if(NOT options)
  message(FATAL_ERROR "no options found in the output of ${TOOL} --help")
endif()
set(missing "")
foreach(opt IN LISTS options)
  if(NOT text MATCHES "(^|[^-A-Za-z0-9])${opt}([^-A-Za-z0-9]|$)")
    list(APPEND missing ${opt})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "options of --help missing from ${PAGE}: ${missing}")
endif()
list(JOIN options " " options)
message("${PAGE}: no warnings; lists ${options}")
