// SPDX-License-Identifier: MIT
#include "language.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The entity names the library decodes.
constexpr const char *entities[] = {"lt", "gt", "amp", "apos", "quot"};

// A leading UTF-8 byte-order mark is not text.
constexpr unsigned char utf8_bom[] = {0xEF, 0xBB, 0xBF};

// Names in messages are cut here, and a name too long is read on this far.
constexpr std::size_t shown_name = 40;
constexpr std::size_t name_lookahead = 1024;
// An "=" after a joined name too long is looked for this far.
constexpr std::uint32_t attribute_lookahead = 64;

std::string limit_text(std::uint32_t n) {
  return std::to_string(n);
}

// A name too long, quoted and cut to shown_name bytes.
std::string shown(const std::string &name) {
  if (name.size() <= shown_name)
    return quoted(name);
  return quoted(name.data(), shown_name).insert(shown_name + 1, "...");
}

// "has 15 bytes; at most 14 are allowed", or more than the tool read on.
std::string too_long(const std::string &what, const std::string &name,
                     bool cut) {
  return what + " " + shown(name) + " has " + (cut ? "more than " : "") +
         std::to_string(name.size()) + " bytes; at most " +
         limit_text(SORVEL_MAX_NAME) + " are allowed";
}

void append_utf8(std::string &out, std::uint32_t v) {
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

// "U+00B0"
std::string code_point(std::uint32_t v) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s = "U+";
  int digits = v > 0xFFFFF ? 6 : v > 0xFFFF ? 5 : 4;
  while (digits-- > 0)
    s += hex[(v >> (4 * digits)) & 15];
  return s;
}

// What to write in place of the character v: one of the five entities, or
// the character itself with its code point.
std::string write_instead(std::uint32_t v) {
  switch (v) {
  case '<':
    return "write &lt; instead";
  case '>':
    return "write &gt; instead";
  case '&':
    return "write &amp; instead";
  case '\'':
    return "write &apos; instead";
  case '"':
    return "write &quot; instead";
  default:
    break;
  }
  std::string u;
  append_utf8(u, v);
  return "write " + quoted(u) + " (" + code_point(v) + ") itself";
}

// The error for a character reference with name ("#" and digits, no "&"
// or ";"), complete when ended is true: the character to write instead,
// where the reference names one.
std::string character_reference(const char *name, std::size_t n, bool ended) {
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
  std::string what = "character reference ";
  what += ended ? quoted("&" + std::string(name, n) + ";") + " " : "";
  what += "is not supported: ";
  if (!ended || i != n || i == first || v == 0 || v > 0x10FFFF ||
      (v >= 0xD800 && v <= 0xDFFF))
    return what + "write the character itself, in UTF-8";
  return what + write_instead(v);
}

