// SPDX-License-Identifier: MIT
// sorvel-dump's knowledge of the language: why a document is malformed or
// incomplete, and what in it is XML that the language does not have or
// text that the library drops.
//
// Like the rest of the tool it is a plain host of the library and uses only
// the public header: an observer follows the document with a context of its
// own, fed the same bytes in steps small enough to see what each byte did.
#ifndef SORVEL_DUMP_LANGUAGE_HPP
#define SORVEL_DUMP_LANGUAGE_HPP

#include <sorvel.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvel_dump {

// Names and text are printed with the same escapes, so that every token is
// one line and every line can be read back: backslash, quote and control
// bytes are escaped, every other byte (UTF-8 included) stands as it is.
void escape(std::string &out, const char *p, std::size_t n);
// p[0, n) escaped, between double quotes.
std::string quoted(const char *p, std::size_t n);
std::string quoted(const char *s); // NUL-terminated
std::string quoted(const std::string &s);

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

// Why byte b puts context c, which has read every byte before it without
// error, into the error state.
std::string why_malformed(const sorvel_ctx &c, unsigned char b);

// What is left unfinished when the input ends in context c ("unexpected end
// of input: ..."), or an empty string when c is complete.
std::string why_incomplete(const sorvel_ctx &c);

// Follows one document through its bytes and says what the tool has to say
// about it: the error that ends it, with notes that name the construct of
// XML behind the error; warnings for text that the library drops or skips
// and for a start tag whose name runs on across a blank; "no element
// found". What it says does not depend on how the bytes are cut into
// pieces.
class observer {
public:
  // buffer and options as the document's own context has them, so that
  // text tokens fire at the same bytes. With warnings false, none is given.
  observer(std::uint32_t buffer, std::uint32_t options, bool warnings);
  observer(const observer &) = delete;
  observer &operator=(const observer &) = delete;

  // The next n bytes of the document. After a malformed byte the observer
  // reads on only as far as naming the construct needs (wants_more).
  void read(const char *p, std::size_t n);
  // The input has ended.
  void end();

  // The document is malformed (though the error may not be given yet).
  bool failed() const { return failed_; }
  // A malformed document whose error waits for more bytes.
  bool wants_more() const { return failed_ && !reported_; }
  // An error was given: malformed, incomplete or without an element.
  bool erred() const { return reported_; }
  std::uint64_t warnings() const { return warnings_; }

  // What was said since the caller last emptied it, in the order to print.
  std::vector<diagnostic> &diagnostics() { return out_; }

  // What a note can name, at the first byte of the construct.
  enum class construct : std::uint8_t {
    none,
    xml_declaration,
    processing_instruction,
    doctype,
    declaration,
    cdata,
    stray_lt,  // a "<" that begins no tag
    attribute, // a blank in a start tag, more name bytes and "="
    stray_amp, // an "&" that begins no entity reference
    character_reference,
  };
  struct mark {
    construct what = construct::none;
    position at;
    bool noted = false; // a note was given for it
  };

private:
  struct tag_record {
    mark note;
    position lt;         // the "<"
    bool fresh = false;  // the next byte is the first after "<"
    bool joined = false; // a blank was followed by more name bytes
    position join;       // the first of them
  };
  enum class encoding : std::uint8_t {
    none,
    utf16le,
    utf16be,
    utf32le,
    utf32be
  };

  position here() const;
  position locate(const char *p, std::size_t i) const;
  void advance(const char *p, std::size_t n);
  std::size_t run(const char *p, std::size_t n) const;
  std::size_t tag_run(const char *p, std::size_t n) const;
  void take_tag(const char *p, std::size_t n);
  void take_run(const char *p, std::size_t n);
  void step(const char *p);
  void feed(const char *p, std::size_t n);
  void token(const sorvel_token &t);
  void text_at(const position &at);
  void stray_at(const position &at);
  void flush_stray();
  void fail(const char *p);
  std::size_t look(const char *p, std::size_t n);
  void finish();
  void sniff(const char *p, std::size_t n);
  void sniff_bom(std::size_t k);
  void found(encoding e, bool bom, const position &at, std::uint64_t by);
  void told_by_nuls(std::uint64_t by);
  void report(level what, const position &at, std::string text,
              const std::vector<mark *> &marks,
              std::vector<diagnostic> notes = {});

  std::vector<char> text_;
  sorvel_ctx ctx_;    // the observer's own context
  sorvel_ctx before_; // ctx_ before the byte being stepped
  bool warn_;
  std::vector<diagnostic> out_;
  std::uint64_t warnings_ = 0;
  std::uint64_t elements_ = 0; // start tags read

  // The next byte: its offset, its line and the offset where that began.
  std::uint64_t offset_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;
  // The byte at which the tokens of the piece being read fire.
  std::uint64_t trigger_ = 0;

  tag_record tag_;              // the last "<" and what followed
  mark open_[SORVEL_MAX_DEPTH]; // the start tag of each open element
  position amp_;                // the "&" of the reference read
  bool delivered_ = false;      // a text token fired in this step
  bool held_ = false;           // text other than blanks collected
  position held_at_;            // for the innermost element
  bool stray_ = false;          // text other than blanks outside
  position stray_at_;           // element text since the last tag
  std::string stray_text_;      // and what to say about it
  char ended_[16] = {};         // the element that ended last

  // UTF-16 and UTF-32 input.
  bool bom_pending_ = true;
  unsigned char head_[4] = {};
  enum class nul_scan : std::uint8_t {
    looking,    // for the first NUL byte
    first_run,  // in the NUL bytes from there
    between,    // after the ASCII character that follows them
    second_run, // in the NUL bytes after that
    done,
  };
  nul_scan nul_state_ = nul_scan::looking;
  unsigned char prev_ = 0;    // the byte before the piece being sniffed
  std::uint32_t nuls_ = 0;    // NUL bytes in the first run
  std::uint32_t seconds_ = 0; // and in the second
  position nul_at_;
  encoding encoding_ = encoding::none;
  bool bom_ = false;
  position encoding_at_;
  std::uint64_t encoding_by_ = 0; // offset of the byte that told
  bool encoding_noted_ = false;

  // The malformed byte and what may stand behind it.
  bool failed_ = false;
  bool reported_ = false;
  std::string reason_;
  position failed_at_;
  std::vector<mark *> failed_marks_;
  mark failed_mark_;        // a construct at the failing byte
  std::string failed_note_; // its note, when not the usual one
  enum class lookahead : std::uint8_t { none, doctype, attribute };
  lookahead looking_ = lookahead::none;
  std::uint32_t looked_ = 0;
};

} // namespace sorvel_dump

#endif // SORVEL_DUMP_LANGUAGE_HPP
