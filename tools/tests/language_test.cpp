// SPDX-License-Identifier: MIT
// The dump tool's language module in-process: what the checker says does
// not depend on where the input is cut, the quick look at the library's
// speed says exactly what reading every byte says, the error stands where
// the library fails or before it, and what it says about the constructs it
// names.
#include "language.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using sorvel_dump::checker;
using sorvel_dump::diagnostic;
using sorvel_dump::level;

namespace {

struct outcome {
  std::vector<std::string> said; // "LINE:COL: KIND: TEXT"
  std::vector<std::uint64_t> offsets;
  std::size_t shown = 0; // bytes whose tokens may be shown
  bool stopped = false;
  bool erred = false;
  std::uint64_t warnings = 0;

  bool operator==(const outcome &o) const {
    // (shown depends on the cuts: a chunk read before a construct is known
    // is shown whole, which shows no token more.)
    return said == o.said && offsets == o.offsets && stopped == o.stopped &&
           erred == o.erred && warnings == o.warnings;
  }
};

std::ostream &operator<<(std::ostream &os, const outcome &o) {
  os << (o.erred ? "erred" : "fine") << ", " << o.warnings << " warnings, "
     << o.shown << " bytes shown\n";
  for (const std::string &s : o.said)
    os << "  " << s << "\n";
  return os;
}

void take(checker &w, outcome &o) {
  static const char *const kinds[] = {"error", "warning", "note"};
  for (const diagnostic &d : w.diagnostics()) {
    o.said.push_back(std::to_string(d.at.line) + ":" +
                     std::to_string(d.at.column) + ": " +
                     kinds[static_cast<int>(d.what)] + ": " + d.text);
    o.offsets.push_back(d.at.offset);
  }
  w.diagnostics().clear();
}

struct options {
  std::uint32_t buffer = 64;
  std::uint32_t flags = 0;
  bool warnings = true;
  checker::mode mode = checker::mode::fast;
};

// doc fed to a checker in the pieces that cuts (ascending offsets) make,
// each piece in a block of its own size, as the tool feeds it until the
// checker wants no more.
outcome observe(const std::string &doc, const std::vector<std::size_t> &cuts,
                const options &opt = {}) {
  checker w(nullptr, opt.buffer, opt.flags, opt.warnings, opt.mode);
  outcome o;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : doc.size();
    if (w.stopped() && !w.wants_more())
      break;
    const std::vector<char> piece(doc.begin() + static_cast<long>(from),
                                  doc.begin() + static_cast<long>(to));
    const bool was_stopped = w.stopped();
    const std::size_t shown =
        w.read(piece.data(), piece.size(), [](const sorvel_token &) {});
    if (!was_stopped)
      o.shown += shown;
    take(w, o);
    from = to;
  }
  w.end();
  take(w, o);
  o.stopped = w.stopped();
  o.erred = w.erred();
  o.warnings = w.warnings();
  return o;
}

// Whole, at every single cut, at every byte, and at every pair of cuts for
// short documents: the same each time, and the same when every byte is
// read one by one.
void expect_split_invariant(const std::string &doc, options opt = {}) {
  const outcome whole = observe(doc, {}, opt);
  std::vector<std::vector<std::size_t>> splits;
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < doc.size(); ++i) {
    splits.push_back({i});
    every.push_back(i);
  }
  splits.push_back(every);
  if (doc.size() <= 24)
    for (std::size_t i = 1; i < doc.size(); ++i)
      for (std::size_t j = i + 1; j < doc.size(); ++j)
        splits.push_back({i, j});
  for (const auto &cuts : splits) {
    for (const checker::mode m :
         {checker::mode::fast, checker::mode::exhaustive}) {
      opt.mode = m;
      const outcome got = observe(doc, cuts, opt);
      if (!(got == whole)) {
        std::ostringstream where;
        for (std::size_t c : cuts)
          where << " " << c;
        ADD_FAILURE() << (m == checker::mode::fast ? "" : "every byte, ")
                      << "cut at" << where.str() << ":\n"
                      << got << "whole:\n"
                      << whole;
        return;
      }
    }
  }
  opt.mode = checker::mode::exhaustive;
  EXPECT_EQ(observe(doc, {}, opt), whole) << "every byte, whole";
}