// The named character references of HTML 4, which XML does not have: the
// Latin-1 block from U+00A0 in order, then the others.
constexpr const char *latin1[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar",
    "sect",   "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",
    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",
    "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",
    "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",
    "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute",
    "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",
    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute",
    "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
    "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
static_assert(sizeof latin1 / sizeof latin1[0] == 96, "U+00A0 to U+00FF");

struct html_entity {
  const char *name;
  std::uint32_t code;
};
constexpr html_entity html_entities[] = {
    {"OElig", 338},   {"oelig", 339},    {"Scaron", 352},  {"scaron", 353},
    {"Yuml", 376},    {"fnof", 402},     {"circ", 710},    {"tilde", 732},
    {"Alpha", 913},   {"Beta", 914},     {"Gamma", 915},   {"Delta", 916},
    {"Epsilon", 917}, {"Zeta", 918},     {"Eta", 919},     {"Theta", 920},
    {"Iota", 921},    {"Kappa", 922},    {"Lambda", 923},  {"Mu", 924},
    {"Nu", 925},      {"Xi", 926},       {"Omicron", 927}, {"Pi", 928},
    {"Rho", 929},     {"Sigma", 931},    {"Tau", 932},     {"Upsilon", 933},
    {"Phi", 934},     {"Chi", 935},      {"Psi", 936},     {"Omega", 937},
    {"alpha", 945},   {"beta", 946},     {"gamma", 947},   {"delta", 948},
    {"epsilon", 949}, {"zeta", 950},     {"eta", 951},     {"theta", 952},
    {"iota", 953},    {"kappa", 954},    {"lambda", 955},  {"mu", 956},
    {"nu", 957},      {"xi", 958},       {"omicron", 959}, {"pi", 960},
    {"rho", 961},     {"sigmaf", 962},   {"sigma", 963},   {"tau", 964},
    {"upsilon", 965}, {"phi", 966},      {"chi", 967},     {"psi", 968},
    {"omega", 969},   {"thetasym", 977}, {"upsih", 978},   {"piv", 982},
    {"ensp", 8194},   {"emsp", 8195},    {"thinsp", 8201}, {"zwnj", 8204},
    {"zwj", 8205},    {"lrm", 8206},     {"rlm", 8207},    {"ndash", 8211},
    {"mdash", 8212},  {"lsquo", 8216},   {"rsquo", 8217},  {"sbquo", 8218},
    {"ldquo", 8220},  {"rdquo", 8221},   {"bdquo", 8222},  {"dagger", 8224},
    {"Dagger", 8225}, {"bull", 8226},    {"hellip", 8230}, {"permil", 8240},
    {"prime", 8242},  {"Prime", 8243},   {"lsaquo", 8249}, {"rsaquo", 8250},
    {"oline", 8254},  {"frasl", 8260},   {"euro", 8364},   {"image", 8465},
    {"weierp", 8472}, {"real", 8476},    {"trade", 8482},  {"alefsym", 8501},
    {"larr", 8592},   {"uarr", 8593},    {"rarr", 8594},   {"darr", 8595},
    {"harr", 8596},   {"crarr", 8629},   {"lArr", 8656},   {"uArr", 8657},
    {"rArr", 8658},   {"dArr", 8659},    {"hArr", 8660},   {"forall", 8704},
    {"part", 8706},   {"exist", 8707},   {"empty", 8709},  {"nabla", 8711},
    {"isin", 8712},   {"notin", 8713},   {"ni", 8715},     {"prod", 8719},
    {"sum", 8721},    {"minus", 8722},   {"lowast", 8727}, {"radic", 8730},
    {"prop", 8733},   {"infin", 8734},   {"ang", 8736},    {"and", 8743},
    {"or", 8744},     {"cap", 8745},     {"cup", 8746},    {"int", 8747},
    {"there4", 8756}, {"sim", 8764},     {"cong", 8773},   {"asymp", 8776},
    {"ne", 8800},     {"equiv", 8801},   {"le", 8804},     {"ge", 8805},
    {"sub", 8834},    {"sup", 8835},     {"nsub", 8836},   {"sube", 8838},
    {"supe", 8839},   {"oplus", 8853},   {"otimes", 8855}, {"perp", 8869},
    {"sdot", 8901},   {"lceil", 8968},   {"rceil", 8969},  {"lfloor", 8970},
    {"rfloor", 8971}, {"lang", 9001},    {"rang", 9002},   {"loz", 9674},
    {"spades", 9824}, {"clubs", 9827},   {"hearts", 9829}, {"diams", 9830},
};

// The code point of an HTML entity name, or 0.
std::uint32_t html_entity_code(const std::string &name) {
  for (std::size_t i = 0; i < sizeof latin1 / sizeof latin1[0]; ++i)
    if (name == latin1[i])
      return static_cast<std::uint32_t>(0xA0 + i);
  for (const html_entity &e : html_entities)
    if (name == e.name)
      return e.code;
  return 0;
}

enum class reference { none, stray_amp, character };

// What an entity reference is when it is not one the language has, from the
// bytes of its name (blanks as SPACE) and the byte that ended it: ";", a
// byte the name could not take, or -1 at the end of the input.
reference reference_kind(const char *name, std::size_t n, int ended) {
  if (n > 0 && name[0] == '#')
    return reference::character;
  // The name as an author would have meant it, and the byte after it.
  std::size_t part = 0;
  if (n > 0 && name_start(static_cast<unsigned char>(name[0])))
    while (part < n && name_char(static_cast<unsigned char>(name[part])))
      ++part;
  const int after = part < n ? static_cast<unsigned char>(name[part]) : ended;
  if (after < 0 || (part == n && part > 0 && ended >= 0 &&
                    name_char(static_cast<unsigned char>(ended))))
    return reference::none; // cut off by the end of input, or a long name
  if (part == 0)
    return reference::stray_amp;
  if (after == ';')
    return reference::none; // a name the library does not know
  for (const char *e : entities)
    if (std::strlen(e) == part && std::memcmp(e, name, part) == 0)
      return reference::none; // a known name without its ";"
  return reference::stray_amp;
}

const char stray_amp_text[] =
    "\"&\" begins no entity reference: write & as &amp;";
const char stray_lt_text[] = "\"<\" begins no tag: write < as &lt;";

// The warning for a tag written with blanks after its "<", which the
// library skips: name[0, n) of a start tag, an empty-element tag (empty)
// or an end tag.
std::string blank_after_lt(bool start, bool empty, const char *name,
                           std::size_t n) {
  std::string tag = start ? "<" : "</";
  escape(tag, name, n);
  tag += empty ? "/>" : ">";
  return std::string("blank after the \"<\" of ") +
         (empty   ? "empty-element tag "
          : start ? "start tag "
                  : "end tag ") +
         quoted(name, n) + ": XML allows none; write " + tag;
}

// How many LF bytes p[0, n) holds; *last is set past the last of them.
std::uint64_t count_lines(const char *p, std::size_t n, const char **last) {
  std::uint64_t lines = 0;
  const char *const begin = p;
  const char *const end = p + n;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  auto eq = [&](const char *q) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q)),
                          lf);
  };
  while (end - p >= 32) {
    // Up to 255 steps counted in byte lanes, then summed.
    std::size_t steps =
        std::min<std::size_t>(static_cast<std::size_t>(end - p) / 32, 255);
    __m128i sum = _mm_setzero_si128();
    for (; steps > 0; --steps, p += 32)
      sum = _mm_sub_epi8(_mm_sub_epi8(sum, eq(p)), eq(p + 16));
    sum = _mm_sad_epu8(sum, _mm_setzero_si128());
    lines +=
        static_cast<std::uint64_t>(_mm_cvtsi128_si32(sum)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
  }
#endif
  for (const char *q = p; q != end; ++q)
    lines += *q == '\n';
  if (lines != 0) {
    const char *q = end;
    while (q[-1] != '\n')
      --q;
    *last = q;
  }
  (void)begin;
  return lines;
}

} // namespace

// ---- Escaping ---------------------------------------------------------------

namespace {

constexpr bool plain(unsigned char b) {
  return b >= 0x20 && b != 0x7F && b != '\\' && b != '"';
}

// The escape of one byte that needs one.
char *escape_byte(char *o, unsigned char b) {
  static const char hex[] = "0123456789abcdef";
  *o++ = '\\';
  switch (b) {
  case '\\':
  case '"':
    *o++ = static_cast<char>(b);
    break;
  case '\t':
    *o++ = 't';
    break;
  case '\n':
    *o++ = 'n';
    break;
  case '\r':
    *o++ = 'r';
    break;
  case '\v':
    *o++ = 'v';
    break;
  case '\f':
    *o++ = 'f';
    break;
  case '\0':
    *o++ = '0';
    break;
  default:
    *o++ = 'x';
    *o++ = hex[b >> 4];
    *o++ = hex[b & 15];
  }
  return o;
}

} // namespace

char *escape(char *o, const char *p, std::size_t n) {
  const char *const end = p + n;
#if defined(__SSE2__)
  // Sixteen bytes at a time while none needs an escape.
  const __m128i low = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F),
                backslash = _mm_set1_epi8('\\'), quote = _mm_set1_epi8('"');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i bad = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low), low),
                     _mm_cmpeq_epi8(v, del)),
        _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, quote)));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(bad));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
    if (m == 0) {
      p += 16;
      o += 16;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(m));
    o = escape_byte(o + k, static_cast<unsigned char>(p[k]));
    p += k + 1;
  }
#endif
  for (; p != end; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (plain(b))
      *o++ = static_cast<char>(b);
    else
      o = escape_byte(o, b);
  }
  return o;
}

void escape(std::string &out, const char *p, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + 4 * n + 16);
  out.resize(static_cast<std::size_t>(escape(&out[at], p, n) - out.data()));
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

