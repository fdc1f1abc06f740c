// SPDX-License-Identifier: MIT
#include "support.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>

// Chunks go against guard pages where pages can be mapped, except under
// AddressSanitizer, whose exactly sized heap blocks guard both sides at once
// and name the faulting access.
#if defined(__SANITIZE_ADDRESS__)
#define SORVEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__.
#define SORVEL_TEST_ASAN 1
#endif
#endif
#if (defined(__unix__) || defined(__APPLE__)) && !defined(SORVEL_TEST_ASAN)
#include <sys/mman.h>
#include <unistd.h>
#define SORVEL_TEST_PAGES 1
#ifndef MAP_ANONYMOUS
// Some systems only name the anonymous-mapping flag MAP_ANON.
#define MAP_ANONYMOUS MAP_ANON
#endif
#else
// Elsewhere chunks live in heap blocks sized to their bytes.
#define SORVEL_TEST_PAGES 0
#endif

namespace sorvel_test {

namespace {

// Backslash and quote get a backslash; bytes below 0x20 and from 0x7F up become \xNN, which fits
// hex[5] with its NUL.
void escape(std::string &out, const char *p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b == '\\' || b == '"') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else {
      out += static_cast<char>(b);
    }
  }
}

} // namespace

// name must not be null, since its length is taken. For TEXT, text[len] is read to check for the
// NUL, so len + 1 bytes must be readable. Example: TEXT, "a", "x&y", 3 gives text a 3 "x&y".
std::string describe(std::int32_t type, const char *name, const char *text,
                     std::uint32_t len) {
  std::string out;
  switch (type) {
  case SORVEL_START:
    out = "start ";
    break;
  case SORVEL_END:
    out = "end ";
    break;
  case SORVEL_TEXT:
    out = "text ";
    break;
  default:
    out = "type" + std::to_string(type) + " ";
  }
  escape(out, name, std::strlen(name));
  if (type == SORVEL_TEXT) {
    out += ' ';
    out += std::to_string(len);
    out += " \"";
    escape(out, text, len);
    out += '"';
    if (text[len] != '\0')
      out += " (no NUL after the text)";
  } else if (text != nullptr || len != 0) {
    // A non-text token carrying a text pointer or a length is flagged instead of printed.
    out += " (text on a non-text token)";
  }
  return out;
}

// The block holds size bytes with guard bytes on each side, every byte set to canary so that any
// write shows.
guarded_buffer::guarded_buffer(std::uint32_t size)
    : size_(size), block_(new char[size + 2 * guard]) {
  std::memset(block_.get(), canary, size + 2 * guard);
}

// Index textmax itself may hold the NUL written after a full chunk. Example: size 32 and textmax
// 30 let bytes 0 to 30 change, but not byte 31 or either guard.
bool guarded_buffer::intact(std::uint32_t textmax) const {
  const char *b = block_.get();
  for (std::uint32_t i = 0; i != guard; ++i)
    if (b[i] != canary || b[guard + size_ + i] != canary)
      return false;
  // Between textmax + 1 and the end of the buffer nothing may be written.
  for (std::uint32_t i = textmax + 1; i < size_; ++i)
    if (b[guard + i] != canary)
      return false;
  return true;
}

#if SORVEL_TEST_PAGES
namespace {

// The pages of chunks gone, kept for the next chunks of the same size: a
// test that cuts documents at every pair of points makes hundreds of
// thousands of chunks, and a mapping costs three system calls. Each thread
// keeps its own.
class page_cache {
public:
  page_cache() = default;
  page_cache(const page_cache &) = delete;
  page_cache &operator=(const page_cache &) = delete;
  ~page_cache() {
    for (const entry &e : free_)
      munmap(e.base, e.size);
  }

  // A mapping of size bytes: the pages between the first and the last may
  // be read and written, those two not touched.
  void *take(std::size_t size, std::size_t page) {
    // A freed mapping of the same size is reused, searched from the back; its slot is filled with
    // the last entry, so order is not kept.
    for (std::size_t i = free_.size(); i-- != 0;)
      if (free_[i].size == size) {
        void *m = free_[i].base;
        free_[i] = free_.back();
        free_.pop_back();
        return m;
      }
    // A new mapping starts with no access; only the pages between the first and the last are
    // opened, so a two-page mapping for an empty chunk stays closed throughout.
    void *m =
        mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Failing to map or protect aborts the run after perror.
    if (m == MAP_FAILED) {
      std::perror("exact_chunk: mmap");
      std::abort();
    }
    if (size > 2 * page &&
        mprotect(static_cast<char *>(m) + page, size - 2 * page,
                 PROT_READ | PROT_WRITE) != 0) {
      std::perror("exact_chunk: mprotect");
      std::abort();
    }
    return m;
  }