// The offset of the byte a plain context fails at, or -1.
long failing_byte(const std::string &doc, const options &opt) {
  std::vector<char> text(opt.buffer);
  sorvel_ctx c;
  sorvel_token t;
  sorvel_init(&c, text.data(), opt.buffer, opt.flags);
  sorvel_begin(&c, doc.data(), static_cast<std::uint32_t>(doc.size()));
  while (sorvel_next(&c, &t) != nullptr) {
  }
  if (c.state != SORVEL_STATE_ERROR)
    return -1;
  return static_cast<long>(doc.size() - c.inlen) - 1;
}

// Where the error stands against where the library fails: a note says
// "the tokenizer stopped here" exactly at its failing byte; the error
// stands there or before it (at the construct behind it). Where the library
// does not fail, the tool's only error is a construct it named, or stands
// at the end of the input.
void expect_error_where_the_library_fails(const std::string &doc,
                                          const options &opt,
                                          const outcome &o) {
  const long bad = failing_byte(doc, opt);
  long error = -1, stopped_note = -1;
  for (std::size_t i = 0; i < o.said.size(); ++i) {
    if (o.said[i].find(": error: ") != std::string::npos)
      error = static_cast<long>(o.offsets[i]);
    if (o.said[i].find(": note: the tokenizer stopped here") !=
        std::string::npos)
      stopped_note = static_cast<long>(o.offsets[i]);
  }
  EXPECT_EQ(error >= 0, o.erred) << o;
  if (stopped_note >= 0) {
    EXPECT_EQ(stopped_note, bad) << o;
  }
  if (bad >= 0) {
    EXPECT_TRUE(o.erred) << o;
    EXPECT_LE(error, bad) << o;
  } else if (o.erred && !o.stopped) {
    // At the end, or led by a construct with a note there.
    EXPECT_EQ(o.offsets.back(), doc.size()) << o;
  }
}

// Documents with every construct the checker names and every text it
// warns about, and some that draw nothing.
const std::vector<std::string> &documents() {
  static const std::vector<std::string> docs = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>",
      "<?xml ?><a/>",
      "<?php echo 1; ?>",
      "<r><?pi?></r>",
      "<a b=\"1\">x</a>",
      "<server port=\"8080\"/>",
      "<configuration version=\"2\"></configuration>",
      "<abcdefghijklm n" + std::string(80, 'x') + "=\"1\">",
      "<!DOCTYPE html><a/>",
      "<!doctype html>",
      "<!DOCTYP>",
      "<!ELEMENT a ANY>",
      "<a><![CDATA[x<y]]></a>",
      "<a>&#176;</a>",
      "<a>&#x1F600;</a>",
      "<a>&#60;</a>",
      "<a>&#1234567890123456;</a>",
      "<a>&#",
      "<a>Tom & Jerry</a>",
      "<a>AT&T</a>",
      "<a>&amp more</a>",
      "<a>&;</a>",
      "<a>&foo;</a>",
      "<m>a < b</m>",
      "<m>1<2</m>",
      "<m>< b></m>",
      "<p>This is <b>bold</b> text.</p>",
      "<p><br/>\n  two</p>",
      "<p>\n  &amp;\n  <b/></p>",
      "<a/>junk",
      "  junk <a/>",
      "<!-- c -->\ntext<a/>",
      "<a/> x <!-- c --> y <b/> z",
      "<a b/>",
      "<a>x</a><!-- c --> trailing",
      "{\"a\": 1}",
      "",
      "<!-- c -->",
      "<a/><b",
      "<a/><!-- c",
      "<a><b/>",
      "<a><b><c><d><e><f><g><h><i/>",
      "<a></b>",
      "</a>",
      "<a/ x>",
      std::string("\xff\xfe<\0a\0/\0>\0", 10),
      std::string("\xfe\xff\0<\0a\0/\0>", 10),
      std::string("\0<\0a\0/\0>", 8),
      std::string("<\0a\0>\0x\0<\0/\0a\0>\0", 16),
      std::string("\xff\xfe\0\0<\0\0\0a\0\0\0", 12),
      std::string("\0\0\xfe\xff\0\0\0<", 8),
      std::string("<a></\0b>", 8),
      "\xff\xfe",
      "\xef\xbb\xbf<a/>",
      "\xef\xbb<a/>",
      "<log>\n\t<m>a &lt; b</m>\r\n  <!-- c -->\n  <e/>\n</log>\n",
      "<p>" + std::string(70, '.') + " rest<b/></p>",
      "<!---->" + std::string(70, 'x') + "<a/>",
      "<a>t</a >",
      "<a>t</a\n\t>",
      "<b>t</a >",
      "<img src=\"x.png\"/>",
      "<a xmlns=\"urn:x\"/>",
      "<a b c=\"1\"/>",
      "<a b = \"1\"/>",
      "<a>&nbsp;</a>",
      "<abcdefghijklmnopqrstuvwxyz>",
      "</abcdefghijklmnopqr>",
      "<a>&abcdefghijklmnopq;</a>",
      "<a><b>x</b> y <c/> <!-- c --> z <d/></a>",
      // Blanks after "<": a tag, or a "<" that begins none.
      "< a>t</a>",
      "<a>\n<\tb>t</b></a>",
      "<a>t< /a>",
      "<a><!-- c -->< /a>",
      "<a><b/>\n< /a>",
      "<a>t</ a>",
      "<a/><  b />",
      "<a>x < y</a>",
      "<a>1 < 2 and 3 > 0</a>",
      "<  a  b>t</a b>",
      "< a b=\"1\"/>",
      "<a>< 1/></a>",
      "<a>< <b/></a>",
      "< ",
      "<a>< b",
      "<a>< /a",
      "<a>x< !-- c -->y</a>",
      "<a>< !-- c",
      "<a>< !x</a>",
      "<a>< /a >",
      "<a>< /b>",
      "< /a>",
      "<a><b><c><d><e><f><g><h>< i>",
      "<a>< abcdefghijklmnopq>",
      "<a>< /abcdefghijklmnopq>",
      "<abcdefghijklmn>t< /abcdefghijklmn>",
      "<r><!-- c --><abc>t< /abc>< /r>",
  };
  return docs;
}

