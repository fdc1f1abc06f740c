// SPDX-License-Identifier: MIT
// sorvel-dump's knowledge of the language: what an input is when it is not
// text to tokenize, why a document is malformed or incomplete, which XML
// that the language does not have stands behind an error, and which text
// the library drops.
//
// Like the rest of the tool it is a plain host of the library and uses only
// the public header. The checker pulls the document's tokens at the
// library's speed and looks at the few bytes between two tokens; only where
// they hold something to say (an error, text dropped or skipped, a name
// joined across a blank, a blank after "<") does it replay that stretch
// byte by byte, from a copy of the context taken a little before it.
#ifndef SORVEL_DUMP_LANGUAGE_HPP
#define SORVEL_DUMP_LANGUAGE_HPP

#include <sorvel.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvel_dump {

// Names and text are printed with the same escapes, so that every token is
// one line and every line can be read back: backslash, quote and control
// bytes are escaped, every other byte (UTF-8 included) stands as it is.
void escape(std::string &out, const char *p, std::size_t n);
// The same into out, which has room for 4 * n + 16 bytes; returns the end
// of what was written.
char *escape(char *out, const char *p, std::size_t n);
// p[0, n) escaped, between double quotes.
std::string quoted(const char *p, std::size_t n);
std::string quoted(const char *s); // NUL-terminated
std::string quoted(const std::string &s);

// The open elements of ctx as a path, "/a/b" ("/" when none is open),
// names escaped as above.
std::string path_of(const sorvel_ctx &ctx);

// Where a byte stands. Lines and columns count from 1; a line ends at LF and
// columns count bytes.
struct position {
  std::uint64_t offset = 0;
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

enum class level { error, warning, note };

struct diagnostic {
  level what;
  position at;
  std::string text;
};

// How many leading bytes of an input sniff looks at.
constexpr std::size_t sniff_bytes = 64;

// What the first bytes of an input (head[0, n): sniff_bytes of them, or all
// of a shorter input) say it is when it is no document to tokenize: UTF-16
// or UTF-32 text, compressed or binary data, JSON. The error to give at its
// first byte, or an empty string.
std::string sniff(const char *head, std::size_t n);

// The tokenizer's own reason for failing at byte b of context c, which read
// every byte before it without error ("element name longer than 14 bytes").
std::string why_malformed(const sorvel_ctx &c, unsigned char b);

// What is left unfinished when the input ends in context c ("element "b" is
// not closed"), or an empty string when c is complete.
std::string why_incomplete(const sorvel_ctx &c);

// Follows one document and says what the tool has to say about it: the
// error that ends it, led by the XML construct behind it where there is
// one, with the tokenizer's own reason as a note; warnings for text that the
// library drops or skips, for a start tag name joined across a blank and
// for blanks after the "<" of a tag; "no element found". What it says does
// not depend on how the input is cut into chunks.
class checker {
public:
  enum class mode {
    fast,       // replay only the stretches that hold something to say
    exhaustive, // replay every byte (what fast must equal; for tests)
  };

  // Checks the document that ctx tokenizes: a context that sorvel_init has
  // prepared and that only the checker feeds from now on. With ctx null the
  // checker tokenizes the document in a context of its own, for a caller
  // that drives another context with sorvel_parse. buffer and options are
  // those of the context. With warnings false, none is given.
  checker(sorvel_ctx *ctx, std::uint32_t buffer, std::uint32_t options,
          bool warnings, mode m = mode::fast);
  checker(const checker &) = delete;
  checker &operator=(const checker &) = delete;

  // Reads the next n bytes of the document: pulls their tokens and hands
  // sink (called as sink(const sorvel_token &)) each token that comes
  // before any error. Returns the number of leading bytes whose tokens may
  // be shown: n, or fewer when the tool stops at a construct the tokenizer
  // took without failing. After an error, reads on only as far as naming
  // its construct needs (wants_more), and returns 0.
  template <typename Sink>
  std::size_t read(const char *p, std::size_t n, Sink &&sink);
  // The input has ended.
  void end();

  // The document is malformed (though the error may not be given yet).
  bool stopped() const { return t_.stop != stop_kind::none; }
  // A malformed document whose error waits for more bytes.
  bool wants_more() const { return stopped() && !t_.reported; }
  // An error was given: malformed, incomplete or without an element.
  bool erred() const { return t_.reported; }
  std::uint64_t warnings() const { return t_.warnings; }
  // The open elements' start tags read so far.
  std::uint64_t elements() const { return t_.elements; }

