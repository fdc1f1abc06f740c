// SPDX-License-Identifier: MIT
// Fuzz target: the library against itself under every way of feeding one
// document, and against the reference engine in tests/model.cpp call by call.
//
// Input layout:
//   byte 0     bit 0 SORVEL_NOENTITIES, bit 1 SORVEL_EMPTYTEXT, bits 2 and 3
//              both set: SORVEL_PENDING_END is passed to sorvel_init too;
//              bits 4-7 the number of cut points, K
//   byte 1     text buffer size minus SORVEL_MIN_BUFFER (32 to 287)
//   byte 2     in the run against the model, chunk i is pushed when bit
//              i % 8 is set, pulled otherwise
//   byte 3     in the run against the model, drop the rest of the chunk
//              after every Nth token (0: never)
//   K x 2      cut points, little endian, taken modulo (document size + 1)
//   the rest   the document
//
// Any difference or broken invariant aborts with a message naming it. The
// text buffer and every chunk come from tests/support.hpp: under
// AddressSanitizer they live in heap blocks of exactly their size, so a
// stray access traps (elsewhere, as in the corpus replay of the developer
// build, every chunk ends where a guard page begins); the buffer bytes past
// textmax + 1 hold canaries that are checked after every call.
#include "model.hpp"
#include "sorvel.h"
#include "support.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, int line) {
  std::fprintf(stderr, "sorvel_fuzz: check failed at line %d: %s\n", line,
               what);
  std::abort();
}

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond))                                                               \
      fail(#cond, __LINE__);                                                   \
  } while (0)

// Aborts unless difference, one of the comparisons of support.hpp, is empty.
void same(const std::string &difference, const char *what, int line) {
  if (difference.empty())
    return;
  std::fprintf(stderr, "sorvel_fuzz: %s differ at line %d: %s\n", what, line,
               difference.c_str());
  std::abort();
}

#define CHECK_SAME(what, difference) same(difference, what, __LINE__)

using sorvel_test::exact_chunk;
using sorvel_test::guarded_buffer;
using sorvel_test::parse_fields;

struct plan {
  std::uint32_t options = 0;
  std::uint32_t size = 0;
  std::uint8_t push_mask = 0;
  std::uint8_t reset_every = 0;
  std::vector<std::size_t> cuts; // ascending, each within the document
  const char *doc = nullptr;
  std::size_t len = 0;
};

// The document cut into exact copies, kept alive for the whole run so that
// no chunk is given the address of an earlier one.
std::vector<exact_chunk> chunks_of(const plan &p,
                                   const std::vector<std::size_t> &cuts) {
  return sorvel_test::exact_chunks(std::string_view(p.doc, p.len), cuts);
}

