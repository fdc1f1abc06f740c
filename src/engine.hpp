// SPDX-License-Identifier: MIT
// The plain engine: each byte through the class table, and the actions that
// the table's entries name. It is the whole engine where the target has no
// vector layer (and with SORVEL_PORTABLE); elsewhere the shortcuts take the
// common shapes of a token and leave everything else to it.
//
// The loop takes a set of steps (table_steps below adds none): the points at
// which a build may take more than one byte at once, and how it copies and
// compares names. Whatever those steps do, every field and every buffer
// byte is left as this loop alone would leave it.
#pragma once

#include "basics.hpp"
#include "tables.hpp"

#include "sorvel.h"

namespace {

// The language's limits.
constexpr uint32_t max_depth = SORVEL_MAX_DEPTH;
constexpr uint32_t max_name = SORVEL_MAX_NAME;
constexpr uint32_t min_buffer = SORVEL_MIN_BUFFER;
static_assert(sizeof(sorvel_ctx{}.stack) / sizeof(sorvel_ctx{}.stack[0]) ==
                  max_depth &&
              sizeof(sorvel_ctx{}.name) >= max_name + 2 &&
              sizeof(sorvel_ctx{}.stack[0]) == sizeof(sorvel_ctx{}.name));

// A full chunk with no element open can only be top-level text after a
// comment; it still needs a name that outlives the call.
constexpr char no_element[] = "";

ENGINE_INLINE sorvel_token *fill(sorvel_token *t, int32_t type,
                                 const char *name, const char *text,
                                 uint32_t len) noexcept {
  t->type = type;
  t->name = name;
  t->text = text;
  t->len = len;
  return t;
}

ENGINE_INLINE sorvel_token *end_token(sorvel_ctx *c, sorvel_token *t) noexcept {
  c->textflags >>= 1;
  return fill(t, SORVEL_END, c->name, nullptr, 0);
}

// The collected text has reached textmax: deliver it as a full chunk.
ENGINE_INLINE sorvel_token *full_chunk(sorvel_ctx *c,
                                       sorvel_token *t) noexcept {
  c->text[c->textlen] = '\0';
  fill(t, SORVEL_TEXT, c->depth != 0 ? c->stack[c->depth - 1] : no_element,
       c->text, c->textlen);
  c->textlen = 0;
  c->textflags |= 1;
  return t;
}

// Appends one byte; true when that completed a full chunk, which is then
// delivered into *t.
ENGINE_INLINE bool append(sorvel_ctx *c, sorvel_token *t, unsigned b) noexcept {
  c->text[c->textlen] = static_cast<char>(b);
  if (++c->textlen != c->textmax)
    return false;
  full_chunk(c, t);
  return true;
}

ENGINE_INLINE void finish_name(sorvel_ctx *c) noexcept {
  c->name[c->namelen] = '\0';
  c->namelen = 0;
}

// What a build adds to the byte-at-a-time loop in scan(), and how it copies
// and compares names. These add nothing: the plain engine alone. The
// shortcuts derive theirs from them, replacing what they take over.
struct table_steps {
  // "&" in element text begins an entity reference.
  static ENGINE_INLINE bool entities(const sorvel_ctx *c) noexcept {
    return (c->options & SORVEL_NOENTITIES) == 0;
  }

  // Before each byte, in state s: may take bytes at p in bulk, or deliver a
  // full chunk into r. True ends the loop. start is where the call began.
  ENGINE_INLINE bool bulk(sorvel_ctx *, sorvel_token *, const uint8_t *&,
                          uint32_t &, unsigned, const uint8_t *,
                          sorvel_token *&) noexcept {
    return false;
  }

  // After "&": may take a whole reference at p, leaving its character in b
  // and its state in s. False leaves its name to the table, byte by byte.
  static ENGINE_INLINE bool reference(sorvel_ctx *, const uint8_t *&,
                                      uint32_t &, unsigned &,
                                      unsigned &) noexcept {
    return false;
  }

  // After a byte of text that did not fill the buffer: may take the text
  // bytes that follow, short of the one that fills it.
  static ENGINE_INLINE void more_text(sorvel_ctx *, const uint8_t *&,
                                      uint32_t &) noexcept {}

  // Byte b, the first of a name in state s: true gives it back to bulk().
  static ENGINE_INLINE bool give_back(const sorvel_ctx *, unsigned,
                                      unsigned) noexcept {
    return false;
  }

  // After a byte of a name in state s, if the name has room: may take the
  // name bytes that follow, up to the last the name has room for.
  static ENGINE_INLINE void more_name(sorvel_ctx *, unsigned, const uint8_t *&,
                                      uint32_t &) noexcept {}

  // Copies a finished name into a stack slot up to and including its first
  // NUL: a NUL read into a name ends it, and the rest of the slot keeps what
  // it held.
  static ENGINE_INLINE void copy_name(char *slot, const char *name) noexcept {
    while ((*slot++ = *name++) != '\0') {
    }
  }

