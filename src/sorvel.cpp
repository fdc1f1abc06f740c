// SPDX-License-Identifier: MIT
// libsorvel: the five functions of sorvel.h over the engine, which the
// files beside this one hold, by concern:
//
//   basics.hpp       what the others need from the compiler, and the little
//                    they would otherwise take from the C++ library
//   grammar.hpp      the transition lists, the control table, the entities
//   tables.hpp       what is derived from them at compile time, and the
//                    facts about it that the code relies on
//   engine.hpp       the plain engine: each byte through the class table
//   vector.hpp       the target's vector layer, if any:
//     vector_sse2.hpp  x86 with SSE2
//     vector_neon.hpp  AArch64 with NEON
//   shortcuts.hpp    runs in bulk and whole tokens, over the vector layer
//
// One translation unit: the tables stay private to it, and every helper
// can be inlined where it is used. The library includes only C headers and
// the intrinsics: it builds where no C++ standard library exists.
#include "sorvel.h"

#include "engine.hpp"
#include "vector.hpp"
#ifdef SORVEL_VECTOR
#include "shortcuts.hpp"
#endif

#include <stdint.h>
#include <string.h>

namespace {

static_assert(sizeof(sorvel_ctx) == (sizeof(void *) == 8 ? 200 : 188),
              "sorvel_ctx layout is part of the ABI");
static_assert(sizeof(sorvel_token) == (sizeof(void *) == 8 ? 32 : 16),
              "sorvel_token layout is part of the ABI");

#ifdef SORVEL_VECTOR
using engine = vector_engine;
#else
using engine = plain_engine;
#endif

} // namespace

extern "C" {

SORVEL_API int32_t sorvel_init(sorvel_ctx *ctx, char *buf, uint32_t size,
                               uint32_t options) {
  if (ctx == nullptr || buf == nullptr || size < min_buffer)
    return 1;
  ctx->state = initial;
  ctx->depth = 0;
  memset(ctx->stack, 0, sizeof ctx->stack);
  memset(ctx->name, 0, sizeof ctx->name);
  ctx->namelen = 0;
  ctx->in = nullptr;
  ctx->inlen = 0;
  ctx->textflags = 0;
  ctx->text = buf;
  ctx->textlen = 0;
  ctx->textmax = (size - 1) & ~uint32_t{1};
  ctx->textsize = size;
  ctx->options = options;
  return 0;
}

SORVEL_API int32_t sorvel_begin(sorvel_ctx *ctx, const char *chunk,
                                uint32_t len) {
  if (ctx->inlen != 0 || chunk == nullptr)
    return -1;
  ctx->in = chunk;
  ctx->inlen = len;
  return 0;
}

SORVEL_API void sorvel_reset(sorvel_ctx *ctx) {
  ctx->in = nullptr;
  ctx->inlen = 0;
}

SORVEL_API sorvel_token *sorvel_next(sorvel_ctx *ctx, sorvel_token *tok) {
  return engine::next(ctx, tok);
}

SORVEL_API uint32_t sorvel_parse(sorvel_ctx *ctx, const char *chunk,
                                 uint32_t len, void *user, sorvel_callback cb) {
  if (cb == nullptr || ctx->inlen != 0 || chunk == nullptr)
    return len;
  ctx->in = chunk;
  ctx->inlen = len;
  // The input position lives only in the context, so a callback that calls
  // sorvel_reset ends the loop at once.
  sorvel_token t;
  while (engine::next(ctx, &t) != nullptr)
    engine::deliver(cb, user, &t);
  uint32_t result = ctx->inlen;
  // On a context already in error the whole chunk is unread: saturate rather
  // than wrap to 0, which would report success.
  if (ctx->state == error && result != UINT32_MAX)
    ++result;
  ctx->in = nullptr;
  ctx->inlen = 0;
  return result;
}

} // extern "C"
