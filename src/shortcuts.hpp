// SPDX-License-Identifier: MIT
// The shortcuts: where the target has a vector layer (vector.hpp), runs of
// text, skipped bytes and names are taken 16 bytes at a time, and the common
// shapes of a token (a whole tag, a whole entity reference, a whole
// comment) in one step. Each leaves every field and every buffer byte as
// the plain engine would; whatever they do not take goes on through it.
//
// They are written once, over the layer's operations: 16-byte loads and
// stores, byte compares, bitwise operations, and masks of lanes whose only
// use is the first lane they hold or whether they hold any. How many bits a
// lane has in a mask is the layer's business. The 8-byte words of the
// entity keys are read little-endian, as every target with a layer is.
#pragma once

#include "basics.hpp"
#include "engine.hpp"
#include "tables.hpp"
#include "vector.hpp"

#include <string.h>

namespace {

// ---- Blocks and runs -------------------------------------------------------

// The lanes below k, for k from 0 to 16: a 16-byte window into 16 bytes of
// ones followed by 16 of zeros.
alignas(16) constexpr uint8_t ones_then_zeros[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

ENGINE_INLINE vec below(unsigned k) noexcept {
  return load(ones_then_zeros + 16 - k);
}

// A name of k bytes in the first lanes of v: the name alone, zero from lane
// k on, and the mask of the name and its NUL.
struct name_lanes {
  vec name;
  vec with_nul;
};

ENGINE_INLINE name_lanes name_of(vec v, unsigned k) noexcept {
  const uint8_t *w = ones_then_zeros + 16 - k;
  return {both(v, load(w)), load(w - 1)};
}

// Writes the lanes of v that mask selects over the 16 bytes at p, which keep
// the rest of what they hold.
ENGINE_INLINE void merge(char *p, vec v, vec m) noexcept {
  store(p, select(m, v, load(p)));
}

// The same for a v that is zero outside mask.
ENGINE_INLINE void merge_masked(char *p, vec v, vec m) noexcept {
  store(p, either(v, but_not(load(p), m)));
}

// The lanes of v that end the run of state S, or may end it.
template <size_t S, bool Plain> ENGINE_INLINE mask exits(vec v) noexcept {
  constexpr run_desc r = runs[Plain][S];
  vec hit = zero();
  if constexpr (r.low)
    hit = at_most(v, splat(r.bound));
  for (unsigned i = 0; i < r.neq; ++i)
    hit = either(hit, eq(v, splat(r.eq[i])));
  return lanes(hit);
}

// Copies the bytes at p that continue run r, at most lim of them, to dst,
// one at a time; their number.
ENGINE_INLINE uint32_t copy_run(const run_desc &r, char *dst, const uint8_t *p,
                                uint32_t lim) noexcept {
  const uint8_t *q = p;
  for (const uint8_t *end = p + lim; q != end && r.takes(*q); ++q)
    *dst++ = static_cast<char>(*q);
  return static_cast<uint32_t>(q - p);
}

// Exactly k bytes, k at most 16, without a call: two overlapping fixed-size
// copies cover any length.
ENGINE_INLINE void copy_short(char *dst, const uint8_t *src,
                              uint32_t k) noexcept {
  if (k >= 8) {
    memcpy(dst, src, 8);
    memcpy(dst + k - 8, src + k - 8, 8);
  } else if (k >= 4) {
    memcpy(dst, src, 4);
    memcpy(dst + k - 4, src + k - 4, 4);
  } else if (k != 0) {
    dst[0] = static_cast<char>(src[0]);
    dst[k / 2] = static_cast<char>(src[k / 2]);
    dst[k - 1] = static_cast<char>(src[k - 1]);
  }
}

// The length of the run of skipped bytes at p.
template <size_t S, bool Plain>
ENGINE_INLINE uint32_t skip_run(const uint8_t *p, uint32_t n) noexcept {
  uint32_t k = 0;
  for (; n - k >= 16; k += 16)
    if (const mask m = exits<S, Plain>(load(p + k)))
      return k + first(m);
  while (k != n && runs[Plain][S].takes(p[k]))
    ++k;
  return k;
}

// Copies the run of text at p into the buffer, up to the byte that fills it,
// and returns its length: scan and copy in one pass.
template <size_t S, bool Plain>
ENGINE_INLINE uint32_t text_run(sorvel_ctx *c, const uint8_t *p,
                                uint32_t n) noexcept {
  char *dst = c->text + c->textlen;
  const uint32_t room = c->textmax - c->textlen;
  const uint32_t lim = n < room ? n : room;
  uint32_t k = 0;
  for (; lim - k >= 16; k += 16) {
    const vec v = load(p + k);
    if (const mask m = exits<S, Plain>(v)) {
      copy_short(dst + k, p + k, first(m));
      return k + first(m);
    }
    store(dst + k, v);
  }
  if (n - k >= 16) {
    // The limit falls inside this block.
    const mask m = exits<S, Plain>(load(p + k)) | lanes_from(lim - k);
    copy_short(dst + k, p + k, first(m));
    return k + first(m);
  }
  return k + copy_run(runs[Plain][S], dst + k, p + k, lim - k);
}

// Appends the run of name bytes at p to ctx.name, up to the 14th byte of the
// name, and returns its length.
template <size_t S, bool Plain>
ENGINE_INLINE uint32_t name_run(sorvel_ctx *c, const uint8_t *p,
                                uint32_t n) noexcept {
  if (n >= 16 && c->namelen == 0) {
    const vec v = load(p);
    const unsigned k = first(exits<S, Plain>(v) | lanes_from(max_name));
    // A first byte that only may end the run is left to the loop below.
    if (k != 0) {
      merge(c->name, v, below(k));
      return k;
    }
  }
  const uint32_t room = max_name - c->namelen;
  return copy_run(runs[Plain][S], c->name + c->namelen, p, n < room ? n : room);
}

// The run of state S at p, taken with its action: its length.
template <size_t S, bool Plain>
ENGINE_INLINE uint32_t run_of(sorvel_ctx *c, const uint8_t *p,
                              uint32_t n) noexcept {
  constexpr uint8_t kind = runs[Plain][S].kind;
  if constexpr (kind == R_SKIP) {
    return skip_run<S, Plain>(p, n);
  } else if constexpr (kind == R_TEXT) {
    const uint32_t k = text_run<S, Plain>(c, p, n);
    c->textlen += k;
    return k;
  } else if constexpr (kind == R_NAME) {
    const uint32_t k = name_run<S, Plain>(c, p, n);
    c->namelen += k;
    return k;
  } else {
    return 0;
  }
}

template <bool Plain, size_t... S>
ENGINE_INLINE uint32_t run(sorvel_ctx *c, unsigned s, const uint8_t *p,
                           uint32_t n, index_list<S...>) noexcept {
  uint32_t k = 0;
  (void)((s == S && (k = run_of<S, Plain>(c, p, n), true)) || ...);
  return k;
}

// The length of the run of skipped bytes at p in state s, which has one.
template <bool Plain, size_t... S>
ENGINE_INLINE uint32_t skip(unsigned s, const uint8_t *p, uint32_t n,
                            index_list<S...>) noexcept {
  uint32_t k = 0;
  (void)((runs[Plain][S].kind == R_SKIP && s == S &&
          (k = skip_run<S, Plain>(p, n), true)) ||
         ...);
  return k;
}

// A whole entity reference after "&" in the input: the name, its end and the
// decoded character in one step, with the name buffer left as A_ENTITY
// leaves it. Returns the key of the reference, or null (nothing changed)
// when the input does not hold one of the five whole. "&" comes in element
// text, where the name buffer is empty, so the name starts at its first byte.
ENGINE_INLINE const entity_key *whole_entity(sorvel_ctx *c, const uint8_t *p,
                                             uint32_t n) noexcept {
  if (n < 8)
    return nullptr;
  uint64_t w;
  memcpy(&w, p, 8);
  const entity_key &key =
      key_slots[key_slot(static_cast<uint32_t>(w & 0xFFFF), key_hash)];
  if ((w & key.mask) != key.bytes)
    return nullptr;
  uint64_t name;
  memcpy(&name, c->name, 8);
  name = (name & ~key.mask) | (key.bytes & key.mask >> 8);
  memcpy(c->name, &name, 8);
  return &key;
}

// ---- What the shortcuts add to the byte-at-a-time loop ---------------------

// Names copied and compared 16 bytes at once, and whole entity references:
// every call that the shortcuts' engine makes of the loop takes these.
struct vector_steps : table_steps {
  static ENGINE_INLINE bool reference(sorvel_ctx *c, const uint8_t *&p,
                                      uint32_t &n, unsigned &s,
                                      unsigned &b) noexcept {
    const entity_key *key = whole_entity(c, p, n);
    if (key == nullptr)
      return false;
    p += key->len;
    n -= key->len;
    s = idle;
    b = key->character;
    return true;
  }

  static ENGINE_INLINE void copy_name(char *slot, const char *name) noexcept {
    const vec v = load(name);
    merge(slot, v, below(first(lanes(eq(v, zero()))) + 1));
  }

  static ENGINE_INLINE bool same_name(const char *a, const char *b) noexcept {
    // Equal when the first lane that differs or ends a is a NUL of both.
    const vec x = load(a);
    const vec y = load(b);
    const mask differ = ~lanes(eq(x, y)) & all_lanes;
    const mask nul = lanes(eq(x, zero()));
    const mask stop = differ | nul;
    return (stop & (mask{0} - stop) & ~differ) != 0;
  }
};

// Chunks too short for the shortcuts, and the last bytes of a chunk: the
// text and name bytes after one that acts taken without a table step each.
struct short_steps : vector_steps {
  static ENGINE_INLINE void more_text(sorvel_ctx *c, const uint8_t *&p,
                                      uint32_t &n) noexcept {
    const uint32_t room = c->textmax - 1 - c->textlen;
    const uint32_t k =
        copy_run(runs[(c->options & SORVEL_NOENTITIES) != 0][idle],
                 c->text + c->textlen, p, n < room ? n : room);
    c->textlen += k;
    p += k;
    n -= k;
  }

  static ENGINE_INLINE void more_name(sorvel_ctx *c, unsigned s,
                                      const uint8_t *&p, uint32_t &n) noexcept {
    const uint32_t room = max_name - c->namelen;
    const uint32_t k = copy_run(runs[(c->options & SORVEL_NOENTITIES) != 0][s],
                                c->name + c->namelen, p, n < room ? n : room);
    c->namelen += k;
    p += k;
    n -= k;
  }
};

// What the straight shapes below leave: runs in bulk, "&" fixed for the
// call (text with Plain, SORVEL_NOENTITIES), and a stop where fast() can
// take over again.
template <bool Plain> struct run_steps : vector_steps {
  bool resume = false; // stopped where fast() can take over

  static ENGINE_INLINE bool entities(const sorvel_ctx *) noexcept {
    return !Plain;
  }

  ENGINE_INLINE bool bulk(sorvel_ctx *c, sorvel_token *t, const uint8_t *&p,
                          uint32_t &n, unsigned s, const uint8_t *start,
                          sorvel_token *&r) noexcept {
    if (p != start && (s == initial || s == idle) && n >= 32) {
      resume = true;
      return true;
    }
    if (runs[Plain][s].kind != R_NONE) {
      const uint32_t k =
          run<Plain>(c, s, p, n, make_index_list<nstates>::type{});
      p += k;
      n -= k;
      if (c->textlen == c->textmax) {
        r = full_chunk(c, t);
        return true;
      }
      if (n == 0)
        return true;
    }
    return false;
  }

  // The first byte of a name that its state's run takes: the run takes it,
  // from the start of the name buffer.
  static ENGINE_INLINE bool give_back(const sorvel_ctx *c, unsigned s,
                                      unsigned b) noexcept {
    return c->namelen == 0 && runs[Plain][s].takes(b);
  }
};

// ---- The common shapes of a token, taken straight ---------------------------

// Outcome of a shortcut: not taken (nothing changed), a token, a failure
// (the state is then error).
enum class taken { no, token, failed };

// After "<": a whole start tag or end tag in the next 16 bytes, its name, the
// byte that ends it and the token it delivers in one step, the fields left as
// the byte-at-a-time engine leaves them. Anything else (blanks, a comment, a
// name that does not end in the block, a NUL, the last bytes of the input)
// is left to that engine. The input holds at least tag_bytes bytes.
constexpr uint32_t tag_bytes = 17; // an end tag's "/" and a block

template <bool Plain>
ENGINE_INLINE taken whole_tag(sorvel_ctx *c, sorvel_token *t, const uint8_t *&p,
                              uint32_t &n, unsigned &s) noexcept {
  const unsigned lead = roles[p[0]];
  if ((lead & STARTS_NAME) != 0) {
    const vec v = load(p);
    const unsigned k = first(exits<tag, Plain>(v) | lanes_from(max_name));
    const unsigned end = roles[p[k]];
    if (k == 0 || (end & OPENS) == 0 || c->depth == max_depth)
      return taken::no;
    // The name and its NUL, into the name buffer and the new slot.
    const name_lanes x = name_of(v, k);
    merge_masked(c->name, x.name, x.with_nul);
    merge_masked(c->stack[c->depth++], x.name, x.with_nul);
    c->textflags <<= 1;
    c->textlen = 0; // text collected for the parent is dropped
    fill(t, SORVEL_START, c->name, nullptr, 0);
    p += k + 1;
    n -= k + 1;
    s = end >> OPENS_SHIFT;
    return taken::token;
  }
  if ((lead & STARTS_END) == 0 || (roles[p[1]] & STARTS_END_NAME) == 0)
    return taken::no;
  const vec v = load(p + 1);
  const unsigned k = first(exits<endtag, Plain>(v) | lanes_from(max_name));
  if (k == 0 || (roles[p[k + 1]] & CLOSES) == 0)
    return taken::no;
  const name_lanes x = name_of(v, k);
  merge_masked(c->name, x.name, x.with_nul);
  p += k + 2;
  n -= k + 2;
  s = error;
  if (c->depth == 0)
    return taken::failed;
  // The name has no NUL before its end, so it equals the slot's when their
  // first k + 1 bytes do.
  const mask same = lanes(eq(load(c->stack[--c->depth]), x.name));
  if ((~same & lanes_through(k)) != 0)
    return taken::failed;
  s = after_close;
  closed(c, t);
  return taken::token;
}

// The states that fast() takes up, as bits.
constexpr uint32_t fast_states =
    1u << initial | 1u << idle | 1u << openbr | 1u << emptytag;

// A short path of bytes through the table, each entry only a change of
// state: from a state, the given byte and then each state's first
// character entry, up to a state with a run of skipped bytes or one that
// fast() takes up.
struct byte_path {
  uint32_t word = 0; // the bytes, the first in the lowest
  unsigned len = 0;
  unsigned to = error;
};

constexpr byte_path follow(unsigned s, unsigned b) {
  byte_path path{};
  for (;;) {
    const unsigned e = table[s][byte_class[b]];
    if (e >> ACTION_SHIFT != A_NONE || path.len == 4)
      return {};
    path.word |= b << 8 * path.len++;
    s = e & NEXT_MASK;
    if (run_kind_of(s) == R_SKIP || (fast_states >> s & 1) != 0)
      break;
    b = sorvel_control_table[s].list[0].character;
  }
  path.to = s;
  return path;
}

// The byte after "<" that opens a comment, and the path from there into its
// skipped run.
constexpr byte_path comment_opener() {
  for (unsigned b = 0; b < 256; ++b) {
    const byte_path path = follow(openbr, b);
    if (path.len != 0 && run_kind_of(path.to) == R_SKIP)
      return path;
  }
  return {};
}

constexpr byte_path opener = comment_opener();
// From the byte that ends the comment's run, back into element text.
constexpr byte_path closer = follow(opener.to, runs[0][opener.to].eq[0]);

static_assert(opener.len == 3 && opener.to == comment && closer.len == 3 &&
              closer.to == idle && runs[0][comment].neq == 1 &&
              !runs[0][comment].low);
static_assert(opener.word == ('!' | '-' << 8 | '-' << 16) &&
              closer.word == ('-' | '-' << 8 | '>' << 16));

// Inside a comment every entry only changes the state, and leads to another
// state of the comment or out of it to where the closer leads.
constexpr bool comment_only_changes_state() {
  uint32_t inside = 1u << opener.to;
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t s = 0; s < nstates; ++s)
      if ((inside >> s & 1) != 0)
        for (const uint8_t e : table[s]) {
          const unsigned next = e & NEXT_MASK;
          if (e >> ACTION_SHIFT != A_NONE)
            return false;
          if (next != closer.to && (inside >> next & 1) == 0) {
            inside |= 1u << next;
            grew = true;
          }
        }
  }
  return true;
}
static_assert(comment_only_changes_state());

