// SPDX-License-Identifier: MIT
// The vector layer of the target, where it has one: SSE2 on x86, NEON on
// little-endian AArch64, with GCC or Clang. SORVEL_VECTOR is then defined
// and the shortcuts are built over it; elsewhere (Cortex-M, RISC-V, any
// build with SORVEL_PORTABLE) the library is the plain engine alone.
#pragma once

#if !defined(SORVEL_PORTABLE) && (defined(__GNUC__) || defined(__clang__))
#if defined(__SSE2__)
#include "vector_sse2.hpp"
#define SORVEL_VECTOR 1
#elif defined(__aarch64__) && defined(__ARM_NEON) &&                           \
    defined(__ORDER_LITTLE_ENDIAN__) &&                                        \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include "vector_neon.hpp"
#define SORVEL_VECTOR 1
#endif
#endif