  // strcmp(a, b) == 0 for two 16-byte name arrays, a holding a NUL.
  static ENGINE_INLINE bool same_name(const char *a, const char *b) noexcept {
    for (; *a == *b; ++a, ++b)
      if (*a == '\0')
        return true;
    return false;
  }
};

template <class X>
ENGINE_INLINE sorvel_token *open(sorvel_ctx *c, sorvel_token *t) noexcept {
  if (c->depth == max_depth)
    return nullptr;
  c->textflags <<= 1;
  finish_name(c);
  c->textlen = 0; // text collected for the parent is dropped
  X::copy_name(c->stack[c->depth++], c->name);
  return fill(t, SORVEL_START, c->name, nullptr, 0);
}

// The innermost element has closed: the text still held for it, or an empty
// text token, with its END owed, or else its END.
ENGINE_INLINE sorvel_token *closed(sorvel_ctx *c, sorvel_token *t) noexcept {
  if (c->textlen != 0 ||
      ((c->options & SORVEL_EMPTYTEXT) != 0 && (c->textflags & 1) == 0)) {
    c->text[c->textlen] = '\0';
    fill(t, SORVEL_TEXT, c->name, c->text, c->textlen);
    c->textlen = 0;
    c->options |= SORVEL_PENDING_END;
    return t;
  }
  return end_token(c, t);
}

// ctx.name holds the end tag's name, or after an empty-element tag still the
// start tag's name that open() finished.
template <class X>
ENGINE_INLINE sorvel_token *pop(sorvel_ctx *c, sorvel_token *t) noexcept {
  if (c->depth == 0 || !X::same_name(c->name, c->stack[--c->depth]))
    return nullptr;
  return closed(c, t);
}

// The decoded character of the finished name in ctx.name, or -1 for a name
// that is none of the five.
ENGINE_INLINE int decode(const sorvel_ctx *c) noexcept {
  for (const entity &e : entities) {
    const char *a = c->name;
    const char *b = e.name;
    for (; *a == *b; ++a, ++b)
      if (*a == '\0')
        return static_cast<unsigned char>(e.character);
  }
  return -1;
}

// Reads on to the next token until an action delivers one or fails or the
// input runs out: each byte through the class table, with the steps x adds.
template <class X>
ENGINE_INLINE sorvel_token *scan(sorvel_ctx *c, sorvel_token *t,
                                 X &x) noexcept {
  auto p = reinterpret_cast<const uint8_t *>(c->in);
  uint32_t n = c->inlen;
  unsigned s = c->state;
  sorvel_token *r = nullptr;
  const uint8_t *const start = p;

  // The error state is left only by sorvel_init, and every way into it ends
  // the loop below, so one test before the first byte covers every byte.
  if (s != error) {
    while (n != 0) {
      if (x.bulk(c, t, p, n, s, start, r))
        break;
      unsigned b = *p++;
      --n;
      const unsigned e = tables.table[s][tables.byte_class[b]];
      s = e & NEXT_MASK;
      // The actions, as tests in order of how often they come rather than
      // a switch: small cores would call a helper, with a frame of its own,
      // for a jump table.
      const unsigned act = e >> ACTION_SHIFT;
      if (act == A_NONE)
        continue;
      if (act == A_ENTREF) {
        if (X::entities(c)) {
          if (!X::reference(c, p, n, s, b))
            continue;
        } else {
          s = idle;
        }
      }
      if (act == A_TEXT || act == A_ENTREF) {
        if (!append(c, t, b)) {
          X::more_text(c, p, n);
          continue;
        }
        r = t;
      } else if (act == A_NAME) {
        if (X::give_back(c, s, b)) {
          --p;
          ++n;
          continue;
        }
        c->name[c->namelen] = static_cast<char>(is_foldable(b) ? ' ' : b);
        if (++c->namelen <= max_name) {
          X::more_name(c, s, p, n);
          continue;
        }
      } else if (act == A_OPEN) {
        r = open<X>(c, t);
      } else if (act == A_CLOSE || act == A_POP) {
        if (act == A_CLOSE)
          finish_name(c);
        r = pop<X>(c, t);
      } else if (act == A_ENTITY) {
        finish_name(c);
        const int ch = decode(c);
        if (ch >= 0) {
          if (!append(c, t, static_cast<unsigned>(ch)))
            continue;
          r = t;
        }
      } // else A_FAIL
      if (r == nullptr)
        s = error;
      break;
    }
  }
  c->in = reinterpret_cast<const char *>(p);
  c->inlen = n;
  c->state = s;
  return r;
}

// A pending END costs no more than a test.
ENGINE_INLINE sorvel_token *pending_end(sorvel_ctx *c,
                                        sorvel_token *t) noexcept {
  c->options &= ~SORVEL_PENDING_END;
  return end_token(c, t);
}

// The entry points' engine where there are no shortcuts.
struct plain_engine {
  // One copy of the engine, shared by both entry points.
  static NOINLINE sorvel_token *next(sorvel_ctx *c, sorvel_token *t) noexcept {
    if ((c->options & SORVEL_PENDING_END) != 0)
      return pending_end(c, t);
    table_steps x;
    return scan(c, t, x);
  }

  // The callback's fifth argument goes on the stack: a frame of its own for
  // the call keeps that space off the stack while the engine runs.
  static NOINLINE void deliver(sorvel_callback cb, void *user,
                               const sorvel_token *t) noexcept {
    cb(user, t->type, t->name, t->text, t->len);
  }
};

} // namespace