  // What was said since the caller last emptied it, in the order to print.
  std::vector<diagnostic> &diagnostics() { return out_; }

private:
  // A name's bytes, its NUL included: the size of a slot of the stack.
  static constexpr std::size_t slot = sizeof(sorvel_ctx::name);

  enum class stop_kind : std::uint8_t {
    none,
    construct, // the tool named XML that the tokenizer took without failing
    failed,    // the tokenizer failed
  };
  // What the tool names at the first byte of a tag.
  enum class construct : std::uint8_t {
    none,
    processing_instruction, // "<?"; an XML declaration when named "?xml"
    stray_lt,               // a "<" that begins no tag
    attribute,              // a blank in a start tag, a name and "="
  };
  // What the tool reads on for after the tokenizer failed.
  enum class lookahead : std::uint8_t {
    none,
    doctype, // "OCTYPE" after "<!D"
    name,    // the rest of a name too long, or an "=" that makes it an
             // attribute
  };
  // The last "<" and what followed it. A start tag's name comes in parts
  // that blanks separate (the library joins them).
  struct tag_record {
    position lt;
    position name_at;    // the first byte of the name
    position join;       // the first byte of the second part
    position part_at;    // the first byte of the last part
    position prev_at;    // and of the part before it
    position end_blank;  // the first of the blanks ending an end tag
    bool fresh = false;  // the next byte is the first after "<"
    bool spaced = false; // blanks followed "<", and what they begin is not
                         // told yet: a tag or a "<" that begins none
    bool blank = false;  // a blank ended the last part
    bool end_blanks = false;
    bool xml = false;       // the first part was "?xml", ended by a blank
    std::uint8_t parts = 0; // parts begun, up to 3 (more count as 3)
    std::uint8_t part_len = 0;
    std::uint8_t prev_len = 0;
    char part[SORVEL_MAX_NAME] = {}; // the last part's bytes
    char prev[SORVEL_MAX_NAME] = {}; // and the one's before it
  };
  // Everything the checker knows about the document at one byte, besides
  // the context and the position: what a replay starts from.
  struct tracking {
    std::uint64_t warnings = 0;
    std::uint64_t elements = 0; // start tags read
    // The length of each open element's name (the quick look finds its
    // end tag with it).
    std::uint8_t name_len[SORVEL_MAX_DEPTH] = {};
    tag_record tag;
    position amp;                // the "&" of the reference being read
    bool held = false;           // text other than blanks collected for the
    position held_at;            // innermost element, from here
    bool stray = false;          // text other than blanks skipped (or collected
    position stray_at;           // with no element open) since the last tag,
    bool stray_top = false;      // outside any element,
    char stray_in[slot] = {};    // else in this element
    char stray_after[slot] = {}; // after this child
    stop_kind stop = stop_kind::none;
    bool reported = false;
  };
  // The byte up to which lines are counted.
  struct cursor {
    const char *at = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t line = 1;
    std::uint64_t line_start = 0; // the offset where that line began
  };

  // At the library's speed.
  bool fast(const sorvel_token &t, std::uint32_t s0, std::uint32_t d0,
            std::uint32_t s1, const char *p0, const char *p1);
  bool fast_partial(std::uint32_t s0, std::uint32_t d0, const char *p0);
  void checkpoint(const char *at);
  void replay(const char *to);
  std::size_t shown_upto(std::size_t n) const;
  void begin_chunk(const char *p, std::size_t n);
  void end_chunk();
  position locate(const char *q);

  // Byte by byte.
  void step_range(const char *p, const char *end);
  std::size_t run(const char *p, std::size_t n) const;
  std::size_t tag_run(const char *p, std::size_t n) const;
  void take_run(const char *p, std::size_t n);
  void take_tag(const char *p, std::size_t n);
  void step(const char *p);
  void feed(const char *p, std::size_t n);
  void token(const sorvel_token &t);
  bool written_as_tag(bool start, const char *name, std::size_t n) const;
  bool spaced_failure(const char *p);
  void stray_lt(const char *p, stop_kind how, std::string note);
  bool name_byte(const char *p, unsigned char b);
  void text_at(const position &at);
  void stray_at(const position &at);
  void flush_stray(bool element_follows);
  void dropped(const char *parent, const char *child);
  void warn(const position &at, std::string text);

