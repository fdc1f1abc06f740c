# SPDX-License-Identifier: MIT
# The sanitizer builds as build types of their own, so that a preset picks
# one with CMAKE_BUILD_TYPE and keeps the warning flags it inherits in
# CMAKE_<LANG>_FLAGS:
#
#   Asan   AddressSanitizer and UBSan, any finding fatal; unoptimised, as Debug
#   Tsan   ThreadSanitizer; optimised, as RelWithDebInfo
#   Fuzz   libFuzzer's coverage with AddressSanitizer and UBSan, as Asan but
#          optimised (clang; fuzz/ links the fuzzer itself)
#
# The flags are GCC's and Clang's. Included before project(): the *_INIT
# values below become the cache entries CMAKE_<LANG>_FLAGS_<TYPE> and
# CMAKE_<KIND>_LINKER_FLAGS_<TYPE> when the build type is first configured,
# to be edited in the cache like any other build type's.
set(sorvel_compile_ASAN
    "-g -fsanitize=address,undefined -fno-sanitize-recover=all")
set(sorvel_link_ASAN "-fsanitize=address,undefined")
set(sorvel_compile_TSAN "-O2 -g -DNDEBUG -fsanitize=thread")
set(sorvel_link_TSAN "-fsanitize=thread")
set(sorvel_compile_FUZZ
    "-O2 -g -DNDEBUG -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
)
set(sorvel_link_FUZZ "-fsanitize=address,undefined")

foreach(type ASAN TSAN FUZZ)
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_${type}_INIT
        "${sorvel_compile_${type}} -fno-omit-frame-pointer")
  endforeach()
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_${type}_INIT "${sorvel_link_${type}}")
  endforeach()
endforeach()