  // Up to 64 mappings are kept for reuse; any beyond that are unmapped at once.
  void give(void *base, std::size_t size) {
    if (free_.size() < 64)
      free_.push_back({base, size});
    else
      munmap(base, size);
  }

private:
  struct entry {
    void *base;
    std::size_t size;
  };
  std::vector<entry> free_;
};

// One cache per thread, so take and give share nothing across threads; its destructor unmaps what
// is left.
thread_local page_cache pages;

} // namespace
#endif

// Read once per process; only the exact value "before" puts the bytes right after the leading
// guard, and anything else, unset included, puts them right before the trailing one.
guard_side exact_chunk::default_side() {
  static const guard_side side = [] {
    const char *v = std::getenv("SORVEL_TEST_CHUNK_GUARD");
    return v != nullptr && std::strcmp(v, "before") == 0 ? guard_side::before
                                                         : guard_side::after;
  }();
  return side;
}

// True when a read outside the chunk faults, through guard pages or AddressSanitizer.
bool exact_chunk::traps() {
#if SORVEL_TEST_PAGES || defined(SORVEL_TEST_ASAN)
  return true;
#else
  return false;
#endif
}

exact_chunk::exact_chunk(std::string_view bytes)
    : exact_chunk(bytes, default_side()) {}

exact_chunk::exact_chunk(std::string_view bytes, guard_side side)
    : size_(static_cast<std::uint32_t>(bytes.size())) {
#if SORVEL_TEST_PAGES
  // The bytes' pages between two that may not be touched, the bytes at the
  // end of theirs or at the start: a chunk of no bytes points at a guard.
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounded up to whole pages. Example with 4096-byte pages: 10 bytes give inner 4096 and a
  // 12288-byte mapping; on the after side they start at first + 4086, so the byte past the last
  // lies on the trailing guard.
  const std::size_t inner = (bytes.size() + page - 1) / page * page;
  map_size_ = inner + 2 * page;
  map_ = pages.take(map_size_, page);
  char *first = static_cast<char *>(map_) + page;
  char *at = side == guard_side::after ? first + inner - bytes.size() : first;
  if (!bytes.empty())
    std::memcpy(at, bytes.data(), bytes.size());
  data_ = at;
#else
  (void)side;
  // No bytes: the end of a block of one, where nothing may be read.
  block_.reset(new char[bytes.empty() ? 1 : bytes.size()]);
  if (!bytes.empty())
    std::memcpy(block_.get(), bytes.data(), bytes.size());
  // An empty chunk points one past its one-byte block, where nothing may be read.
  data_ = block_.get() + (bytes.empty() ? 1 : 0);
#endif
}

// Hands the mapping back to the cache and clears every field, so a second call, as from the
// destructor after a move, does nothing more.
void exact_chunk::release() noexcept {
#if SORVEL_TEST_PAGES
  if (map_ != nullptr)
    pages.give(map_, map_size_);
#endif
  map_ = nullptr;
  block_.reset();
  data_ = nullptr;
  size_ = 0;
}

exact_chunk::~exact_chunk() {
  release();
}

// The source's mapping and pointers are cleared so that its destructor gives nothing back.
exact_chunk::exact_chunk(exact_chunk &&other) noexcept
    : data_(other.data_), size_(other.size_), map_(other.map_),
      map_size_(other.map_size_), block_(std::move(other.block_)) {
  other.map_ = nullptr;
  other.data_ = nullptr;
  other.size_ = 0;
}