  // The error.
  void stop_construct(const char *p, construct what, const position &at);
  void fail(const char *p);
  void look(const char *p, std::size_t n);
  void continue_byte(const char *p);
  void look_byte(const char *p, unsigned char b);
  void report(const position &at, std::string text, const position &note_at,
              std::string note);
  void finish();
  void finish_construct(const position &at, std::string note);

  sorvel_ctx *ctx_;        // the context tokens are pulled from
  sorvel_ctx own_;         // it, when the caller drives another
  std::vector<char> text_; // own_'s text buffer
  sorvel_ctx shadow_;      // a copy of ctx_ at the checkpoint, replayed
  std::vector<char> shadow_text_;
  sorvel_ctx before_; // shadow_ before the byte being stepped
  bool warn_;
  mode mode_;
  std::vector<diagnostic> out_;

  tracking t_;                            // at the byte being read
  tracking saved_;                        // at the checkpoint
  cursor cur_;                            // where lines are counted to
  cursor saved_cur_;                      // at the checkpoint
  cursor chunk_cur_;                      // at the start of the chunk
  const char *ckpt_ = nullptr;            // the checkpoint
  const char *next_checkpoint_ = nullptr; // where the next one is taken
  std::size_t ckpt_said_ = 0;             // out_'s size there
  const char *chunk_end_ = nullptr;
  bool delivered_ = false;         // a text token fired in this step
  const char *stepping_ = nullptr; // the byte being stepped

  // After the tool stopped (no replay comes after that).
  position stop_at_;  // the byte where the tokenizer failed, or the
                      // byte that told the tool
  sorvel_ctx failed_; // the context before the failing byte
  unsigned char stop_byte_ = 0;
  construct kind_ = construct::none;
  position construct_at_;   // the construct's first byte
  bool continuing_ = false; // the tokenizer reads on through its tag
  std::string took_;        // and what it made of it
  lookahead looking_ = lookahead::none;
  std::uint32_t looked_ = 0;
  bool doctype_ = false;
  std::string name_;        // a name too long, read on
  bool cut_ = false;        // and not to its end
  std::string part_, prev_; // its last two parts (a start tag's)
  position part_at_, prev_at_;
  std::uint32_t parts_ = 0;
  bool blank_ = false;
  std::string attribute_; // an attribute's name
  position attribute_at_;
};

template <typename Sink>
std::size_t checker::read(const char *p, std::size_t n, Sink &&sink) {
  begin_chunk(p, n);
  if (stopped()) {
    look(p, n);
    end_chunk();
    return 0;
  }
  checkpoint(p);
  sorvel_ctx &c = *ctx_;
  sorvel_begin(&c, p, static_cast<std::uint32_t>(n));
  const char *const end = p + n;
  const bool quick = mode_ == mode::fast;
  const char *next = next_checkpoint_;
  sorvel_token t;
  // The state before the token, and after it.
  std::uint32_t s0 = c.state;
  for (const char *p0 = p;;) {
    const std::uint32_t d0 = c.depth;
    if (p0 >= next) {
      checkpoint(p0);
      next = next_checkpoint_;
    }
    if (sorvel_next(&c, &t) == nullptr) {
      if (c.state == SORVEL_STATE_ERROR)
        replay(end - c.inlen);
      else if (!quick || !fast_partial(s0, d0, p0))
        replay(end);
      break;
    }
    const char *const p1 = end - c.inlen;
    const std::uint32_t s1 = c.state;
    if (!quick || !fast(t, s0, d0, s1, p0, p1)) {
      replay(p1);
      // A token that completes after the first byte of an error is not
      // shown.
      if (stopped())
        break;
    }
    sink(t);
    p0 = p1;
    s0 = s1;
  }
  const std::size_t shown = shown_upto(n);
  end_chunk();
  return shown;
}

namespace detail {
// Bytes by what they may be in a tag: the library's blanks (FF is not one),
// and the bytes an XML name may begin with (letters, "_", ":" and every
// byte of a non-ASCII character).
enum : unsigned char { is_blank = 1, starts_name = 2 };
struct byte_classes {
  unsigned char of[256] = {};
  constexpr byte_classes() {
    for (unsigned b : {' ', '\t', '\n', '\v', '\r'})
      of[b] = is_blank;
    for (unsigned b = 0; b < 256; ++b)
      if (((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_' || b == ':' ||
          b >= 0x80)
        of[b] = starts_name;
  }
};
inline constexpr byte_classes classes{};
constexpr bool blank(unsigned char b) {
  return (classes.of[b] & is_blank) != 0;
}
constexpr bool name_start(unsigned char b) {
  return (classes.of[b] & starts_name) != 0;
}
// The length of a token's name; name_buffer is the context's, where a
// START token's name stands.
inline std::size_t name_length(const char *name, const char *name_buffer) {
#if defined(__SSE2__)
  static_assert(sizeof(sorvel_ctx::name) == 16, "one vector");
  if (name == name_buffer) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name));
    const int nul = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
    if (nul != 0)
      return static_cast<std::size_t>(
          __builtin_ctz(static_cast<unsigned>(nul)));
  }
#endif
  (void)name_buffer;
  return std::strlen(name);
}
// Whether the end tag with a name of n bytes that ends at p1 is written
// "</NAME>", with no blank after its "<" or "/". The whole tag was read
// from element text, so its bytes are there to look at.
inline bool plain_end_tag(const char *p1, std::size_t n) {
  return std::memcmp(p1 - n - 3, "</", 2) == 0;
}
} // namespace detail