// Whether the bytes at p, at least 4 of them, are those of path.
ENGINE_INLINE bool at(const uint8_t *p, const byte_path &path) noexcept {
  uint32_t w;
  memcpy(&w, p, 4);
  return (w & ((1u << 8 * path.len) - 1)) == path.word;
}

// A whole comment after "<": its opener, its skipped bytes and its closer,
// with every byte inside that is not the closer taken through the table.
// True with the input after the comment; false, with the input where the
// comment goes on, when the input ends first.
template <bool Plain>
ENGINE_INLINE bool whole_comment(const uint8_t *&p, uint32_t &n,
                                 unsigned &s) noexcept {
  p += opener.len;
  n -= opener.len;
  s = opener.to;
  for (;;) {
    if (s == opener.to) {
      if (n < 16)
        return false;
      const uint32_t k = skip_run<opener.to, Plain>(p, n);
      p += k;
      n -= k;
      if (n < 4)
        return false;
      if (at(p, closer)) {
        p += closer.len;
        n -= closer.len;
        s = closer.to;
        return true;
      }
    }
    if (n == 0)
      return false;
    s = tables.table[s][tables.byte_class[*p]] & NEXT_MASK;
    ++p;
    --n;
    if (s == closer.to)
      return true;
  }
}

// Text in idle that the buffer has room for only a few blocks of (two at
// most): the run up to its exit or up to the byte that fills the buffer,
// whole blocks first, and then the full chunk if it is reached. Out of the
// loops of fast() and straight(), which it would slow.
template <bool Plain>
ENGINE_INLINE sorvel_token *filling_run_body(sorvel_ctx *c,
                                             sorvel_token *t) noexcept {
  auto p = reinterpret_cast<const uint8_t *>(c->in);
  uint32_t n = c->inlen;
  uint32_t len = c->textlen;
  const uint32_t max = c->textmax;
  sorvel_token *r = nullptr;
  while (n >= 16) {
    const vec v = load(p);
    mask m = exits<idle, Plain>(v);
    if (max - len <= 16) // no further than the byte that fills the buffer
      m |= lanes_from(max - len);
    if (m != 0) {
      copy_short(c->text + len, p, first(m));
      p += first(m);
      n -= first(m);
      len += first(m);
      if (len == max) {
        c->textlen = len;
        r = full_chunk(c, t);
        len = 0;
      }
      break;
    }
    store(c->text + len, v);
    p += 16;
    n -= 16;
    len += 16;
  }
  c->textlen = len;
  c->in = reinterpret_cast<const char *>(p);
  c->inlen = n;
  return r;
}