exact_chunk &exact_chunk::operator=(exact_chunk &&other) noexcept {
  if (this != &other) {
    // The mapping held before is given back first; the self check keeps a chunk from releasing
    // what it is about to take.
    release();
    data_ = other.data_;
    size_ = other.size_;
    map_ = other.map_;
    map_size_ = other.map_size_;
    block_ = std::move(other.block_);
    other.map_ = nullptr;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

// Copies only the parse-state fields, leaving out in, inlen and the buffer fields, so contexts
// reading different inputs into different buffers can still be compared.
parse_fields parse_fields::of(const sorvel_ctx &ctx) {
  parse_fields f;
  f.state = ctx.state;
  f.depth = ctx.depth;
  std::memcpy(f.stack, ctx.stack, sizeof f.stack);
  std::memcpy(f.name, ctx.name, sizeof f.name);
  f.namelen = ctx.namelen;
  f.textflags = ctx.textflags;
  f.textlen = ctx.textlen;
  f.options = ctx.options;
  return f;
}

namespace {

// Appends "field a (other: b)" only when they differ, after a comma if entries came before; T must
// be a type std::to_string takes.
template <typename T>
void compare(std::string &out, const char *field, const T &a, const T &b) {
  if (a != b)
    out += (out.empty() ? "" : ", ") + std::string(field) + " " +
           std::to_string(a) + " (other: " + std::to_string(b) + ")";
}

// Whole arrays are compared and printed escaped, NULs and tail bytes included.
void compare_bytes(std::string &out, const char *field, const char *a,
                   const char *b, std::size_t n) {
  if (std::memcmp(a, b, n) == 0)
    return;
  std::string ea, eb;
  escape(ea, a, n);
  escape(eb, b, n);
  out += (out.empty() ? "" : ", ") + std::string(field) + " \"" + ea +
         "\" (other: \"" + eb + "\")";
}

} // namespace

// An empty result means the two agree in every parse-state field.
std::string parse_fields::difference(const parse_fields &o) const {
  std::string d;
  compare(d, "state", state, o.state);
  compare(d, "depth", depth, o.depth);
  compare_bytes(d, "stack", stack, o.stack, sizeof stack);
  compare_bytes(d, "name", name, o.name, sizeof name);
  compare(d, "namelen", namelen, o.namelen);
  compare(d, "textflags", textflags, o.textflags);
  compare(d, "textlen", textlen, o.textlen);
  compare(d, "options", options, o.options);
  return d;
}

std::string to_string(const parse_fields &f) {
  std::string s = "state " + std::to_string(f.state) + " depth " +
                  std::to_string(f.depth) + " name \"";
  // namelen is capped at the array size so that a larger value reads nothing beyond name.
  escape(s, f.name, f.namelen < sizeof f.name ? f.namelen : sizeof f.name);
  s += "\" namelen " + std::to_string(f.namelen) + " textlen " +
       std::to_string(f.textlen) + " textflags " + std::to_string(f.textflags) +
       " options " + std::to_string(f.options);
  return s;
}

// in is compared by address, so both sides must read the same chunk; text must be the buffer each
// side was given; buffer bytes are compared only when textsize agrees, since the count comes from
// it.
std::string context_difference(const sorvel_ctx &a, const char *abuf,
                               const sorvel_ctx &b, const char *bbuf) {
  std::string d = parse_fields::of(a).difference(parse_fields::of(b));
  if (a.in != b.in)
    d += (d.empty() ? "" : ", ") + std::string("in");
  compare(d, "inlen", a.inlen, b.inlen);
  if (a.text != abuf || b.text != bbuf)
    d += (d.empty() ? "" : ", ") + std::string("text (not the buffer given)");
  compare(d, "textmax", a.textmax, b.textmax);
  compare(d, "textsize", a.textsize, b.textsize);
  if (a.textsize == b.textsize)
    compare_bytes(d, "buffer", abuf, bbuf, a.textsize);
  return d;
}

// Gives the offset into the context itself, or 100000 plus the offset into its text buffer, or -1
// anywhere else. Example: a pointer at text + 5 gives 100005 on either side, whatever the buffer
// addresses are.
long place(const char *p, const sorvel_ctx &ctx) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto base = reinterpret_cast<std::uintptr_t>(&ctx);
  const auto text = reinterpret_cast<std::uintptr_t>(ctx.text);
  if (at >= base && at < base + sizeof ctx)
    return static_cast<long>(at - base);
  if (ctx.text != nullptr && at >= text && at < text + ctx.textsize)
    return 100000 + static_cast<long>(at - text);
  return -1;
}

std::string pointer_difference(const char *pa, const sorvel_ctx &a,
                               const char *pb, const sorvel_ctx &b) {
  if ((pa == nullptr) != (pb == nullptr))
    return pa == nullptr ? "null (other: not null)" : "not null (other: null)";
  if (pa == nullptr)
    return "";
  const long at = place(pa, a), bt = place(pb, b);
  if (at != bt)
    return "at " + std::to_string(at) + " (other: " + std::to_string(bt) + ")";
  // Pointers outside both contexts, such as a constant empty name, agree when their strings do.
  if (at == -1 && std::strcmp(pa, pb) != 0)
    return "\"" + std::string(pa) + "\" (other: \"" + std::string(pb) + "\")";
  return "";
}

bool outcome::operator==(const outcome &o) const {
  return tokens == o.tokens && end == o.end && error_at == o.error_at &&
         canaries_intact == o.canaries_intact;
}

std::string to_string(const outcome &o) {
  std::string s;
  for (const auto &t : o.tokens)
    s += t + "\n";
  s += to_string(o.end) + " error_at " + std::to_string(o.error_at) +
       (o.canaries_intact ? "" : " CANARY OVERWRITTEN") + "\n";
  return s;
}

// cuts must be ascending and at most doc.size(); n cuts give n + 1 pieces, some possibly empty.
// Example: size 10 with cuts {3, 3} gives [0,3), an empty piece and [3,10).
std::vector<std::string_view> cut(std::string_view doc,
                                  const std::vector<std::size_t> &cuts) {
  std::vector<std::string_view> chunks;
  std::size_t from = 0;
  for (std::size_t c : cuts) {
    chunks.push_back(doc.substr(from, c - from));
    from = c;
  }
  chunks.push_back(doc.substr(from));
  return chunks;
}

std::vector<exact_chunk> exact_chunks(std::string_view doc,
                                      const std::vector<std::size_t> &cuts) {
  std::vector<exact_chunk> chunks;
  for (const std::string_view piece : cut(doc, cuts))
    chunks.emplace_back(piece);
  return chunks;
}

// Each non-alphanumeric byte becomes '_' after the index: 2 and "a b" give "2_a_b".
std::string test_name(std::size_t index, const char *description) {
  std::string s = std::to_string(index) + "_";
  for (const char *p = description; *p != '\0'; ++p)
    s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return s;
}

namespace {

// Records the end state and whether the buffer outside its writable bytes is untouched.
void finish(outcome &o, const sorvel_ctx &ctx, const guarded_buffer &buf) {
  o.end = parse_fields::of(ctx);
  o.canaries_intact = buf.intact(ctx.textmax);
}

} // namespace

outcome pull(std::string_view doc, std::uint32_t options, std::uint32_t bufsize,
             const std::vector<std::size_t> &cuts) {
  outcome o;
  guarded_buffer buf(bufsize);
  sorvel_ctx ctx;
  // An init refusal yields an empty outcome without running anything.
  if (sorvel_init(&ctx, buf.data(), bufsize, options) != 0)
    return o;
  std::size_t offset = 0;
  for (std::string_view piece : cut(doc, cuts)) {
    exact_chunk chunk(piece);
    if (sorvel_begin(&ctx, chunk.data(), chunk.size()) != 0) {
      o.tokens.push_back("(begin refused)");
      break;
    }
    sorvel_token tok;
    while (sorvel_next(&ctx, &tok) != nullptr)
      o.tokens.push_back(describe(tok));
    if (ctx.state == SORVEL_STATE_ERROR) {
      // The failing byte has been consumed, hence the minus one. Example: an 8-byte chunk at
      // offset 0 failing with 4 bytes unread gives error_at 3.
      o.error_at = static_cast<long>(offset + chunk.size() - ctx.inlen) - 1;
      break;
    }
    offset += chunk.size();
  }
  finish(o, ctx, buf);
  return o;
}

outcome push(std::string_view doc, std::uint32_t options, std::uint32_t bufsize,
             const std::vector<std::size_t> &cuts) {
  outcome o;
  guarded_buffer buf(bufsize);
  sorvel_ctx ctx;
  if (sorvel_init(&ctx, buf.data(), bufsize, options) != 0)
    return o;
  auto record = [](void *user, std::int32_t type, const char *name,
                   const char *text, std::uint32_t len) {
    static_cast<outcome *>(user)->tokens.push_back(
        describe(type, name, text, len));
  };
  std::size_t offset = 0;
  for (std::string_view piece : cut(doc, cuts)) {
    exact_chunk chunk(piece);
    const std::uint32_t left =
        sorvel_parse(&ctx, chunk.data(), chunk.size(), &o, record);
    if (ctx.state == SORVEL_STATE_ERROR) {
      // The result of parse already counts the failing byte, so there is no minus one: 20 bytes
      // with 5 returned give error_at 15.
      o.error_at = static_cast<long>(offset + chunk.size() - left);
      break;
    }
    offset += chunk.size();
  }
  finish(o, ctx, buf);
  return o;
}

} // namespace sorvel_test