std::string path_of(const sorvel_ctx &ctx) {
  if (ctx.depth == 0)
    return "/";
  std::string path;
  for (std::uint32_t d = 0; d < ctx.depth; ++d) {
    path += '/';
    escape(path, ctx.stack[d], std::strlen(ctx.stack[d]));
  }
  return path;
}

// ---- What an input is -------------------------------------------------------

std::string sniff(const char *head, std::size_t n) {
  const auto *h = reinterpret_cast<const unsigned char *>(head);
  auto starts = [&](const char *magic, std::size_t m) {
    return n >= m && std::memcmp(h, magic, m) == 0;
  };
  auto wide = [](const std::string &name, const char *how) {
    return "input " + std::string(how) + ", not UTF-8: convert it first, " +
           "e.g. iconv -f " + name + " -t UTF-8";
  };
  // Byte-order marks; UTF-32LE's begins with UTF-16LE's.
  if (starts("\xff\xfe\0\0", 4))
    return wide("UTF-32LE", "is UTF-32LE (byte-order mark)");
  if (starts("\0\0\xfe\xff", 4))
    return wide("UTF-32BE", "is UTF-32BE (byte-order mark)");
  if (starts("\xff\xfe", 2))
    return wide("UTF-16LE", "is UTF-16LE (byte-order mark)");
  if (starts("\xfe\xff", 2))
    return wide("UTF-16BE", "is UTF-16BE (byte-order mark)");
  // ASCII text in UTF-16 or UTF-32 has NUL bytes beside each character.
  auto ascii = [](unsigned char b) {
    return (b >= 0x20 && b < 0x7F) || blank(b);
  };
  if (n >= 4) {
    const bool z0 = h[0] == 0, z1 = h[1] == 0, z2 = h[2] == 0, z3 = h[3] == 0;
    const char *nuls = "looks like %s (NUL bytes between ASCII characters)";
    auto looks = [&](const char *name) {
      std::string how = nuls;
      how.replace(how.find("%s"), 2, name);
      return wide(name, how.c_str());
    };
    if (ascii(h[0]) && z1 && z2 && z3)
      return looks("UTF-32LE");
    if (z0 && z1 && z2 && ascii(h[3]))
      return looks("UTF-32BE");
    if (ascii(h[0]) && z1 && ascii(h[2]) && z3)
      return looks("UTF-16LE");
    if (z0 && ascii(h[1]) && z2 && ascii(h[3]))
      return looks("UTF-16BE");
  }
  // Compressed data, by its magic number.
  static const struct {
    const char *magic;
    std::size_t len;
    const char *what;
  } packed[] = {
      {"\x1f\x8b", 2,
       "is gzip-compressed data, not XML: decompress it first, "
       "e.g. with gzip -dc"},
      {"BZh", 3,
       "is bzip2-compressed data, not XML: decompress it first, "
       "e.g. with bzip2 -dc"},
      {"\xfd"
       "7zXZ\0",
       6,
       "is xz-compressed data, not XML: decompress it "
       "first, e.g. with xz -dc"},
      {"\x28\xb5\x2f\xfd", 4,
       "is zstd-compressed data, not XML: decompress "
       "it first, e.g. with zstd -dc"},
      {"PK\x03\x04", 4,
       "is a zip archive, not XML: extract the document "
       "first, e.g. with unzip -p"},
  };
  for (const auto &k : packed)
    if (starts(k.magic, k.len))
      return std::string("input ") + k.what;
  // Text that does not begin with markup: JSON, or binary data.
  std::size_t i = starts(reinterpret_cast<const char *>(utf8_bom), 3) ? 3 : 0;
  while (i < n && blank(h[i]))
    ++i;
  if (i == n || h[i] == '<')
    return "";
  std::size_t j = i + 1;
  while (j < n && blank(h[j]))
    ++j;
  const int next = j < n ? h[j] : -1;
  if ((h[i] == '{' && (next == '"' || next == '}' || next < 0)) ||
      (h[i] == '[' &&
       (next < 0 || std::strchr("{[\"]-0123456789tfn", next) != nullptr)))
    return "input looks like JSON, not XML";
  for (std::size_t k = i; k < n && h[k] != '<'; ++k)
    if (h[k] < 0x20 && !blank(h[k]) && h[k] != '\f' && h[k] != 0x1B)
      return "input looks like binary data, not XML";
  return "";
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
      return "more than " + limit_text(SORVEL_MAX_DEPTH) + " nested elements";
    return "element name longer than " + limit_text(SORVEL_MAX_NAME) + " bytes";
  case SORVEL_STATE_EMPTYTAG:
    return "expected \">\" after \"/\"";
  case SORVEL_STATE_ENDSLASH:
  case SORVEL_STATE_ENDTAG:
    if (b != '>')
      return "end tag name longer than " + limit_text(SORVEL_MAX_NAME) +
             " bytes";
    if (c.depth == 0)
      return "end tag with no open element";
    return "end tag " + quoted(c.name, c.namelen) +
           " does not match open element " + quoted(c.stack[c.depth - 1]);
  case SORVEL_STATE_ENTREF:
    if (b != ';')
      return "entity name longer than " + limit_text(SORVEL_MAX_NAME) +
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
  if (c.depth > 0)
    what += " (open elements: " + path_of(c) + ")";
  return what;
}

// ---- The checker: at the library's speed ------------------------------------

checker::checker(sorvel_ctx *ctx, std::uint32_t buffer, std::uint32_t options,
                 bool warnings, mode m)
    : ctx_(ctx), shadow_text_(buffer), warn_(warnings), mode_(m) {
  if (ctx_ == nullptr) {
    text_.resize(buffer);
    sorvel_init(&own_, text_.data(), buffer, options);
    ctx_ = &own_;
  }
  sorvel_init(&shadow_, shadow_text_.data(), buffer, options);
  before_ = shadow_;
  failed_ = shadow_;
}

position checker::locate(const char *q) {
  if (q < cur_.at)
    cur_ = chunk_cur_; // before the bytes counted: count again
  const auto n = static_cast<std::size_t>(q - cur_.at);
  const char *last = nullptr;
  if (const std::uint64_t lines = count_lines(cur_.at, n, &last)) {
    cur_.line += lines;
    cur_.line_start = cur_.offset + static_cast<std::uint64_t>(last - cur_.at);
  }
  cur_.offset += n;
  cur_.at = q;
  return {cur_.offset, cur_.line, cur_.offset - cur_.line_start + 1};
}

