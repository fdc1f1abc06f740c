# SPDX-License-Identifier: MIT
# Checks that every source, header, script and CMake file of the tree says
# its licence in an SPDX line among its first two lines (a script's first is
# its #! line). Run with -DROOT (the source tree).
set(dirs .ci bench cmake examples fuzz include src tests tools)
set(globs ${ROOT}/CMakeLists.txt ${ROOT}/.clang-format)
foreach(d IN LISTS dirs)
  list(APPEND globs ${ROOT}/${d}/*)
endforeach()
file(GLOB_RECURSE files RELATIVE ${ROOT} ${globs})

set(kinds "[.](c|h|cpp|hpp|cmake|sh|py|in|1|dict)$|(^|/)CMakeLists[.]txt$")
set(missing "")
set(count 0)
foreach(f IN LISTS files)
  if(f MATCHES "^(fuzz/corpus|tools/tests/golden)/")
    continue() # data
  endif()
  if(NOT f MATCHES "${kinds}" AND NOT f MATCHES "^[.]ci/|^[.]clang-format$")
    continue()
  endif()
  file(STRINGS ${ROOT}/${f} head LIMIT_COUNT 2)
  if(NOT head MATCHES "SPDX-License-Identifier: MIT")
    list(APPEND missing ${f})
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "no SPDX-License-Identifier line at the top of:\n"
                      "  ${missing}")
endif()
message("${count} files, each with its SPDX line")
