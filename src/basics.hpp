// SPDX-License-Identifier: MIT
// What the other files of the library need from the compiler and the little
// they would otherwise take from the C++ standard library, which the library
// does without: it builds where none exists.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define NOINLINE __attribute__((noinline))
// The engine's helpers are inlined into the loop that uses them: per token,
// a call and the registers it saves cost more than the work, and on small
// cores a frame of their own would deepen the stack.
#define ENGINE_INLINE inline __attribute__((always_inline))
#else
#define NOINLINE
#define ENGINE_INLINE inline
#endif

namespace {

// A fixed array that constexpr code can fill and copy. Elements are reached
// through a reference to the whole array: GCC then keeps the address of a
// row in a register where a loop reads one, rather than folding the indexes
// of nested arrays into one (an instruction more per byte in the loops that
// test a run's bytes).
template <typename T, size_t N> struct array {
  T v[N];
  static constexpr T &at(const T (&a)[N], size_t i) {
    return const_cast<T &>(a[i]);
  }
  constexpr T &operator[](size_t i) { return at(v, i); }
  constexpr const T &operator[](size_t i) const { return at(v, i); }
  constexpr T *begin() { return v; }
  constexpr T *end() { return v + N; }
  constexpr const T *begin() const { return v; }
  constexpr const T *end() const { return v + N; }
};

template <typename T, size_t N> constexpr size_t count_of(const T (&)[N]) {
  return N;
}

// The numbers 0 to N - 1 as a pack.
template <size_t... I> struct index_list {};
template <size_t N, size_t... I>
struct make_index_list : make_index_list<N - 1, N - 1, I...> {};
template <size_t... I> struct make_index_list<0, I...> {
  using type = index_list<I...>;
};

} // namespace