template <bool Plain>
NOINLINE sorvel_token *filling_run(sorvel_ctx *c, sorvel_token *t) noexcept {
  return filling_run_body<Plain>(c, t);
}

// The common shapes of a token, taken straight: skipped bytes up to "<",
// element text up to "<" with whole entity references decoded in it, a
// whole start or end tag, the ">" of an empty-element tag, and comments and
// other bytes that only change the state. Each leaves the context exactly
// as the byte-at-a-time engine would. Returns the token, or null when the
// input holds none of these shapes, having written back how far it got:
// then scan() goes on from there.
template <bool Plain>
ENGINE_INLINE sorvel_token *fast(sorvel_ctx *c, sorvel_token *t) noexcept {
  auto p = reinterpret_cast<const uint8_t *>(c->in);
  uint32_t n = c->inlen;
  unsigned s = c->state;
  sorvel_token *r = nullptr;
  for (;;) {
    switch (s) {
    case initial:
      for (;; p += 16, n -= 16) {
        if (n < 16)
          goto out;
        if (const mask m = exits<initial, Plain>(load(p))) {
          p += first(m) + 1; // "<", the run's one exit
          n -= first(m) + 1;
          break;
        }
      }
      s = openbr;
      goto tag;
    case idle: {
      char *const text = c->text;
      const uint32_t max = c->textmax;
      uint32_t len = c->textlen;
      for (;;) {
        for (;;) {
          if (n < 16 || max - len <= 16) {
            c->textlen = len;
            if (n < 16)
              goto out;
            c->in = reinterpret_cast<const char *>(p);
            c->inlen = n;
            c->state = idle;
            return filling_run<Plain>(c, t);
          }
          const vec v = load(p);
          const mask m = exits<idle, Plain>(v);
          if (m != 0) {
            // The buffer has room for the whole block: the bytes after the
            // run are written back as they were.
            const unsigned k = first(m);
            merge(text + len, v, below(k));
            p += k;
            n -= k;
            len += k;
            break;
          }
          store(text + len, v);
          p += 16;
          n -= 16;
          len += 16;
          // A long run: 32 bytes a step while the input and the buffer
          // have them.
          for (; n >= 32 && max - len > 32; p += 32, n -= 32, len += 32) {
            const vec v0 = load(p);
            const vec v1 = load(p + 16);
            if ((exits<idle, Plain>(v0) | exits<idle, Plain>(v1)) != 0)
              break;
            store(text + len, v0);
            store(text + len + 16, v1);
          }
        }
        if (Plain || *p == tag_open)
          break;
        // "&": a whole reference is decoded here, anything else is left to
        // the engine.
        const entity_key *key = whole_entity(c, p + 1, n - 1);
        if (key == nullptr) {
          c->textlen = len;
          goto out;
        }
        p += 1 + key->len;
        n -= 1 + key->len;
        text[len++] = static_cast<char>(key->character);
        if (len == max) {
          c->textlen = len;
          r = full_chunk(c, t);
          goto out;
        }
      }
      c->textlen = len;
      ++p;
      --n;
      s = openbr;
    }
      [[fallthrough]];
    case openbr:
    tag:
      if (n < tag_bytes)
        goto out;
      switch (whole_tag<Plain>(c, t, p, n, s)) {
      case taken::token:
        r = t;
        goto out;
      case taken::failed:
        goto out;
      case taken::no:
        break;
      }
      if (n >= 16 && at(p, opener)) {
        if (!whole_comment<Plain>(p, n, s))
          goto out;
        continue;
      }
      break;
    case emptytag:
      // Its ">": the name buffer still holds the element's name.
      if (n != 0) {
        const unsigned e = tables.table[s][tables.byte_class[*p]];
        if (e >> ACTION_SHIFT == A_POP) {
          r = pop<vector_steps>(c, t);
          ++p;
          --n;
          s = r != nullptr ? e & NEXT_MASK : unsigned{error};
          goto out;
        }
      }
      break;
    case error: // nothing is read
      goto out;
    default:
      break;
    }
    // Runs of skipped bytes and bytes that only change the state, up to a
    // state taken up above.
    do {
      if (n < 16)
        goto out;
      if (((skip_states<Plain>) >> s & 1) != 0) {
        const uint32_t k =
            skip<Plain>(s, p, n, make_index_list<nstates>::type{});
        p += k;
        n -= k;
        if (n == 0)
          goto out;
      }
      const unsigned e = tables.table[s][tables.byte_class[*p]];
      if (e >> ACTION_SHIFT != A_NONE)
        goto out;
      s = e & NEXT_MASK;
      ++p;
      --n;
    } while ((fast_states >> s & 1) == 0);
  }
out:
  c->in = reinterpret_cast<const char *>(p);
  c->inlen = n;
  c->state = s;
  return r;
}

