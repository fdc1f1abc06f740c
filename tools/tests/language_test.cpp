// SPDX-License-Identifier: MIT
// The dump tool's language module in-process: what the observer says does
// not depend on where the input is cut, it fails exactly where a context of
// the library fails, and what it says about the constructs it names.
#include "language.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using sorvel_dump::diagnostic;
using sorvel_dump::level;
using sorvel_dump::observer;

namespace {

struct outcome {
  std::vector<std::string> said; // "LINE:COL: KIND: TEXT"
  bool failed = false;
  bool erred = false;
  std::uint64_t warnings = 0;

  bool operator==(const outcome &o) const {
    return said == o.said && failed == o.failed && erred == o.erred &&
           warnings == o.warnings;
  }
};

std::ostream &operator<<(std::ostream &os, const outcome &o) {
  os << (o.erred ? "erred" : "fine") << ", " << o.warnings << " warnings\n";
  for (const std::string &s : o.said)
    os << "  " << s << "\n";
  return os;
}

void take(observer &w, outcome &o) {
  static const char *const kinds[] = {"error", "warning", "note"};
  for (const diagnostic &d : w.diagnostics())
    o.said.push_back(std::to_string(d.at.line) + ":" +
                     std::to_string(d.at.column) + ": " +
                     kinds[static_cast<int>(d.what)] + ": " + d.text);
  w.diagnostics().clear();
}

struct options {
  std::uint32_t buffer = 64;
  std::uint32_t flags = 0;
  bool warnings = true;
};

// doc fed to an observer in the pieces that cuts (ascending offsets) make,
// each piece in a block of its own size, as the tool feeds it until the
// observer wants no more.
outcome observe(const std::string &doc, const std::vector<std::size_t> &cuts,
                const options &opt = {}) {
  observer w(opt.buffer, opt.flags, opt.warnings);
  outcome o;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : doc.size();
    if (w.failed() && !w.wants_more())
      break;
    const std::vector<char> piece(doc.begin() + static_cast<long>(from),
                                  doc.begin() + static_cast<long>(to));
    w.read(piece.data(), piece.size());
    take(w, o);
    from = to;
  }
  w.end();
  take(w, o);
  o.failed = w.failed();
  o.erred = w.erred();
  o.warnings = w.warnings();
  return o;
}

// Whole, at every single cut, at every byte, and at every pair of cuts for
// short documents: the same diagnostics each time.
void expect_split_invariant(const std::string &doc, const options &opt = {}) {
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
    const outcome got = observe(doc, cuts, opt);
    if (!(got == whole)) {
      std::ostringstream where;
      for (std::size_t c : cuts)
        where << " " << c;
      ADD_FAILURE() << "cut at" << where.str() << ":\n"
                    << got << "whole:\n"
                    << whole;
      return;
    }
  }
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

// Documents with every construct the observer names and every text it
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
  };
  return docs;
}

TEST(Observer, SaysTheSameWhereverTheInputIsCut) {
  for (const std::string &doc : documents()) {
    SCOPED_TRACE(doc);
    expect_split_invariant(doc);
    expect_split_invariant(doc, {32, SORVEL_NOENTITIES, true});
    expect_split_invariant(doc, {32, 0, false});
  }
}

// The error stands at the byte where a plain context fails, or at the end
// of the input for an incomplete document or one without an element.
TEST(Observer, FailsWhereTheLibraryFails) {
  for (const std::string &doc : documents()) {
    SCOPED_TRACE(doc);
    const options opt;
    const long bad = failing_byte(doc, opt);
    observer w(opt.buffer, opt.flags, true);
    w.read(doc.data(), doc.size());
    w.end();
    EXPECT_EQ(w.failed(), bad >= 0);
    const diagnostic *error = nullptr;
    for (const diagnostic &d : w.diagnostics())
      if (d.what == level::error)
        error = &d;
    ASSERT_EQ(error != nullptr, w.erred());
    if (bad >= 0) {
      EXPECT_EQ(error->at.offset, static_cast<std::uint64_t>(bad));
    } else if (error != nullptr) {
      EXPECT_EQ(error->at.offset, doc.size());
    }
  }
}