void checker::begin_chunk(const char *p, std::size_t n) {
  cur_.at = p;
  chunk_cur_ = cur_;
  chunk_end_ = p + n;
}

void checker::end_chunk() {
  locate(chunk_end_);
}

// The bytes of the chunk before the first byte of an error that the tool
// named while the tokenizer went on: the tokens they complete may be shown.
// All of them when the tokenizer failed: it stops there itself.
std::size_t checker::shown_upto(std::size_t n) const {
  if (t_.stop != stop_kind::construct)
    return n;
  if (construct_at_.offset <= chunk_cur_.offset)
    return 0;
  const std::uint64_t upto = construct_at_.offset - chunk_cur_.offset;
  return upto < n ? static_cast<std::size_t>(upto) : n;
}

// The byte at `at` is where a replay starts from now: the context there
// (which has read every byte before it) and what the checker knows there.
// Lines are counted as far as they were: a replay counts on from there.
void checker::checkpoint(const char *at) {
  std::memcpy(&shadow_, ctx_, sizeof shadow_);
  shadow_.text = shadow_text_.data(); // its text is collected apart
  sorvel_reset(&shadow_);
  saved_ = t_;
  saved_cur_ = cur_;
  ckpt_ = at;
  ckpt_said_ = out_.size();
  // Every few hundred bytes; in the last bytes of a chunk before every
  // token, so that a chunk's last bytes are replayed from their token's
  // first byte.
  constexpr std::size_t stretch = 4096, near_end = 64;
  const auto left = static_cast<std::size_t>(chunk_end_ - at);
  next_checkpoint_ = left <= near_end  ? at + 1
                     : left <= stretch ? chunk_end_ - near_end
                                       : at + stretch;
}

// Reads the bytes from the checkpoint to `to` again, byte by byte, in place
// of what the quick look made of them; `to` becomes the checkpoint.
void checker::replay(const char *to) {
  t_ = saved_;
  cur_ = saved_cur_;
  out_.resize(ckpt_said_);
  // An END owed at the checkpoint comes before any byte after it.
  feed(ckpt_, 0);
  step_range(ckpt_, to);
  if (!stopped()) {
    locate(to);
    saved_ = t_;
    saved_cur_ = cur_;
    ckpt_ = to;
    ckpt_said_ = out_.size();
  } else if (wants_more()) {
    look(to, static_cast<std::size_t>(chunk_end_ - to));
  }
}

// The last bytes of a chunk, from p0, read without a token from state s0
// at depth d0: blanks, or element text, that leave the state as it was.
bool checker::fast_partial(std::uint32_t s0, std::uint32_t d0, const char *p0) {
  if (ctx_->state != s0 ||
      (s0 != SORVEL_STATE_INITIAL && s0 != SORVEL_STATE_IDLE))
    return false;
  const auto n = static_cast<std::size_t>(chunk_end_ - p0);
  if (s0 == SORVEL_STATE_IDLE && (std::memchr(p0, '<', n) != nullptr ||
                                  std::memchr(p0, '&', n) != nullptr))
    return false;
  const char *q = p0;
  while (q != chunk_end_ && blank(static_cast<unsigned char>(*q)))
    ++q;
  if (q == chunk_end_)
    return true;
  if (s0 != SORVEL_STATE_IDLE || d0 == 0)
    return false; // text skipped, or outside any element
  if (!t_.held) {
    t_.held = true;
    t_.held_at = locate(q);
  }
  return true;
}

// ---- The checker: byte by byte ----------------------------------------------

void checker::step_range(const char *p, const char *end) {
  while (p != end) {
    if (stopped()) {
      look(p, static_cast<std::size_t>(end - p));
      return;
    }
    // Tokens fire only at the last byte of a piece.
    const auto rest = static_cast<std::size_t>(end - p);
    std::size_t len = run(p, rest);
    if (len != 0) {
      take_run(p, len);
    } else if ((len = tag_run(p, rest)) != 0) {
      take_tag(p, len);
    } else {
      len = 1;
      step(p);
    }
    p += len;
  }
}

// The bytes at p that keep the state as it is and deliver nothing, or at
// most a full chunk of text at the last of them: skipped bytes, text, the
// inside of a comment, and name bytes short of a name too long (and of a
// blank or "="). 0 when p is to be stepped on its own.
std::size_t checker::run(const char *p, std::size_t n) const {
  auto until = [p](std::size_t m, char c) {
    const void *q = std::memchr(p, c, m);
    return q != nullptr
               ? static_cast<std::size_t>(static_cast<const char *>(q) - p)
               : m;
  };
  const sorvel_ctx &c = shadow_;
  switch (c.state) {
  case SORVEL_STATE_INITIAL:
    return until(n, '<');
  case SORVEL_STATE_IDLE: {
    // Up to the byte that fills the buffer, so that a full chunk can fire
    // only at the last byte of the run.
    const std::size_t room = c.textmax - c.textlen;
    const std::size_t m = until(n < room ? n : room, '<');
    return (c.options & SORVEL_NOENTITIES) != 0 ? m : until(m, '&');
  }
  case SORVEL_STATE_COMMENT:
    return until(n, '-');
  case SORVEL_STATE_TAG:
  case SORVEL_STATE_ENDTAG:
  case SORVEL_STATE_ENTREF: {
    const std::size_t room = SORVEL_MAX_NAME - c.namelen;
    const std::size_t m = n < room ? n : room;
    const char stop = c.state == SORVEL_STATE_ENTREF ? ';' : '/';
    std::size_t i = 0;
    while (i < m && !blank(static_cast<unsigned char>(p[i])) && p[i] != stop &&
           p[i] != '>' && p[i] != '=')
      ++i;
    return i;
  }
  default:
    return 0;
  }
}