// A token whose bytes p0 to p1, read from state s0 at depth d0 into state
// s1, hold nothing to say, in the shapes most documents are made of: blanks
// and a plain tag, element text up to its end tag. Does what the
// byte-by-byte reader would; false for anything else, which is then
// replayed.
inline bool checker::fast(const sorvel_token &t, std::uint32_t s0,
                          std::uint32_t d0, std::uint32_t s1, const char *p0,
                          const char *p1) {
  if (p0 == p1) { // an END owed since the last call
    if (t_.stray)
      flush_stray(false);
    return true;
  }
  if (t.type == SORVEL_TEXT && s0 == SORVEL_STATE_IDLE && d0 != 0) {
    // Element text, with comments and references, up to an end tag "</"
    // (or a full chunk of it, which stays in element text).
    if (s1 != SORVEL_STATE_IDLE &&
        !detail::plain_end_tag(p1, t_.name_len[d0 - 1]))
      return false;
    t_.held = false;
    return true;
  }
  // Otherwise blanks and a tag from element text or outside it: "<" and a
  // name begun as XML names begin, or "</"; or the ">" of an empty-element
  // tag.
  const char *q = p0;
  while (detail::blank(static_cast<unsigned char>(*q)))
    if (++q == p1)
      return false;
  if (t.type == SORVEL_START) {
    // The name has every byte between "<" and the "/" or ">" that
    // completed it, so no blank.
    if (s0 - SORVEL_STATE_INITIAL > 1 || *q != '<' || p1 - q < 3 ||
        !detail::name_start(static_cast<unsigned char>(q[1])) ||
        detail::name_length(t.name, ctx_->name) !=
            static_cast<std::size_t>(p1 - q - 2))
      return false;
    t_.name_len[d0] = static_cast<std::uint8_t>(p1 - q - 2);
    if (t_.stray)
      flush_stray(true);
    if (t_.held) {
      if (d0 >= 1)
        dropped(ctx_->stack[d0 - 1], t.name);
      t_.held = false;
    }
    ++t_.elements;
    return true;
  }
  if (s0 == SORVEL_STATE_INITIAL) {
    if (p1 - q < 3 || *q != '<' || q[1] != '/' ||
        (t.type == SORVEL_TEXT && d0 == 0))
      return false;
  } else if (s0 == SORVEL_STATE_IDLE && t.type == SORVEL_END) {
    // Comments, blanks and "</".
    if (!detail::plain_end_tag(p1, t_.name_len[d0 - 1]))
      return false;
  } else if (s0 != SORVEL_STATE_EMPTYTAG) {
    return false;
  }
  if (t.type == SORVEL_END) {
    if (t_.stray)
      flush_stray(false);
  } else {
    t_.held = false;
  }
  return true;
}

} // namespace sorvel_dump

#endif // SORVEL_DUMP_LANGUAGE_HPP
