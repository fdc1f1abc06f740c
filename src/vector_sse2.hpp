// SPDX-License-Identifier: MIT
// The vector layer on x86 with SSE2, 32- and 64-bit: what the shortcuts do
// with 16 bytes at once. A mask holds one bit per lane, lane i in bit i.
#pragma once

#include "basics.hpp"

#include <emmintrin.h>

namespace {

using vec = __m128i;
using mask = unsigned;

constexpr mask all_lanes = 0xFFFF;

ENGINE_INLINE vec load(const void *p) noexcept {
  return _mm_loadu_si128(static_cast<const vec *>(p));
}

ENGINE_INLINE void store(void *p, vec v) noexcept {
  _mm_storeu_si128(static_cast<vec *>(p), v);
}

ENGINE_INLINE vec splat(uint8_t b) noexcept {
  return _mm_set1_epi8(static_cast<char>(b));
}

ENGINE_INLINE vec zero() noexcept {
  return _mm_setzero_si128();
}

// Compares give all ones in the lanes where they hold, zero elsewhere.
ENGINE_INLINE vec eq(vec a, vec b) noexcept {
  return _mm_cmpeq_epi8(a, b);
}

// a <= b, unsigned.
ENGINE_INLINE vec at_most(vec a, vec b) noexcept {
  return _mm_cmpeq_epi8(_mm_min_epu8(a, b), a);
}

ENGINE_INLINE vec both(vec a, vec b) noexcept {
  return _mm_and_si128(a, b);
}

ENGINE_INLINE vec either(vec a, vec b) noexcept {
  return _mm_or_si128(a, b);
}

// a & ~b.
ENGINE_INLINE vec but_not(vec a, vec b) noexcept {
  return _mm_andnot_si128(b, a);
}

// The lanes of a where m is all ones, of b elsewhere.
ENGINE_INLINE vec select(vec m, vec a, vec b) noexcept {
  return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// The mask of the lanes of a compare's result that hold.
ENGINE_INLINE mask lanes(vec v) noexcept {
  return static_cast<mask>(_mm_movemask_epi8(v));
}

// The first lane in m, which is not empty.
ENGINE_INLINE unsigned first(mask m) noexcept {
  return static_cast<unsigned>(__builtin_ctz(m));
}

// Lanes k to 15, k at most 16. The first lane of m | lanes_from(k) is that
// of m or k, whichever comes first: 16 where m is empty and k is 16.
ENGINE_INLINE mask lanes_from(unsigned k) noexcept {
  return ~0u << k;
}

// Lanes 0 to k, k at most 15.
ENGINE_INLINE mask lanes_through(unsigned k) noexcept {
  return (2u << k) - 1;
}

} // namespace
