// SPDX-License-Identifier: MIT
// sorvel-dump: runs documents through libsorvel and prints their tokens, one
// per line, or says where and why a document is malformed.
//
// It is a plain host of the library: it uses only the public header. Each
// file is streamed in chunks through one context, so memory stays the same
// whatever the size of the input. The checker of language.hpp pulls the
// tokens and says what there is to say about the document besides them
// (errors, warnings, notes).

#include "language.hpp"

#include <sorvel.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr const char *program = "sorvel-dump";

constexpr std::uint32_t max_size = 1u << 30;

// What goes to standard output.
enum class show {
  tokens, // one line per token
  quiet,  // nothing: the messages only
  count,  // one summary line per file
  paths,  // PATH TAB TEXT per element with text
  get,    // the text of the elements at one path
};

struct config {
  std::uint32_t chunk = 65536;
  std::uint32_t buffer = 4096;
  std::uint32_t flags = 0;
  bool push = false;
  show what = show::tokens;
  std::string get; // the path for show::get
  bool warnings = true;
  bool strict = false;
};

using sorvel_dump::checker;
using sorvel_dump::diagnostic;
using sorvel_dump::escape;
using sorvel_dump::level;

template <typename T> void append_number(std::string &out, T v) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, r.ptr);
}

// ---- Output -----------------------------------------------------------------

// Standard output, buffered here: lines are written straight into the
// buffer and go out in large writes.
class output {
public:
  static constexpr std::size_t size = 1 << 17;
  // The most a caller asks room() for at once.
  static constexpr std::size_t most = size / 2;

  output() : buf_(size) {}

  // Where n bytes (at most `most`) may be written; done() says how many
  // were.
  char *room(std::size_t n) {
    if (size - used_ < n)
      flush();
    return buf_.data() + used_;
  }
  void done(char *end) { used_ = static_cast<std::size_t>(end - buf_.data()); }

  void put(const char *p, std::size_t n) {
    while (n > 0) {
      const std::size_t k = n < most ? n : most;
      char *o = room(k);
      std::memcpy(o, p, k);
      done(o + k);
      p += k;
      n -= k;
    }
  }
  void put(const std::string &s) { put(s.data(), s.size()); }

  // p[0, n) escaped as in token lines.
  void put_escaped(const char *p, std::size_t n) {
    constexpr std::size_t piece = (most - 16) / 4;
    for (;;) {
      const std::size_t k = n < piece ? n : piece;
      done(sorvel_dump::escape(room(4 * k + 16), p, k));
      if (k == n)
        break;
      p += k;
      n -= k;
    }
  }

  // Writes out what is buffered; 0, or the errno of the first failed write.
  int flush() {
    if (used_ != 0 && std::fwrite(buf_.data(), 1, used_, stdout) != used_ &&
        error_ == 0)
      error_ = errno;
    used_ = 0;
    if (std::fflush(stdout) != 0 && error_ == 0)
      error_ = errno;
    return error_;
  }

private:
  std::vector<char> buf_;
  std::size_t used_ = 0;
  int error_ = 0;
};

char *append(char *o, const char *s, std::size_t n) {
  std::memcpy(o, s, n);
  return o + n;
}

// A name of a token line: escaped, or "" for the empty name. in is the
// context: a name in it (its name buffer or a slot of its stack) has 16
// bytes to read, whatever its length.
char *put_name(char *o, const char *name, const sorvel_ctx &in) {
#if defined(__SSE2__)
  static_assert(sizeof in.name == 16 && sizeof in.stack[0] == 16, "");
  const auto *lo = reinterpret_cast<const char *>(&in);
  if (name >= lo && name + 16 <= lo + sizeof in) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name));
    const __m128i low = _mm_set1_epi8(0x1F);
    // NUL, and the bytes to escape: below 0x20, 0x7F, backslash, quote.
    const unsigned nul = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    const unsigned bad = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low), low),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))))));
    const unsigned before = (nul & (0u - nul)) - 1u; // the bytes before it
    if (nul != 0 && (nul & 1) == 0 && (bad & before) == 0) {
      // No byte to escape before the NUL (the NUL itself is one).
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
      return o + __builtin_ctz(nul);
    }
  }
#else
  (void)in;
#endif
  const std::size_t len = std::strlen(name);
  if (len == 0)
    return append(o, "\"\"", 2); // a full chunk of text with no element open
  return sorvel_dump::escape(o, name, len);
}

// ---- One document -----------------------------------------------------------