std::uintptr_t address(const void *p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

bool inside(const void *p, const void *base, std::size_t n) {
  return address(p) >= address(base) && address(p) < address(base) + n;
}

// What must hold of a context between any two calls.
void check_between(const sorvel_ctx &c, const plan &p,
                   const guarded_buffer &buf) {
  CHECK(c.state <= SORVEL_STATE_COMMENTEE);
  CHECK(c.depth <= SORVEL_MAX_DEPTH);
  if (c.state != SORVEL_STATE_ERROR) {
    CHECK(c.namelen <= SORVEL_MAX_NAME);
    CHECK(c.textlen < c.textmax);
  }
  CHECK(c.text == buf.data());
  CHECK(c.textsize == p.size);
  CHECK(c.textmax == ((p.size - 1) & ~1u));
  CHECK((c.options & ~SORVEL_PENDING_END) == (p.options & ~SORVEL_PENDING_END));
  CHECK(buf.intact(c.textmax));
}

// What must hold of every token, pulled or pushed.
void check_token(const sorvel_ctx &c, std::int32_t type, const char *name,
                 const char *text, std::uint32_t len) {
  CHECK(type == SORVEL_START || type == SORVEL_END || type == SORVEL_TEXT);
  CHECK(name != nullptr);
  if (inside(name, &c, sizeof c)) {
    // ctx.name or a stack slot, terminated within it.
    CHECK(inside(name, c.name, sizeof c.name) ||
          inside(name, c.stack, sizeof c.stack));
    CHECK((address(name) - address(c.stack)) % sizeof c.stack[0] == 0);
    CHECK(std::memchr(name, 0, SORVEL_MAX_NAME + 1) != nullptr);
  } else {
    CHECK(type == SORVEL_TEXT && name[0] == '\0');
  }
  if (type == SORVEL_TEXT) {
    CHECK(text == c.text);
    CHECK(len <= c.textmax);
    CHECK(text[len] == '\0');
  } else {
    CHECK(name == c.name);
    CHECK(text == nullptr && len == 0);
  }
}

void add_token(std::string &out, std::int32_t type, const char *name,
               const char *text, std::uint32_t len) {
  out += static_cast<char>('0' + type);
  out += name;
  out += '\0';
  out.append(reinterpret_cast<const char *>(&len), sizeof len);
  if (text != nullptr)
    out.append(text, len);
}

struct outcome {
  std::string tokens;
  parse_fields end;
  std::string text; // the undelivered text, end.textlen bytes
  long error_at = -1;
};

void check_same(const outcome &a, const outcome &b) {
  CHECK(a.tokens == b.tokens);
  CHECK(a.error_at == b.error_at);
  CHECK_SAME("the parse fields", a.end.difference(b.end));
  CHECK(a.text == b.text);
}

outcome finish(outcome o, const sorvel_ctx &c) {
  o.end = parse_fields::of(c);
  o.text.assign(c.text, c.textlen);
  return o;
}

// The document pulled with sorvel_begin and sorvel_next, chunk by chunk.
outcome pull(const plan &p, const std::vector<std::size_t> &cuts) {
  const auto chunks = chunks_of(p, cuts);
  guarded_buffer buf(p.size);
  sorvel_ctx c;
  CHECK(sorvel_init(&c, buf.data(), p.size, p.options) == 0);
  outcome o;
  std::size_t offset = 0;
  for (const exact_chunk &chunk : chunks) {
    if (c.state == SORVEL_STATE_ERROR)
      sorvel_reset(&c); // what a host does before offering more input
    CHECK(sorvel_begin(&c, chunk.data(), chunk.size()) == 0);
    CHECK(c.in == chunk.data() && c.inlen == chunk.size());
    for (;;) {
      const sorvel_ctx before = c;
      sorvel_token t{-7, nullptr, nullptr, 7};
      sorvel_token *r = sorvel_next(&c, &t);
      check_between(c, p, buf);
      // Bytes are read in order, and in moves exactly as inlen goes down.
      CHECK(address(c.in) >= address(before.in));
      CHECK(c.inlen <= before.inlen);
      CHECK(address(c.in) - address(before.in) == before.inlen - c.inlen);
      if ((before.options & SORVEL_PENDING_END) != 0)
        CHECK(r == &t && t.type == SORVEL_END && c.in == before.in);
      if (before.state == SORVEL_STATE_ERROR)
        CHECK(r == nullptr && c.in == before.in);
      if (r == nullptr) {
        CHECK(t.type == -7 && t.name == nullptr && t.text == nullptr &&
              t.len == 7);
        if (c.state != SORVEL_STATE_ERROR)
          CHECK(c.inlen == 0);
        else if (before.state != SORVEL_STATE_ERROR)
          CHECK(c.in != before.in);
        break;
      }
      CHECK(r == &t);
      check_token(c, t.type, t.name, t.text, t.len);
      add_token(o.tokens, t.type, t.name, t.text, t.len);
    }
    if (c.state == SORVEL_STATE_ERROR && o.error_at < 0)
      o.error_at =
          static_cast<long>(offset + address(c.in) - address(chunk.data())) - 1;
    offset += chunk.size();
  }
  return finish(std::move(o), c);
}

struct pushed {
  const sorvel_ctx *ctx;
  std::string tokens;
};

void on_token(void *user, std::int32_t type, const char *name, const char *text,
              std::uint32_t len) {
  auto *u = static_cast<pushed *>(user);
  check_token(*u->ctx, type, name, text, len);
  add_token(u->tokens, type, name, text, len);
}

// The document pushed with sorvel_parse, one call per chunk.
outcome push(const plan &p, const std::vector<std::size_t> &cuts) {
  const auto chunks = chunks_of(p, cuts);
  guarded_buffer buf(p.size);
  sorvel_ctx c;
  CHECK(sorvel_init(&c, buf.data(), p.size, p.options) == 0);
  outcome o;
  pushed u{&c, {}};
  std::size_t offset = 0;
  for (const exact_chunk &chunk : chunks) {
    const bool failed = c.state == SORVEL_STATE_ERROR;
    const std::uint32_t left =
        sorvel_parse(&c, chunk.data(), chunk.size(), &u, on_token);
    check_between(c, p, buf);
    CHECK(c.in == nullptr && c.inlen == 0);
    CHECK((c.options & SORVEL_PENDING_END) == 0);
    if (failed)
      CHECK(c.state == SORVEL_STATE_ERROR && left == chunk.size() + 1);
    else if (c.state == SORVEL_STATE_ERROR)
      CHECK(left >= 1 && left <= chunk.size());
    else
      CHECK(left == 0);
    if (!failed && c.state == SORVEL_STATE_ERROR)
      o.error_at = static_cast<long>(offset + chunk.size() - left);
    offset += chunk.size();
  }
  o.tokens = std::move(u.tokens);
  return finish(std::move(o), c);
}

// ---- Call by call against the reference engine ----------------------------

struct side {
  sorvel_ctx ctx;
  guarded_buffer buf;
  explicit side(std::uint32_t size) : buf(size) {}
};

void check_same_context(const side &l, const side &m) {
  CHECK_SAME("library and model contexts",
             sorvel_test::context_difference(l.ctx, l.buf.data(), m.ctx,
                                             m.buf.data()));
}

struct recorder {
  side *s;
  void (*reset)(sorvel_ctx *);
  std::uint8_t every;
  std::uint32_t count = 0;
  std::string tokens;
};

void on_recorded(void *user, std::int32_t type, const char *name,
                 const char *text, std::uint32_t len) {
  auto *r = static_cast<recorder *>(user);
  add_token(r->tokens, type, name, text, len);
  const long at[2] = {sorvel_test::place(name, r->s->ctx),
                      text == nullptr ? -2
                                      : sorvel_test::place(text, r->s->ctx)};
  r->tokens.append(reinterpret_cast<const char *>(at), sizeof at);
  // Stopping early from the callback, as the header allows.
  if (r->every != 0 && ++r->count % r->every == 0)
    r->reset(&r->s->ctx);
}

void against_model(const plan &p) {
  const auto chunks = chunks_of(p, p.cuts);
  side l(p.size), m(p.size);
  CHECK(sorvel_init(&l.ctx, l.buf.data(), p.size, p.options) ==
        sorvel_model::init(&m.ctx, m.buf.data(), p.size, p.options));
  check_same_context(l, m);
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const char *chunk = chunks[i].data();
    const std::uint32_t len = chunks[i].size();
    if ((p.push_mask >> (i % 8) & 1) != 0) {
      recorder lr{&l, sorvel_reset, p.reset_every, 0, {}};
      recorder mr{&m, sorvel_model::reset, p.reset_every, 0, {}};
      CHECK(sorvel_parse(&l.ctx, chunk, len, &lr, on_recorded) ==
            sorvel_model::parse(&m.ctx, chunk, len, &mr, on_recorded));
      CHECK(lr.tokens == mr.tokens);
      check_same_context(l, m);
      continue;
    }
    // A refused chunk (the last one is not used up) is refused by both.
    CHECK(sorvel_begin(&l.ctx, chunk, len) ==
          sorvel_model::begin(&m.ctx, chunk, len));
    check_same_context(l, m);
    for (;;) {
      sorvel_token lt{-7, nullptr, nullptr, 7}, mt{-7, nullptr, nullptr, 7};
      sorvel_token *lp = sorvel_next(&l.ctx, &lt);
      sorvel_token *mp = sorvel_model::next(&m.ctx, &mt);
      CHECK((lp == &lt) == (mp == &mt));
      CHECK((lp == nullptr) == (mp == nullptr));
      CHECK(lt.type == mt.type);
      CHECK(lt.len == mt.len);
      CHECK_SAME("token names", sorvel_test::pointer_difference(
                                    lt.name, l.ctx, mt.name, m.ctx));
      CHECK_SAME("token texts", sorvel_test::pointer_difference(
                                    lt.text, l.ctx, mt.text, m.ctx));
      check_same_context(l, m);
      if (lp == nullptr)
        break;
      if (lt.type == SORVEL_TEXT)
        CHECK(std::memcmp(lt.text, mt.text, lt.len + 1) == 0);
      if (p.reset_every != 0 && ++count % p.reset_every == 0) {
        sorvel_reset(&l.ctx);
        sorvel_model::reset(&m.ctx);
        check_same_context(l, m);
      }
    }
  }
}