TEST(Checker, SaysTheSameWhereverTheInputIsCut) {
  for (const std::string &doc : documents()) {
    SCOPED_TRACE(doc);
    expect_split_invariant(doc);
    expect_split_invariant(doc, {32, SORVEL_NOENTITIES, true});
    expect_split_invariant(doc, {32, SORVEL_EMPTYTEXT, false});
  }
}

TEST(Checker, ErrsWhereTheLibraryFails) {
  for (const std::string &doc : documents()) {
    SCOPED_TRACE(doc);
    const options opt;
    expect_error_where_the_library_fails(doc, opt, observe(doc, {}, opt));
  }
}

// Random documents over the bytes that matter to the checker: whatever it
// says, it says at every cut and when it reads every byte, and its error
// stands where the library fails or before.
TEST(Checker, RandomDocuments) {
  static const char alphabet[] = "<<<>>//!!--??&&;;#x= \n\"abcab\0\xff\xfe";
  std::mt19937 rng(12);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::uniform_int_distribution<std::size_t> length(0, 30);
  for (int n = 0; n < 600; ++n) {
    std::string doc;
    for (std::size_t i = length(rng); i > 0; --i)
      doc += alphabet[pick(rng)];
    SCOPED_TRACE(::testing::PrintToString(doc));
    const options opt{32, 0, true};
    expect_split_invariant(doc, opt);
    expect_error_where_the_library_fails(doc, opt, observe(doc, {}, opt));
    if (::testing::Test::HasFailure())
      return;
  }
}