// In element text or outside it, a "<" with "/" or not and the name that
// follows, where nothing needs a closer look: the name begins as an XML
// name does, and the piece ends short of a name too long, before a blank,
// "/" or "=", or with the ">" that completes the tag. 0 when p is no such
// piece.
std::size_t checker::tag_run(const char *p, std::size_t n) const {
  if ((shadow_.state != SORVEL_STATE_INITIAL &&
       shadow_.state != SORVEL_STATE_IDLE) ||
      *p != '<')
    return 0;
  std::size_t i = n > 1 && p[1] == '/' ? 2 : 1;
  if (i >= n || !name_start(static_cast<unsigned char>(p[i])))
    return 0;
  const std::size_t m = n < i + SORVEL_MAX_NAME ? n : i + SORVEL_MAX_NAME;
  while (i < m && !blank(static_cast<unsigned char>(p[i])) && p[i] != '/' &&
         p[i] != '>' && p[i] != '=')
    ++i;
  return i < n && p[i] == '>' ? i + 1 : i;
}

// Only the closing ">" of a tag piece can be malformed (a ninth element, an
// end tag that does not match): then the piece is read again byte by byte.
void checker::take_tag(const char *p, std::size_t n) {
  before_ = shadow_;
  const tracking was = t_;
  tag_record &g = t_.tag;
  g = tag_record();
  g.lt = locate(p);
  const bool end_tag = p[1] == '/';
  const std::size_t first = end_tag ? 2 : 1;
  g.name_at = g.part_at = locate(p + first);
  if (!end_tag) {
    g.parts = 1;
    g.part_len =
        static_cast<std::uint8_t>(n - first - (p[n - 1] == '>' ? 1 : 0));
    std::memcpy(g.part, p + first, g.part_len);
  }
  feed(p, n);
  if (shadow_.state != SORVEL_STATE_ERROR)
    return;
  shadow_ = before_;
  t_ = was;
  for (std::size_t i = 0; i < n; ++i) {
    if (stopped()) {
      look(p + i, n - i);
      return;
    }
    step(p + i);
  }
}

void checker::take_run(const char *p, std::size_t n) {
  const std::uint32_t s = shadow_.state;
  const bool outside = s == SORVEL_STATE_INITIAL;
  if ((outside || s == SORVEL_STATE_IDLE) &&
      !((shadow_.depth == 0 || outside) ? t_.stray : t_.held)) {
    const std::uint64_t offset = locate(p).offset;
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(p[i]);
      const std::uint64_t at = offset + i;
      if (blank(b) || (outside && at < 3 && b == utf8_bom[at]))
        continue;
      if (outside)
        stray_at(locate(p + i));
      else
        text_at(locate(p + i));
      break;
    }
  } else if (s == SORVEL_STATE_TAG) {
    for (std::size_t i = 0; i < n; ++i)
      name_byte(p + i, static_cast<unsigned char>(p[i]));
  } else if (s == SORVEL_STATE_ENDTAG) {
    t_.tag.end_blanks = false;
  }
  feed(p, n);
}

// One call into the library per piece, whatever tokens it completes.
void checker::feed(const char *p, std::size_t n) {
  sorvel_parse(&shadow_, p, static_cast<std::uint32_t>(n), this,
               [](void *self, std::int32_t type, const char *name,
                  const char *text, std::uint32_t len) {
                 static_cast<checker *>(self)->token({type, name, text, len});
               });
}

// A byte of a start tag's name, p: a new part after a blank. True when it
// is an "=" that makes an attribute of the part before it (attribute_).
bool checker::name_byte(const char *p, unsigned char b) {
  tag_record &g = t_.tag;
  if (g.blank || g.parts == 0) {
    if (g.parts == 1 && g.part_len == 4 && std::memcmp(g.part, "?xml", 4) == 0)
      g.xml = true;
    std::memcpy(g.prev, g.part, sizeof g.part);
    g.prev_len = g.part_len;
    g.prev_at = g.part_at;
    g.part_len = 0;
    g.part_at = locate(p);
    if (g.parts == 0)
      g.name_at = g.part_at;
    else if (g.parts == 1)
      g.join = g.part_at;
    if (g.parts < 3)
      ++g.parts;
    g.blank = false;
  }
  // The attribute's name is this part up to "=", or when "=" follows a
  // blank, the part before it (unless that is the element's own name).
  const bool attribute =
      b == '=' && (g.part_len > 0 ? g.parts >= 2 : g.parts >= 3);
  if (attribute) {
    const bool here = g.part_len > 0;
    attribute_.assign(here ? g.part : g.prev, here ? g.part_len : g.prev_len);
    attribute_at_ = here ? g.part_at : g.prev_at;
  }
  if (g.part_len < sizeof g.part)
    g.part[g.part_len++] = static_cast<char>(b);
  return attribute;
}

void checker::step(const char *p) {
  const auto b = static_cast<unsigned char>(*p);
  const std::uint32_t from = shadow_.state;
  before_ = shadow_;
  delivered_ = false;
  stepping_ = p;
  feed(p, 1);
  const std::uint32_t to = shadow_.state;
  if (to == SORVEL_STATE_ERROR) {
    fail(p);
    return;
  }
  tag_record &g = t_.tag;
  switch (from) {
  case SORVEL_STATE_INITIAL:
  case SORVEL_STATE_IDLE:
    if (to == SORVEL_STATE_OPENBR) {
      g = tag_record();
      g.lt = locate(p);
      g.fresh = true;
    } else if (to == SORVEL_STATE_ENTREF) {
      t_.amp = locate(p);
    }
    break;
  case SORVEL_STATE_OPENBR:
    if (g.fresh) {
      // A tag's name follows "<" at once, as an XML name begins; "?"
      // begins a processing instruction. Blanks the library skips: the
      // tag they begin is told from a "<" in text when it is complete
      // (token, spaced_failure).
      g.fresh = false;
      if (to == SORVEL_STATE_OPENBR) {
        g.spaced = true;
      } else if (to == SORVEL_STATE_TAG && b == '?') {
        name_byte(p, b);
        stop_construct(p, construct::processing_instruction, g.lt);
      } else if (to == SORVEL_STATE_TAG && !name_start(b)) {
        name_byte(p, b);
        stop_construct(p, construct::stray_lt, g.lt);
      } else if (to == SORVEL_STATE_TAG) {
        name_byte(p, b);
      }
    } else if (to == SORVEL_STATE_TAG) {
      name_byte(p, b); // the first after the blanks
    }
    break;
  case SORVEL_STATE_TAG:
  case SORVEL_STATE_TAGWAIT:
    // After "<" and a blank, "=" is no sign of an attribute: the name
    // runs on as text does ("x < y and z=1").
    if (to == SORVEL_STATE_TAGWAIT)
      g.blank = true;
    else if (to == SORVEL_STATE_TAG && name_byte(p, b) && !g.spaced)
      stop_construct(p, construct::attribute, attribute_at_);
    break;
  case SORVEL_STATE_COMMENT1:
    if (to == SORVEL_STATE_COMMENT)
      g.spaced = false; // a comment, which the tool does not look into
    break;
  case SORVEL_STATE_ENDSLASH:
    if (to == SORVEL_STATE_ENDTAG)
      g.part_at = locate(p);
    break;
  case SORVEL_STATE_ENDTAG:
    if (!blank(b)) {
      g.end_blanks = false;
    } else if (!g.end_blanks) {
      g.end_blanks = true;
      g.end_blank = locate(p);
    }
    break;
  case SORVEL_STATE_ENTREF:
    // A decoded character is text, at its "&"; unless it completed a full
    // chunk, which delivered it.
    if (to == SORVEL_STATE_IDLE && !delivered_)
      text_at(t_.amp);
    break;
  default:
    break;
  }
}

