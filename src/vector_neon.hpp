// SPDX-License-Identifier: MIT
// The vector layer on AArch64 with NEON (little-endian): what the shortcuts
// do with 16 bytes at once. NEON has no instruction that gathers one bit
// per lane; a shift right by 4 of each pair of lanes, narrowed to 8 bits,
// keeps the high half of the first lane and the low half of the second, so
// that a mask holds four bits per lane, lane i in bits 4i to 4i + 3, in one
// 64-bit word.
#pragma once

#include "basics.hpp"

#include <arm_neon.h>

namespace {

using vec = uint8x16_t;
using mask = uint64_t;

constexpr mask all_lanes = ~mask{0};

ENGINE_INLINE vec load(const void *p) noexcept {
  return vld1q_u8(static_cast<const uint8_t *>(p));
}

ENGINE_INLINE void store(void *p, vec v) noexcept {
  vst1q_u8(static_cast<uint8_t *>(p), v);
}

ENGINE_INLINE vec splat(uint8_t b) noexcept {
  return vdupq_n_u8(b);
}

ENGINE_INLINE vec zero() noexcept {
  return vdupq_n_u8(0);
}

// Compares give all ones in the lanes where they hold, zero elsewhere.
ENGINE_INLINE vec eq(vec a, vec b) noexcept {
  return vceqq_u8(a, b);
}

// a <= b, unsigned.
ENGINE_INLINE vec at_most(vec a, vec b) noexcept {
  return vcleq_u8(a, b);
}

ENGINE_INLINE vec both(vec a, vec b) noexcept {
  return vandq_u8(a, b);
}

ENGINE_INLINE vec either(vec a, vec b) noexcept {
  return vorrq_u8(a, b);
}

// a & ~b.
ENGINE_INLINE vec but_not(vec a, vec b) noexcept {
  return vbicq_u8(a, b);
}

// The lanes of a where m is all ones, of b elsewhere.
ENGINE_INLINE vec select(vec m, vec a, vec b) noexcept {
  return vbslq_u8(m, a, b);
}

// The mask of the lanes of a compare's result that hold.
ENGINE_INLINE mask lanes(vec v) noexcept {
  const uint8x8_t halves = vshrn_n_u16(vreinterpretq_u16_u8(v), 4);
  return vget_lane_u64(vreinterpret_u64_u8(halves), 0);
}

// The first lane in m, which is not empty: the lowest bit set, plus one,
// over four. Lane i's lowest bit is bit 4i, giving i; the top bit alone,
// which lanes_from(16) sets, gives 16.
ENGINE_INLINE unsigned first(mask m) noexcept {
  return (static_cast<unsigned>(__builtin_ctzll(m)) + 1) >> 2;
}

// Lanes k to 15, k at most 16. The first lane of m | lanes_from(k) is that
// of m or k, whichever comes first: 16 where m is empty and k is 16, which
// the word's top bit alone marks (a bit of lane 15, but not its lowest).
ENGINE_INLINE mask lanes_from(unsigned k) noexcept {
  return k < 16 ? ~mask{0} << 4 * k : mask{1} << 63;
}

// Lanes 0 to k, k at most 15.
ENGINE_INLINE mask lanes_through(unsigned k) noexcept {
  return (mask{2} << (4 * k + 3)) - 1;
}

} // namespace