// Longer documents, mostly well formed, cut into chunks of many sizes: the
// quick look and reading every byte agree across checkpoints and chunk
// ends.
TEST(Checker, LongDocumentsAgreeWithReadingEveryByte) {
  static const char *const pieces[] = {
      "<a>",        "</a>",  "<b/>",  "text ", "  ",         "\n",    "&amp;",
      "<!-- c -->", "<c>x",  "</c>",  "<d>",   "</d>",       "<e x>", "&lt;",
      "<f/ >",      "</ a>", "< g/>", "< /c>", "< !-- c -->"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(
      0, sizeof pieces / sizeof pieces[0] - 1);
  for (int n = 0; n < 40; ++n) {
    std::string doc = "<r>";
    while (doc.size() < 3000)
      doc += pieces[pick(rng)];
    SCOPED_TRACE(n);
    for (const std::uint32_t buffer : {32u, 4096u}) {
      const outcome every =
          observe(doc, {}, {buffer, 0, true, checker::mode::exhaustive});
      for (const std::size_t chunk : {1u, 5u, 64u, 700u, 100000u}) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = chunk; at < doc.size(); at += chunk)
          cuts.push_back(at);
        EXPECT_EQ(observe(doc, cuts, {buffer, 0, true}), every)
            << "chunks of " << chunk;
      }
    }
    if (::testing::Test::HasFailure())
      return;
  }
}

outcome said(const std::string &doc, const options &opt = {}) {
  return observe(doc, {}, opt);
}

TEST(Checker, LooksAheadNoFurtherThanNeeded) {
  // The DOCTYPE keyword is read after the failing byte; reading stops as
  // soon as the construct is named.
  checker w(nullptr, 64, 0, true);
  auto none = [](const sorvel_token &) {};
  w.read("<!DOC", 5, none);
  EXPECT_TRUE(w.stopped());
  EXPECT_TRUE(w.wants_more());
  w.read("TYPE html>", 10, none);
  EXPECT_FALSE(w.wants_more());
  ASSERT_EQ(w.diagnostics().size(), 2u);
  EXPECT_EQ(w.diagnostics()[0].text,
            "DOCTYPE declaration is not supported: remove it");

  // An "=" far beyond the error is not looked for.
  const outcome far = said("<abcdefghijklm n" + std::string(80, 'x') + "=1>");
  ASSERT_EQ(far.said.size(), 2u) << far;
  EXPECT_EQ(far.said[0], "1:2: error: element name \"abcdefghijklmnxxxxxxxx"
                         "xxxxxxxxxxxxxxxxxx...\" has 96 bytes; at most 14 "
                         "are allowed");
}

TEST(Checker, ConstructsSayWhatToWrite) {
  const struct {
    const char *doc;
    const char *error; // after "1:4: error: "
  } cases[] = {
      {"<a>&#176;</a>", "character reference \"&#176;\" is not supported: "
                        "write \"\xc2\xb0\" (U+00B0) itself"},
      {"<a>&#x1F600;</a>", "character reference \"&#x1F600;\" is not "
                           "supported: write \"\xf0\x9f\x98\x80\" (U+1F600) "
                           "itself"},
      {"<a>&#x7ff;</a>", "character reference \"&#x7ff;\" is not supported: "
                         "write \"\xdf\xbf\" (U+07FF) itself"},
      {"<a>&#9;</a>", "character reference \"&#9;\" is not supported: write "
                      "\"\\t\" (U+0009) itself"},
      {"<a>&#62;</a>",
       "character reference \"&#62;\" is not supported: write &gt; instead"},
      {"<a>&#39;</a>",
       "character reference \"&#39;\" is not supported: write &apos; instead"},
      {"<a>&#x22;</a>", "character reference \"&#x22;\" is not supported: "
                        "write &quot; instead"},
      {"<a>&#x110000;</a>", "character reference \"&#x110000;\" is not "
                            "supported: write the character itself, in UTF-8"},
      {"<a>&#0;</a>", "character reference \"&#0;\" is not supported: write "
                      "the character itself, in UTF-8"},
      {"<a>&#12a;</a>", "character reference \"&#12a;\" is not supported: "
                        "write the character itself, in UTF-8"},
      {"<a>&nbsp;</a>", "HTML entity \"&nbsp;\" is not supported: write "
                        "\"\xc2\xa0\" (U+00A0) itself"},
      {"<a>&eacute;</a>", "HTML entity \"&eacute;\" is not supported: write "
                          "\"\xc3\xa9\" (U+00E9) itself"},
      {"<a>&copy;</a>", "HTML entity \"&copy;\" is not supported: write "
                        "\"\xc2\xa9\" (U+00A9) itself"},
      {"<a>&euro;</a>", "HTML entity \"&euro;\" is not supported: write "
                        "\"\xe2\x82\xac\" (U+20AC) itself"},
      {"<a>&yuml;</a>", "HTML entity \"&yuml;\" is not supported: write "
                        "\"\xc3\xbf\" (U+00FF) itself"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.doc);
    const outcome o = said(c.doc);
    ASSERT_EQ(o.said.size(), 2u) << o;
    EXPECT_EQ(o.said[0], std::string("1:4: error: ") + c.error);
    EXPECT_EQ(o.said[1].find("note: the tokenizer stopped here: unknown "
                             "entity"),
              o.said[1].find(": ") + 2)
        << o;
  }
}