void checker::token(const sorvel_token &t) {
  if (continuing_) {
    // Through the tag of a construct the tool named: what the tokenizer
    // made of it.
    if (took_.empty())
      took_ =
          (t.type == SORVEL_START ? "start tag " : "end tag ") + quoted(t.name);
    return;
  }
  // A tag after "<" and blanks, complete: when its name is not one that
  // XML writes, the "<" began no tag; else the blanks draw a warning.
  const bool spaced = t_.tag.spaced;
  const bool start = t.type == SORVEL_START;
  if (spaced) {
    t_.tag.spaced = false;
    if (!written_as_tag(start, t.name, std::strlen(t.name))) {
      stray_lt(stepping_, stop_kind::construct,
               "the tokenizer took it for " +
                   std::string(start ? "start tag " : "end tag ") +
                   quoted(t.name));
      return;
    }
  }
  switch (t.type) {
  case SORVEL_START:
    flush_stray(true);
    if (t_.held && shadow_.depth >= 2)
      dropped(shadow_.stack[shadow_.depth - 2], t.name);
    t_.held = false;
    if (t_.tag.parts >= 2)
      warn(t_.tag.join,
           "start tag name " + quoted(t.name) + " joined across a blank");
    ++t_.elements;
    t_.name_len[shadow_.depth - 1] =
        static_cast<std::uint8_t>(std::strlen(t.name));
    break;
  case SORVEL_TEXT:
    t_.held = false;
    delivered_ = true;
    break;
  default: // SORVEL_END
    flush_stray(false);
    break;
  }
  if (spaced)
    warn(t_.tag.lt, blank_after_lt(start, start && *stepping_ == '/', t.name,
                                   std::strlen(t.name)));
}