// Random documents over the bytes that matter to the observer: whatever it
// says, it says at every cut, and it fails where the library fails.
TEST(Observer, RandomDocuments) {
  static const char alphabet[] = "<<<>>//!!--??&&;;#x= \n\"abcab\0\xff\xfe";
  std::mt19937 rng(12);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::uniform_int_distribution<std::size_t> length(0, 30);
  for (int n = 0; n < 600; ++n) {
    std::string doc;
    for (std::size_t i = length(rng); i > 0; --i)
      doc += alphabet[pick(rng)];
    SCOPED_TRACE(::testing::PrintToString(doc));
    expect_split_invariant(doc, {32, 0, true});
    observer w(32, 0, true);
    w.read(doc.data(), doc.size());
    EXPECT_EQ(w.failed(), failing_byte(doc, {32, 0, true}) >= 0);
    if (::testing::Test::HasFailure())
      return;
  }
}

outcome said(const std::string &doc, const options &opt = {}) {
  return observe(doc, {}, opt);
}

TEST(Observer, NoteOncePerConstruct) {
  // The warning for the joined name carries the note; the error after it,
  // about the same element, does not repeat it.
  const outcome o = said("<a b=\"1\">x</a>");
  ASSERT_EQ(o.said.size(), 3u);
  EXPECT_EQ(o.said[1].rfind("1:4: note: attribute", 0), 0u);
  EXPECT_EQ(o.said[2].rfind("1:14: error:", 0), 0u);
  // Without warnings the note goes with the error.
  const outcome quiet = said("<a b=\"1\">x</a>", {64, 0, false});
  ASSERT_EQ(quiet.said.size(), 2u);
  EXPECT_EQ(quiet.said[1].rfind("1:4: note: attribute", 0), 0u);
  EXPECT_EQ(quiet.warnings, 0u);
}

TEST(Observer, ElementsLeftOpenAreNotedInTheirOrder) {
  const outcome o = said("<?x?>\n<a b=\"1\">\n", {64, 0, false});
  ASSERT_EQ(o.said.size(), 3u) << o;
  EXPECT_EQ(o.said[0],
            "3:1: error: unexpected end of input: element \"ab=\\\"1\\\"\" is "
            "not closed");
  EXPECT_EQ(o.said[1].rfind("1:1: note: processing instruction", 0), 0u);
  EXPECT_EQ(o.said[2].rfind("2:4: note: attribute", 0), 0u);
}

TEST(Observer, LooksAheadNoFurtherThanNeeded) {
  // The DOCTYPE keyword is read after the failing byte; reading stops as
  // soon as the construct is named.
  observer w(64, 0, true);
  w.read("<!DOC", 5);
  EXPECT_TRUE(w.failed());
  EXPECT_TRUE(w.wants_more());
  w.read("TYPE html>", 10);
  EXPECT_FALSE(w.wants_more());
  ASSERT_EQ(w.diagnostics().size(), 2u);
  EXPECT_EQ(w.diagnostics()[1].text,
            "DOCTYPE declaration is not supported: remove it");

  // An "=" far beyond the error is not looked for.
  const outcome far = said("<abcdefghijklm n" + std::string(80, 'x') + "=1>");
  ASSERT_EQ(far.said.size(), 1u) << far;
  EXPECT_EQ(far.said[0], "1:17: error: element name longer than 14 bytes");
}

TEST(Observer, CharacterReferenceSaysWhatToWrite) {
  const struct {
    const char *doc;
    const char *note;
  } cases[] = {
      {"<a>&#176;</a>", "write \"\xc2\xb0\" itself"},
      {"<a>&#x1F600;</a>", "write \"\xf0\x9f\x98\x80\" itself"},
      {"<a>&#x7ff;</a>", "write \"\xdf\xbf\" itself"},
      {"<a>&#9;</a>", "write \"\\t\" itself"},
      {"<a>&#62;</a>", "write &gt; instead"},
      {"<a>&#39;</a>", "write &apos; instead"},
      {"<a>&#x22;</a>", "write &quot; instead"},
      {"<a>&#x110000;</a>", "write the character itself (in UTF-8)"},
      {"<a>&#0;</a>", "write the character itself (in UTF-8)"},
      {"<a>&#;</a>", "write the character itself (in UTF-8)"},
      {"<a>&#12a;</a>", "write the character itself (in UTF-8)"},
      {"<a>&#X41;</a>", "write the character itself (in UTF-8)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.doc);
    const outcome o = said(c.doc);
    ASSERT_EQ(o.said.size(), 2u) << o;
    EXPECT_EQ(o.said[1], std::string("1:4: note: character reference is not "
                                     "supported: ") +
                             c.note);
  }
}

TEST(Observer, NoEntitiesMakesAmpersandsText) {
  const outcome o = said("<a>Tom & Jerry &#176;</a>", {64, SORVEL_NOENTITIES});
  EXPECT_TRUE(o.said.empty()) << o;
  EXPECT_FALSE(o.erred);
}

} // namespace
