// SPDX-License-Identifier: MIT
// sorvel-dump as a user runs it: a separate process given files or a pipe,
// judged by its standard output, standard error and exit status. The tests
// run in examples/, so the sample documents are named as in the README.
#include <sorvel.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, passed unchanged to the spawned tool by posix_spawn in run, so the tool
// sees the same variables as the test process.
extern char **environ;

namespace {

// What one run of the tool left behind: its exit status and the full bytes of its standard output
// and standard error, compared as a whole by most tests.
struct result {
  // Stays -1 when the tool could not be spawned, could not be waited for, or did not exit normally
  // (for example, was killed by a signal), so such a run never equals an expected status of 0, 1
  // or 2.
  int status = -1;
  std::string out;
  std::string err;
};

// Lets EXPECT_EQ compare two runs field by field; run_every_way relies on it to demand
// byte-identical status, stdout and stderr from every drive.
bool operator==(const result &a, const result &b) {
  return a.status == b.status && a.out == b.out && a.err == b.err;
}

// Prints a result when an expectation fails: the status, then each stream after a marker line.
// Streams are written raw, so one without a final newline runs straight into the next marker.
std::ostream &operator<<(std::ostream &os, const result &r) {
  return os << "status " << r.status << "\n--- stdout\n"
            << r.out << "--- stderr\n"
            << r.err;
}

// Reads a whole file as raw bytes, NUL and CR bytes kept. A file that cannot be opened reads as an
// empty string rather than failing, so a run that never created its output file shows up as empty
// output.
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Writes the bytes exactly, with an explicit size so embedded NUL bytes survive; an existing file
// is truncated.
void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Expected output for a sample, read from the golden directory whose path the build supplies as
// SORVEL_DUMP_GOLDEN; name is a file in it such as catalog.out.
std::string golden(const std::string &name) {
  return read_file(std::string(SORVEL_DUMP_GOLDEN) + "/" + name);
}

// A file name of its own for this process.
std::string scratch(const std::string &what) {
  // The process id keeps test processes running at the same time apart, and the counter keeps
  // files of one process apart; for example, pid 4242 asking for its third name with what "out"
  // gets TempDir() + "sorvel-dump-4242-3-out".
  static int serial = 0;
  return ::testing::TempDir() + "sorvel-dump-" + std::to_string(getpid()) +
         "-" + std::to_string(++serial) + "-" + what;
}

// A document in a file of its own, removed again at the end of the scope.
class document {
public:
  // The file is written before any run can see the path. The tool's messages quote the full path,
  // which is why expected standard error is built from path().
  explicit document(const std::string &bytes) : path_(scratch("doc.xml")) {
    write_file(path_, bytes);
  }
  // Removes the file when the document leaves scope, so each test cleans up its inputs even when
  // an expectation fails.
  ~document() { std::remove(path_.c_str()); }
  // Copying is forbidden because two copies would share one path and the first destructor would
  // delete the file under the other.
  document(const document &) = delete;
  document &operator=(const document &) = delete;
  // Path to pass as a command-line argument; the same string begins every message the tool prints
  // about this document.
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// Runs the tool with args. With input, standard input is a pipe that the
// input is written into, so reads come in whatever pieces the pipe gives;
// without, it is /dev/null. Standard output goes to a file that becomes the
// result's out, or with to, to that file (and out stays empty).
result run(const std::vector<std::string> &args,
           const std::string *input = nullptr, const char *to = nullptr) {
  // Ignoring SIGPIPE turns a write into a pipe the tool no longer reads into an EPIPE error that
  // ends the feeding loop, instead of killing the test process. The spawned tool inherits the
  // ignored disposition, since exec keeps ignored signals ignored.
  std::signal(SIGPIPE, SIG_IGN); // the tool may stop reading early
  // Fresh scratch names for the two captured streams; each run gets its own pair, so runs never
  // read each other's output.
  const std::string out = scratch("out"), err = scratch("err");
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input != nullptr) {
    // If no pipe can be made, the run is given up and a default result (status -1, empty streams)
    // is returned, which fails any expectation.
    if (pipe(pipe_fds) != 0)
      return {};
    // In the child, the pipe's read end becomes standard input.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    // Both original pipe descriptors are closed in the child after the dup2. If the child kept a
    // write end, its reads would never see end of input, because a pipe reports end only when
    // every write end is closed.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  } else {
    // Without input, standard input is /dev/null, so a tool that reads standard input sees an
    // empty stream at once instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // Standard output goes to the caller's path when to is given (WriteErrors passes /dev/full),
  // otherwise to the scratch out file; O_TRUNC leaves no stale bytes. With to, the scratch out
  // file is never created and out reads as empty.
  posix_spawn_file_actions_addopen(&actions, 1, to ? to : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Standard error is always captured in its own file, kept apart from standard output so tests
  // can check each stream exactly.
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);

  // argv[0] is the tool's path itself, followed by the caller's arguments. The strings must live
  // in this vector for the whole call because argv holds pointers into them.
  std::vector<std::string> strings{SORVEL_DUMP};
  strings.insert(strings.end(), args.begin(), args.end());
  // posix_spawn takes non-const char pointers, so they are collected from std::string::data,
  // ending with the null pointer that terminates argv.
  std::vector<char *> argv;
  for (std::string &s : strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns 0 or an error number instead of setting errno. It does no PATH search, so
  // SORVEL_DUMP must name the executable by path.
  const int spawned =
      posix_spawn(&pid, SORVEL_DUMP, &actions, nullptr, argv.data(), environ);
  // The file actions are needed only during the spawn call, so they are released right after,
  // whether or not the spawn worked.
  posix_spawn_file_actions_destroy(&actions);
  if (input != nullptr) {
    // The parent closes its copy of the read end so that, once the tool exits or closes standard
    // input, no reader is left and a write fails with EPIPE instead of blocking forever.
    close(pipe_fds[0]);
    const char *p = input->data();
    std::size_t left = input->size();
    // All input is written before waiting. Output cannot deadlock this, since the tool writes to
    // files, not pipes. A write may take only part of what is left, so the pointer and count
    // advance by what it accepted; 100000 bytes taken as 65536 and then 34464 need two rounds.
    while (spawned == 0 && left > 0) {
      const ssize_t n = write(pipe_fds[1], p, left);
      // A write interrupted by a signal is retried.
      if (n < 0 && errno == EINTR)
        continue;
      // Any other failure, such as EPIPE after the tool stopped reading, ends the feeding; the run
      // is then judged on what the tool did with the bytes it got.
      if (n <= 0)
        break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // Closing the write end is what gives the tool end of input. It must come before waitpid, or a
    // tool that reads to the end would wait forever.
    close(pipe_fds[1]);
  }
  result r;
  int wstatus = 0;
  // The status is taken only for a normal exit; a spawn failure, a failed wait or death by a
  // signal leave it at -1.
  if (spawned == 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
    r.status = WEXITSTATUS(wstatus);
  // The captured streams are read even if the tool never ran, giving empty strings when the files
  // do not exist, and both scratch files are then removed.
  r.out = read_file(out);
  r.err = read_file(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

// The ways of driving the library that must give byte-identical results:
// pulled and pushed, at chunk sizes 1, 2, 3, 7 and the default.
const std::vector<std::vector<std::string>> drives = {
    {},
    {"--chunk", "1"},
    {"--chunk", "2"},
    {"--chunk", "3"},
    {"--chunk", "7"},
    {"--push"},
    {"--push", "--chunk", "1"},
    {"--push", "--chunk", "2"},
    {"--push", "--chunk", "3"},
    {"--push", "--chunk", "7"},
};

// Runs args under every drive, checks that all give the same result, and
// returns it.
result run_every_way(const std::vector<std::string> &args) {
  // Holds the result of the drive with no extra options. The loop depends on drives starting with
  // that empty drive, since every later drive is compared against it.
  result first;
  for (const auto &drive : drives) {
    // Drive options go before the test's own arguments, so file names and other test arguments
    // keep their place at the end of the command line.
    std::vector<std::string> all = drive;
    all.insert(all.end(), args.begin(), args.end());
    // Builds the command line shown by SCOPED_TRACE, for example " --push --chunk 3 catalog.xml"
    // after "sorvel-dump", so a failing comparison names the drive that differed.
    std::string shown;
    for (const std::string &a : all)
      shown += " " + a;
    SCOPED_TRACE("sorvel-dump" + shown);
    // No input is passed, so standard input is /dev/null; the documents under test are always
    // named as files.
    const result r = run(all);
    // The default drive's result becomes the reference; any other drive that differs in status,
    // stdout or stderr is reported as a failure under its own trace.
    if (drive.empty())
      first = r;
    else
      EXPECT_EQ(r, first);
  }
  // Only the default drive's result is returned; mismatches of the other drives have already been
  // recorded as failures.
  return first;
}

// ---- Sample documents and their reviewed output ---------------------------

struct golden_case {
  // Name of the expected-output file in the golden directory; its part before the first dot also
  // names the test instance.
  const char *file; // expected output, in golden/
  // Arguments placed after the drive options; file names are relative to examples/, where the
  // tests run.
  std::vector<std::string> args;
};

// Shows only the golden file name when gtest prints a failing parameter, instead of a raw dump of
// the struct.
void PrintTo(const golden_case &c, std::ostream *os) {
  *os << c.file;
}

class Golden : public ::testing::TestWithParam<golden_case> {};

// Each sample must exit 0 with an empty standard error and output identical to its reviewed file,
// under all ten drives.
TEST_P(Golden, OutputMatchesReviewedFileWhateverTheDrive) {
  const golden_case &c = GetParam();
  const result r = run_every_way(c.args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, golden(c.file));
}

INSTANTIATE_TEST_SUITE_P(
    Samples, Golden,
    ::testing::Values(
        golden_case{"catalog.out", {"catalog.xml"}},
        golden_case{"config.out", {"config.xml"}},
        golden_case{"messages.out", {"messages.xml"}},
        // Text longer than 30 bytes arrives in full chunks.
        golden_case{"messages-buffer32.out", {"--buffer=32", "messages.xml"}},
        golden_case{"config-empty-text.out", {"--empty-text", "config.xml"}},
        golden_case{"catalog-no-entities.out",
                    {"--no-entities", "catalog.xml"}},
        golden_case{"count.out",
                    {"-c", "catalog.xml", "config.xml", "messages.xml"}}),
    [](const ::testing::TestParamInfo<golden_case> &param) {
      // Test names allow only letters, digits and underscores, so the name is the file name up to
      // its first dot with hyphens made underscores: "messages-buffer32.out" becomes
      // messages_buffer32.
      std::string name;
      for (const char *p = param.param.file; *p != '.'; ++p)
        name += *p == '-' ? '_' : *p;
      return name;
    });

// ---- Output format ----------------------------------------------------------

TEST(Format, EscapesControlBytesQuoteAndBackslashAndPassesUtf8) {
  // The NUL and the z are appended as a two-byte string, because a literal would end at the NUL.
  // The text is 13 bytes: tab, CR, LF, VT, FF, 0x01, 0x7f, backslash, quote, the two bytes of é,
  // NUL and z, which is the 13 the text line gives before the escaped bytes.
  const document doc(std::string("<t>\t\r\n\v\f\x01\x7f\\\"\xc3\xa9") +
                     std::string("\0z", 2) + "</t>");
  const result r = run_every_way({doc.path()});
  EXPECT_EQ(r.status, 0);
  // Control bytes print as C escapes or \xNN, backslash and quote are escaped, the NUL prints as
  // \0, and the UTF-8 bytes of é pass through unchanged.
  EXPECT_EQ(r.out,
            "start t\n"
            "text t 13 \"\\t\\r\\n\\v\\f\\x01\\x7f\\\\\\\"\xc3\xa9\\0z\"\n"
            "end t\n");
}

TEST(Format, NamesAreEscapedLikeText) {
  // The names hold a form feed, an ampersand, a quote and a 0x1f byte; the expected lines show
  // them escaped as in text, with & left as it is.
  const document doc("<a\fb&c\"><x\x1f/></a\fb&c\">");
  const result r = run_every_way({doc.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "start a\\fb&c\\\"\nstart x\\x1f\nend x\\x1f\n"
                   "end a\\fb&c\\\"\n");
}

TEST(Format, TopLevelFullChunkHasAnEmptyName) {
  // After a top-level comment, text is collected with no element open.
  const document doc("<!---->" + std::string(31, 'x') + "<a/>");
  const result r = run_every_way({"--buffer", "32", doc.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "text \"\" 30 \"" + std::string(30, 'x') + "\"\nstart a\nend a\n");
  EXPECT_EQ(r.err, doc.path() + ":1:8: warning: text outside any element "
                                "skipped\n");
}

TEST(Format, LimitsOfTheLanguageAreAccepted) {
  // Eight nested elements with names of 14 bytes.
  std::string open, close, starts, ends;
  // The names level1_abcdefg to level8_abcdefg are each 5 + 1 + 8 = 14 bytes and are nested eight
  // deep; the Malformed table shows a 15-byte name or a ninth level failing.
  for (char d = '1'; d <= '8'; ++d) {
    const std::string name = std::string("level") + d + "_abcdefg";
    ASSERT_EQ(name.size(), 14u);
    open += "<" + name + ">";
    // Close tags and end lines are prepended, so they come out innermost first, the order in which
    // elements end.
    close = "</" + name + ">" + close;
    starts += "start " + name + "\n";
    ends = "end " + name + "\n" + ends;
  }
  // The document holds tags only, no text, so the expected output is the start lines followed by
  // the end lines.
  const document file(open + close);
  const result r = run_every_way({file.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, starts + ends);
}

// A comment and newlines after the last element leave the document complete: status 0, no warning
// and no token for the comment.
TEST(Format, TrailingCommentIsComplete) {
  const document trailing("<a/>\n<!-- end of file -->\n");
  EXPECT_EQ(run_every_way({trailing.path()}),
            (result{0, "start a\nend a\n", ""}));
}

// ---- Malformed and incomplete documents -------------------------------------

struct malformed_case {
  // Test label, also turned into the gtest instance name.
  const char *name;
  // The document bytes, held in a std::string so cases can contain NUL bytes.
  std::string doc;
  // What follows "FILE:" on standard error, line by line: the error, and a
  // note where the tokenizer stopped when the error leads with its cause.
  std::vector<const char *> lines;
};

const malformed_case malformed[] = {
    {"end tag names another element",
     "<a>\n  <b>x</a>",
     {"2:10: error: end tag \"a\" does not match open element \"b\""}},
    {"blank before the > of an end tag",
     "<a>text</a >",
     {"1:11: error: blank before the \">\" of end tag \"a\": write </a>",
      "1:12: note: the tokenizer stopped here: end tag \"a \" does not match "
      "open element \"a\""}},
    {"tab before the > of an end tag",
     "<a></a\t>",
     {"1:7: error: blank before the \">\" of end tag \"a\": write </a>",
      "1:8: note: the tokenizer stopped here: end tag \"a \" does not match "
      "open element \"a\""}},
    {"end tag with nothing open",
     "<a/></b>",
     {"1:8: error: end tag \"b\" with no open element"}},
    {"end tag after a top-level comment",
     "<!-- c --></a>",
     {"1:14: error: end tag \"a\" with no open element"}},
    {"element name of 15 bytes",
     "<abcdefghijklmno>",
     {"1:2: error: element name \"abcdefghijklmno\" has 15 bytes; at most 14 "
      "are allowed",
      "1:16: note: the tokenizer stopped here: element name longer than 14 "
      "bytes"}},
    {"element name of 15 bytes across a blank",
     "<abcdefg hijklmno>",
     {"1:2: error: element name \"abcdefghijklmno\" has 15 bytes; at most 14 "
      "are allowed",
      "1:17: note: the tokenizer stopped here: element name longer than 14 "
      "bytes"}},
    {"XML declaration",
     "<?xml version=\"1.0\"?>\n<a/>",
     {"1:1: error: XML declaration (<?xml ...?>) is not supported: remove it",
      "1:17: note: the tokenizer stopped here: element name longer than 14 "
      "bytes"}},
    {"end tag name of 15 bytes",
     "<a></abcdefghijklmno>",
     {"1:6: error: end tag name \"abcdefghijklmno\" has 15 bytes; at most 14 "
      "are allowed",
      "1:20: note: the tokenizer stopped here: end tag name longer than 14 "
      "bytes"}},
    {"entity name of 15 bytes",
     "<a>&abcdefghijklmno;</a>",
     {"1:4: error: entity name \"abcdefghijklmno\" has 15 bytes; at most 14 "
      "are allowed",
      "1:19: note: the tokenizer stopped here: entity name longer than 14 "
      "bytes"}},
    {"ninth nested element",
     "<a><b><c><d><e><f><g><h><i>",
     {"1:25: error: element \"i\" would open level 9 below /a/b/c/d/e/f/g/h; "
      "at most 8 elements may be open",
      "1:27: note: the tokenizer stopped here: more than 8 nested elements"}},
    {"ninth nested element, empty",
     "<a><b><c><d><e><f><g><h>\n<i/>",
     {"2:1: error: element \"i\" would open level 9 below /a/b/c/d/e/f/g/h; at "
      "most 8 elements may be open",
      "2:3: note: the tokenizer stopped here: more than 8 nested elements"}},
    {"unknown entity",
     "<a>&foo;</a>",
     {"1:8: error: unknown entity \"&foo;\" (the entities are &lt; &gt; &amp; "
      "&apos; &quot;)"}},
    {"empty entity name",
     "<a>&;</a>",
     {"1:4: error: \"&\" begins no entity reference: write & as &amp;",
      "1:5: note: the tokenizer stopped here: unknown entity \"&;\""}},
    {"numeric character reference",
     "<a>&#60;</a>",
     {"1:4: error: character reference \"&#60;\" is not supported: write &lt; "
      "instead",
      "1:8: note: the tokenizer stopped here: unknown entity \"&#60;\""}},
    {"entity in upper case",
     "<a>&AMP;</a>",
     {"1:8: error: unknown entity \"&AMP;\" (the entities are &lt; &gt; &amp; "
      "&apos; &quot;)"}},
    {"tab inside an entity name",
     "<a>&a\tmp;</a>",
     {"1:4: error: \"&\" begins no entity reference: write & as &amp;",
      "1:9: note: the tokenizer stopped here: unknown entity \"&a mp;\""}},
    {"declaration",
     "<a><!DOCTYPE a></a>",
     {"1:4: error: DOCTYPE declaration is not supported: remove it",
      "1:6: note: the tokenizer stopped here: expected \"-\" after \"<!\""}},
    {"blank inside a comment opener",
     "<!- -->",
     {"1:4: error: expected \"-\" after \"<!-\""}},
    {"byte after the / of an empty-element tag",
     "<a><b/c></a>",
     {"1:7: error: expected \">\" after the \"/\" of empty-element tag \"b\""}},
    {"byte after blanks after the /",
     "<a / x>",
     {"1:6: error: expected \">\" after the \"/\" of empty-element tag \"a\""}},
    {"CR LF line ends",
     "<a>\r\n<b>\r\n</a>",
     {"3:4: error: end tag \"a\" does not match open element \"b\""}},
    {"error on a later line",
     "<log>\n<m>one</m>\n<m>two</m>\n<m>three</n>\n</log>\n",
     {"4:12: error: end tag \"n\" does not match open element \"m\""}},
    {"columns count bytes",
     "<gr\xc3\xb6\xc3\x9f"
     "e></gr\xc3\xb6sse>",
     {"1:19: error: end tag \"gr\xc3\xb6sse\" does not match open element "
      "\"gr\xc3\xb6\xc3\x9f"
      "e\""}},
    {"control byte in an end tag",
     "<a></\x01>",
     {"1:7: error: end tag \"\\x01\" does not match open element \"a\""}},
    {"NUL byte in an end tag",
     std::string("<a></\0b>", 8),
     {"1:8: error: end tag \"\\0b\" does not match open element \"a\""}},

    {"end inside an element",
     "<a>",
     {"1:4: error: unexpected end of input: element \"a\" is not closed (open "
      "elements: /a)"}},
    {"end after the last line",
     "<a>\n  <b>text</b>\n",
     {"3:1: error: unexpected end of input: element \"a\" is not closed (open "
      "elements: /a)"}},
    {"innermost element is named",
     "<a><b>text",
     {"1:11: error: unexpected end of input: element \"b\" is not closed (open "
      "elements: /a/b)"}},
    {"end after a bracket",
     "<",
     {"1:2: error: unexpected end of input: tag is not finished"}},
    {"end after a bracket and slash",
     "<a></",
     {"1:6: error: unexpected end of input: tag is not finished (open "
      "elements: /a)"}},
    {"end inside a start tag",
     "<a",
     {"1:3: error: unexpected end of input: start tag \"a\" is not finished"}},
    {"end after a blank in a start tag",
     "<ab ",
     {"1:5: error: unexpected end of input: start tag \"ab\" is not finished"}},
    {"end after the / of an empty-element tag",
     "<a/",
     {"1:4: error: unexpected end of input: empty-element tag \"a\" is not "
      "finished (open elements: /a)"}},
    {"end inside an end tag",
     "<a></a",
     {"1:7: error: unexpected end of input: end tag \"a\" is not finished "
      "(open elements: /a)"}},
    {"end inside an entity reference",
     "<a>&am",
     {"1:7: error: unexpected end of input: entity reference \"&am\" is not "
      "finished (open elements: /a)"}},
    {"ampersand without semicolon takes the markup",
     "<a>AT&T</a>",
     {"1:6: error: \"&\" begins no entity reference: write & as &amp;",
      "1:12: note: the input ends here: entity reference \"&T</a>\" is not "
      "finished (open elements: /a)"}},
    {"end after a bracket and bang",
     "<!",
     {"1:3: error: unexpected end of input: comment is not closed"}},
    {"comment closed with a blank before >",
     "<a><!-- note -- >\n</a>",
     {"2:5: error: unexpected end of input: comment is not closed (open "
      "elements: /a)"}},
    {"comment ending in three dashes",
     "<a><!-- x --->",
     {"1:15: error: unexpected end of input: comment is not closed (open "
      "elements: /a)"}},
};

// Prints the case's label in failure messages instead of the document bytes.
void PrintTo(const malformed_case &c, std::ostream *os) {
  *os << c.name;
}

class Malformed : public ::testing::TestWithParam<malformed_case> {};

// Each malformed document must exit with status 1 and print exactly the listed lines on standard
// error, under every drive; standard output is not checked, since tokens before the error may
// appear there.
TEST_P(Malformed, ErrorAtExactLineAndColumnWhateverTheDrive) {
  const malformed_case &c = GetParam();
  const document doc(c.doc);
  const result r = run_every_way({doc.path()});
  EXPECT_EQ(r.status, 1);
  std::string err;
  // Each listed line is prefixed with the document's path and a colon and ended with a newline, as
  // the tool prints it.
  for (const char *line : c.lines)
    err += doc.path() + ":" + line + "\n";
  EXPECT_EQ(r.err, err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Malformed, ::testing::ValuesIn(malformed),
    [](const ::testing::TestParamInfo<malformed_case> &param) {
      // Every byte other than a letter or digit becomes an underscore, so "end tag with nothing
      // open" gives end_tag_with_nothing_open. The cast to unsigned char keeps std::isalnum
      // defined for bytes above 0x7f.
      std::string name;
      for (const char *p = param.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// ---- Notes, warnings and documents without an element --------------------

// What the tool says on standard error about a document, line by line
// after "FILE:", and its exit status: the same whatever the drive, so also
// where a construct straddles chunks and its note points into an earlier
// one.
struct said_case {
  // Label, turned into the instance name by test_name.
  const char *name;
  std::string doc;
  // Expected exit status: 0 where only warnings are printed, 1 where there is an error.
  int status;
  // Lines after "FILE:"; an empty list means standard error must be empty.
  std::vector<const char *> lines;
};

// Prints the case's label in failure messages instead of the document bytes.
void PrintTo(const said_case &c, std::ostream *os) {
  *os << c.name;
}

// The same mapping as the Malformed name lambda: letters and digits kept, every other byte an
// underscore, so "UTF-8 byte-order mark" becomes UTF_8_byte_order_mark.
std::string test_name(const char *s) {
  std::string name;
  for (; *s != '\0'; ++s)
    name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
  return name;
}

class Said : public ::testing::TestWithParam<said_case> {};

TEST_P(Said, WhateverTheDrive) {
  const said_case &c = GetParam();
  const document doc(c.doc);
  // -q keeps tokens off standard output, so the whole result can be compared at once: the status,
  // an empty stdout and a stderr built from the lines.
  const result r = run_every_way({"-q", doc.path()});
  std::string err;
  for (const char *line : c.lines)
    err += doc.path() + ":" + line + "\n";
  EXPECT_EQ(r, (result{c.status, "", err}));
}

// XML the language does not have: the error names it at its first byte and
// says what to write instead; a note says where the tokenizer stopped, or
// what it took the construct for.
const said_case constructs[] = {
    {"XML declaration with encoding",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n",
     1,
     {"1:1: error: XML declaration (<?xml ...?>) is not supported: remove it",
      "1:17: note: the tokenizer stopped here: element name longer than 14 "
      "bytes"}},
    {"processing instruction",
     "<?php echo 1; ?>",
     1,
     {"1:1: error: processing instruction (<?...?>) is not supported: remove "
      "it",
      "1:16: note: the tokenizer took it for start tag \"?phpecho1;?\""}},
    {"processing instruction in a document",
     "<r>\n<?pi?>\n</r>",
     1,
     {"2:1: error: processing instruction (<?...?>) is not supported: remove "
      "it",
      "2:6: note: the tokenizer took it for start tag \"?pi?\""}},
    {"attribute",
     "<a b=\"1\">x</a>",
     1,
     {"1:4: error: attribute \"b\" is not supported (a blank does not end a "
      "start tag's name): make it a child element",
      "1:9: note: the tokenizer took it for start tag \"ab=\\\"1\\\"\""}},
    {"attribute in a name too long",
     "<server port=\"8080\"/>",
     1,
     {"1:9: error: attribute \"port\" is not supported (a blank does not end a "
      "start tag's name): make it a child element",
      "1:17: note: the tokenizer stopped here: element name longer than 14 "
      "bytes"}},
    {"attribute whose = comes after the error",
     "<configuration version=\"2\"></configuration>",
     1,
     {"1:16: error: attribute \"version\" is not supported (a blank does not "
      "end a start tag's name): make it a child element",
      "1:17: note: the tokenizer stopped here: element name longer than 14 "
      "bytes"}},
    {"attribute on an element left open",
     "<r>\n  <item id=\"7\">\n",
     1,
     {"2:9: error: attribute \"id\" is not supported (a blank does not end a "
      "start tag's name): make it a child element",
      "2:15: note: the tokenizer took it for start tag \"itemid=\\\"7\\\"\""}},
    {"DOCTYPE",
     "<!DOCTYPE note>\n<note/>",
     1,
     {"1:1: error: DOCTYPE declaration is not supported: remove it",
      "1:3: note: the tokenizer stopped here: expected \"-\" after \"<!\""}},
    {"DOCTYPE in lower case",
     "<!doctype html>",
     1,
     {"1:1: error: DOCTYPE declaration is not supported: remove it",
      "1:3: note: the tokenizer stopped here: expected \"-\" after \"<!\""}},
    {"other declaration",
     "<a><!ENTITY x \"y\"></a>",
     1,
     {"1:4: error: declaration (<!...>) is not supported: remove it",
      "1:6: note: the tokenizer stopped here: expected \"-\" after \"<!\""}},
    {"declaration cut short by the end of input",
     "<!DOC",
     1,
     {"1:1: error: declaration (<!...>) is not supported: remove it",
      "1:3: note: the tokenizer stopped here: expected \"-\" after \"<!\""}},
    {"CDATA section",
     "<a><![CDATA[x < y]]></a>",
     1,
     {"1:4: error: CDATA section (<![CDATA[...]]>) is not supported: write its "
      "text with &lt; and &amp; instead",
      "1:6: note: the tokenizer stopped here: expected \"-\" after \"<!\""}},
    {"character reference",
     "<t>20&#176;C</t>",
     1,
     {"1:6: error: character reference \"&#176;\" is not supported: write "
      "\"\xc2\xb0\" (U+00B0) itself",
      "1:11: note: the tokenizer stopped here: unknown entity \"&#176;\""}},
    {"hexadecimal character reference",
     "<t>&#x26;</t>",
     1,
     {"1:4: error: character reference \"&#x26;\" is not supported: write "
      "&amp; instead",
      "1:9: note: the tokenizer stopped here: unknown entity \"&#x26;\""}},
    {"character reference to no character",
     "<t>&#xD800;</t>",
     1,
     {"1:4: error: character reference \"&#xD800;\" is not supported: write "
      "the character itself, in UTF-8",
      "1:11: note: the tokenizer stopped here: unknown entity \"&#xD800;\""}},
    {"bare ampersand",
     "<a>Tom & Jerry</a>",
     1,
     {"1:8: error: \"&\" begins no entity reference: write & as &amp;",
      "1:19: note: the input ends here: entity reference \"& Jerry</a>\" is "
      "not finished (open elements: /a)"}},
    {"bare ampersand before a long text",
     "<a>Salt & pepper, to taste</a>",
     1,
     {"1:9: error: \"&\" begins no entity reference: write & as &amp;",
      "1:24: note: the tokenizer stopped here: entity name longer than 14 "
      "bytes"}},
    {"entity name without its semicolon",
     "<a>&amp more</a>",
     1,
     {"1:17: error: unexpected end of input: entity reference \"&amp "
      "more</a>\" is not finished (open elements: /a)"}},
    {"less-than sign in text",
     "<m>a < b</m>",
     1,
     {"1:6: error: \"<\" begins no tag: write < as &lt;",
      "1:10: note: the tokenizer took it for start tag \"b<\""}},
    {"less-than sign before a digit",
     "<m>1<2</m>",
     1,
     {"1:5: error: \"<\" begins no tag: write < as &lt;",
      "1:8: note: the tokenizer took it for start tag \"2<\""}},
    // After "<" and a blank, what the tokenizer completes as a tag is text
    // when its name is no XML name.
    {"less-than sign and a blank before a digit",
     "<m>1 < 2/m>",
     1,
     {"1:6: error: \"<\" begins no tag: write < as &lt;",
      "1:9: note: the tokenizer took it for start tag \"2\""}},
    {"less-than sign before words and a greater-than sign",
     "<m>if x < y and z > 0</m>",
     1,
     {"1:9: error: \"<\" begins no tag: write < as &lt;",
      "1:19: note: the tokenizer took it for start tag \"yandz\""}},
    {"less-than sign and a blank before an attribute",
     "<m>< b c=\"1\"/></m>",
     1,
     {"1:4: error: \"<\" begins no tag: write < as &lt;",
      "1:13: note: the tokenizer took it for start tag \"bc=\\\"1\\\"\""}},
    {"less-than sign and a blank before a name too long",
     "<m>x < abcdefghijklmnop</m>",
     1,
     {"1:6: error: \"<\" begins no tag: write < as &lt;",
      "1:22: note: the tokenizer stopped here: element name longer than 14 "
      "bytes"}},
    {"less-than sign and a blank before an exclamation mark",
     "<m>wow < !</m>",
     1,
     {"1:8: error: \"<\" begins no tag: write < as &lt;",
      "1:11: note: the tokenizer stopped here: expected \"-\" after \"<!\""}},
    {"less-than sign and a blank at the end of the input",
     "<m>x < ",
     1,
     {"1:6: error: \"<\" begins no tag: write < as &lt;",
      "1:8: note: the input ends here: tag is not finished (open elements: "
      "/m)"}},
    {"UTF-16LE with a byte-order mark",
     std::string("\xff\xfe<\0a\0/\0>\0", 10),
     1,
     {"1:1: error: input is UTF-16LE (byte-order mark), not UTF-8: convert it "
      "first, e.g. iconv -f UTF-16LE -t UTF-8"}},
    {"UTF-16BE without a byte-order mark",
     std::string("\0<\0a\0/\0>", 8),
     1,
     {"1:1: error: input looks like UTF-16BE (NUL bytes between ASCII "
      "characters), not UTF-8: convert it first, e.g. iconv -f UTF-16BE -t "
      "UTF-8"}},
    {"UTF-16LE without a byte-order mark",
     std::string("\n\0<\0a\0/\0>\0", 10),
     1,
     {"1:1: error: input looks like UTF-16LE (NUL bytes between ASCII "
      "characters), not UTF-8: convert it first, e.g. iconv -f UTF-16LE -t "
      "UTF-8"}},
    {"UTF-32LE with a byte-order mark",
     std::string("\xff\xfe\0\0<\0\0\0a\0\0\0>\0\0\0", 16),
     1,
     {"1:1: error: input is UTF-32LE (byte-order mark), not UTF-8: convert it "
      "first, e.g. iconv -f UTF-32LE -t UTF-8"}},
    {"UTF-16 byte-order mark alone",
     "\xff\xfe",
     1,
     {"1:1: error: input is UTF-16LE (byte-order mark), not UTF-8: convert it "
      "first, e.g. iconv -f UTF-16LE -t UTF-8"}},
    {"one NUL byte between ASCII ones is not UTF-16",
     std::string("<a></\0b>", 8),
     1,
     {"1:8: error: end tag \"\\0b\" does not match open element \"a\""}},
};

// All four tables share the Said test; each instantiation's prefix keeps cases of different tables
// apart, so names need to differ only within one table.
INSTANTIATE_TEST_SUITE_P(Constructs, Said, ::testing::ValuesIn(constructs),
                         [](const ::testing::TestParamInfo<said_case> &param) {
                           return test_name(param.param.name);
                         });

// Text the library drops or skips draws a warning at its first byte other
// than a blank; blanks between elements draw nothing.
const said_case dropped[] = {
    {"mixed content",
     "<p>This is <b>bold</b> text.</p>",
     0,
     {"1:4: warning: text in \"p\" before child element \"b\" dropped (mixed "
      "content)",
      "1:24: warning: text in \"p\" after child element \"b\" skipped (mixed "
      "content)"}},
    {"text after an empty-element child",
     "<p><br/>\n  two</p>",
     0,
     {"2:3: warning: text in \"p\" after child element \"br\" skipped (mixed "
      "content)"}},
    {"text before a child after a full chunk",
     "<p>" + std::string(4094, '.') + "  rest<b/></p>",
     0,
     {"1:4100: warning: text in \"p\" before child element \"b\" dropped "
      "(mixed content)"}},
    {"entity before a child",
     "<p>\n  &amp;\n  <b/></p>",
     0,
     {"2:3: warning: text in \"p\" before child element \"b\" dropped (mixed "
      "content)"}},
    {"junk after the last element",
     "<a>x</a>\njunk\n",
     0,
     {"2:1: warning: text outside any element skipped"}},
    {"junk before the first element",
     "  junk <a/>",
     0,
     {"1:3: warning: text outside any element skipped"}},
    {"text after a top-level comment",
     "<!-- c -->\ntext<a/>",
     0,
     {"2:1: warning: text outside any element skipped"}},
    {"one warning for one stretch of text",
     "<a/> x <!-- c --> y <b/> z",
     0,
     {"1:6: warning: text outside any element skipped",
      "1:26: warning: text outside any element skipped"}},
    {"start tag name joined across a blank",
     "<a b/>",
     0,
     {"1:4: warning: start tag name \"ab\" joined across a blank"}},
    {"UTF-8 byte-order mark", "\xef\xbb\xbf<a/>\n", 0, {}},
    {"indented elements, comments and entities",
     "<!-- head -->\n<log>\n\t<m>a &lt; b</m>\r\n  <!-- c -->\n  "
     "<e/>\n</log>\n",
     0,
     {}},
    {"several top-level elements", "<m>one</m>\n<m>two</m>\n<m/>\n", 0, {}},
};

// Blanks after the "<" of a tag, which the library skips and XML does not
// allow, draw a warning at the "<" when the tag's name is one XML name.
const said_case blank_after_lt[] = {
    {"start tag",
     "< a>t</a>",
     0,
     {"1:1: warning: blank after the \"<\" of start tag \"a\": XML allows "
      "none; write <a>"}},
    {"start tag of a child, a line break",
     "<a>\n<\n  b>t</b></a>",
     0,
     {"2:1: warning: blank after the \"<\" of start tag \"b\": XML allows "
      "none; write <b>"}},
    {"empty-element tag with blanks on both sides",
     "<a/><  b />",
     0,
     {"1:5: warning: blank after the \"<\" of empty-element tag \"b\": XML "
      "allows none; write <b/>"}},
    {"end tag after text",
     "<a>t< /a>",
     0,
     {"1:5: warning: blank after the \"<\" of end tag \"a\": XML allows "
      "none; write </a>"}},
    {"end tag after a comment",
     "<a><!-- c -->< /a>",
     0,
     {"1:14: warning: blank after the \"<\" of end tag \"a\": XML allows "
      "none; write </a>"}},
    {"end tag after a child",
     "<a><b/>\n\t<\t/a>",
     0,
     {"2:2: warning: blank after the \"<\" of end tag \"a\": XML allows "
      "none; write </a>"}},
    {"names as XML has them",
     "<a-b.c1>< /a-b.c1>",
     0,
     {"1:9: warning: blank after the \"<\" of end tag \"a-b.c1\": XML "
      "allows none; write </a-b.c1>"}},
    {"after the slash of an end tag, allowed", "<a>t</ a>", 0, {}},
    {"before the bang of a comment, not looked into",
     "<a>x< !-- c -->y</a>",
     0,
     {}},
    // Where the tokenizer fails at the byte that completes such a tag, its
    // error stands alone, as for the tag written without the blanks.
    {"start tag of a ninth element",
     "<a><b><c><d><e><f><g><h>< i>",
     1,
     {"1:25: error: element \"i\" would open level 9 below /a/b/c/d/e/f/g/h; "
      "at most 8 elements may be open",
      "1:28: note: the tokenizer stopped here: more than 8 nested elements"}},
    {"end tag that does not match",
     "<a>< /b>",
     1,
     {"1:8: error: end tag \"b\" does not match open element \"a\""}},
    {"end tag with no open element",
     "<a/>\n< /a>",
     1,
     {"2:5: error: end tag \"a\" with no open element"}},
    {"end tag with blanks on both sides",
     "<a>t< /a >",
     1,
     {"1:9: error: blank before the \">\" of end tag \"a\": write </a>",
      "1:10: note: the tokenizer stopped here: end tag \"a \" does not match "
      "open element \"a\""}},
};

INSTANTIATE_TEST_SUITE_P(BlankAfterLt, Said,
                         ::testing::ValuesIn(blank_after_lt),
                         [](const ::testing::TestParamInfo<said_case> &param) {
                           return test_name(param.param.name);
                         });

// In "text before a child after a full chunk" the warning lands at column 4100: 3 bytes of "<p>",
// 4094 dots at columns 4 to 4097, two blanks, then the r of "rest".
INSTANTIATE_TEST_SUITE_P(Dropped, Said, ::testing::ValuesIn(dropped),
                         [](const ::testing::TestParamInfo<said_case> &param) {
                           return test_name(param.param.name);
                         });

// A document is complete when no element is open, no tag, reference or
// comment is unfinished, and it has at least one element.
const said_case completeness[] = {
    {"empty element", "<a/>", 0, {}},
    {"comment after the last element", "<a/><!-- c -->", 0, {}},
    {"start tag cut short",
     "<a/><b",
     1,
     {"1:7: error: unexpected end of input: start tag \"b\" is not finished"}},
    {"comment cut short",
     "<a/><!-- c",
     1,
     {"1:11: error: unexpected end of input: comment is not closed"}},
    {"element left open",
     "<a><b/>",
     1,
     {"1:8: error: unexpected end of input: element \"a\" is not closed (open "
      "elements: /a)"}},
    {"empty input", "", 1, {"1:1: error: no element found"}},
    {"only a comment",
     "<!-- nothing -->\n",
     1,
     {"2:1: error: no element found"}},
    {"JSON",
     "{\"a\": [1, 2]}\n",
     1,
     {"1:1: error: input looks like JSON, not XML"}},
    {"lines of a password file",
     "root:x:0:0:root:/root:/bin/sh\nbin:x:1:1:bin:/bin:/sbin/nologin\n",
     1,
     {"3:1: error: no element found"}},
    {"gzip data",
     std::string("\x1f\x8b\x08\0\0\0\0\0\x02\x03\xb3I\xb4\xcbH\xcd", 16),
     1,
     {"1:1: error: input is gzip-compressed data, not XML: decompress it "
      "first, e.g. with gzip -dc"}},
};

// In "lines of a password file" both lines end with LF, so the end of input is at 3:1, where "no
// element found" is placed; in "only a comment" the trailing newline likewise puts it at 2:1.
INSTANTIATE_TEST_SUITE_P(Completeness, Said, ::testing::ValuesIn(completeness),
                         [](const ::testing::TestParamInfo<said_case> &param) {
                           return test_name(param.param.name);
                         });

TEST(Warnings, StrictFailsNoWarningsSilences) {
  const document junk("<a/>junk");
  // Column 5 is the j of junk, just after the 4 bytes of "<a/>".
  const std::string warning =
      junk.path() + ":1:5: warning: text outside any element skipped\n";
  // Without options the warning is printed and the exit status stays 0.
  EXPECT_EQ(run_every_way({junk.path()}),
            (result{0, "start a\nend a\n", warning}));
  // --strict leaves output and warning as they are and only turns the status into 1.
  EXPECT_EQ(run_every_way({"--strict", junk.path()}),
            (result{1, "start a\nend a\n", warning}));
  // -q removes the tokens but not the warning, which still fails --strict.
  EXPECT_EQ(run({"-q", "--strict", junk.path()}), (result{1, "", warning}));
  // With warnings silenced, --strict has nothing to fail on: status 0 and an empty standard error,
  // for both spellings of the option.
  for (const char *w : {"-w", "--no-warnings"}) {
    EXPECT_EQ(run({w, junk.path()}), (result{0, "start a\nend a\n", ""}));
    EXPECT_EQ(run({w, "--strict", junk.path()}),
              (result{0, "start a\nend a\n", ""}));
  }
  // A count line is given for a document with warnings.
  EXPECT_EQ(run({"-c", junk.path()}).out,
            junk.path() + ": 1 elements, 0 text tokens, 0 text bytes, 8 "
                          "input bytes, max depth 1\n");
}

// A tag with blanks after its "<" gives the tokens it always gave; the
// warning is one like the others.
TEST(Warnings, BlankAfterLtKeepsTheTokens) {
  const document doc("<r>\n  < item>x< /item>\n  <\tbr />\n</r>\n");
  const std::string tokens = "start r\nstart item\ntext item 1 \"x\"\n"
                             "end item\nstart br\nend br\nend r\n";
  const std::string warnings =
      doc.path() +
      ":2:3: warning: blank after the \"<\" of start tag \"item\": XML "
      "allows none; write <item>\n" +
      doc.path() +
      ":2:11: warning: blank after the \"<\" of end tag \"item\": XML "
      "allows none; write </item>\n" +
      doc.path() +
      ":3:3: warning: blank after the \"<\" of empty-element tag \"br\": "
      "XML allows none; write <br/>\n";
  // Every drive gives the usual start, text and end tokens for the tags written with blanks after
  // their <, plus the three warnings.
  EXPECT_EQ(run_every_way({doc.path()}), (result{0, tokens, warnings}));
  // --strict fails on these warnings; with -w they are silenced and the run passes.
  EXPECT_EQ(run({"--strict", doc.path()}), (result{1, tokens, warnings}));
  EXPECT_EQ(run({"-w", "--strict", doc.path()}), (result{0, tokens, ""}));
}

// An attribute is an error whatever the library makes of it, warnings or
// not; the tokens stop before it.
TEST(Errors, AttributeIsAnErrorAndTheTokensStopBeforeIt) {
  // The attribute's first byte, the s of src, is column 9 after "<r><img ", where the error
  // points; the note is at column 20, the / that ends what the tokenizer took as a start tag.
  const document doc("<r><img src=\"x.png\"/></r>");
  const std::string err =
      doc.path() +
      ":1:9: error: attribute \"src\" is not supported (a blank does not end a "
      "start tag's name): make it a child element\n" +
      doc.path() +
      ":1:20: note: the tokenizer took it for start tag "
      "\"imgsrc=\\\"x.png\\\"\"\n";
  // Only the token for r comes out; nothing for img or after it.
  EXPECT_EQ(run_every_way({doc.path()}), (result{1, "start r\n", err}));
  // -w does not hide the error, and --paths prints nothing because no element ended before it.
  EXPECT_EQ(run_every_way({"-w", "--paths", doc.path()}), (result{1, "", err}));
}

TEST(Errors, StandardInputReadsOnToNameTheConstruct) {
  const std::string doc = "<!DOCTYPE html>\n<html/>\n";
  // Standard input is named "-" in messages; the tool must read past "<!D" to name the DOCTYPE,
  // not stop at the first byte it cannot take.
  EXPECT_EQ(run({"-q"}, &doc),
            (result{1, "",
                    "-:1:1: error: DOCTYPE declaration is not supported: "
                    "remove it\n"
                    "-:1:3: note: the tokenizer stopped here: expected \"-\" "
                    "after \"<!\"\n"}));
}

// Input that is no document at all draws one error and nothing else, no
// token either.
TEST(Errors, InputThatIsNoDocumentDrawsOneError) {
  // Each case holds its expected message after the common prefix; every error is at 1:1.
  const struct {
    std::string doc;
    const char *error; // after "FILE:1:1: error: "
  } cases[] = {
      {"{\n  \"name\": \"<b>x</b>\",\n  \"list\": [1, 2]\n}\n",
       "input looks like JSON, not XML"},
      {"[{\"a\": \"<x/>\"}]", "input looks like JSON, not XML"},
      {std::string("\x1f\x8b\x08\0\0\0\0\0\x02\x03\xb3I\xb4\xcbH\xcd", 16),
       "input is gzip-compressed data, not XML: decompress it first, e.g. "
       "with gzip -dc"},
      {std::string("\x7f"
                   "ELF\x02\x01\x01\0<a/>",
                   12),
       "input looks like binary data, not XML"},
      {std::string("\xff\xfe<\0a\0/\0>\0", 10),
       "input is UTF-16LE (byte-order mark), not UTF-8: convert it first, "
       "e.g. iconv -f UTF-16LE -t UTF-8"},
      {std::string("<\0a\0>\0x\0<\0/\0a\0>\0", 16),
       "input looks like UTF-16LE (NUL bytes between ASCII characters), not "
       "UTF-8: convert it first, e.g. iconv -f UTF-16LE -t UTF-8"},
  };
  for (const auto &c : cases) {
    // PrintToString shows the document's bytes escaped, so a failing case can be told apart even
    // for binary input.
    SCOPED_TRACE(::testing::PrintToString(c.doc));
    const document doc(c.doc);
    // Standard output must be empty even where the bytes hold markup, such as "<b>x</b>" inside
    // the JSON or "<a/>" after the ELF header.
    EXPECT_EQ(run_every_way({doc.path()}),
              (result{1, "", doc.path() + ":1:1: error: " + c.error + "\n"}));
  }
}

TEST(Errors, TokensBeforeTheErrorArePrinted) {
  // The error is at 1:15, one past the 14 bytes of input, and the open elements are /a/c because b
  // was already closed; the tokens up to start c are still printed.
  const document doc("<a><b>x</b><c>");
  const result r = run_every_way({doc.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "start a\nstart b\ntext b 1 \"x\"\nend b\nstart c\n");
  EXPECT_EQ(r.err, doc.path() +
                       ":1:15: error: unexpected end of input: element \"c\" "
                       "is not closed (open elements: /a/c)\n");
}

TEST(Errors, OptionsChangeWhatIsMalformed) {
  const document doc("<a>&foo;</a>");
  // --no-entities makes &foo; plain text of 5 bytes, so the same document is well-formed.
  EXPECT_EQ(run_every_way({"--no-entities", doc.path()}),
            (result{0, "start a\ntext a 5 \"&foo;\"\nend a\n", ""}));
}

TEST(Errors, QuietPrintsOnlyErrors) {
  const document bad("<a>");
  // Three files with the bad one in the middle: its one error makes the status 1, the good files
  // print nothing under -q, and standard error holds only that error.
  const result r = run({"-q", "catalog.xml", bad.path(), "config.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            bad.path() +
                ":1:4: error: unexpected end of input: element \"a\" is not "
                "closed (open elements: /a)\n");
  // With -q and a well-formed file the tool prints nothing at all and exits 0.
  EXPECT_EQ(run({"--quiet", "catalog.xml"}), (result{0, "", ""}));
}

// ---- Values for scripts ----------------------------------------------------

TEST(Values, PathsGivesEachElementWithTextWhenItEnds) {
  // The document has elements with text, one with only child elements, and an empty one.
  const document doc("<config>\n  <server>\n    <host>example.org</host>\n"
                     "    <port>8080</port>\n  </server>\n  <note>a\tb "
                     "&amp; \"c\"</note>\n  <empty/>\n</config>\n");
  // One line per element with text, path and text joined by a tab, in the order elements end; the
  // text is escaped as in token output (the tab as \t, quotes as \") with &amp; decoded to &.
  // server, empty and config have no text of their own and get no line.
  EXPECT_EQ(run_every_way({"--paths", doc.path()}),
            (result{0,
                    "/config/server/host\texample.org\n"
                    "/config/server/port\t8080\n"
                    "/config/note\ta\\tb & \\\"c\\\"\n",
                    ""}));
  // With --empty-text an element without text has a line too.
  EXPECT_EQ(run({"--paths", "--empty-text", doc.path()}).out,
            "/config/server/host\texample.org\n/config/server/port\t8080\n"
            "/config/server\t\n/config/note\ta\\tb & \\\"c\\\"\n"
            "/config/empty\t\n/config\t\n");
}

TEST(Values, GetJoinsTheTextOfEveryMatch) {
  // Text longer than a 32-byte buffer comes in several tokens, one of them
  // cut inside a UTF-8 character: --get joins them whole.
  const std::string long_text = "caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac"
                                "5 " +
                                std::string(40, 'x') + " r\xc3\xa9sum\xc3\xa9";
  // /log/m matches "one", the long text and the empty <m/>; the m inside x is /log/x/m and does
  // not match. The empty m adds no line.
  const document doc("<log><m>one</m><x><m>no</m></x><m>" + long_text +
                     "</m><m/></log>");
  // With a 32-byte buffer the long text arrives as several tokens, with 4096 as one; --get must
  // print the same joined line either way.
  for (const char *buffer : {"32", "4096"}) {
    SCOPED_TRACE(buffer);
    EXPECT_EQ(
        run_every_way({"--buffer", buffer, "--get", "/log/m", doc.path()}),
        (result{0, "one\n" + long_text + "\n", ""}));
  }
  // The --get=PATH spelling works too, and the path is matched exactly.
  EXPECT_EQ(run({"--get=/log/x/m", doc.path()}), (result{0, "no\n", ""}));
  // Nothing at the path: status 1, as for a malformed document, and the
  // tool goes on with the next input.
  const std::string stdin_doc = "<log><m>piped</m></log>";
  // Inputs are processed in argument order: catalog.xml has no /log/m and prints nothing, "-" is
  // the piped document, then the file. One input without a match is enough for status 1.
  EXPECT_EQ(
      run({"--get", "/log/m", "catalog.xml", "-", doc.path()}, &stdin_doc),
      (result{1, "piped\none\n" + long_text + "\n", ""}));
  // /log has child elements but no text of its own, so nothing is found at the path: empty output
  // and status 1.
  EXPECT_EQ(run({"--get", "/log", doc.path()}), (result{1, "", ""}));
}

TEST(Values, OptionsThatChooseTheOutputExcludeEachOther) {
  // Pairs of output-choosing options are rejected, given apart or as one short-option group, as is
  // a --get path without a leading slash or with no path at all.
  const std::vector<std::vector<std::string>> cases = {
      {"-q", "-c"},          {"-qc"},        {"--paths", "-q"},
      {"--get", "/a", "-c"}, {"--get", "a"}, {"--get"},
  };
  for (const auto &args : cases) {
    // The trace shows the first two arguments, enough to tell the cases apart.
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const result r = run(args);
    EXPECT_EQ(r.status, 2);
    // rfind(prefix, 0) == 0 checks that standard error begins with the prefix; the whole message
    // is printed on failure.
    EXPECT_EQ(r.err.rfind("sorvel-dump: ", 0), 0u) << r.err;
  }
}

// ---- Files, standard input and exit status ---------------------------------

TEST(Files, GoesOnAfterAMalformedDocument) {
  const document bad("<a></b>");
  // The bad document's start a token comes before its error; the tool then reads catalog.xml
  // normally, so stdout is that token followed by the golden output.
  const result r = run({bad.path(), "catalog.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "start a\n" + golden("catalog.out"));
  // Column 7 is the > of "</b>".
  EXPECT_EQ(r.err, bad.path() + ":1:7: error: end tag \"b\" does not match "
                                "open element \"a\"\n");
}

TEST(Files, MissingFileIsReportedAndTheRestIsRead) {
  // A file that cannot be opened is reported with the system's error text and gives status 2, yet
  // the file after it is still read.
  const result r = run({"missing.xml", "catalog.xml"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, golden("catalog.out"));
  EXPECT_EQ(r.err, "sorvel-dump: missing.xml: No such file or directory\n");
}

TEST(Files, UnreadableFileOutranksAMalformedOne) {
  const document bad("<a>");
  // "." is a directory and cannot be read as a document; that gives status 2, which outranks the 1
  // from the malformed document. Both messages appear in argument order.
  const result r = run({"-q", bad.path(), "."});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, bad.path() +
                       ":1:4: error: unexpected end of input: element \"a\" "
                       "is not closed (open elements: /a)\nsorvel-dump: .: Is "
                       "a directory\n");
}

TEST(Files, DoubleDashEndsTheOptions) {
  // After "--", "-q" is a file name, so opening it fails with status 2.
  const result r = run({"--", "-q"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "sorvel-dump: -q: No such file or directory\n");
}

TEST(StandardInput, ReadWhenNoFileOrDashIsGiven) {
  // catalog.xml is read from the working directory, examples/.
  const std::string catalog = read_file("catalog.xml");
  const result expected{0, golden("catalog.out"), ""};
  // The same document piped with no file argument, with "-", and under a pushed drive with 3-byte
  // chunks must all give the golden output.
  EXPECT_EQ(run({}, &catalog), expected);
  EXPECT_EQ(run({"-"}, &catalog), expected);
  EXPECT_EQ(run({"--push", "--chunk", "3", "-"}, &catalog), expected);
}

TEST(StandardInput, ErrorsNameItDash) {
  const std::string doc = "<a>\n<b></a>\n";
  const result r = run({}, &doc);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "-:2:7: error: end tag \"a\" does not match open element \"b\"\n");
}

TEST(StandardInput, LongStreamThroughAPipe) {
  // Larger than a pipe holds, so the tool reads it in pieces as it comes.
  std::string doc = "<log>\n";
  // Each line "<m>hello</m>\n" is 13 bytes, so the stream is 6 + 20000 × 13 + 7 = 260013 bytes,
  // with 20001 elements, 20000 text tokens of 5 bytes (100000 text bytes) and depth 2, as the
  // expected count line says.
  for (int i = 0; i < 20000; ++i)
    doc += "<m>hello</m>\n";
  doc += "</log>\n";
  EXPECT_EQ(run({"-c"}, &doc),
            (result{0,
                    "-: 20001 elements, 20000 text tokens, 100000 text "
                    "bytes, 260013 input bytes, max depth 2\n",
                    ""}));
  // Without -c the output holds no file name, so piping the stream and naming it as a file must
  // print exactly the same.
  const document file(doc);
  EXPECT_EQ(run({}, &doc), run({file.path()}));
}

// ---- Command line -----------------------------------------------------------

TEST(CommandLine, Version) {
  // Version assembled from the library's three version macros, as major.minor.patch.
  const std::string version = std::to_string(SORVEL_VERSION_MAJOR) + "." +
                              std::to_string(SORVEL_VERSION_MINOR) + "." +
                              std::to_string(SORVEL_VERSION_PATCH);
  EXPECT_EQ(run({"--version"}),
            (result{0, "sorvel-dump " + version + "\n", ""}));
}

TEST(CommandLine, Help) {
  for (const char *opt : {"-h", "--help"}) {
    // Help succeeds even with a missing file named after it and leaves standard error empty, so
    // the file is never opened; stdout must begin with the usage line.
    const result r = run({opt, "missing.xml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: sorvel-dump [OPTIONS] [FILE...]\n", 0), 0u);
    EXPECT_EQ(r.err, "");
  }
}

// Every option the tool takes is in its help.
TEST(CommandLine, HelpListsEveryOption) {
  const std::string help = run({"--help"}).out;
  // Each option is looked for with two leading blanks and a trailing blank, the way an indented
  // help line sets it apart, so a mention inside another option's text does not count.
  for (const char *opt :
       {"--chunk N", "--buffer N", "--no-entities", "--empty-text", "--push",
        "-q, --quiet", "-c, --count", "--paths", "--get PATH", "--strict",
        "-w, --no-warnings", "-h, --help", "--version"})
    EXPECT_NE(help.find(std::string("  ") + opt + " "), std::string::npos)
        << opt;
  const document doc("<a/>");
  // Each option that takes no argument, given alone with a well-formed file, must not be a usage
  // error (status 2); its other effects are not checked here.
  for (const char *opt :
       {"--no-entities", "--empty-text", "--push", "-q", "--quiet", "-c",
        "--count", "--paths", "--strict", "-w", "--no-warnings"})
    EXPECT_NE(run({opt, doc.path()}).status, 2) << opt;
}

// Output that cannot be written is an error whatever was being written.
TEST(CommandLine, WriteErrors) {
  // /dev/full can be opened for writing but fails every write with ENOSPC; where it does not exist
  // the test is skipped.
  if (access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full here";
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {"--version"}, {"catalog.xml"}, {"-c", "catalog.xml"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args[0]);
    // Standard output is /dev/full, so the captured out stays empty; help, version, tokens and
    // counts must all end with status 2 and the one write-error message.
    EXPECT_EQ(
        run(args, nullptr, "/dev/full"),
        (result{2, "", "sorvel-dump: write error: No space left on device\n"}));
  }
  // Nothing to write, nothing to fail.
  EXPECT_EQ(run({"-q", "catalog.xml"}, nullptr, "/dev/full"),
            (result{0, "", ""}));
}

TEST(CommandLine, ShortOptionsCombine) {
  const document junk("<a/>junk");
  // -qw hides both the tokens and the junk warning; -wq must behave as -q -w given apart.
  EXPECT_EQ(run({"-qw", junk.path()}), (result{0, "", ""}));
  EXPECT_EQ(run({"-wq", junk.path()}), run({"-q", "-w", junk.path()}));
  // In -wh the help letter wins and the run exits 0.
  EXPECT_EQ(run({"-wh"}).status, 0);
  // An unknown letter in a group is reported with the letter and its whole group; only the start
  // of the message is checked.
  const result bad = run({"-qx", junk.path()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("sorvel-dump: unknown option \"-x\" in \"-qx\"", 0),
            0u)
      << bad.err;
}

TEST(CommandLine, CountGivesATotalAfterSeveralFiles) {
  // A count line gives the file name, elements, text tokens, text bytes, input bytes and max
  // depth.
  EXPECT_EQ(run({"-c", "catalog.xml"}).out,
            "catalog.xml: 12 elements, 8 text tokens, 125 text bytes, 411 "
            "input bytes, max depth 3\n");
  // Malformed files have no line and add nothing.
  const document bad("<a>");
  // The total adds only catalog.xml and config.xml, so config.xml alone accounts for 22 elements,
  // 14 text tokens, 135 text bytes and 738 input bytes.
  const result r = run({"-c", "catalog.xml", bad.path(), "config.xml"});
  EXPECT_EQ(r.status, 1);
  // Only the text from the last "total" on is compared.
  EXPECT_EQ(r.out.substr(r.out.rfind("total")),
            "total: 34 elements, 22 text tokens, 260 text bytes, 1149 input "
            "bytes, max depth 4\n");
}

TEST(CommandLine, UsageErrors) {
  // Unknown options, a missing, zero, suffixed, negative, too small, empty or too large number, a
  // value given to --push, and conflicting options are all usage errors.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"-x", "catalog.xml"},
      {"catalog.xml", "--chunk"},
      {"--chunk", "0"},
      {"--chunk", "12k"},
      {"--chunk=-1"},
      {"--chunk", "1073741825"},
      {"--buffer", "31"},
      {"--buffer", ""},
      {"--buffer", "99999999999999999999"},
      {"--push=yes"},
      {"-q", "-c"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    // Every usage error exits 2 with an empty stdout, a message starting with the tool's name, and
    // the help hint as its last line, after some message of its own.
    const result r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("sorvel-dump: ", 0), 0u);
    const std::string hint = "Try 'sorvel-dump --help' for more information.\n";
    EXPECT_GT(r.err.size(), hint.size());
    EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint);
  }
  // The exact message states the accepted --buffer range, 32 to 1073741824, and quotes the
  // rejected value.
  EXPECT_EQ(run({"--buffer", "31"}).err,
            "sorvel-dump: --buffer needs a number from 32 to 1073741824, not "
            "\"31\"\nTry 'sorvel-dump --help' for more information.\n");
  // The smallest buffer is accepted.
  EXPECT_EQ(run({"--buffer", "32", "catalog.xml"}).status, 0);
}

} // namespace