// Whether name[0, n) is one XML name, begun as names begin, and for a
// start tag not joined across a blank: what the author of a tag meant,
// unlike text with a "<" in it ("a < b", "x < y and z").
bool checker::written_as_tag(bool start, const char *name,
                             std::size_t n) const {
  if ((start && t_.tag.parts != 1) || n == 0 ||
      !name_start(static_cast<unsigned char>(name[0])))
    return false;
  for (std::size_t i = 1; i < n; ++i)
    if (!name_char(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

void checker::dropped(const char *parent, const char *child) {
  warn(t_.held_at, "text in " + quoted(parent) + " before child element " +
                       quoted(child) + " dropped (mixed content)");
}

// Text other than blanks collected at at.
void checker::text_at(const position &at) {
  if (shadow_.depth == 0) {
    stray_at(at);
  } else if (!t_.held) {
    t_.held = true;
    t_.held_at = at;
  }
}

// Text other than blanks outside element text (skipped) or outside any
// element (collected, if after a comment, but for none).
void checker::stray_at(const position &at) {
  if (t_.stray)
    return;
  t_.stray = true;
  t_.stray_at = at;
  t_.stray_top = shadow_.depth == 0;
  if (!t_.stray_top) {
    // Skipped text follows an end tag, whose name the name buffer still
    // holds.
    std::memcpy(t_.stray_in, shadow_.stack[shadow_.depth - 1], slot);
    std::memcpy(t_.stray_after, shadow_.name, slot);
  }
}

// Stray text is reported once per stretch between two tags, when the
// stretch ends: by then a byte-order mark has been told from text. Text
// before the first element is reported only when an element follows: for
// a document without one, "no element found" says it all.
void checker::flush_stray(bool element_follows) {
  if (!t_.stray)
    return;
  t_.stray = false;
  if (t_.stray_top && t_.elements == 0 && !element_follows)
    return;
  warn(t_.stray_at, t_.stray_top
                        ? std::string("text outside any element skipped")
                        : "text in " + quoted(t_.stray_in) +
                              " after child element " + quoted(t_.stray_after) +
                              " skipped (mixed content)");
}

void checker::warn(const position &at, std::string text) {
  if (!warn_)
    return;
  ++t_.warnings;
  out_.push_back({level::warning, at, std::move(text)});
}

// ---- The checker: errors ----------------------------------------------------

// The tool names a construct at its first byte, at, told by the byte at p.
// The tokenizer reads on through the construct's tag, so that a note can
// say what it made of it.
void checker::stop_construct(const char *p, construct what,
                             const position &at) {
  flush_stray(false);
  t_.stop = stop_kind::construct;
  kind_ = what;
  construct_at_ = at;
  stop_at_ = locate(p);
  continuing_ = true;
  took_.clear();
}

// The "<" of the last tag began no tag, told by the byte at p: the error,
// with note.
void checker::stray_lt(const char *p, stop_kind how, std::string note) {
  flush_stray(false);
  t_.stop = how;
  kind_ = construct::stray_lt;
  construct_at_ = t_.tag.lt;
  stop_at_ = locate(p);
  report(construct_at_, stray_lt_text, stop_at_, std::move(note));
}

// The byte at p put the tokenizer in error inside a tag begun with "<" and
// blanks. The byte that completes the tag (a ninth element, an end tag
// that does not match) makes it a tag when its name is one XML name: the
// error is the tokenizer's, as for the tag written without the blanks
// (true), and its fix (which writes the tag) stands alone. Else the "<"
// began no tag, and that is the error.
bool checker::spaced_failure(const char *p) {
  t_.tag.spaced = false;
  const sorvel_ctx &c = before_;
  const auto b = static_cast<unsigned char>(*p);
  const bool start =
      c.state == SORVEL_STATE_TAG || c.state == SORVEL_STATE_TAGWAIT;
  std::size_t n = c.namelen;
  if (!start)
    while (n > 0 && c.name[n - 1] == ' ')
      --n; // the blanks before ">" have an error of their own
  if (((start && (b == '/' || b == '>')) ||
       (c.state == SORVEL_STATE_ENDTAG && b == '>')) &&
      written_as_tag(start, c.name, n))
    return true;
  stray_lt(p, stop_kind::failed,
           "the tokenizer stopped here: " + why_malformed(c, b));
  return false;
}

// The byte at p put the tokenizer in error; before_ is the context before
// it.
void checker::fail(const char *p) {
  if (t_.tag.spaced && !spaced_failure(p))
    return;
  t_.stop = stop_kind::failed;
  stop_at_ = locate(p);
  failed_ = before_;
  stop_byte_ = static_cast<unsigned char>(*p);
  flush_stray(false);
  const sorvel_ctx &c = failed_;
  const unsigned char b =
      c.state != SORVEL_STATE_IDLE && blank(stop_byte_) ? ' ' : stop_byte_;
  name_.assign(c.name, c.namelen);
  switch (c.state) {
  case SORVEL_STATE_TAG:
  case SORVEL_STATE_TAGWAIT:
    if (b != '/' && b != '>') {
      // A name too long: read it to its end, or to an "=" that shows an
      // attribute. The failing byte is the first of those.
      const tag_record &g = t_.tag;
      part_.assign(g.part, g.part_len);
      prev_.assign(g.prev, g.prev_len);
      part_at_ = g.part_at;
      prev_at_ = g.prev_at;
      parts_ = g.parts;
      blank_ = g.blank;
      looking_ = lookahead::name;
      look_byte(p, b);
      return;
    }
    break;
  case SORVEL_STATE_ENDSLASH:
  case SORVEL_STATE_ENDTAG:
    if (b != '>') {
      name_ += static_cast<char>(b);
      looking_ = lookahead::name;
    }
    break;
  case SORVEL_STATE_ENTREF:
    if (b != ';' && reference_kind(c.name, c.namelen, b) == reference::none) {
      name_ += static_cast<char>(b);
      looking_ = lookahead::name;
    }
    break;
  case SORVEL_STATE_COMMENT2:
    if ((b | 0x20) == 'd')
      looking_ = lookahead::doctype;
    break;
  default:
    break;
  }
  if (looking_ == lookahead::none)
    finish();
}

// Bytes after the tool stopped: through a construct's tag, or after a
// failure as far as naming it needs.
void checker::look(const char *p, std::size_t n) {
  for (std::size_t i = 0; i < n && wants_more(); ++i) {
    if (continuing_)
      continue_byte(p + i);
    else
      look_byte(p + i, static_cast<unsigned char>(p[i]));
  }
}

// A byte of a construct's tag, which the tokenizer reads too.
void checker::continue_byte(const char *p) {
  const auto b = static_cast<unsigned char>(*p);
  before_ = shadow_;
  feed(p, 1);
  const std::uint32_t to = shadow_.state;
  if (to == SORVEL_STATE_ERROR) {
    finish_construct(locate(p), "the tokenizer stopped here: " +
                                    why_malformed(before_, b));
  } else if (!took_.empty()) {
    finish_construct(locate(p), "the tokenizer took it for " + took_);
  } else if (to == SORVEL_STATE_TAGWAIT) {
    t_.tag.blank = true;
  } else if (to == SORVEL_STATE_TAG) {
    name_byte(p, b);
  } else if (to != SORVEL_STATE_OPENBR && to != SORVEL_STATE_ENDSLASH &&
             to != SORVEL_STATE_ENDTAG && to != SORVEL_STATE_EMPTYTAG) {
    finish_construct(position(), ""); // no tag after all: nothing to add
  }
}

// A byte after the tokenizer failed: the rest of a name too long (and an
// "=" that makes an attribute of a start tag's part), or "OCTYPE" after
// "<!D".
void checker::look_byte(const char *p, unsigned char b) {
  static const char doctype[] = "octype";
  const std::uint32_t looked = looked_++;
  if (looking_ == lookahead::doctype) {
    if ((b | 0x20) != doctype[looked]) {
      finish();
    } else if (looked + 1 == sizeof doctype - 1) {
      doctype_ = true;
      finish();
    }
    return;
  }
  bool ends = false;
  switch (failed_.state) {
  case SORVEL_STATE_ENDSLASH:
  case SORVEL_STATE_ENDTAG:
    ends = b == '>' || b == '<' || blank(b);
    break;
  case SORVEL_STATE_ENTREF:
    ends = !name_char(b);
    break;
  default:
    // A start tag: blanks part the name, as the library reads it.
    ends = b == '>' || b == '/' || b == '<';
    if (!ends && blank(b)) {
      blank_ = true;
      return;
    }
    if (!ends && blank_) {
      prev_ = part_;
      prev_at_ = part_at_;
      part_.clear();
      part_at_ = locate(p);
      ++parts_;
      blank_ = false;
    }
    if (!ends && b == '=' && looked < attribute_lookahead &&
        (part_.empty() ? parts_ >= 3 : parts_ >= 2)) {
      attribute_ = part_.empty() ? prev_ : part_;
      attribute_at_ = part_.empty() ? prev_at_ : part_at_;
      construct_at_ = attribute_at_;
      kind_ = construct::attribute;
      finish();
      return;
    }
    if (!ends)
      part_ += static_cast<char>(b);
  }
  if (!ends)
    name_ += static_cast<char>(b);
  if (ends || name_.size() >= name_lookahead) {
    cut_ = !ends;
    finish();
  }
}

void checker::report(const position &at, std::string text,
                     const position &note_at, std::string note) {
  t_.reported = true;
  looking_ = lookahead::none;
  continuing_ = false;
  out_.push_back({level::error, at, std::move(text)});
  if (!note.empty())
    out_.push_back({level::note, note_at, std::move(note)});
}

// The error for a construct the tool named while the tokenizer went on,
// with what the tokenizer made of its tag at note_at.
void checker::finish_construct(const position &note_at, std::string note) {
  std::string text;
  switch (kind_) {
  case construct::processing_instruction:
    text = t_.tag.xml
               ? "XML declaration (<?xml ...?>) is not supported: remove it"
               : "processing instruction (<?...?>) is not supported: "
                 "remove it";
    break;
  case construct::stray_lt:
    text = stray_lt_text;
    break;
  default:
    text = attribute_ == "xmlns" || attribute_.compare(0, 6, "xmlns:") == 0
               ? "namespace declaration " + quoted(attribute_) +
                     " is not supported: remove it"
               : "attribute " + quoted(attribute_) +
                     " is not supported (a blank does not end a start tag's "
                     "name): make it a child element";
  }
  report(construct_at_, std::move(text), note_at, std::move(note));
}

// The error for the tokenizer's failure, led by the construct behind it
// where the tool knows one, with the tokenizer's reason as a note.
void checker::finish() {
  const sorvel_ctx &c = failed_;
  const unsigned char b =
      c.state != SORVEL_STATE_IDLE && blank(stop_byte_) ? ' ' : stop_byte_;
  std::string stopped = "the tokenizer stopped here: " + why_malformed(c, b);
  auto lead = [&](const position &at, std::string text) {
    report(at, std::move(text), stop_at_, std::move(stopped));
  };
  auto plain = [&](std::string text) {
    report(stop_at_, std::move(text), position(), "");
  };
  const std::string name(c.name, c.namelen);
  switch (c.state) {
  case SORVEL_STATE_OPENBR:
  case SORVEL_STATE_TAG:
  case SORVEL_STATE_TAGWAIT:
    if (b == '/' || b == '>') {
      lead(t_.tag.lt, "element " + quoted(name) + " would open level " +
                          limit_text(SORVEL_MAX_DEPTH + 1) + " below " +
                          path_of(c) + "; at most " +
                          limit_text(SORVEL_MAX_DEPTH) +
                          " elements may be open");
    } else if (kind_ == construct::attribute) {
      finish_construct(stop_at_, std::move(stopped));
    } else {
      lead(t_.tag.name_at, too_long("element name", name_, cut_));
    }
    return;
  case SORVEL_STATE_EMPTYTAG:
    plain("expected \">\" after the \"/\" of empty-element tag " +
          quoted(c.stack[c.depth - 1]));
    return;
  case SORVEL_STATE_ENDSLASH:
  case SORVEL_STATE_ENDTAG: {
    if (b != '>') {
      lead(t_.tag.part_at, too_long("end tag name", name_, cut_));
      return;
    }
    if (c.depth == 0) {
      plain("end tag " + quoted(name) + " with no open element");
      return;
    }
    std::size_t n = name.size();
    while (n > 0 && name[n - 1] == ' ')
      --n;
    const char *open = c.stack[c.depth - 1];
    if (n < name.size() && t_.tag.end_blanks && n == std::strlen(open) &&
        name.compare(0, n, open) == 0) {
      std::string tag = "</";
      escape(tag, open, n);
      lead(t_.tag.end_blank, "blank before the \">\" of end tag " +
                                 quoted(open) + ": write " + tag + ">");
      return;
    }
    plain(why_malformed(c, b));
    return;
  }
  case SORVEL_STATE_ENTREF: {
    if (b == ';') {
      if (!name.empty() && name[0] == '#') {
        lead(t_.amp, character_reference(name.data(), name.size(), true));
      } else if (const std::uint32_t code = html_entity_code(name)) {
        lead(t_.amp, "HTML entity " + quoted("&" + name + ";") +
                         " is not supported: " + write_instead(code));
      } else if (reference_kind(name.data(), name.size(), ';') ==
                 reference::stray_amp) {
        lead(t_.amp, stray_amp_text);
      } else {
        plain("unknown entity " + quoted("&" + name + ";") +
              " (the entities are &lt; &gt; &amp; &apos; &quot;)");
      }
      return;
    }
    switch (reference_kind(name.data(), name.size(), b)) {
    case reference::character:
      lead(t_.amp, character_reference(name.data(), name.size(), false));
      break;
    case reference::stray_amp:
      lead(t_.amp, stray_amp_text);
      break;
    default:
      lead(t_.amp, too_long("entity name", name_, cut_));
    }
    return;
  }
  case SORVEL_STATE_COMMENT2:
    if (b == '[')
      lead(t_.tag.lt, "CDATA section (<![CDATA[...]]>) is not supported: "
                      "write its text with &lt; and &amp; instead");
    else if (letter(b))
      lead(t_.tag.lt, doctype_ ? "DOCTYPE declaration is not supported: "
                                 "remove it"
                               : "declaration (<!...>) is not supported: "
                                 "remove it");
    else
      plain(why_malformed(c, b));
    return;
  default:
    plain(why_malformed(c, b));
  }
}

void checker::end() {
  const position at = {cur_.offset, cur_.line,
                       cur_.offset - cur_.line_start + 1};
  if (stopped()) {
    if (t_.reported)
      return;
    if (continuing_)
      finish_construct(at, "the input ends here: " + why_incomplete(shadow_));
    else
      finish();
    return;
  }
  const sorvel_ctx &c = *ctx_;
  flush_stray(false);
  if (t_.tag.spaced) {
    // Inside a tag begun with "<" and blanks: no tag after all.
    report(t_.tag.lt, stray_lt_text, at,
           "the input ends here: " + why_incomplete(c));
    return;
  }
  if (SORVEL_COMPLETE(&c)) {
    if (t_.elements == 0)
      report(at, "no element found", position(), "");
    return;
  }
  const std::string why = why_incomplete(c);
  if (c.state == SORVEL_STATE_ENTREF) {
    switch (reference_kind(c.name, c.namelen, -1)) {
    case reference::character:
      report(t_.amp, character_reference(c.name, c.namelen, false), at,
             "the input ends here: " + why);
      return;
    case reference::stray_amp:
      report(t_.amp, stray_amp_text, at, "the input ends here: " + why);
      return;
    default:
      break;
    }
  }
  report(at, "unexpected end of input: " + why, position(), "");
}

} // namespace sorvel_dump