struct counts {
  std::uint64_t elements = 0;
  std::uint64_t texts = 0;
  std::uint64_t text_bytes = 0;
  std::uint64_t input_bytes = 0;
  std::uint32_t deepest = 0;

  void add(const counts &c) {
    elements += c.elements;
    texts += c.texts;
    text_bytes += c.text_bytes;
    input_bytes += c.input_bytes;
    if (c.deepest > deepest)
      deepest = c.deepest;
  }

  // "NAME: E elements, ..., max depth D"
  void print(output &out, const char *name) const {
    std::string s = name;
    s += ": ";
    append_number(s, elements);
    s += " elements, ";
    append_number(s, texts);
    s += " text tokens, ";
    append_number(s, text_bytes);
    s += " text bytes, ";
    append_number(s, input_bytes);
    s += " input bytes, max depth ";
    append_number(s, deepest);
    s += '\n';
    out.put(s);
  }
};

// Receives the tokens of one document, pulled or pushed.
struct printer {
  printer(const config &c, output &o, const sorvel_ctx &x)
      : cfg(c), out(o), ctx(x) {}

  const config &cfg;
  output &out;
  const sorvel_ctx &ctx; // whose names the tokens borrow
  counts n;
  std::uint32_t depth = 0;
  std::uint64_t matched = 0; // elements at the path of --get
  // For --paths and --get, per open element: its path, whether it is at
  // the path asked for, whether it has a text token, and its text so far.
  struct open_element {
    std::string path;
    bool wanted = false;
    bool has_text = false;
    std::string text;
  };
  open_element open[SORVEL_MAX_DEPTH + 1];

  void token(std::int32_t type, const char *nm, const char *text,
             std::uint32_t len) {
    if (type == SORVEL_START) {
      ++n.elements;
      if (++depth > n.deepest)
        n.deepest = depth;
    } else if (type == SORVEL_END) {
      --depth;
    } else {
      ++n.texts;
      n.text_bytes += len;
    }
    if (cfg.what != show::tokens) {
      if (cfg.what == show::paths || cfg.what == show::get)
        value(type, nm, text, len);
      return;
    }
    // A line is at most this long before its text: a name of 16 bytes,
    // each escaped in 4, and a length.
    constexpr std::size_t line = 128;
    constexpr std::size_t inline_text = (output::most - line - 16) / 4;
    const bool whole = type == SORVEL_TEXT && len <= inline_text;
    char *o = out.room(whole ? line + 4 * std::size_t{len} + 16 : line);
    if (type == SORVEL_START) {
      o = put_name(append(o, "start ", 6), nm, ctx);
    } else if (type == SORVEL_END) {
      o = put_name(append(o, "end ", 4), nm, ctx);
    } else {
      o = put_name(append(o, "text ", 5), nm, ctx);
      *o++ = ' ';
      o = std::to_chars(o, o + 16, len).ptr;
      *o++ = ' ';
      *o++ = '"';
      if (whole) {
        o = sorvel_dump::escape(o, text, len);
      } else {
        out.done(o);
        out.put_escaped(text, len);
        o = out.room(line);
      }
      *o++ = '"';
    }
    *o++ = '\n';
    out.done(o);
  }

  // --paths and --get: an element's text tokens joined, given when it ends.
  void value(std::int32_t type, const char *nm, const char *text,
             std::uint32_t len) {
    if (type == SORVEL_START) {
      open_element &e = open[depth];
      e.path = open[depth - 1].path;
      e.path += '/';
      e.path += nm;
      e.wanted = cfg.what == show::paths || e.path == cfg.get;
      e.has_text = false;
      e.text.clear();
      return;
    }
    if (type == SORVEL_TEXT) {
      open_element &e = open[depth];
      if (depth > 0 && e.wanted) { // not text with no element open
        e.has_text = true;
        e.text.append(text, len);
      }
      return;
    }
    open_element &e = open[depth + 1]; // the element that ended
    if (!e.has_text)
      return;
    if (cfg.what == show::paths) {
      out.put_escaped(e.path.data(), e.path.size());
      out.put("\t", 1);
      out.put_escaped(e.text.data(), e.text.size());
    } else {
      ++matched;
      out.put(e.text);
    }
    out.put("\n", 1);
    e.text.clear();
  }
};

void on_token(void *user, std::int32_t type, const char *name, const char *text,
              std::uint32_t len) {
  static_cast<printer *>(user)->token(type, name, text, len);
}