// Everything the shapes above do not take: chunk ends, blanks in tags,
// comments, names split across chunks, errors. The engine stops where they
// can take over again.
template <bool Plain>
NOINLINE sorvel_token *slow(sorvel_ctx *c, sorvel_token *t) noexcept {
  for (;;) {
    run_steps<Plain> x;
    sorvel_token *r = scan(c, t, x);
    if (!x.resume)
      return r;
    if ((r = fast<Plain>(c, t)) != nullptr)
      return r;
  }
}

template <bool Plain>
NOINLINE sorvel_token *scan_vector(sorvel_ctx *c, sorvel_token *t) noexcept {
  if (sorvel_token *r = fast<Plain>(c, t))
    return r;
  return slow<Plain>(c, t);
}

// Element text that is long, or holds a reference, or fills a small or
// nearly full buffer.
template <bool Plain>
NOINLINE sorvel_token *text_vector(sorvel_ctx *c, sorvel_token *t) noexcept {
  if (c->textmax - c->textlen <= 32)
    if (sorvel_token *r = filling_run_body<Plain>(c, t))
      return r;
  return scan_vector<Plain>(c, t);
}

// The commonest calls on markup: from outside element text, skipped bytes
// and a whole tag; from within it, a short text in one 16-byte block and a
// whole tag. A function of their own keeps their registers few; anything
// else goes on in scan_vector.
template <bool Plain>
ENGINE_INLINE sorvel_token *straight(sorvel_ctx *c, sorvel_token *t) noexcept {
  auto p = reinterpret_cast<const uint8_t *>(c->in);
  uint32_t n = c->inlen;
  if (*p == tag_open) {
    // A tag straight away, as between elements and after a start tag.
  } else if (c->state == initial) {
    for (;; p += 16, n -= 16) {
      if (n < 16)
        return scan_vector<Plain>(c, t);
      if (const mask m = exits<initial, Plain>(load(p))) {
        p += first(m);
        n -= first(m);
        break;
      }
    }
  } else {
    if (c->textmax - c->textlen < 16)
      return text_vector<Plain>(c, t);
    const vec v = load(p);
    const mask m = exits<idle, Plain>(v);
    if (m == 0 || p[first(m)] != tag_open)
      return text_vector<Plain>(c, t);
    // The buffer has room for the whole block: the bytes after the run are
    // written back as they were.
    merge(c->text + c->textlen, v, below(first(m)));
    c->textlen += first(m);
    p += first(m);
    n -= first(m);
  }
  if (n <= tag_bytes) {
    c->in = reinterpret_cast<const char *>(p);
    c->inlen = n;
    return scan_vector<Plain>(c, t);
  }
  ++p; // "<"
  --n;
  unsigned s = openbr;
  const taken x = whole_tag<Plain>(c, t, p, n, s);
  c->in = reinterpret_cast<const char *>(p);
  c->inlen = n;
  c->state = s;
  if (x == taken::no)
    return scan_vector<Plain>(c, t);
  return x == taken::token ? t : nullptr;
}

