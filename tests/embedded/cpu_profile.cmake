# SPDX-License-Identifier: MIT
# Checks with readelf -A that every object in the library LIB was built for
# the Cortex-M core CPU: its architecture and profile, Thumb code only (ARM
# state faults on a Cortex-M) and, for the M4, the hard-float ABI of the
# cortex-m4 preset; or for the RISC-V instruction set CPU, exactly its
# extensions. Run with -DLIB=path -DREADELF=path
# -DCPU=cortex-m0|m3|m4|rv32imac|rv32ec.
cmake_policy(VERSION 3.20)
set(cortex-m0 "Tag_CPU_arch: v6S-M" "Tag_CPU_arch_profile: Microcontroller")
set(cortex-m3 "Tag_CPU_arch: v7" "Tag_CPU_arch_profile: Microcontroller")
set(cortex-m4 "Tag_CPU_arch: v7E-M" "Tag_CPU_arch_profile: Microcontroller"
              "Tag_ABI_VFP_args: VFP registers")
# The instruction set as GCC records it: the base, then each extension with
# its version ("rv32i2p1_m2p0_a2p1_c2p0_zmmul1p0"). On rv32ec no multiply of
# any kind (zmmul), only the CSR and fence instructions, which the library
# does not use anyway.
set(rv32imac
    "Tag_RISCV_arch: \"rv32i[0-9p]+_m[0-9p]+_a[0-9p]+_c[0-9p]+(_z[a-z]+[0-9p]+)*\"")
set(rv32ec
    "Tag_RISCV_arch: \"rv32e[0-9p]+_c[0-9p]+(_(zicsr|zifencei)[0-9p]+)*\"")
if(NOT DEFINED ${CPU})
  message(FATAL_ERROR "no attributes known for CPU '${CPU}'")
endif()

execute_process(COMMAND ${READELF} -A ${LIB} OUTPUT_VARIABLE out
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -A failed on ${LIB}")
endif()
# One block of attributes per object of the archive, each starting with
# "File: lib(member)"; a shared object or a single object has one.
string(REGEX MATCHALL "File: [^\n]*" members "${out}")
list(LENGTH members n)
if(n EQUAL 0)
  set(n 1)
endif()
set(bad "")
foreach(tag IN LISTS ${CPU})
  string(REGEX MATCHALL "\n *${tag} *\n" found "\n${out}\n")
  list(LENGTH found count)
  if(NOT count EQUAL n)
    list(APPEND bad "'${tag}' in ${count} of ${n} objects")
  endif()
endforeach()
if(out MATCHES "Tag_ARM_ISA_use: Yes")
  list(APPEND bad "ARM-state code (Tag_ARM_ISA_use)")
endif()
if(bad)
  list(JOIN bad "; " bad)
  message(FATAL_ERROR "${LIB} is not built for ${CPU}: ${bad}\n${out}")
endif()
# The attributes as found (the RISC-V ones are patterns above).
set(found "")
foreach(tag IN LISTS ${CPU})
  string(REGEX MATCH "${tag}" line "${out}")
  list(APPEND found "${line}")
endforeach()
list(JOIN found ", " found)
message(STATUS "${LIB}: ${found}")