void say(const char *file, const diagnostic &d) {
  std::fprintf(stderr, "%s:%llu:%llu: %s: %s\n", file,
               static_cast<unsigned long long>(d.at.line),
               static_cast<unsigned long long>(d.at.column),
               d.what == level::error     ? "error"
               : d.what == level::warning ? "warning"
                                          : "note",
               d.text.c_str());
}

// Prints what the checker has said and empties its list.
void say(output &out, const char *file, std::vector<diagnostic> &said) {
  if (said.empty())
    return;
  out.flush(); // keep the tokens printed so far in front
  for (const diagnostic &d : said)
    say(file, d);
  said.clear();
}

void report_errno(output &out, const char *file, int err) {
  out.flush();
  std::fprintf(stderr, "%s: %s: %s\n", program, file, std::strerror(err));
}

// ---- Input ------------------------------------------------------------------

#ifdef _WIN32
int open_file(const char *path) {
  return _open(path, _O_RDONLY | _O_BINARY);
}
long read_some(int fd, char *p, std::uint32_t n) {
  return _read(fd, p, n);
}
void close_file(int fd) {
  _close(fd);
}
bool is_regular(int fd) {
  struct _stat st;
  return _fstat(fd, &st) == 0 && (st.st_mode & _S_IFREG) != 0;
}
#else
int open_file(const char *path) {
  return open(path, O_RDONLY);
}
long read_some(int fd, char *p, std::uint32_t n) {
  return read(fd, p, n);
}
void close_file(int fd) {
  close(fd);
}
bool is_regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}
#endif

// Reads up to n bytes into p, as they come; -1 with errno on failure.
long read_into(int fd, char *p, std::uint32_t n) {
  for (;;) {
    const long got = read_some(fd, p, n);
    if (got >= 0 || errno != EINTR)
      return got;
  }
}

// Exit status for one document: 0 well formed, 1 malformed, incomplete,
// without an element, without an element at the path of --get, or with
// --strict drawing a warning, 2 not readable. The counts of a well-formed
// document are added to total.
int dump(const config &cfg, const char *file, int fd, output &out,
         std::vector<char> &chunk, std::vector<char> &text, counts &total) {
  sorvel_ctx ctx;
  sorvel_init(&ctx, text.data(), cfg.buffer, cfg.flags);
  printer p{cfg, out, ctx};
  // Pulled, the checker pulls the document's own context; pushed, it reads
  // ahead in a context of its own and says how far the tokens may go.
  checker check(cfg.push ? nullptr : &ctx, cfg.buffer, cfg.flags, cfg.warnings);
  // From a pipe or a terminal, tokens are shown as their input arrives.
  const bool live = !is_regular(fd);

  // The first bytes say whether the input is something else altogether.
  char head[sorvel_dump::sniff_bytes];
  std::size_t have = 0;
  while (have < sizeof head) {
    const std::size_t want = sizeof head - have;
    const long got = read_into(
        fd, head + have,
        static_cast<std::uint32_t>(want < cfg.chunk ? want : cfg.chunk));
    if (got < 0) {
      report_errno(out, file, errno);
      return 2;
    }
    if (got == 0)
      break;
    have += static_cast<std::size_t>(got);
  }
  if (const std::string what = sorvel_dump::sniff(head, have); !what.empty()) {
    out.flush();
    say(file, diagnostic{level::error, {}, what});
    return 1;
  }

  // One chunk; false when nothing more is to be read.
  auto take = [&](const char *q, std::size_t len) {
    p.n.input_bytes += len;
    if (check.stopped()) {
      check.read(q, len, [](const sorvel_token &) {});
    } else if (cfg.push || cfg.what == show::quiet) {
      // Pushed, the tokens are the ones sorvel_parse gives.
      const std::size_t upto = check.read(q, len, [](const sorvel_token &) {});
      if (cfg.push)
        sorvel_parse(&ctx, q, static_cast<std::uint32_t>(upto), &p, on_token);
    } else if (cfg.what == show::count) {
      check.read(q, len, [&p, &ctx](const sorvel_token &t) {
        if (t.type == SORVEL_TEXT) {
          ++p.n.texts;
          p.n.text_bytes += t.len;
        } else if (t.type == SORVEL_START && ctx.depth > p.n.deepest) {
          p.n.deepest = ctx.depth;
        }
      });
    } else {
      check.read(q, len, [&p](const sorvel_token &t) {
        p.token(t.type, t.name, t.text, t.len);
      });
    }
    say(out, file, check.diagnostics());
    if (check.stopped() && !check.wants_more())
      return false;
    if (live)
      out.flush();
    return true;
  };
  bool more = true;
  for (std::size_t at = 0; more && at < have; at += cfg.chunk)
    more = take(head + at, std::min<std::size_t>(cfg.chunk, have - at));
  while (more && have == sizeof head) {
    const long got = read_into(fd, chunk.data(), cfg.chunk);
    if (got < 0) {
      report_errno(out, file, errno);
      return 2;
    }
    if (got == 0)
      break;
    more = take(chunk.data(), static_cast<std::size_t>(got));
  }
  check.end();
  say(out, file, check.diagnostics());
  if (check.erred())
    return 1;

  if (cfg.what == show::count) {
    if (!cfg.push)
      p.n.elements = check.elements(); // counted by the checker, pulled
    p.n.print(out, file);
    total.add(p.n);
  }
  if (cfg.what == show::get && p.matched == 0)
    return 1;
  return cfg.strict && check.warnings() > 0 ? 1 : 0;
}

