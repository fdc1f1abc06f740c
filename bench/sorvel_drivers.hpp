// SPDX-License-Identifier: MIT
// The library's benchmark drivers: a whole document, or one cut into chunks
// of a few bytes, pulled or pushed, counting the tokens. Header-only and
// free of the C++ standard library, so that the same loops run in the host
// benchmarks (drivers.cpp) and in the bare-metal counting program for the
// Cortex-M0 (board_count.cpp). Each returns the number of tokens, or
// sorvel_drivers::failed when the document is rejected.
#pragma once

#include "sorvel.h"

#include <stddef.h>
#include <stdint.h>

namespace sorvel_drivers {

constexpr size_t failed = static_cast<size_t>(-1);

// The text buffer of the chunked drivers: as large as the whole-document
// reference driver's, so that a chunked figure differs from it only by the
// calls.
constexpr uint32_t chunk_buffer = 4096;

inline void count_token(void *user, int32_t, const char *, const char *,
                        uint32_t) {
  ++*static_cast<size_t *>(user);
}

// One sorvel_begin with the whole document, sorvel_next until null.
template <uint32_t BufSize> size_t pull(const char *doc, size_t len) {
  char text[BufSize];
  sorvel_ctx c;
  sorvel_token t;
  sorvel_init(&c, text, BufSize, 0);
  sorvel_begin(&c, doc, static_cast<uint32_t>(len));
  size_t events = 0;
  while (sorvel_next(&c, &t) != nullptr)
    ++events;
  return SORVEL_COMPLETE(&c) ? events : failed;
}

// One sorvel_parse with the whole document.
template <uint32_t BufSize> size_t push(const char *doc, size_t len) {
  char text[BufSize];
  sorvel_ctx c;
  sorvel_init(&c, text, BufSize, 0);
  size_t events = 0;
  const uint32_t rest =
      sorvel_parse(&c, doc, static_cast<uint32_t>(len), &events, count_token);
  return rest == 0 && SORVEL_COMPLETE(&c) ? events : failed;
}

// Chunk bytes per call, as a device's receive interrupt or a network reader
// hands them over: sorvel_begin with each chunk and sorvel_next until null.
template <uint32_t Chunk> size_t pull_chunks(const char *doc, size_t len) {
  char text[chunk_buffer];
  sorvel_ctx c;
  sorvel_token t;
  sorvel_init(&c, text, chunk_buffer, 0);
  size_t events = 0;
  for (size_t at = 0; at < len; at += Chunk) {
    const uint32_t n =
        static_cast<uint32_t>(len - at < Chunk ? len - at : Chunk);
    sorvel_begin(&c, doc + at, n);
    while (sorvel_next(&c, &t) != nullptr)
      ++events;
    if (c.state == SORVEL_STATE_ERROR)
      return failed;
  }
  return SORVEL_COMPLETE(&c) ? events : failed;
}

// Chunk bytes per sorvel_parse.
template <uint32_t Chunk> size_t push_chunks(const char *doc, size_t len) {
  char text[chunk_buffer];
  sorvel_ctx c;
  sorvel_init(&c, text, chunk_buffer, 0);
  size_t events = 0;
  for (size_t at = 0; at < len; at += Chunk) {
    const uint32_t n =
        static_cast<uint32_t>(len - at < Chunk ? len - at : Chunk);
    if (sorvel_parse(&c, doc + at, n, &events, count_token) != 0)
      return failed;
  }
  return SORVEL_COMPLETE(&c) ? events : failed;
}

} // namespace sorvel_drivers
