# SPDX-License-Identifier: MIT
# 64-bit Arm Linux (AArch64) with clang and Debian's cross libraries
# (packages clang, libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross,
# libgcc-12-dev-arm64-cross and binutils-aarch64-linux-gnu). Clang finds
# them itself under /usr/aarch64-linux-gnu and /usr/lib/gcc-cross; GCC's
# own cross compiler (gcc-aarch64-linux-gnu) is not needed, which matters on
# Debian, where it cannot be installed beside gcc-multilib.
#
# Programs run under qemu-aarch64 (package qemu-user) through
# CMAKE_CROSSCOMPILING_EMULATOR, with the cross C library as the root in
# which the emulator finds the dynamic loader. Tests that start a program
# themselves start it through the same emulator (tools/tests). Where the
# kernel runs AArch64 programs itself (an AArch64 host), no emulator is set.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(sorvel_triple aarch64-linux-gnu)

# The target is part of every compile and link through
# CMAKE_<LANG>_COMPILER_TARGET, whatever CMAKE_<LANG>_FLAGS a user gives.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${sorvel_triple})
set(CMAKE_CXX_COMPILER_TARGET ${sorvel_triple})
set(CMAKE_ASM_COMPILER_TARGET ${sorvel_triple})
set(CMAKE_LIBRARY_ARCHITECTURE ${sorvel_triple})
# The cross binutils, the ones clang itself runs for the target, rather than
# the LLVM tools CMake would otherwise pick for clang.
foreach(var_tool AR:ar RANLIB:ranlib NM:nm OBJDUMP:objdump OBJCOPY:objcopy
                 READELF:readelf STRIP:strip LINKER:ld)
  string(REPLACE ":" ";" var_tool ${var_tool})
  list(GET var_tool 0 var)
  list(GET var_tool 1 tool)
  find_program(CMAKE_${var} ${sorvel_triple}-${tool} REQUIRED)
endforeach()

# No find root: as on any Debian multiarch system, libraries and packages
# for the target are the ones in its architecture's directories
# (lib/aarch64-linux-gnu, CMAKE_LIBRARY_ARCHITECTURE), and an installed
# prefix given in CMAKE_PREFIX_PATH is searched as it is.
set(SORVEL_AARCH64_ROOT
    /usr/${sorvel_triple}
    CACHE PATH "The AArch64 C library's root (its lib/ holds the dynamic loader)")

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  execute_process(COMMAND uname -m OUTPUT_VARIABLE host_machine
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT host_machine MATCHES "^(aarch64|arm64)$")
    find_program(SORVEL_QEMU_AARCH64 qemu-aarch64)
    if(NOT SORVEL_QEMU_AARCH64)
      message(FATAL_ERROR "AArch64 programs need qemu-aarch64 (package "
                          "qemu-user) to run on this ${host_machine} host")
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${SORVEL_QEMU_AARCH64} -L
                                      ${SORVEL_AARCH64_ROOT})
  endif()
endif()