// ---- Command line -----------------------------------------------------------

std::string usage() {
  const std::string min_buffer = std::to_string(SORVEL_MIN_BUFFER);
  return "usage: sorvel-dump [OPTIONS] [FILE...]\n"
         "Tokenize each FILE (standard input when none is given, or for "
         "\"-\")\n"
         "and print one token per line:\n"
         "  start NAME\n"
         "  text NAME LEN \"TEXT\"\n"
         "  end NAME\n"
         "Messages go to standard error as FILE:LINE:COL: KIND: TEXT, where\n"
         "KIND is error (the document is malformed, incomplete or has no\n"
         "element; led by the XML construct behind it, with what to write\n"
         "instead), warning (text the library drops or skips, a start tag\n"
         "name joined across a blank, a blank after the \"<\" of a tag) or\n"
         "note (where the tokenizer stopped, or what it made of the\n"
         "construct).\n"
         "\n"
         "Options:\n"
         "  --chunk N          feed the input N bytes at a time (default "
         "65536)\n"
         "  --buffer N         text buffer of N bytes, at least " +
         min_buffer +
         " (default\n"
         "                     4096); longer text arrives in several text "
         "tokens\n"
         "  --no-entities      leave \"&\" in text as an ordinary character\n"
         "  --empty-text       give an element without text one empty text "
         "token\n"
         "  --push             drive the tokenizer with sorvel_parse "
         "(default:\n"
         "                     pull with sorvel_next)\n"
         "  -q, --quiet        print no tokens, only the messages: a\n"
         "                     well-formedness check\n"
         "  -c, --count        one summary line per file instead of tokens, "
         "and a\n"
         "                     total line after several files\n"
         "  --paths            instead of tokens, one line per element with "
         "text,\n"
         "                     when it ends: its path (/a/b), a TAB and its "
         "text,\n"
         "                     escaped like token lines\n"
         "  --get PATH         instead of tokens, the raw text of every "
         "element\n"
         "                     at PATH (/config/server/port), one per line; "
         "exit\n"
         "                     status 1 when a document has none\n"
         "  --strict           fail a document that draws a warning\n"
         "  -w, --no-warnings  give no warnings (so --strict has none to fail "
         "on)\n"
         "  -h, --help         print this help and exit\n"
         "  --version          print the library version and exit\n"
         "Short options may be combined: -qw is -q -w.\n"
         "\n"
         "Exit status: 0 when every file was read and is a complete document,\n"
         "1 when some document is malformed, incomplete or has no element "
         "(or,\n"
         "with --strict, draws a warning; with --get, has no element at "
         "PATH),\n"
         "2 for a usage error, a file that cannot be read or output that\n"
         "cannot be written.\n";
}

// Writes out what is left for standard output; the exit status, or 2 after
// saying why a write failed (a full disk, a closed pipe).
int finish(output &out, int status) {
  if (const int err = out.flush()) {
    std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(err));
    return 2;
  }
  return status;
}

int usage_error(const std::string &message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n",
               program, message.c_str(), program);
  return 2;
}

// A decimal number from lo to hi, or 0.
std::uint32_t parse_size(const char *s, std::uint32_t lo, std::uint32_t hi) {
  std::uint32_t v = 0;
  const char *end = s + std::strlen(s);
  const auto r = std::from_chars(s, end, v);
  if (r.ec != std::errc() || r.ptr != end || v < lo || v > hi)
    return 0;
  return v;
}

} // namespace

