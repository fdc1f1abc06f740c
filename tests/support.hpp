// SPDX-License-Identifier: MIT
// Test support, shared by the tests and the fuzz target: the memory the
// engine is handed (a text buffer among canaries, chunks that end against a
// guard page), cutting a document into chunks, comparing contexts, and
// driving a context over a cut document while recording what comes out as
// readable lines.
#pragma once

#include "sorvel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_test {

// ---- Memory the engine is handed ---------------------------------------

// The text buffer in a heap block, every byte a canary, so that a check
// finds any byte written where the engine may not write: past the first
// textmax + 1 bytes. Without AddressSanitizer guard bytes on both sides are
// canaries too; with it the block has exactly the buffer's size, so that
// any access outside it traps at once.
class guarded_buffer {
public:
  explicit guarded_buffer(std::uint32_t size);
  char *data() const { return block_.get() + guard; }
  std::uint32_t size() const { return size_; }
  // True while no canary byte has changed.
  bool intact(std::uint32_t textmax) const;

private:
#if defined(__SANITIZE_ADDRESS__)
  static constexpr std::uint32_t guard = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  static constexpr std::uint32_t guard = 0;
#else
  static constexpr std::uint32_t guard = 16;
#endif
#else
  static constexpr std::uint32_t guard = 16;
#endif
  static constexpr char canary = '\x5A';
  std::uint32_t size_;
  std::unique_ptr<char[]> block_;
};

// Which side of a chunk the memory that may not be read lies on.
enum class guard_side { after, before };

// A copy of bytes placed so that a read past them traps at once instead of
// reading whatever lies there. Where pages can be mapped (POSIX), the bytes
// end right where a page that may not be touched begins, or, with
// guard_side::before, begin right where one ends: a stray read faults in
// any build. Under
// AddressSanitizer, and where pages cannot be mapped, they live in a heap
// block of exactly their size, which the sanitizer guards on both sides.
class exact_chunk {
public:
  // Guarded on the side that default_side() names.
  explicit exact_chunk(std::string_view bytes);
  exact_chunk(std::string_view bytes, guard_side side);
  ~exact_chunk();
  exact_chunk(exact_chunk &&other) noexcept;
  exact_chunk &operator=(exact_chunk &&other) noexcept;
  exact_chunk(const exact_chunk &) = delete;
  exact_chunk &operator=(const exact_chunk &) = delete;

  const char *data() const { return data_; }
  std::uint32_t size() const { return size_; }

  // after, unless the environment sets SORVEL_TEST_CHUNK_GUARD=before: the
  // suite runs its table-driven tests once each way.
  static guard_side default_side();
  // True where a read past a chunk traps: against guard pages, or under
  // AddressSanitizer.
  static bool traps();

private:
  void release() noexcept;

  const char *data_ = nullptr;
  std::uint32_t size_ = 0;
  void *map_ = nullptr; // the pages, both guard pages included
  std::size_t map_size_ = 0;
  std::unique_ptr<char[]> block_; // where no page is mapped
};

// doc as chunks cut before each offset in cuts (ascending, within doc).
std::vector<std::string_view> cut(std::string_view doc,
                                  const std::vector<std::size_t> &cuts);

// The same chunks, each copied into a block of its exact size.
std::vector<exact_chunk> exact_chunks(std::string_view doc,
                                      const std::vector<std::size_t> &cuts);

// ---- Comparing contexts -------------------------------------------------

// The fields of a context that carry the parse from one call to the next:
// the same however the same bytes were fed. (The text collected and not yet
// delivered is in the caller's buffer, not among them.)
struct parse_fields {
  std::uint32_t state = SORVEL_STATE_ERROR;
  std::uint32_t depth = 0;
  char stack[sizeof(sorvel_ctx::stack)] = {};
  char name[sizeof(sorvel_ctx::name)] = {};
  std::uint32_t namelen = 0;
  std::uint32_t textflags = 0;
  std::uint32_t textlen = 0;
  std::uint32_t options = 0;

  static parse_fields of(const sorvel_ctx &ctx);
  // The fields that differ from o's, each as "state 2 (other: 3)"; empty
  // when none does.
  std::string difference(const parse_fields &o) const;
  bool operator==(const parse_fields &o) const { return difference(o).empty(); }
};

std::string to_string(const parse_fields &f);

// The same for two contexts fed the same chunks side by side, a with the
// text buffer abuf and b with bbuf: the parse fields, where the input
// stands, the buffer's fields and every byte of the two buffers.
std::string context_difference(const sorvel_ctx &a, const char *abuf,
                               const sorvel_ctx &b, const char *bbuf);

// Where a token's name or text points, as an offset that compares across
// two contexts: into the context, into its text buffer (from 100000), or
// elsewhere (-1).
long place(const char *p, const sorvel_ctx &ctx);

// How a token pointer pa of context a differs from pb of b: by place, and
// outside both contexts and buffers by contents; empty when it does not.
std::string pointer_difference(const char *pa, const sorvel_ctx &a,
                               const char *pb, const sorvel_ctx &b);

// ---- Driving a context over a document ----------------------------------

// "start a", "text a 3 \"x&y\"", "end a"; bytes outside printable ASCII
// appear as \xHH so a failing comparison prints a readable diff.
std::string describe(std::int32_t type, const char *name, const char *text,
                     std::uint32_t len);

inline std::string describe(const sorvel_token &t) {
  return describe(t.type, t.name, t.text, t.len);
}

// What driving a context over a document gave.
struct outcome {
  std::vector<std::string> tokens;
  parse_fields end; // after the last call
  // Offset in the whole document of the byte that caused the error, or -1.
  long error_at = -1;
  bool canaries_intact = true;

  bool operator==(const outcome &o) const;
};

std::string to_string(const outcome &o);

// A parameterised test's name: its index and its description, with every
// byte that is not a letter or digit as "_".
std::string test_name(std::size_t index, const char *description);

// Pulls every token of doc, fed as chunks cut before each offset in cuts
// (ascending, within the document).
outcome pull(std::string_view doc, std::uint32_t options = 0,
             std::uint32_t bufsize = 64,
             const std::vector<std::size_t> &cuts = {});

// The same through sorvel_parse, one call per chunk.
outcome push(std::string_view doc, std::uint32_t options = 0,
             std::uint32_t bufsize = 64,
             const std::vector<std::size_t> &cuts = {});

} // namespace sorvel_test