// Documents read with SORVEL_NOENTITIES take a call more, so that one copy
// of the straight path is inline.
NOINLINE sorvel_token *straight_plain(sorvel_ctx *c, sorvel_token *t) noexcept {
  return straight<true>(c, t);
}

// The last bytes of a chunk, and chunks too short for the shortcuts, go
// through the plain engine: a small chunk costs no more than it does there.
NOINLINE sorvel_token *scan_short(sorvel_ctx *c, sorvel_token *t) noexcept {
  short_steps x;
  return scan(c, t, x);
}

// The entry points' engine where the target has a vector layer.
struct vector_engine {
  // Both entry points keep the straight path inline: no call per token on
  // markup.
  static ENGINE_INLINE sorvel_token *next(sorvel_ctx *c,
                                          sorvel_token *t) noexcept {
    if ((c->options & SORVEL_PENDING_END) != 0)
      return pending_end(c, t);
    if (c->inlen <= tag_bytes) // too short for "<" and a whole tag
      return scan_short(c, t);
    const bool straight_on = c->state == initial || c->state == idle;
    if ((c->options & SORVEL_NOENTITIES) != 0)
      return straight_on ? straight_plain(c, t) : scan_vector<true>(c, t);
    return straight_on ? straight<false>(c, t) : scan_vector<false>(c, t);
  }

  static ENGINE_INLINE void deliver(sorvel_callback cb, void *user,
                                    const sorvel_token *t) noexcept {
    cb(user, t->type, t->name, t->text, t->len);
  }
};

} // namespace