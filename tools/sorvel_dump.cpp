// SPDX-License-Identifier: MIT
// sorvel-dump: runs documents through libsorvel and prints their tokens, one
// per line, or says where and why a document is malformed.
//
// It is a plain host of the library: it uses only the public header. Each
// file is streamed in chunks through one context, so memory stays the same
// whatever the size of the input. What the tool says about a document
// besides its tokens (errors, warnings, notes) comes from the observer of
// language.hpp, which reads the same chunks.

#include "language.hpp"

#include <sorvel.h>

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr const char *program = "sorvel-dump";

constexpr std::uint32_t max_size = 1u << 30;

struct config {
  std::uint32_t chunk = 65536;
  std::uint32_t buffer = 4096;
  std::uint32_t flags = 0;
  bool push = false;
  bool quiet = false;
  bool count = false;
  bool warnings = true;
  bool strict = false;
};

using sorvel_dump::diagnostic;
using sorvel_dump::escape;
using sorvel_dump::level;
using sorvel_dump::observer;

template <typename T> void append_number(std::string &out, T v) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, r.ptr);
}

// ---- Output -----------------------------------------------------------------

// Standard output, buffered here so that a token costs no call into stdio.
class output {
public:
  output() { buf_.reserve(flush_at + 256); }

  void put(const std::string &s) {
    buf_ += s;
    if (buf_.size() >= flush_at)
      flush();
  }

  // Writes out what is buffered; 0, or the errno of the first failed write.
  int flush() {
    if (!buf_.empty() &&
        std::fwrite(buf_.data(), 1, buf_.size(), stdout) != buf_.size() &&
        error_ == 0)
      error_ = errno;
    buf_.clear();
    if (std::fflush(stdout) != 0 && error_ == 0)
      error_ = errno;
    return error_;
  }

private:
  static constexpr std::size_t flush_at = 1 << 16;
  std::string buf_;
  int error_ = 0;
};

// ---- One document -----------------------------------------------------------

// Receives the tokens of one document, pulled or pushed.
struct printer {
  printer(const config &c, output &o) : cfg(c), out(o) {}

  const config &cfg;
  output &out;
  std::uint64_t elements = 0;
  std::uint64_t texts = 0;
  std::uint64_t text_bytes = 0;
  std::uint32_t depth = 0;
  std::uint32_t deepest = 0;
  std::string line;

  void name(std::string &s, const char *n) {
    const std::size_t len = std::strlen(n);
    if (len == 0)
      s += "\"\""; // a full chunk of text with no element open
    else
      escape(s, n, len);
  }

  void token(std::int32_t type, const char *n, const char *text,
             std::uint32_t len) {
    if (type == SORVEL_START) {
      ++elements;
      if (++depth > deepest)
        deepest = depth;
    } else if (type == SORVEL_END) {
      --depth;
    } else {
      ++texts;
      text_bytes += len;
    }
    if (cfg.quiet || cfg.count)
      return;
    std::string &s = line;
    s.clear();
    if (type == SORVEL_START) {
      s += "start ";
      name(s, n);
    } else if (type == SORVEL_END) {
      s += "end ";
      name(s, n);
    } else {
      s += "text ";
      name(s, n);
      s += ' ';
      append_number(s, len);
      s += " \"";
      escape(s, text, len);
      s += '"';
    }
    s += '\n';
    out.put(s);
  }
};

void on_token(void *user, std::int32_t type, const char *name, const char *text,
              std::uint32_t len) {
  static_cast<printer *>(user)->token(type, name, text, len);
}

