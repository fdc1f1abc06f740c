# SPDX-License-Identifier: MIT
# Cross build for a 32-bit RISC-V microcontroller with Debian's bare-metal
# RISC-V toolchain and picolibc (packages gcc-riscv64-unknown-elf and
# picolibc-riscv64-unknown-elf; the compiler builds for 32 and 64 bits
# alike). Pick the instruction set with SORVEL_RISCV_ARCH (the rv32* presets
# set it):
#
#   rv32imac   integer, multiply, atomics, compressed (ESP32-C3 and kin)
#   rv32ec     16 registers, compressed, no multiply (CH32V003 and kin)
#
# picolibc has no rv32ec library of its own: GCC links rv32ec programs with
# its rv32e one, which runs on such a core (it only lacks the compressed
# encodings). The toolchain has no C++ library, which the library does not
# need.
#
# As in cmake/arm-none-eabi.cmake, the instruction set and the C library's
# specs file (--specs) are part of the compiler command, not of
# CMAKE_<LANG>_FLAGS_INIT: a CMAKE_C_FLAGS or CMAKE_CXX_FLAGS given on the
# command line replaces the *_FLAGS_INIT values, and code built for another
# instruction set or ABI does not link or faults.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR riscv32)

set(SORVEL_RISCV_ARCH
    rv32imac
    CACHE STRING "RISC-V instruction set to build for: rv32imac, rv32ec")
set(sorvel_riscv_abi_rv32imac ilp32)
set(sorvel_riscv_abi_rv32ec ilp32e)
if(NOT DEFINED sorvel_riscv_abi_${SORVEL_RISCV_ARCH})
  message(FATAL_ERROR "SORVEL_RISCV_ARCH is ${SORVEL_RISCV_ARCH}; "
                      "expected rv32imac or rv32ec")
endif()
set(sorvel_riscv_flags -march=${SORVEL_RISCV_ARCH}
                       -mabi=${sorvel_riscv_abi_${SORVEL_RISCV_ARCH}}
                       --specs=picolibc.specs)

set(CMAKE_C_COMPILER riscv64-unknown-elf-gcc ${sorvel_riscv_flags})
set(CMAKE_CXX_COMPILER riscv64-unknown-elf-g++ ${sorvel_riscv_flags})
# try_compile checks build a static library: an executable needs the
# program's own memory layout.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORVEL_RISCV_ARCH)

# Sections per function and per object, so that a program's link keeps only
# what it calls. The rv32* presets give their own CMAKE_<LANG>_FLAGS, which
# replace these, and repeat them there.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
