// SPDX-License-Identifier: MIT
#include "corpus.hpp"

#include "sorvel.h"

#include <cstdint>
#include <iterator>

namespace sorvel_bench {
namespace {

// splitmix64: tiny, and unlike the standard distributions it gives the same
// sequence everywhere.
class rng {
public:
  // splitmix64 keeps no state except s_, so two generators built from the same seed give the same
  // sequence on every platform.
  explicit rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Uniform enough in [lo, hi] for corpus shapes.
  std::size_t pick(std::size_t lo, std::size_t hi) {
    // Inclusive on both ends: pick(3, 8) takes next() % 6 and adds 3, which gives a value from 3
    // to 8.
    return lo + static_cast<std::size_t>(next() % (hi - lo + 1));
  }
  // True for about percent calls in 100, since next() % 100 falls in 0..99.
  bool chance(unsigned percent) { return next() % 100 < percent; }

private:
  std::uint64_t s_;
};

// Adjacent literals join into one word; each split ends a hex escape before a following letter or
// digit that would otherwise be read as part of it.
const char *const words[] = {"the",
                             "stream",
                             "of",
                             "tokens",
                             "carries",
                             "text",
                             "between",
                             "tags",
                             "and",
                             "every",
                             "byte",
                             "is",
                             "read",
                             "once",
                             "buffer",
                             "chunk",
                             "caf\xc3\xa9",
                             "na\xc3\xafve",
                             "\xe2\x82\xac"
                             "5",
                             "stra\xc3\x9f"
                             "e",
                             "\xe6\x97\xa5\xe6\x9c\xac",
                             "r\xc3\xa9sum\xc3\xa9",
                             "parser",
                             "element"};
constexpr std::size_t nwords = sizeof words / sizeof words[0];

// Appends whole words until at least bytes more are in out, so it overshoots by up to one word and
// its separator; about 8 words in 100 end a sentence with a newline.
void prose(std::string &out, rng &r, std::size_t bytes) {
  const std::size_t end = out.size() + bytes;
  while (out.size() < end) {
    out += words[r.pick(0, nwords - 1)];
    out += r.chance(8) ? ".\n" : " ";
  }
}

void text_shape(std::string &out, rng &r, std::size_t bytes) {
  out += "<book>\n";
  // The size is checked before each chapter and each paragraph, so the result reaches bytes and
  // overshoots by at most one unit of prose plus closing tags; bytes 0 gives just
  // "<book>\n</book>\n".
  while (out.size() < bytes) {
    out += "<chapter>\n<title>";
    prose(out, r, r.pick(10, 40));
    out += "</title>\n";
    for (std::size_t i = r.pick(3, 8); i > 0 && out.size() < bytes; --i) {
      out += "<para>";
      prose(out, r, r.pick(400, 4000));
      out += "</para>\n";
    }
    out += "</chapter>\n";
  }
  out += "</book>\n";
}

void markup_shape(std::string &out, rng &r, std::size_t bytes) {
  static const char *const fields[] = {"id",    "name", "qty",
                                       "price", "sku",  "tag"};
  out += "<items>\n";
  while (out.size() < bytes) {
    out += " <item>";
    // Three to six fields per item, drawn with repeats, so one item can hold the same field name
    // twice.
    for (std::size_t i = r.pick(3, 6); i > 0; --i) {
      const char *f = fields[r.pick(0, 5)];
      // About 15 fields in 100 become empty-element tags.
      if (r.chance(15)) {
        out += "<";
        out += f;
        out += "/>";
        continue;
      }
      out += "<";
      out += f;
      out += ">";
      out += words[r.pick(0, nwords - 1)];
      // The digits follow the word directly, as in "byte4821".
      if (r.chance(30))
        out += std::to_string(r.pick(0, 9999));
      out += "</";
      out += f;
      out += ">";
    }
    out += "</item>\n";
  }
  out += "</items>\n";
}

void deep_shape(std::string &out, rng &r, std::size_t bytes) {
  // Names of the longest length the tokenizer accepts, one per level.
  static const char *const names[] = {
      "catalogue_root", "section_level1", "section_level2", "section_level3",
      "section_level4", "section_level5", "section_level6", "entry_of_depth"};
  // sizeof counts the terminating NUL, so this checks that the root name is exactly
  // SORVEL_MAX_NAME bytes; with one name per level, the document reaches the depth limit and never
  // passes it.
  static_assert(sizeof "catalogue_root" == SORVEL_MAX_NAME + 1);
  static_assert(std::size(names) == SORVEL_MAX_DEPTH);
  out += "<catalogue_root>\n";
  while (out.size() < bytes) {
    // Open down to the deepest level and back up to a random one, several
    // times.
    std::size_t depth = 1;
    // depth counts open elements including the root, so each round opens names[depth] up to
    // names[SORVEL_MAX_DEPTH - 1]; with a limit of 8, the first round opens seven levels below the
    // root.
    std::size_t target = SORVEL_MAX_DEPTH;
    for (int round = 0; round < 4; ++round) {
      while (depth < target) {
        out += "<";
        out += names[depth];
        out += ">";
        ++depth;
      }
      prose(out, r, r.pick(5, 30));
      // With depth at the limit, back lies in 2..SORVEL_MAX_DEPTH - 1, so each round closes at
      // least one element and leaves names[1] open; with a limit of 8 and back 5, three are closed
      // and the next round reopens them.
      const std::size_t back = r.pick(2, depth - 1);
      while (depth > back) {
        --depth;
        out += "</";
        out += names[depth];
        out += ">";
      }
      out += "\n";
      target = SORVEL_MAX_DEPTH;
    }
    // Closes everything except the root, so only catalogue_root is open each time the outer loop
    // checks the size.
    while (depth > 1) {
      --depth;
      out += "</";
      out += names[depth];
      out += ">";
    }
    out += "\n";
  }
  out += "</catalogue_root>\n";
}

void entity_shape(std::string &out, rng &r, std::size_t bytes) {
  static const char *const refs[] = {"&lt;", "&gt;", "&amp;", "&apos;",
                                     "&quot;"};
  static const char *const notes[] = {"<!-- reviewed -->", "<!-- x -->",
                                      "<!-- a - b - c -->",
                                      "<!-- see &amp; below -->"};
  out += "<notes>\n";
  // Each word is followed by a space and one of the five predefined references; about one in five
  // also gets a comment, where &amp; and single hyphens are plain comment text in XML.
  while (out.size() < bytes) {
    out += "<note>";
    for (std::size_t i = r.pick(4, 12); i > 0; --i) {
      out += words[r.pick(0, nwords - 1)];
      out += " ";
      out += refs[r.pick(0, 4)];
      if (r.chance(20))
        out += notes[r.pick(0, 3)];
      out += r.chance(50) ? " " : "";
    }
    out += "</note>\n";
  }
  out += "</notes>\n";
}

} // namespace

std::string_view shape_name(shape s) {
  switch (s) {
  case shape::text:
    return "text";
  case shape::markup:
    return "markup";
  case shape::deep:
    return "deep";
  case shape::entity:
    return "entity";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer.
  return "?";
}

// Compares name against each shape_name result in order; out is left unchanged when nothing
// matches.
bool shape_from_name(std::string_view name, shape &out) {
  for (shape s : all_shapes)
    if (shape_name(s) == name) {
      out = s;
      return true;
    }
  return false;
}

std::string make_corpus(shape s, std::size_t bytes, unsigned seed) {
  // Shape values 0..3 stay below the step of 4 per seed, so each (seed, shape) pair starts its own
  // sequence: seed 1 with deep starts at the base plus 6.
  rng r(0x5EED0000u + seed * 4u + static_cast<unsigned>(s));
  std::string out;
  // Extra room for the last unit that runs past bytes, so the string rarely has to grow.
  out.reserve(bytes + 8192);
  switch (s) {
  case shape::text:
    text_shape(out, r, bytes);
    break;
  case shape::markup:
    markup_shape(out, r, bytes);
    break;
  case shape::deep:
    deep_shape(out, r, bytes);
    break;
  case shape::entity:
    entity_shape(out, r, bytes);
    break;
  }
  return out;
}

} // namespace sorvel_bench