bool read_plan(const std::uint8_t *data, std::size_t size, plan &p) {
  if (size < 4)
    return false;
  p.options = data[0] & 3u;
  if ((data[0] & 12u) == 12u)
    p.options |= SORVEL_PENDING_END;
  const std::size_t ncuts = data[0] >> 4;
  p.size = SORVEL_MIN_BUFFER + data[1];
  p.push_mask = data[2];
  p.reset_every = data[3];
  if (size < 4 + 2 * ncuts)
    return false;
  p.doc = reinterpret_cast<const char *>(data + 4 + 2 * ncuts);
  p.len = size - 4 - 2 * ncuts;
  for (std::size_t i = 0; i < ncuts; ++i) {
    const std::size_t v = data[4 + 2 * i] | std::size_t{data[5 + 2 * i]} << 8;
    p.cuts.push_back(v % (p.len + 1));
  }
  std::sort(p.cuts.begin(), p.cuts.end());
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  plan p;
  if (!read_plan(data, size, p) || p.len > 0xFFFF)
    return 0;
  const outcome whole = pull(p, {});
  check_same(whole, pull(p, p.cuts));
  check_same(whole, push(p, {}));
  check_same(whole, push(p, p.cuts));
  if (p.len <= 256) {
    std::vector<std::size_t> every(p.len);
    for (std::size_t i = 0; i < p.len; ++i)
      every[i] = i + 1;
    check_same(whole, pull(p, every));
  }
  against_model(p);
  return 0;
}