// Prints what the observer has said and empties its list.
void say(output &out, const char *file, std::vector<diagnostic> &said) {
  if (said.empty())
    return;
  out.flush(); // keep the tokens printed so far in front
  for (const diagnostic &d : said)
    std::fprintf(stderr, "%s:%llu:%llu: %s: %s\n", file,
                 static_cast<unsigned long long>(d.at.line),
                 static_cast<unsigned long long>(d.at.column),
                 d.what == level::error     ? "error"
                 : d.what == level::warning ? "warning"
                                            : "note",
                 d.text.c_str());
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

// Exit status for one document: 0 well formed, 1 malformed, incomplete,
// without an element, or with --strict drawing a warning, 2 not readable.
int dump(const config &cfg, const char *file, int fd, output &out,
         std::vector<char> &chunk, std::vector<char> &text) {
  sorvel_ctx ctx;
  sorvel_init(&ctx, text.data(), cfg.buffer, cfg.flags);
  printer p{cfg, out};
  observer watch(cfg.buffer, cfg.flags, cfg.warnings);
  std::uint64_t bytes = 0;
  // From a pipe or a terminal, tokens are shown as their input arrives.
  const bool live = !is_regular(fd);

  for (;;) {
    const long got = read_some(fd, chunk.data(), cfg.chunk);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      report_errno(out, file, errno);
      return 2;
    }
    if (got == 0)
      break;
    const auto len = static_cast<std::uint32_t>(got);
    // Past a malformed byte the observer may read on to name what it
    // belongs to; the context has nothing more to give.
    if (!watch.failed()) {
      if (cfg.push) {
        sorvel_parse(&ctx, chunk.data(), len, &p, on_token);
      } else {
        sorvel_token t;
        sorvel_begin(&ctx, chunk.data(), len);
        while (sorvel_next(&ctx, &t) != nullptr)
          p.token(t.type, t.name, t.text, t.len);
      }
      bytes += len;
    }
    watch.read(chunk.data(), len);
    say(out, file, watch.diagnostics());
    if (watch.failed() && !watch.wants_more())
      break;
    if (live)
      out.flush();
  }
  watch.end();
  say(out, file, watch.diagnostics());
  // The observer's context has read what this one has.
  assert(watch.failed() == (ctx.state == SORVEL_STATE_ERROR));
  if (watch.erred())
    return 1;

  if (cfg.count && !cfg.quiet) {
    std::string &s = p.line;
    s.assign(file);
    s += ": ";
    append_number(s, p.elements);
    s += " elements, ";
    append_number(s, p.texts);
    s += " text tokens, ";
    append_number(s, p.text_bytes);
    s += " text bytes, ";
    append_number(s, bytes);
    s += " input bytes, max depth ";
    append_number(s, p.deepest);
    s += '\n';
    out.put(s);
  }
  return cfg.strict && watch.warnings() > 0 ? 1 : 0;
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
         "element), warning (text the library drops or skips, a start tag\n"
         "name joined across a blank) or note (the XML construct behind the\n"
         "message before it, and what to write instead).\n"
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
         "  -c, --count        one summary line per file instead of tokens\n"
         "  --strict           fail a document that draws a warning\n"
         "  -w, --no-warnings  give no warnings (so --strict has none to fail "
         "on)\n"
         "  -h, --help         print this help and exit\n"
         "  --version          print the library version and exit\n"
         "\n"
         "Exit status: 0 when every file was read and is a complete document,\n"
         "1 when some document is malformed, incomplete or has no element "
         "(or,\n"
         "with --strict, draws a warning), 2 for a usage error, a file that\n"
         "cannot be read or output that cannot be written.\n";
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

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      files.push_back(argv[i]);
      continue;
    }
    std::string opt = arg;
    const char *value = nullptr;
    const std::size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      opt = arg.substr(0, eq);
      value = argv[i] + eq + 1;
    }
    if (opt == "--chunk" || opt == "--buffer") {
      if (value == nullptr) {
        if (i + 1 == argc)
          return usage_error(opt + " needs a number");
        value = argv[++i];
      }
      const bool chunk = opt == "--chunk";
      const std::uint32_t lo = chunk ? 1 : SORVEL_MIN_BUFFER;
      const std::uint32_t v = parse_size(value, lo, max_size);
      if (v == 0)
        return usage_error(opt + " needs a number from " + std::to_string(lo) +
                           " to " + std::to_string(max_size) + ", not \"" +
                           value + "\"");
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
      cfg.quiet = true;
    } else if (opt == "-c" || opt == "--count") {
      cfg.count = true;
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
      return usage_error("unknown option \"" + arg + "\"");
    }
  }
  if (cfg.quiet && cfg.count)
    return usage_error("--quiet and --count exclude each other");
  if (files.empty())
    files.push_back("-");

  std::vector<char> chunk(cfg.chunk);
  std::vector<char> text(cfg.buffer);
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
    const int s = dump(cfg, file, fd, out, chunk, text);
    if (!is_stdin)
      close_file(fd);
    if (s > status)
      status = s;
  }
  return finish(out, status);
}