TEST(Checker, NoEntitiesMakesAmpersandsText) {
  const outcome o = said("<a>Tom & Jerry &#176;</a>", {64, SORVEL_NOENTITIES});
  EXPECT_TRUE(o.said.empty()) << o;
  EXPECT_FALSE(o.erred);
}

// The tokens shown stop before the first byte of a construct the tool
// named while the tokenizer went on.
TEST(Checker, ShowsTokensOnlyBeforeTheConstruct) {
  EXPECT_EQ(said("<r><img src=\"x\"/></r>").shown, 8u); // at "src"
  EXPECT_EQ(said("<r><?pi?></r>").shown, 3u);
  EXPECT_EQ(said("<r>x < y</r>").shown, 5u);
  EXPECT_EQ(said("<r>< b/></r>").shown,
            12u); // a tag: the blank draws a warning
  // The tokenizer itself stops at a failure: every byte may be pushed.
  EXPECT_EQ(said("<r></x>").shown, 7u);
}

// What the first bytes of an input say it is.
TEST(Sniff, NamesInputThatIsNoDocument) {
  const struct {
    std::string head;
    const char *starts; // the error begins so; "" for none
  } cases[] = {
      {"<a/>", ""},
      {"\xef\xbb\xbf<a/>", ""},
      {"  \n<a/>", ""},
      {"plain text", ""},
      {"[section]\nkey=1", ""},
      {std::string("<a></\0b>", 8), ""},
      {"{\"a\": [1, 2]}", "input looks like JSON"},
      {"{\n  }", "input looks like JSON"},
      {"[1, 2]", "input looks like JSON"},
      {"\xef\xbb\xbf [{\"a\":1}]", "input looks like JSON"},
      {std::string("\x1f\x8b\x08\0\0\0", 6), "input is gzip-compressed data"},
      {"BZh91AY", "input is bzip2-compressed data"},
      {std::string("\xfd"
                   "7zXZ\0\0",
                   7),
       "input is xz-compressed data"},
      {"\x28\xb5\x2f\xfd\x04", "input is zstd-compressed data"},
      {"PK\x03\x04\x14", "input is a zip archive"},
      {std::string("\x7f"
                   "ELF\x02\x01\x01\0",
                   8),
       "input looks like binary data"},
      {std::string("\xff\xfe<\0a\0", 6), "input is UTF-16LE (byte-order mark)"},
      {std::string("\xfe\xff\0<\0a", 6), "input is UTF-16BE (byte-order mark)"},
      {std::string("\xff\xfe\0\0<\0\0\0", 8),
       "input is UTF-32LE (byte-order mark)"},
      {std::string("\0\0\xfe\xff\0\0\0<", 8),
       "input is UTF-32BE (byte-order mark)"},
      {"\xff\xfe", "input is UTF-16LE (byte-order mark)"},
      {std::string("<\0a\0", 4), "input looks like UTF-16LE (NUL bytes"},
      {std::string("\n\0<\0", 4), "input looks like UTF-16LE (NUL bytes"},
      {std::string("\0<\0a", 4), "input looks like UTF-16BE (NUL bytes"},
      {std::string("<\0\0\0", 4), "input looks like UTF-32LE (NUL bytes"},
      {std::string("\0\0\0<", 4), "input looks like UTF-32BE (NUL bytes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.head));
    const std::string what = sorvel_dump::sniff(c.head.data(), c.head.size());
    EXPECT_EQ(what.rfind(c.starts, 0), 0u) << what;
    if (c.starts[0] == '\0') {
      EXPECT_EQ(what, "");
    }
  }
}

} // namespace