int main(int argc, char **argv) {
  config cfg;
  std::vector<const char *> files;
  bool options_done = false;
  output out;
  std::string shown_by; // the option that chose what goes to standard output

  // One of -q, -c, --paths, --get; they exclude each other.
  auto choose = [&](show what, const std::string &opt) {
    if (!shown_by.empty() && shown_by != opt)
      return false;
    shown_by = opt;
    cfg.what = what;
    return true;
  };
  auto exclusive = [&](const std::string &opt) {
    return usage_error(shown_by + " and " + opt + " exclude each other");
  };

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      files.push_back(argv[i]);
      continue;
    }
    // Short options combined: "-qw" is "-q -w".
    std::vector<std::string> opts;
    if (arg.size() > 2 && arg[1] != '-') {
      for (std::size_t k = 1; k < arg.size(); ++k)
        opts.push_back(std::string("-") + arg[k]);
    } else {
      opts.push_back(arg);
    }
    for (const std::string &one : opts) {
      std::string opt = one;
      const char *value = nullptr;
      const std::size_t eq = one.find('=');
      if (one.compare(0, 2, "--") == 0 && eq != std::string::npos) {
        opt = one.substr(0, eq);
        value = argv[i] + eq + 1;
      }
      if (opt == "--chunk" || opt == "--buffer" || opt == "--get") {
        if (value == nullptr) {
          if (i + 1 == argc)
            return usage_error(
                opt + (opt == "--get" ? " needs a path" : " needs a number"));
          value = argv[++i];
        }
        if (opt == "--get") {
          if (value[0] != '/' || std::strlen(value) < 2)
            return usage_error("--get needs a path of element names, each "
                               "after a \"/\", as in /config/server/port, "
                               "not \"" +
                               std::string(value) + "\"");
          if (!choose(show::get, opt))
            return exclusive(opt);
          cfg.get = value;
          continue;
        }
        const bool chunk = opt == "--chunk";
        const std::uint32_t lo = chunk ? 1 : SORVEL_MIN_BUFFER;
        const std::uint32_t v = parse_size(value, lo, max_size);
        if (v == 0)
          return usage_error(
              opt + " needs a number from " + std::to_string(lo) + " to " +
              std::to_string(max_size) + ", not \"" + value + "\"");
        (chunk ? cfg.chunk : cfg.buffer) = v;
      } else if (value != nullptr) {
        return usage_error("option " + opt + " takes no value");
      } else if (opt == "--no-entities") {
        cfg.flags |= SORVEL_NOENTITIES;
      } else if (opt == "--empty-text") {
        cfg.flags |= SORVEL_EMPTYTEXT;
      } else if (opt == "--push") {
        cfg.push = true;
      } else if (opt == "-q" || opt == "--quiet") {
        if (!choose(show::quiet, "--quiet"))
          return exclusive(opt);
      } else if (opt == "-c" || opt == "--count") {
        if (!choose(show::count, "--count"))
          return exclusive(opt);
      } else if (opt == "--paths") {
        if (!choose(show::paths, opt))
          return exclusive(opt);
      } else if (opt == "--strict") {
        cfg.strict = true;
      } else if (opt == "-w" || opt == "--no-warnings") {
        cfg.warnings = false;
      } else if (opt == "-h" || opt == "--help") {
        out.put(usage());
        return finish(out, 0);
      } else if (opt == "--version") {
        out.put(std::string(program) + " " +
                std::to_string(SORVEL_VERSION_MAJOR) + "." +
                std::to_string(SORVEL_VERSION_MINOR) + "." +
                std::to_string(SORVEL_VERSION_PATCH) + "\n");
        return finish(out, 0);
      } else if (opt == "--") {
        options_done = true;
      } else {
        return usage_error("unknown option \"" + opt + "\"" +
                           (opt != arg ? " in \"" + arg + "\"" : ""));
      }
    }
  }
  if (files.empty())
    files.push_back("-");

  std::vector<char> chunk(cfg.chunk);
  std::vector<char> text(cfg.buffer);
  counts total;
  int status = 0;
  for (const char *file : files) {
    const bool is_stdin = std::strcmp(file, "-") == 0;
    const int fd = is_stdin ? 0 : open_file(file);
    if (fd < 0) {
      report_errno(out, file, errno);
      status = 2;
      continue;
    }
#ifdef _WIN32
    if (is_stdin)
      _setmode(0, _O_BINARY);
#endif
    const int s = dump(cfg, file, fd, out, chunk, text, total);
    if (!is_stdin)
      close_file(fd);
    if (s > status)
      status = s;
  }
  if (cfg.what == show::count && files.size() > 1)
    total.print(out, "total");
  return finish(out, status);
}
