# SPDX-License-Identifier: MIT
# Cross build for a Cortex-M microcontroller with Debian's GNU Arm Embedded
# toolchain (packages gcc-arm-none-eabi, libnewlib-arm-none-eabi and, for
# the C++ headers, libstdc++-arm-none-eabi-dev). Pick the core with
# SORVEL_ARM_CPU (the cortex-m* presets set it):
#
#   cortex-m0   ARMv6-M, Thumb-1 only, no hardware divide
#   cortex-m3   ARMv7-M
#   cortex-m4   ARMv7E-M with its single-precision FPU, hard-float ABI
#
# The core's flags are part of the compiler command, not of
# CMAKE_<LANG>_FLAGS_INIT: a CMAKE_C_FLAGS or CMAKE_CXX_FLAGS given on the
# command line replaces the *_FLAGS_INIT values, and code built without
# -mcpu/-mthumb is ARM code that faults on a Cortex-M. Flags in the compiler
# command reach every compile and every link whatever the user's flags.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(SORVEL_ARM_CPU
    cortex-m0
    CACHE STRING "Cortex-M core to build for: cortex-m0, cortex-m3, cortex-m4")
set(sorvel_arm_cpus cortex-m0 cortex-m3 cortex-m4)
if(NOT SORVEL_ARM_CPU IN_LIST sorvel_arm_cpus)
  message(FATAL_ERROR "SORVEL_ARM_CPU is ${SORVEL_ARM_CPU}; "
                      "expected one of ${sorvel_arm_cpus}")
endif()
set(sorvel_arm_flags -mcpu=${SORVEL_ARM_CPU} -mthumb)
if(SORVEL_ARM_CPU STREQUAL "cortex-m4")
  # The library computes nothing in floating point; the float ABI only has
  # to agree with the program it is linked into.
  list(APPEND sorvel_arm_flags -mfloat-abi=hard -mfpu=fpv4-sp-d16)
endif()

set(CMAKE_C_COMPILER arm-none-eabi-gcc ${sorvel_arm_flags})
set(CMAKE_CXX_COMPILER arm-none-eabi-g++ ${sorvel_arm_flags})
# try_compile checks build a static library: there is no start-up code or
# linker script for an executable until the program brings its own.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORVEL_ARM_CPU)

# Sections per function and per object, so that a program's link keeps only
# what it calls (-Wl,--gc-sections). The cortex-m* presets give their own
# CMAKE_<LANG>_FLAGS, which replace these, and repeat them there.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
