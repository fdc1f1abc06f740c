// SPDX-License-Identifier: MIT
#include "language.hpp"

#include <algorithm>
#include <cstring>

namespace sorvel_dump {

namespace {

// The library's blanks; FF is not one.
constexpr bool blank(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\r';
}

constexpr bool letter(unsigned char b) {
  return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}

constexpr bool digit(unsigned char b) {
  return b >= '0' && b <= '9';
}

// The bytes an XML name may begin with and go on with, every byte of a
// non-ASCII character included. The library takes far more in a name; these
// tell a name as its author meant it from text caught in a tag or reference.
constexpr bool name_start(unsigned char b) {
  return letter(b) || b == '_' || b == ':' || b >= 0x80;
}

constexpr bool name_char(unsigned char b) {
  return name_start(b) || digit(b) || b == '-' || b == '.';
}

// Printable ASCII and the blanks of plain text: the bytes around the NUL
// bytes of UTF-16 or UTF-32 text.
constexpr bool ascii_text(unsigned char b) {
  return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r';
}

// The entity names the library decodes.
constexpr const char *entities[] = {"lt", "gt", "amp", "apos", "quot"};

// A leading UTF-8 byte-order mark is not text.
constexpr unsigned char utf8_bom[] = {0xEF, 0xBB, 0xBF};

const char *note_text(observer::construct c) {
  using k = observer::construct;
  switch (c) {
  case k::xml_declaration:
    return "XML declaration (<?xml ...?>) is not supported: remove it";
  case k::processing_instruction:
    return "processing instruction (<?...?>) is not supported: remove it";
  case k::doctype:
    return "DOCTYPE declaration is not supported: remove it";
  case k::declaration:
    return "declaration (<!...>) is not supported: remove it";
  case k::cdata:
    return "CDATA section (<![CDATA[...]]>) is not supported: write its text "
           "with &lt; and &amp; instead";
  case k::stray_lt:
    return "\"<\" begins no tag: write < as &lt;";
  case k::attribute:
    return "attribute is not supported: a blank does not end a start tag's "
           "name; make it a child element";
  case k::stray_amp:
    return "\"&\" begins no entity reference: write & as &amp;";
  case k::character_reference:
    return "character reference is not supported: write the character itself "
           "(in UTF-8)";
  case k::none:
    break;
  }
  return "";
}

// The note for a character reference with name ("#" and digits, no "&" or
// ";"), complete when ended is true: the character to write instead, where
// the reference names one.
std::string character_note(const char *name, std::size_t n, bool ended) {
  std::uint32_t v = 0;
  const bool hex = n > 1 && name[1] == 'x';
  std::size_t i = hex ? 2 : 1;
  const std::size_t first = i;
  for (; ended && i < n && v <= 0x10FFFF; ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (digit(b))
      v = v * (hex ? 16 : 10) + (b - '0');
    else if (hex && (b | 0x20) >= 'a' && (b | 0x20) <= 'f')
      v = v * 16 + ((b | 0x20) - 'a' + 10);
    else
      break;
  }
  const std::string what = "character reference is not supported: ";
  if (!ended || i != n || i == first || v == 0 || v > 0x10FFFF ||
      (v >= 0xD800 && v <= 0xDFFF))
    return note_text(observer::construct::character_reference);
  switch (v) {
  case '<':
    return what + "write &lt; instead";
  case '>':
    return what + "write &gt; instead";
  case '&':
    return what + "write &amp; instead";
  case '\'':
    return what + "write &apos; instead";
  case '"':
    return what + "write &quot; instead";
  default:
    break;
  }
  char u[4];
  std::size_t len = 0;
  if (v < 0x80) {
    u[len++] = static_cast<char>(v);
  } else if (v < 0x800) {
    u[len++] = static_cast<char>(0xC0 | (v >> 6));
    u[len++] = static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    u[len++] = static_cast<char>(0xE0 | (v >> 12));
    u[len++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    u[len++] = static_cast<char>(0x80 | (v & 0x3F));
  } else {
    u[len++] = static_cast<char>(0xF0 | (v >> 18));
    u[len++] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    u[len++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    u[len++] = static_cast<char>(0x80 | (v & 0x3F));
  }
  return what + "write " + quoted(u, len) + " itself";
}

// What an entity reference is when it is not one the language has, from the
// bytes of its name (blanks as SPACE) and the byte that ended it: ";", a
// byte the name could not take, or -1 at the end of the input.
observer::construct reference_kind(const char *name, std::size_t n, int ended) {
  using k = observer::construct;
  if (n > 0 && name[0] == '#')
    return k::character_reference;
  // The name as an author would have meant it, and the byte after it.
  std::size_t part = 0;
  if (n > 0 && name_start(static_cast<unsigned char>(name[0])))
    while (part < n && name_char(static_cast<unsigned char>(name[part])))
      ++part;
  const int after = part < n ? static_cast<unsigned char>(name[part]) : ended;
  if (after < 0 || (part == n && part > 0 && ended >= 0 &&
                    name_char(static_cast<unsigned char>(ended))))
    return k::none; // cut off by the end of input, or a long name
  if (part == 0)
    return k::stray_amp;
  if (after == ';')
    return k::none; // a name the library does not know
  for (const char *e : entities)
    if (std::strlen(e) == part && std::memcmp(e, name, part) == 0)
      return k::none; // a known name without its ";"
  return k::stray_amp;
}

const char *encoding_name(int e) {
  static const char *const names[] = {"", "UTF-16LE", "UTF-16BE", "UTF-32LE",
                                      "UTF-32BE"};
  return names[e];
}

} // namespace

// ---- Escaping ---------------------------------------------------------------

namespace {
constexpr bool plain(unsigned char b) {
  return b >= 0x20 && b != 0x7F && b != '\\' && b != '"';
}
} // namespace

void escape(std::string &out, const char *p, std::size_t n) {
  static const char hex[] = "0123456789abcdef";
  const char *end = p + n;
  while (p != end) {
    const char *run = p;
    while (p != end && plain(static_cast<unsigned char>(*p)))
      ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end)
      break;
    const auto b = static_cast<unsigned char>(*p++);
    out += '\\';
    switch (b) {
    case '\\':
    case '"':
      out += static_cast<char>(b);
      break;
    case '\t':
      out += 't';
      break;
    case '\n':
      out += 'n';
      break;
    case '\r':
      out += 'r';
      break;
    case '\v':
      out += 'v';
      break;
    case '\f':
      out += 'f';
      break;
    case '\0':
      out += '0';
      break;
    default:
      out += 'x';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
}

std::string quoted(const char *p, std::size_t n) {
  std::string s = "\"";
  escape(s, p, n);
  s += '"';
  return s;
}

std::string quoted(const char *s) {
  return quoted(s, std::strlen(s));
}

std::string quoted(const std::string &s) {
  return quoted(s.data(), s.size());
}

// ---- Reasons ----------------------------------------------------------------

std::string why_malformed(const sorvel_ctx &c, unsigned char b) {
  if (c.state != SORVEL_STATE_IDLE && blank(b))
    b = ' '; // blanks are seen as SPACE everywhere but in element text
  switch (c.state) {
  case SORVEL_STATE_OPENBR:
  case SORVEL_STATE_TAG:
  case SORVEL_STATE_TAGWAIT:
    // "/" and ">" complete the start tag, every other byte adds to its name.
    if (b == '/' || b == '>')
      return "more than " + std::to_string(SORVEL_MAX_DEPTH) +
             " nested elements";
    return "element name longer than " + std::to_string(SORVEL_MAX_NAME) +
           " bytes";
  case SORVEL_STATE_EMPTYTAG:
    return "expected \">\" after \"/\"";
  case SORVEL_STATE_ENDSLASH:
  case SORVEL_STATE_ENDTAG:
    if (b != '>')
      return "end tag name longer than " + std::to_string(SORVEL_MAX_NAME) +
             " bytes";
    if (c.depth == 0)
      return "end tag with no open element";
    return "end tag " + quoted(c.name, c.namelen) +
           " does not match open element " + quoted(c.stack[c.depth - 1]);
  case SORVEL_STATE_ENTREF:
    if (b != ';')
      return "entity name longer than " + std::to_string(SORVEL_MAX_NAME) +
             " bytes";
    return "unknown entity " +
           quoted("&" + std::string(c.name, c.namelen) + ";");
  case SORVEL_STATE_COMMENT2:
    return "expected \"-\" after \"<!\"";
  case SORVEL_STATE_COMMENT1:
    return "expected \"-\" after \"<!-\"";
  default:
    return "malformed input";
  }
}

std::string why_incomplete(const sorvel_ctx &c) {
  if (SORVEL_COMPLETE(&c))
    return "";
  std::string what;
  switch (c.state) {
  case SORVEL_STATE_INITIAL:
  case SORVEL_STATE_IDLE:
    // At depth 0 only while an END token is owed, for the element in name.
    what = "element " + quoted(c.depth > 0 ? c.stack[c.depth - 1] : c.name) +
           " is not closed";
    break;
  case SORVEL_STATE_OPENBR:
  case SORVEL_STATE_ENDSLASH:
    what = "tag is not finished";
    break;
  case SORVEL_STATE_TAG:
  case SORVEL_STATE_TAGWAIT:
    what = "start tag " + quoted(c.name, c.namelen) + " is not finished";
    break;
  case SORVEL_STATE_EMPTYTAG:
    what = "empty-element tag " + quoted(c.stack[c.depth - 1]) +
           " is not finished";
    break;
  case SORVEL_STATE_ENDTAG:
    what = "end tag " + quoted(c.name, c.namelen) + " is not finished";
    break;
  case SORVEL_STATE_ENTREF:
    what = "entity reference " + quoted("&" + std::string(c.name, c.namelen)) +
           " is not finished";
    break;
  case SORVEL_STATE_ERROR:
    return "malformed input";
  default:
    what = "comment is not closed";
  }
  return "unexpected end of input: " + what;
}

// ---- The observer -----------------------------------------------------------

observer::observer(std::uint32_t buffer, std::uint32_t options, bool warnings)
    : text_(buffer), warn_(warnings) {
  sorvel_init(&ctx_, text_.data(), buffer, options);
  before_ = ctx_;
}

position observer::here() const {
  return {offset_, line_, offset_ - line_start_ + 1};
}

// Where p[i] stands, p being the next byte.
position observer::locate(const char *p, std::size_t i) const {
  position at = here();
  at.offset += i;
  std::uint64_t start = line_start_;
  for (const char *q = p, *end = p + i;
       (q = static_cast<const char *>(std::memchr(
            q, '\n', static_cast<std::size_t>(end - q)))) != nullptr;) {
    ++q;
    ++at.line;
    start = offset_ + static_cast<std::uint64_t>(q - p);
  }
  at.column = at.offset - start + 1;
  return at;
}

void observer::advance(const char *p, std::size_t n) {
  if (n == 1) {
    if (*p == '\n') {
      ++line_;
      line_start_ = offset_ + 1;
    }
    ++offset_;
    return;
  }
  const char *end = p + n;
  for (const char *q = p;
       (q = static_cast<const char *>(std::memchr(
            q, '\n', static_cast<std::size_t>(end - q)))) != nullptr;) {
    ++q;
    ++line_;
    line_start_ = offset_ + static_cast<std::uint64_t>(q - p);
  }
  offset_ += n;
}

void observer::read(const char *p, std::size_t n) {
  const char *const end = p + n;
  while (p != end) {
    if (failed_) {
      if (!reported_)
        look(p, static_cast<std::size_t>(end - p));
      return;
    }
    // Tokens fire only at the last byte of a piece.
    const auto rest = static_cast<std::size_t>(end - p);
    std::size_t len = run(p, rest);
    const bool is_run = len != 0;
    const bool is_tag = !is_run && (len = tag_run(p, rest)) != 0;
    if (len == 0)
      len = 1;
    sniff(p, len);
    trigger_ = offset_ + len - 1;
    if (is_run)
      take_run(p, len);
    else if (is_tag)
      take_tag(p, len);
    else
      step(p);
    p += len;
  }
}

// The bytes at p that keep the state as it is and deliver nothing, or at
// most a full chunk of text at the last of them: skipped bytes, text, the
// inside of a comment, and name bytes short of a name too long. 0 when p is
// to be stepped on its own.
std::size_t observer::run(const char *p, std::size_t n) const {
  auto until = [p](std::size_t m, char c) {
    const void *q = std::memchr(p, c, m);
    return q != nullptr
               ? static_cast<std::size_t>(static_cast<const char *>(q) - p)
               : m;
  };
  switch (ctx_.state) {
  case SORVEL_STATE_INITIAL:
    return until(n, '<');
  case SORVEL_STATE_IDLE: {
    // Up to the byte that fills the buffer, so that a full chunk can fire
    // only at the last byte of the run.
    const std::size_t room = ctx_.textmax - ctx_.textlen;
    const std::size_t m = until(n < room ? n : room, '<');
    return (ctx_.options & SORVEL_NOENTITIES) != 0 ? m : until(m, '&');
  }
  case SORVEL_STATE_COMMENT:
    return until(n, '-');
  case SORVEL_STATE_TAG:
  case SORVEL_STATE_ENDTAG:
  case SORVEL_STATE_ENTREF: {
    const std::size_t room = SORVEL_MAX_NAME - ctx_.namelen;
    const std::size_t m = n < room ? n : room;
    std::size_t i = 0;
    if (ctx_.state == SORVEL_STATE_TAG)
      while (i < m && !blank(static_cast<unsigned char>(p[i])) && p[i] != '/' &&
             p[i] != '>')
        ++i;
    else
      while (i < m && p[i] != (ctx_.state == SORVEL_STATE_ENDTAG ? '>' : ';'))
        ++i;
    return i;
  }
  default:
    return 0;
  }
}

// In element text or outside it, a "<" with "/" or not and the name that
// follows, where nothing needs a closer look: the name begins as an XML
// name does, and the piece ends short of a name too long, before a blank or
// "/", or with the ">" that completes the tag. 0 when p is no such piece.
std::size_t observer::tag_run(const char *p, std::size_t n) const {
  if ((ctx_.state != SORVEL_STATE_INITIAL && ctx_.state != SORVEL_STATE_IDLE) ||
      *p != '<')
    return 0;
  std::size_t i = n > 1 && p[1] == '/' ? 2 : 1;
  if (i >= n || !name_start(static_cast<unsigned char>(p[i])))
    return 0;
  const std::size_t m = n < i + SORVEL_MAX_NAME ? n : i + SORVEL_MAX_NAME;
  while (i < m && !blank(static_cast<unsigned char>(p[i])) && p[i] != '/' &&
         p[i] != '>')
    ++i;
  return i < n && p[i] == '>' ? i + 1 : i;
}

// Only the closing ">" of a tag piece can be malformed (a ninth element, an
// end tag that does not match): then the piece is read again byte by byte.
void observer::take_tag(const char *p, std::size_t n) {
  before_ = ctx_;
  tag_ = tag_record();
  tag_.lt = here();
  feed(p, n);
  if (ctx_.state != SORVEL_STATE_ERROR) {
    advance(p, n);
    return;
  }
  ctx_ = before_;
  for (std::size_t i = 0; i < n && !failed_; ++i) {
    trigger_ = offset_;
    step(p + i);
  }
}

void observer::take_run(const char *p, std::size_t n) {
  const bool outside = ctx_.state == SORVEL_STATE_INITIAL;
  const bool text = ctx_.state == SORVEL_STATE_IDLE;
  if ((outside || text) && !((ctx_.depth == 0 || outside) ? stray_ : held_)) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(p[i]);
      const std::uint64_t at = offset_ + i;
      if (blank(b) || (outside && at < 3 && b == utf8_bom[at]))
        continue;
      if (outside)
        stray_at(locate(p, i));
      else
        text_at(locate(p, i));
      break;
    }
  }
  if (ctx_.state == SORVEL_STATE_TAG && tag_.joined &&
      tag_.note.what == construct::none && std::memchr(p, '=', n) != nullptr)
    tag_.note = {construct::attribute, tag_.join, false};
  feed(p, n);
  advance(p, n);
}

// One call into the library per piece, whatever tokens it completes.
void observer::feed(const char *p, std::size_t n) {
  sorvel_parse(&ctx_, p, static_cast<std::uint32_t>(n), this,
               [](void *self, std::int32_t type, const char *name,
                  const char *text, std::uint32_t len) {
                 static_cast<observer *>(self)->token({type, name, text, len});
               });
}

void observer::step(const char *p) {
  const auto b = static_cast<unsigned char>(*p);
  const std::uint32_t from = ctx_.state;
  before_ = ctx_;
  delivered_ = false;
  feed(p, 1);
  const std::uint32_t to = ctx_.state;
  if (to == SORVEL_STATE_ERROR) {
    fail(p);
    return;
  }
  switch (from) {
  case SORVEL_STATE_INITIAL:
  case SORVEL_STATE_IDLE:
    if (to == SORVEL_STATE_OPENBR) {
      tag_ = tag_record();
      tag_.lt = here();
      tag_.fresh = true;
    } else if (to == SORVEL_STATE_ENTREF) {
      amp_ = here();
    }
    break;
  case SORVEL_STATE_OPENBR:
    if (tag_.fresh) {
      // A tag's name follows "<" at once, and "?" begins a processing
      // instruction. (A NUL byte there is UTF-16 or UTF-32 text, which has
      // a note of its own.)
      tag_.fresh = false;
      construct c = construct::none;
      if (to == SORVEL_STATE_OPENBR)
        c = construct::stray_lt; // a blank
      else if (to == SORVEL_STATE_TAG && b == '?')
        c = construct::processing_instruction;
      else if (to == SORVEL_STATE_TAG && !name_start(b) && b != 0)
        c = construct::stray_lt;
      tag_.note = {c, tag_.lt, false};
    }
    break;
  case SORVEL_STATE_TAG:
    if (to == SORVEL_STATE_TAGWAIT && !tag_.joined &&
        tag_.note.what == construct::processing_instruction &&
        ctx_.namelen == 4 && std::memcmp(ctx_.name, "?xml", 4) == 0)
      tag_.note.what = construct::xml_declaration;
    else if (to == SORVEL_STATE_TAG && b == '=' && tag_.joined &&
             tag_.note.what == construct::none)
      tag_.note = {construct::attribute, tag_.join, false};
    break;
  case SORVEL_STATE_TAGWAIT:
    if (to == SORVEL_STATE_TAG && !tag_.joined) {
      tag_.joined = true;
      tag_.join = here();
    }
    break;
  case SORVEL_STATE_ENTREF:
    // A decoded character is text, at its "&"; unless it completed a full
    // chunk, which delivered it.
    if (to == SORVEL_STATE_IDLE && !delivered_)
      text_at(amp_);
    break;
  default:
    break;
  }
  advance(p, 1);
}

void observer::token(const sorvel_token &t) {
  switch (t.type) {
  case SORVEL_START: {
    flush_stray();
    const std::uint32_t d = ctx_.depth;
    if (held_ && d >= 2)
      report(level::warning, held_at_,
             "text in " + quoted(ctx_.stack[d - 2]) + " before child element " +
                 quoted(t.name) + " dropped (mixed content)",
             {});
    held_ = false;
    open_[d - 1] = tag_.note;
    if (tag_.joined)
      report(level::warning, tag_.join,
             "start tag name " + quoted(t.name) + " joined across a blank",
             {&open_[d - 1]});
    ++elements_;
    break;
  }
  case SORVEL_TEXT:
    held_ = false;
    delivered_ = true;
    break;
  default: // SORVEL_END
    flush_stray();
    const std::size_t len = std::strlen(t.name);
    std::memcpy(ended_, t.name, std::min(len, sizeof ended_ - 1));
    ended_[std::min(len, sizeof ended_ - 1)] = '\0';
    break;
  }
}

// Text other than blanks collected at at.
void observer::text_at(const position &at) {
  if (ctx_.depth == 0) {
    stray_at(at);
  } else if (!held_) {
    held_ = true;
    held_at_ = at;
  }
}

// Text other than blanks outside element text (skipped) or outside any
// element (collected, if after a comment, but for none).
void observer::stray_at(const position &at) {
  if (stray_)
    return;
  stray_ = true;
  stray_at_ = at;
  if (ctx_.depth == 0)
    stray_text_ = "text outside any element skipped";
  else
    stray_text_ = "text in " + quoted(ctx_.stack[ctx_.depth - 1]) +
                  " after child element " + quoted(ended_) +
                  " skipped (mixed content)";
}

// Stray text is reported once per stretch between two tags, when the
// stretch ends: by then a byte-order mark has been told from text.
void observer::flush_stray() {
  if (!stray_)
    return;
  stray_ = false;
  report(level::warning, stray_at_, std::move(stray_text_), {});
}

void observer::fail(const char *p) {
  failed_ = true;
  failed_at_ = here();
  const auto raw = static_cast<unsigned char>(*p);
  reason_ = why_malformed(before_, raw);
  const sorvel_ctx &c = before_;
  const unsigned char b =
      c.state != SORVEL_STATE_IDLE && blank(raw) ? ' ' : raw;
  flush_stray();
  switch (c.state) {
  case SORVEL_STATE_OPENBR:
  case SORVEL_STATE_TAG:
  case SORVEL_STATE_TAGWAIT:
    // The failing byte would have joined the name or been its "=".
    if (c.state == SORVEL_STATE_TAGWAIT && b != '/' && b != '>' &&
        !tag_.joined) {
      tag_.joined = true;
      tag_.join = failed_at_;
    }
    if (tag_.note.what == construct::none && tag_.joined) {
      if (b == '=')
        tag_.note = {construct::attribute, tag_.join, false};
      else if (b != '/' && b != '>')
        looking_ = lookahead::attribute; // an "=" may follow
    }
    failed_marks_.push_back(&tag_.note);
    break;
  case SORVEL_STATE_EMPTYTAG:
    failed_marks_.push_back(&open_[c.depth - 1]);
    break;
  case SORVEL_STATE_ENDSLASH:
  case SORVEL_STATE_ENDTAG:
    if (b == '>' && c.depth > 0)
      failed_marks_.push_back(&open_[c.depth - 1]);
    break;
  case SORVEL_STATE_ENTREF: {
    const construct k = reference_kind(c.name, c.namelen, b);
    failed_mark_ = {k, amp_, false};
    if (k == construct::character_reference)
      failed_note_ = character_note(c.name, c.namelen, b == ';');
    break;
  }
  case SORVEL_STATE_COMMENT2:
    if (b == '[') {
      failed_mark_ = {construct::cdata, tag_.lt, false};
    } else if (letter(b)) {
      failed_mark_ = {construct::declaration, tag_.lt, false};
      if ((b | 0x20) == 'd')
        looking_ = lookahead::doctype;
    }
    break;
  default:
    break;
  }
  if (looking_ == lookahead::none)
    finish();
}

// Bytes after the malformed one, read to name its construct; returns how
// many were used.
std::size_t observer::look(const char *p, std::size_t n) {
  static const char doctype[] = "octype";
  constexpr std::uint32_t attribute_limit = 64;
  std::size_t i = 0;
  for (; i < n && looking_ != lookahead::none; ++i, ++looked_) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (looking_ == lookahead::doctype) {
      if ((b | 0x20) != doctype[looked_])
        looking_ = lookahead::none;
      else if (looked_ + 1 == sizeof doctype - 1) {
        failed_mark_.what = construct::doctype;
        looking_ = lookahead::none;
      }
    } else if (b == '=') {
      tag_.note = {construct::attribute, tag_.join, false};
      looking_ = lookahead::none;
    } else if (blank(b) || b == '/' || b == '>' || looked_ >= attribute_limit) {
      looking_ = lookahead::none;
    }
  }
  if (looking_ == lookahead::none)
    finish();
  return i;
}

void observer::finish() {
  looking_ = lookahead::none;
  reported_ = true;
  std::vector<diagnostic> notes;
  if (failed_mark_.what != construct::none)
    notes.push_back(
        {level::note, failed_mark_.at,
         failed_note_.empty() ? note_text(failed_mark_.what) : failed_note_});
  report(level::error, failed_at_, reason_, failed_marks_, std::move(notes));
}

void observer::end() {
  trigger_ = offset_;
  if (failed_) {
    if (!reported_)
      finish();
    return;
  }
  // A byte-order mark cut short by the end of the input.
  if (bom_pending_ && offset_ >= 2 && head_[0] == 0xFF && head_[1] == 0xFE)
    found(encoding::utf16le, true, position(), offset_);
  bom_pending_ = false;
  if (nul_state_ == nul_scan::second_run && seconds_ == nuls_)
    told_by_nuls(offset_);
  nul_state_ = nul_scan::done;
  flush_stray();
  const std::string why = why_incomplete(ctx_);
  if (why.empty()) {
    if (elements_ == 0) {
      reported_ = true;
      report(level::error, here(), "no element found", {});
    }
    return;
  }
  reported_ = true;
  std::vector<mark *> marks;
  std::vector<diagnostic> notes;
  switch (ctx_.state) {
  case SORVEL_STATE_OPENBR:
  case SORVEL_STATE_TAG:
  case SORVEL_STATE_TAGWAIT:
    marks.push_back(&tag_.note);
    break;
  case SORVEL_STATE_ENTREF: {
    const construct k = reference_kind(ctx_.name, ctx_.namelen, -1);
    if (k == construct::character_reference)
      notes.push_back(
          {level::note, amp_, character_note(ctx_.name, ctx_.namelen, false)});
    else if (k != construct::none)
      notes.push_back({level::note, amp_, note_text(k)});
    break;
  }
  default:
    break;
  }
  for (std::uint32_t d = 0; d < ctx_.depth; ++d)
    marks.push_back(&open_[d]);
  report(level::error, here(), why, marks, std::move(notes));
}

// ---- UTF-16 and UTF-32 ------------------------------------------------------

// Looks at the bytes p[0, n), the next ones, for a byte-order mark of UTF-16
// or UTF-32 in the first four bytes, and at the first NUL byte for NUL bytes
// between ASCII characters.
void observer::sniff(const char *p, std::size_t n) {
  if (!bom_pending_ &&
      (nul_state_ == nul_scan::done ||
       (n == 1 && nul_state_ == nul_scan::looking && *p != 0))) {
    prev_ = static_cast<unsigned char>(p[n - 1]);
    return;
  }
  for (std::size_t i = 0; bom_pending_ && i < n && offset_ + i < 4; ++i) {
    head_[offset_ + i] = static_cast<unsigned char>(p[i]);
    sniff_bom(static_cast<std::size_t>(offset_ + i));
  }
  // UTF-16 and UTF-32 text in ASCII: the first NUL byte follows an ASCII
  // character or starts the input, and one or three NUL bytes, an ASCII
  // character and as many NUL bytes again follow.
  std::size_t i = 0;
  while (nul_state_ != nul_scan::done && i < n) {
    const auto b = static_cast<unsigned char>(p[i]);
    switch (nul_state_) {
    case nul_scan::looking: {
      const void *q = std::memchr(p + i, 0, n - i);
      if (q == nullptr) {
        i = n;
        break;
      }
      const auto k = static_cast<std::size_t>(static_cast<const char *>(q) - p);
      const auto before = k > 0 ? static_cast<unsigned char>(p[k - 1]) : prev_;
      if (offset_ + k > 0 && !ascii_text(before)) {
        nul_state_ = nul_scan::done;
        break;
      }
      nul_at_ = locate(p, k);
      nuls_ = 1;
      nul_state_ = nul_scan::first_run;
      i = k + 1;
      break;
    }
    case nul_scan::first_run:
      if (b == 0 && ++nuls_ <= 3)
        ++i;
      else if (b != 0 && ascii_text(b) && (nuls_ == 1 || nuls_ == 3))
        nul_state_ = nul_scan::between, ++i;
      else
        nul_state_ = nul_scan::done;
      break;
    case nul_scan::between:
      nul_state_ = b == 0 ? nul_scan::second_run : nul_scan::done;
      seconds_ = 1;
      ++i;
      break;
    case nul_scan::second_run:
      if (b == 0 && ++seconds_ <= nuls_)
        ++i;
      else if (b != 0 && seconds_ == nuls_)
        told_by_nuls(offset_ + i);
      else
        nul_state_ = nul_scan::done;
      break;
    case nul_scan::done:
      break;
    }
  }
  if (n > 0)
    prev_ = static_cast<unsigned char>(p[n - 1]);
}

// head_[0, k] are the first bytes of the input.
void observer::sniff_bom(std::size_t k) {
  const unsigned char *h = head_;
  const bool ff_fe = h[0] == 0xFF && (k < 1 || h[1] == 0xFE);
  const bool zero_zero = h[0] == 0 && (k < 1 || h[1] == 0);
  switch (k) {
  case 0:
    bom_pending_ = h[0] == 0xFE || h[0] == 0xFF || h[0] == 0;
    break;
  case 1:
    if (h[0] == 0xFE && h[1] == 0xFF)
      found(encoding::utf16be, true, position(), 1);
    bom_pending_ = ff_fe || zero_zero;
    break;
  case 2:
    if (ff_fe && h[2] != 0)
      found(encoding::utf16le, true, position(), 2);
    bom_pending_ = (ff_fe && h[2] == 0) || (zero_zero && h[2] == 0xFE);
    break;
  default:
    if (ff_fe)
      found(h[3] == 0 ? encoding::utf32le : encoding::utf16le, true, position(),
            3);
    else if (zero_zero && h[3] == 0xFF)
      found(encoding::utf32be, true, position(), 3);
    bom_pending_ = false;
  }
}

void observer::found(encoding e, bool bom, const position &at,
                     std::uint64_t by) {
  if (encoding_ == encoding::none) {
    encoding_ = e;
    bom_ = bom;
    encoding_at_ = at;
    encoding_by_ = by;
  }
  bom_pending_ = false;
  nul_state_ = nul_scan::done;
}

void observer::told_by_nuls(std::uint64_t by) {
  const bool le = nul_at_.offset > 0;
  found(nuls_ == 1 ? (le ? encoding::utf16le : encoding::utf16be)
                   : (le ? encoding::utf32le : encoding::utf32be),
        false, nul_at_, by);
}

// ---- Messages ---------------------------------------------------------------

// One diagnostic with its notes: one for each construct among marks not
// named before, the notes given, and UTF-16 or UTF-32 input once it is told
// by the byte that draws the diagnostic. Notes come in the order of the
// input. A warning is not given when warnings are off, nor are its notes.
void observer::report(level what, const position &at, std::string text,
                      const std::vector<mark *> &marks,
                      std::vector<diagnostic> notes) {
  if (what == level::warning) {
    if (!warn_)
      return;
    ++warnings_;
  }
  const std::uint64_t by = what == level::error ? at.offset : trigger_;
  out_.push_back({what, at, std::move(text)});
  for (mark *m : marks)
    if (m->what != construct::none && !m->noted) {
      m->noted = true;
      notes.push_back({level::note, m->at, note_text(m->what)});
    }
  if (encoding_ != encoding::none && !encoding_noted_ && encoding_by_ <= by) {
    encoding_noted_ = true;
    const std::string name = encoding_name(static_cast<int>(encoding_));
    notes.push_back({level::note, encoding_at_,
                     (bom_ ? "input is " + name + " (byte-order mark)"
                           : "input looks like " + name +
                                 " (NUL bytes between ASCII characters)") +
                         ": convert it to UTF-8 first, e.g. iconv -f " + name +
                         " -t UTF-8"});
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const diagnostic &a, const diagnostic &b) {
                     return a.at.offset < b.at.offset;
                   });
  for (diagnostic &n : notes)
    out_.push_back(std::move(n));
}

} // namespace sorvel_dump
