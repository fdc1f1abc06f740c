/* SPDX-License-Identifier: MIT */
/* Token streams, failures and limits of the engine as one table of
 * documents, in plain C99 so that the same program runs natively and on
 * Cortex-M boards under an emulator.
 *
 * Every document is run whole, cut at every point (short ones also at every
 * pair of points) and one byte at a time, each both pulled (sorvel_begin and
 * sorvel_next) and pushed (sorvel_parse). Every run must give the table's
 * tokens, final state and failing byte, and the final fields of the context
 * that the whole document pulled gives.
 *
 * Where the target has vectors, the engine's shortcuts work in 16-byte
 * blocks and only where more than a block of the chunk is left, so a short
 * document fed alone never reaches them. Each document is therefore also
 * run, whole and cut at every point, where they take it: followed by bytes
 * that change nothing, and inside a longer text (see "Padding" below).
 * Those runs must give the same tokens, state and fields, and the failing
 * byte moved by what came before.
 *
 * Each chunk is handed over in the room the board gives (board.h): on a
 * host, against a guard page, so that a read past the chunk faults; under
 * AddressSanitizer, at the very end of an array. The text buffer is
 * surrounded by canary bytes that must survive every run.
 *
 * Tokens are written one per line, as in the C++ tests: "start a",
 * "text a 3 \"x&y\"", "end a", with a backslash before \ and " and bytes
 * outside printable ASCII as \xhh. */
#include "board.h"
#include "sorvel.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct doc_case {
  const char *name;
  const char *doc;
  uint32_t len;
  uint32_t options;
  uint32_t bufsize;
  const char *tokens; /* one line per token, each ending in a newline */
  uint32_t state;     /* final state */
  long error_at;      /* offset of the failing byte in doc, or -1 */
};

/* A document and its length, NUL bytes included. */
#define DOC(s) s, (uint32_t)(sizeof s - 1)

#define NOENT SORVEL_NOENTITIES
#define EMPTY SORVEL_EMPTYTEXT
/* The final states the table expects. */
#define ERROR SORVEL_STATE_ERROR
#define INITIAL SORVEL_STATE_INITIAL
#define IDLE SORVEL_STATE_IDLE
#define TAG SORVEL_STATE_TAG
#define ENTREF SORVEL_STATE_ENTREF
#define COMMENT SORVEL_STATE_COMMENT
#define X10 "xxxxxxxxxx"
#define X30 X10 X10 X10
#define X29 "xxxxxxxxx" X10 X10
#define X26 "xxxxxx" X10 X10
#define X20 X10 X10
#define Y9 "yyyyyyyyy"
#define A8 "<a><a><a><a><a><a><a><a>"
#define START_A8                                                               \
  "start a\nstart a\nstart a\nstart a\nstart a\nstart a\nstart a\nstart a\n"

static const struct doc_case cases[] = {
    /* Documents that end cleanly, outside markup or inside an element. */
    {"trace", DOC("<a>x&amp;y</a>"), 0, 32,
     "start a\ntext a 3 \"x&y\"\nend a\n", INITIAL, -1},
    {"empty element", DOC("<a/>"), 0, 32, "start a\nend a\n", INITIAL, -1},
    {"empty element, empty text", DOC("<a/>"), EMPTY, 32,
     "start a\ntext a 0 \"\"\nend a\n", INITIAL, -1},
    {"start then end", DOC("<a></a>"), 0, 32, "start a\nend a\n", INITIAL, -1},
    {"start then end, empty text", DOC("<a></a>"), EMPTY, 32,
     "start a\ntext a 0 \"\"\nend a\n", INITIAL, -1},
    {"text before a child is dropped, after it skipped",
     DOC("<a>hello<b>in</b>after</a>"), 0, 32,
     "start a\nstart b\ntext b 2 \"in\"\nend b\nend a\n", INITIAL, -1},
    {"empty text for the parent after a child",
     DOC("<a>hello<b>in</b>after</a>"), EMPTY, 32,
     "start a\nstart b\ntext b 2 \"in\"\nend b\ntext a 0 \"\"\nend a\n",
     INITIAL, -1},
    {"both options", DOC("<a>&x;<b/></a>"), NOENT | EMPTY, 32,
     "start a\nstart b\ntext b 0 \"\"\nend b\ntext a 0 \"\"\nend a\n", INITIAL,
     -1},
    {"blanks after < and </ and after names", DOC("< a >t</ a>"), 0, 32,
     "start a\ntext a 1 \"t\"\nend a\n", INITIAL, -1},
    {"a blank inside a start tag joins the runs", DOC("<ab cd>x</abcd>"), 0, 32,
     "start abcd\ntext abcd 1 \"x\"\nend abcd\n", INITIAL, -1},
    {"TAB, LF, VT and CR are blanks in an empty-element tag",
     DOC("<\ta\n\v/\r>"), 0, 32, "start a\nend a\n", INITIAL, -1},
    {"TAB, LF, VT and CR are blanks in start and end tags",
     DOC("<\va\t>x<\r/\n\va>"), 0, 32, "start a\ntext a 1 \"x\"\nend a\n",
     INITIAL, -1},
    {"blanks around the / of an empty-element tag", DOC("<a / >"), 0, 32,
     "start a\nend a\n", INITIAL, -1},
    {"TAB, LF, VT, CR and FF reach text unchanged", DOC("<a>\t\r\n\v\f</a>"), 0,
     32, "start a\ntext a 5 \"\\x09\\x0d\\x0a\\x0b\\x0c\"\nend a\n", INITIAL,
     -1},
    {"the five entities", DOC("<e>&lt;&gt;&amp;&apos;&quot;</e>"), 0, 32,
     "start e\ntext e 5 \"<>&'\\\"\"\nend e\n", INITIAL, -1},
    {"no entities: & and ; are text", DOC("<a>&amp;x;</a>"), NOENT, 32,
     "start a\ntext a 7 \"&amp;x;\"\nend a\n", INITIAL, -1},
    {"no entities: even unknown names", DOC("<a>&;&foo</a>"), NOENT, 32,
     "start a\ntext a 6 \"&;&foo\"\nend a\n", INITIAL, -1},
    {"no entities: a reference counts toward textmax",
     DOC("<a>" X26 "&lt;</a>"), NOENT, 32,
     "start a\ntext a 30 \"" X26 "&lt;\"\nend a\n", INITIAL, -1},
    {"a comment does not split text", DOC("<a>ab<!-- c -->cd</a>"), 0, 32,
     "start a\ntext a 4 \"abcd\"\nend a\n", INITIAL, -1},
    {"dashes inside a comment", DOC("<a>x<!-- a - b -- c --->y--></a>"), 0, 32,
     "start a\ntext a 1 \"x\"\nend a\n", INITIAL, -1},
    {"a comment longer than a block",
     DOC("<a>x<!-- a comment longer than a block -->y</a>"), 0, 32,
     "start a\ntext a 2 \"xy\"\nend a\n", INITIAL, -1},
    {"shortest comment", DOC("<a><!---->z</a>"), 0, 32,
     "start a\ntext a 1 \"z\"\nend a\n", INITIAL, -1},
    {"<!--> does not end a comment", DOC("<a><!-->x-->y</a>"), 0, 32,
     "start a\ntext a 1 \"y\"\nend a\n", INITIAL, -1},
    {"<!---> does not end a comment", DOC("<a><!--->x-->y</a>"), 0, 32,
     "start a\ntext a 1 \"y\"\nend a\n", INITIAL, -1},
    {"blanks between < and ! of a comment", DOC("<a>p< !---->q</a>"), 0, 32,
     "start a\ntext a 2 \"pq\"\nend a\n", INITIAL, -1},
    {"text after a comment after a child is the parent's",
     DOC("<a><b/>x<!---->y</a>"), 0, 32,
     "start a\nstart b\nend b\ntext a 1 \"y\"\nend a\n", INITIAL, -1},
    {"top-level text is skipped, & and > included",
     DOC("junk & > <a>x</a> more &bogus; <b/> tail"), 0, 32,
     "start a\ntext a 1 \"x\"\nend a\nstart b\nend b\n", INITIAL, -1},
    {"top-level text after a comment is collected, then dropped",
     DOC("<!--c-->h&amp;i<a>t</a>"), 0, 32, "start a\ntext a 1 \"t\"\nend a\n",
     INITIAL, -1},
    {"top-level text after a comment stays collected", DOC("<!---->hi"), 0, 32,
     "", IDLE, -1},
    {"full chunk at exactly textmax", DOC("<a>" X30 "</a>"), 0, 32,
     "start a\ntext a 30 \"" X30 "\"\nend a\n", INITIAL, -1},
    {"no empty text after a full chunk", DOC("<a>" X30 "</a>"), EMPTY, 32,
     "start a\ntext a 30 \"" X30 "\"\nend a\n", INITIAL, -1},
    {"full chunk and a closing text", DOC("<a>" X30 "y</a>"), 0, 32,
     "start a\ntext a 30 \"" X30 "\"\ntext a 1 \"y\"\nend a\n", INITIAL, -1},
    {"two full chunks", DOC("<a>" X30 X30 "</a>"), EMPTY, 32,
     "start a\ntext a 30 \"" X30 "\"\ntext a 30 \"" X30 "\"\nend a\n", INITIAL,
     -1},
    {"a 33-byte buffer gives textmax 32", DOC("<a>" X30 "yz!</a>"), 0, 33,
     "start a\ntext a 32 \"" X30 "yz\"\ntext a 1 \"!\"\nend a\n", INITIAL, -1},
    {"a 34-byte buffer gives textmax 32", DOC("<a>" X30 "yz!</a>"), 0, 34,
     "start a\ntext a 32 \"" X30 "yz\"\ntext a 1 \"!\"\nend a\n", INITIAL, -1},
    {"a 64-byte buffer gives textmax 62", DOC("<a>" X30 X30 "yz!</a>"), 0, 64,
     "start a\ntext a 62 \"" X30 X30 "yz\"\ntext a 1 \"!\"\nend a\n", INITIAL,
     -1},
    {"an entity completes a full chunk", DOC("<a>" X29 "&lt;</a>"), 0, 32,
     "start a\ntext a 30 \"" X29 "<\"\nend a\n", INITIAL, -1},
    {"text right after an entity fills the buffer",
     DOC("<a>" X20 "&lt;" Y9 "yy" Y9 "</a>"), 0, 32,
     "start a\ntext a 30 \"" X20 "<" Y9 "\"\ntext a 11 \"yy" Y9 "\"\nend a\n",
     INITIAL, -1},
    {"a full chunk before a child suppresses the parent's empty text",
     DOC("<a>" X30 "<b></b></a>"), EMPTY, 32,
     "start a\ntext a 30 \"" X30 "\"\nstart b\ntext b 0 \"\"\nend b\nend a\n",
     INITIAL, -1},
    {"a full chunk with no element open has an empty name",
     DOC("<!---->" X30 "<a/>"), 0, 32, "text  30 \"" X30 "\"\nstart a\nend a\n",
     INITIAL, -1},
    {"NUL in text is counted", DOC("<a>x\0y</a>"), 0, 32,
     "start a\ntext a 3 \"x\\x00y\"\nend a\n", INITIAL, -1},
    {"a text of one NUL byte", DOC("<a>\0</a>"), 0, 32,
     "start a\ntext a 1 \"\\x00\"\nend a\n", INITIAL, -1},
    {"NUL in a start tag name ends the name", DOC("<a\0b>t</a>"), 0, 32,
     "start a\ntext a 1 \"t\"\nend a\n", INITIAL, -1},
    {"NUL in an end tag name ends the name", DOC("<a></a\0x>"), 0, 32,
     "start a\nend a\n", INITIAL, -1},
    {"NUL in an entity name ends the name", DOC("<a>&lt\0;&amp\0x;</a>"), 0, 32,
     "start a\ntext a 2 \"<&\"\nend a\n", INITIAL, -1},
    {"UTF-8 names and text", DOC("<\xc3\xa9>\xc3\xbc</\xc3\xa9>"), 0, 32,
     "start \\xc3\\xa9\ntext \\xc3\\xa9 2 \"\\xc3\\xbc\"\nend \\xc3\\xa9\n",
     INITIAL, -1},
    {"FF is a name character", DOC("<\fa>x</\fa>"), 0, 32,
     "start \\x0ca\ntext \\x0ca 1 \"x\"\nend \\x0ca\n", INITIAL, -1},
    {"> right after < or </ starts a name", DOC("<>>x</>>"), 0, 32,
     "start >\ntext > 1 \"x\"\nend >\n", INITIAL, -1},
    {"< & = and quotes are name characters", DOC("<a<&=\"'>v</a<&=\"'>"), 0, 32,
     "start a<&=\\\"'\ntext a<&=\\\"' 1 \"v\"\nend a<&=\\\"'\n", INITIAL, -1},
    {"fourteen-byte names", DOC("<abcdefghijklmn>v</abcdefghijklmn>"), 0, 32,
     "start abcdefghijklmn\ntext abcdefghijklmn 1 \"v\"\nend abcdefghijklmn\n",
     INITIAL, -1},
    {"eight levels of fourteen-byte names",
     DOC("<aaaaaaaaaaaaaZ>"
         "<bbbbbbbbbbbbbZ>"
         "<cccccccccccccZ>"
         "<dddddddddddddZ>"
         "<eeeeeeeeeeeeeZ>"
         "<fffffffffffffZ>"
         "<gggggggggggggZ>"
         "<hhhhhhhhhhhhhZ>"
         "</hhhhhhhhhhhhhZ>"
         "</gggggggggggggZ>"
         "</fffffffffffffZ>"
         "</eeeeeeeeeeeeeZ>"
         "</dddddddddddddZ>"
         "</cccccccccccccZ>"
         "</bbbbbbbbbbbbbZ>"
         "</aaaaaaaaaaaaaZ>"),
     0, 32,
     "start aaaaaaaaaaaaaZ\n"
     "start bbbbbbbbbbbbbZ\n"
     "start cccccccccccccZ\n"
     "start dddddddddddddZ\n"
     "start eeeeeeeeeeeeeZ\n"
     "start fffffffffffffZ\n"
     "start gggggggggggggZ\n"
     "start hhhhhhhhhhhhhZ\n"
     "end hhhhhhhhhhhhhZ\n"
     "end gggggggggggggZ\n"
     "end fffffffffffffZ\n"
     "end eeeeeeeeeeeeeZ\n"
     "end dddddddddddddZ\n"
     "end cccccccccccccZ\n"
     "end bbbbbbbbbbbbbZ\n"
     "end aaaaaaaaaaaaaZ\n",
     INITIAL, -1},
    {"eight levels, a full chunk at the innermost, empty texts",
     DOC("<a><b><c><d><e><f><g><h>" X30 "</h></g></f></e></d></c></b></a>"),
     EMPTY, 32,
     "start a\nstart b\nstart c\nstart d\nstart e\nstart f\nstart g\nstart h\n"
     "text h 30 \"" X30 "\"\nend h\n"
     "text g 0 \"\"\nend g\ntext f 0 \"\"\nend f\ntext e 0 \"\"\nend e\n"
     "text d 0 \"\"\nend d\ntext c 0 \"\"\nend c\ntext b 0 \"\"\nend b\n"
     "text a 0 \"\"\nend a\n",
     INITIAL, -1},
    {"bit 31 in the options owes an end token", DOC("<a/>"), SORVEL_PENDING_END,
     32, "end \nstart a\nend a\n", INITIAL, -1},
    {"incomplete: inside text", DOC("<a>xy"), 0, 32, "start a\n", IDLE, -1},
    {"incomplete: inside a start tag", DOC("<ab"), 0, 32, "", TAG, -1},
    {"incomplete: & without ; swallows markup", DOC("<a>&lt</a>"), 0, 32,
     "start a\n", ENTREF, -1},
    {"incomplete: inside a comment", DOC("<a><!--->x</a>"), 0, 32, "start a\n",
     COMMENT, -1},

    /* Documents that fail; error_at is the offset of the failing byte. */
    {"byte after the / of an empty-element tag", DOC("<a/x>"), 0, 32,
     "start a\n", ERROR, 3},
    {"failure after an owed end token", DOC("<a>x</a><b/x>"), 0, 32,
     "start a\ntext a 1 \"x\"\nend a\nstart b\n", ERROR, 11},
    {"byte after <!", DOC("<a><!x"), 0, 32, "start a\n", ERROR, 5},
    {"blank after <!", DOC("<a><! --"), 0, 32, "start a\n", ERROR, 5},
    {"> after <!", DOC("<a><!>"), 0, 32, "start a\n", ERROR, 5},
    {"byte between the dashes of <!--", DOC("<a><!-x"), 0, 32, "start a\n",
     ERROR, 6},
    {"ninth nested element", DOC(A8 "<a>"), 0, 32, START_A8, ERROR, 26},
    {"ninth nested empty-element tag", DOC(A8 "<a/>"), 0, 32, START_A8, ERROR,
     26},
    {"15-byte start tag name", DOC("<abcdefghijklmno>"), 0, 32, "", ERROR, 15},
    {"15-byte end tag name", DOC("<a></abcdefghijklmno>"), 0, 32, "start a\n",
     ERROR, 19},
    {"15-byte entity name", DOC("<a>&abcdefghijklmno;"), 0, 32, "start a\n",
     ERROR, 18},
    {"14-byte entity name, none of the five", DOC("<a>&abcdefghijklmn;"), 0, 32,
     "start a\n", ERROR, 18},
    {"& without ; takes markup into the name up to its 15th byte",
     DOC("<a>&lt</a><b>uvwxyz"), 0, 32, "start a\n", ERROR, 18},
    {"end tag with no element open", DOC("</a>"), 0, 32, "", ERROR, 3},
    {"end tag that does not match", DOC("<a>xy</b>"), 0, 32, "start a\n", ERROR,
     8},
    {"end tag naming a prefix of the open element", DOC("<ab></a>"), 0, 32,
     "start ab\n", ERROR, 7},
    {"end tag one byte longer than the open element", DOC("<ab></abc>"), 0, 32,
     "start ab\n", ERROR, 9},
    {"end tag differing in its last byte", DOC("<ab></ac>"), 0, 32,
     "start ab\n", ERROR, 8},
    {"end tag: 13 bytes of a 14-byte name",
     DOC("<abcdefghijklmn></abcdefghijklm>"), 0, 32, "start abcdefghijklmn\n",
     ERROR, 31},
    {"end tag: 14 bytes against a 13-byte name",
     DOC("<abcdefghijklm></abcdefghijklmn>"), 0, 32, "start abcdefghijklm\n",
     ERROR, 31},
    {"end tag: 15 bytes against a 14-byte name",
     DOC("<abcdefghijklmn></abcdefghijklmno>"), 0, 32, "start abcdefghijklmn\n",
     ERROR, 32},
    {"end tag naming the parent", DOC("<a><b></a>"), 0, 32,
     "start a\nstart b\n", ERROR, 9},
    {"end tag against a shorter name in a slot that held a longer one",
     DOC("<r><abcd/><ab></abcd></r>"), 0, 32,
     "start r\nstart abcd\nend abcd\nstart ab\n", ERROR, 20},
    {"end tag against a longer name in a slot that held a shorter one",
     DOC("<r><ab/><abcd></ab></r>"), 0, 32,
     "start r\nstart ab\nend ab\nstart abcd\n", ERROR, 18},
    {"blank before the > of an end tag", DOC("<a></a >"), 0, 32, "start a\n",
     ERROR, 7},
    {"LF before the > of an end tag", DOC("<a></a\n>"), 0, 32, "start a\n",
     ERROR, 7},
    {"VT before the > of an end tag", DOC("<a></a\v>"), 0, 32, "start a\n",
     ERROR, 7},
    {"unknown entity", DOC("<a>&foo;"), 0, 32, "start a\n", ERROR, 7},
    {"empty entity name", DOC("<a>&;"), 0, 32, "start a\n", ERROR, 4},
    {"numeric character reference", DOC("<a>&#60;"), 0, 32, "start a\n", ERROR,
     7},
    {"entity name in upper case", DOC("<a>&LT;"), 0, 32, "start a\n", ERROR, 6},
    {"blank inside an entity name", DOC("<a>& lt;"), 0, 32, "start a\n", ERROR,
     7},
    {"blank after an entity name", DOC("<a>&lt ;"), 0, 32, "start a\n", ERROR,
     7},
    /* Near misses of the five names: more bytes after one, a prefix of one,
     * one byte changed; each fails at its ";". */
    {"&ltx;", DOC("<a>&ltx;"), 0, 32, "start a\n", ERROR, 7},
    {"&gtx;", DOC("<a>&gtx;"), 0, 32, "start a\n", ERROR, 7},
    {"&ampx;", DOC("<a>&ampx;"), 0, 32, "start a\n", ERROR, 8},
    {"&aposx;", DOC("<a>&aposx;"), 0, 32, "start a\n", ERROR, 9},
    {"&quotx;", DOC("<a>&quotx;"), 0, 32, "start a\n", ERROR, 9},
    {"&ampamp;", DOC("<a>&ampamp;"), 0, 32, "start a\n", ERROR, 10},
    {"&l;", DOC("<a>&l;"), 0, 32, "start a\n", ERROR, 5},
    {"&g;", DOC("<a>&g;"), 0, 32, "start a\n", ERROR, 5},
    {"&a;", DOC("<a>&a;"), 0, 32, "start a\n", ERROR, 5},
    {"&am;", DOC("<a>&am;"), 0, 32, "start a\n", ERROR, 6},
    {"&ap;", DOC("<a>&ap;"), 0, 32, "start a\n", ERROR, 6},
    {"&apo;", DOC("<a>&apo;"), 0, 32, "start a\n", ERROR, 7},
    {"&q;", DOC("<a>&q;"), 0, 32, "start a\n", ERROR, 5},
    {"&qu;", DOC("<a>&qu;"), 0, 32, "start a\n", ERROR, 6},
    {"&quo;", DOC("<a>&quo;"), 0, 32, "start a\n", ERROR, 7},
    {"&lf;", DOC("<a>&lf;"), 0, 32, "start a\n", ERROR, 6},
    {"&gl;", DOC("<a>&gl;"), 0, 32, "start a\n", ERROR, 6},
    {"&amq;", DOC("<a>&amq;"), 0, 32, "start a\n", ERROR, 7},
    {"&apot;", DOC("<a>&apot;"), 0, 32, "start a\n", ERROR, 8},
    {"&quos;", DOC("<a>&quos;"), 0, 32, "start a\n", ERROR, 8},
    {"end tag at top level after a comment", DOC("<!---->x</a>"), 0, 32, "",
     ERROR, 11},
    {"unknown entity at top level after a comment", DOC("<!---->&x;"), 0, 32,
     "", ERROR, 9},
};

/* ---- Padding ----
 *
 * Bytes that change nothing around a document. Before it, top-level bytes,
 * skipped up to its first "<": there is none among them. After it, bytes
 * that are skipped where the document ends outside element text (no "<")
 * or inside a comment (no "-"), and that are never read after an error; a
 * document that ends anywhere else (in element text, a name, a reference)
 * gets no tail. The tail is two 16-byte blocks long, so that from every
 * byte of the document each shortcut has its full reach; the head is not a
 * whole number of blocks, so that the document starts inside one. Both hold
 * the bytes that end runs and tags, which a shortcut must not take for the
 * document's. */
#define HEAD "top-level bytes & > ; / ! \t\n\v\r\f\0\xc3\xa9 ]]>"
#define TAIL "tail > & ; / ! \t\n\v\r\f\0\xff x> at end"

enum {
  GUARD = 16,      /* canary bytes on each side of the text buffer */
  BUF_MAX = 64,    /* largest text buffer in the table */
  CHUNK_MAX = 320, /* longest document in the table */
  PAIRS_MAX = 48,  /* documents up to this length are cut at every pair */
  LINE_SIZE = 384, /* one token line: a 62-byte text as \xhh and more */
  CANARY = 0x5A,
  HEAD_LEN = sizeof HEAD - 1,
  TAIL_LEN = sizeof TAIL - 1
};

/* The lengths the comment above gives, and room for a padded document. */
typedef char
    head_and_tail_as_said[HEAD_LEN % 16 != 0 && TAIL_LEN == 32 ? 1 : -1];
typedef char room_for_padding[HEAD_LEN + CHUNK_MAX + TAIL_LEN <= BOARD_CHUNK_MAX
                                  ? 1
                                  : -1];

static char text_area[GUARD + BUF_MAX + GUARD];
static char padded_doc[HEAD_LEN + CHUNK_MAX + TAIL_LEN];

/* A line under construction; too long a line is cut short. */
struct line {
  char s[LINE_SIZE];
  size_t n;
};

static void put(struct line *l, const char *s) {
  while (*s != '\0' && l->n + 1 < sizeof l->s)
    l->s[l->n++] = *s++;
  l->s[l->n] = '\0';
}

static void put_bytes(struct line *l, const char *p, size_t n) {
  static const char hex[] = "0123456789abcdef";
  size_t i;
  for (i = 0; i < n; ++i) {
    const unsigned b = (unsigned char)p[i];
    char e[5] = {0};
    if (b == '\\' || b == '"') {
      e[0] = '\\';
      e[1] = (char)b;
    } else if (b < 0x20 || b >= 0x7F) {
      e[0] = '\\';
      e[1] = 'x';
      e[2] = hex[b >> 4];
      e[3] = hex[b & 15];
    } else {
      e[0] = (char)b;
    }
    put(l, e);
  }
}

static void put_num(struct line *l, long v) {
  char d[24];
  size_t i = sizeof d - 1;
  unsigned long u = v < 0 ? 0UL - (unsigned long)v : (unsigned long)v;
  d[i] = '\0';
  do {
    d[--i] = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0)
    d[--i] = '-';
  put(l, d + i);
}

static void describe(struct line *l, int32_t type, const char *name,
                     const char *text, uint32_t len) {
  l->n = 0;
  l->s[0] = '\0';
  switch (type) {
  case SORVEL_START:
    put(l, "start ");
    break;
  case SORVEL_END:
    put(l, "end ");
    break;
  case SORVEL_TEXT:
    put(l, "text ");
    break;
  default:
    put(l, "type");
    put_num(l, type);
    put(l, " ");
  }
  if (name == NULL) {
    put(l, "(no name)");
    return;
  }
  put_bytes(l, name, strlen(name));
  if (type == SORVEL_TEXT) {
    if (text == NULL) {
      put(l, " (no text)");
      return;
    }
    put(l, " ");
    put_num(l, (long)len);
    put(l, " \"");
    put_bytes(l, text, len);
    put(l, "\"");
    if (text[len] != '\0')
      put(l, " (no NUL after the text)");
  } else if (text != NULL || len != 0) {
    put(l, " (text on a non-text token)");
  }
}

/* The fields a run ends with; every run of a document must agree with the
 * whole document pulled. */
struct fields {
  uint32_t depth, namelen, textlen, textflags, options;
};

/* One way of feeding one document. */
struct run {
  const struct doc_case *c;
  const char *shape;    /* how the document was padded, or null */
  int push;             /* sorvel_parse, else sorvel_begin and sorvel_next */
  const uint32_t *cuts; /* chunk boundaries inside the document, ascending */
  size_t ncuts;         /* ... or, when bytewise, none */
  int bytewise;         /* one byte per chunk */
  const char *expect;   /* the next expected token line */
  int failed;           /* a failure was reported */
};

static void say_run(const struct run *r) {
  struct line l = {{0}, 0};
  size_t i;
  put(&l, "FAIL ");
  put(&l, r->c->name);
  if (r->shape != NULL) {
    put(&l, ", ");
    put(&l, r->shape);
  }
  put(&l, r->push ? ": pushed" : ": pulled");
  if (r->bytewise) {
    put(&l, " one byte at a time");
  } else if (r->ncuts == 0) {
    put(&l, " whole");
  } else {
    put(&l, r->ncuts == 1 ? ", cut at" : ", cuts at");
    for (i = 0; i < r->ncuts; ++i) {
      put(&l, " ");
      put_num(&l, (long)r->cuts[i]);
    }
  }
  put(&l, ": ");
  board_print(l.s);
}

static void fail(struct run *r, const char *what) {
  if (r->failed)
    return;
  r->failed = 1;
  say_run(r);
  board_print(what);
  board_print("\n");
}

/* The expected line at r->expect, NUL-terminated in l. */
static void expected_line(struct line *l, const struct run *r) {
  const char *end = strchr(r->expect, '\n');
  l->n = 0;
  l->s[0] = '\0';
  if (end == NULL) {
    put(l, "(no more tokens)");
    return;
  }
  while (r->expect + l->n < end && l->n + 1 < sizeof l->s) {
    l->s[l->n] = r->expect[l->n];
    ++l->n;
  }
  l->s[l->n] = '\0';
}

/* Reports a token that differs from the expected line, or a missing one
 * (got is null). */
static void fail_token(struct run *r, const char *what, const char *got) {
  struct line want;
  if (r->failed)
    return;
  expected_line(&want, r);
  fail(r, what);
  board_print("  expected: ");
  board_print(want.s);
  if (got != NULL) {
    board_print("\n  got:      ");
    board_print(got);
  }
  board_print("\n");
}

static void token(struct run *r, int32_t type, const char *name,
                  const char *text, uint32_t len) {
  struct line got;
  const char *end = strchr(r->expect, '\n');
  describe(&got, type, name, text, len);
  if (end != NULL && (size_t)(end - r->expect) == got.n &&
      memcmp(r->expect, got.s, got.n) == 0)
    r->expect = end + 1;
  else
    fail_token(r, "wrong token", got.s);
}

static void on_token(void *user, int32_t type, const char *name,
                     const char *text, uint32_t len) {
  token((struct run *)user, type, name, text, len);
}

static void check_num(struct run *r, const char *what, long want, long got) {
  struct line l = {{0}, 0};
  if (want == got)
    return;
  put(&l, what);
  put(&l, " is ");
  put_num(&l, got);
  put(&l, ", expected ");
  put_num(&l, want);
  fail(r, l.s);
}

static int canaries_intact(uint32_t bufsize, uint32_t textmax) {
  size_t i;
  for (i = 0; i < GUARD; ++i)
    if (text_area[i] != CANARY || text_area[GUARD + bufsize + i] != CANARY)
      return 0;
  /* From textmax + 1 to the end of the buffer nothing may be written. */
  for (i = textmax + 1; i < bufsize; ++i)
    if (text_area[GUARD + i] != CANARY)
      return 0;
  return 1;
}

/* Feeds the document as r describes and checks everything against the
 * table; the fields it ends with go to f. */
static void feed(struct run *r, struct fields *f) {
  const struct doc_case *c = r->c;
  sorvel_ctx ctx;
  sorvel_token tok;
  uint32_t from = 0;
  size_t k = 0;
  long error_at = -1;

  memset(text_area, CANARY, sizeof text_area);
  if (sorvel_init(&ctx, text_area + GUARD, c->bufsize, c->options) != 0) {
    fail(r, "sorvel_init refused");
    return;
  }
  r->expect = c->tokens;
  for (;;) {
    const uint32_t to = r->bytewise    ? (from < c->len ? from + 1 : c->len)
                        : k < r->ncuts ? r->cuts[k]
                                       : c->len;
    const uint32_t n = to - from;
    char *p = board_chunk(n);
    memcpy(p, c->doc + from, n);
    if (r->push) {
      const uint32_t left = sorvel_parse(&ctx, p, n, r, on_token);
      if (ctx.in != NULL || ctx.inlen != 0)
        fail(r, "sorvel_parse left input in the context");
      if (ctx.state == SORVEL_STATE_ERROR) {
        if (left == 0 || left > n)
          fail(r, "the result of sorvel_parse is not a place in the chunk");
        error_at = (long)(from + n) - (long)left;
      } else {
        check_num(r, "the result of sorvel_parse", 0, (long)left);
      }
    } else {
      sorvel_token *t;
      if (sorvel_begin(&ctx, p, n) != 0)
        fail(r, "sorvel_begin refused");
      while ((t = sorvel_next(&ctx, &tok)) != NULL) {
        if (t != &tok)
          fail(r, "sorvel_next returned another record");
        token(r, tok.type, tok.name, tok.text, tok.len);
      }
      if (ctx.in < p || ctx.in > p + n || ctx.in + ctx.inlen != p + n)
        fail(r, "in and inlen do not point into the chunk");
      else if (ctx.state == SORVEL_STATE_ERROR)
        error_at = (long)from + (ctx.in - p) - 1;
      else
        check_num(r, "inlen", 0, (long)ctx.inlen);
    }
    if (r->failed || ctx.state == SORVEL_STATE_ERROR || to == c->len)
      break;
    from = to;
    ++k;
  }
  if (*r->expect != '\0')
    fail_token(r, "missing token", NULL);
  check_num(r, "the state", (long)c->state, (long)ctx.state);
  check_num(r, "the failing byte", c->error_at, error_at);
  if (!canaries_intact(c->bufsize, ctx.textmax))
    fail(r, "a byte outside the text buffer's first textmax + 1 changed");
  f->depth = ctx.depth;
  f->namelen = ctx.namelen;
  f->textlen = ctx.textlen;
  f->textflags = ctx.textflags;
  f->options = ctx.options;
}

static void compare(struct run *r, const struct fields *want,
                    const struct fields *got) {
  check_num(r, "depth", (long)want->depth, (long)got->depth);
  check_num(r, "namelen", (long)want->namelen, (long)got->namelen);
  check_num(r, "textlen", (long)want->textlen, (long)got->textlen);
  check_num(r, "textflags", (long)want->textflags, (long)got->textflags);
  check_num(r, "options", (long)want->options, (long)got->options);
}

static unsigned long runs;

/* Runs the document pulled and pushed with the given cuts; 1 on failure. */
static int both(const struct doc_case *c, const char *shape,
                const struct fields *whole, const uint32_t *cuts, size_t ncuts,
                int bytewise) {
  int push;
  for (push = 0; push < 2; ++push) {
    struct run r = {0};
    struct fields f;
    r.c = c;
    r.shape = shape;
    r.push = push;
    r.cuts = cuts;
    r.ncuts = ncuts;
    r.bytewise = bytewise;
    feed(&r, &f);
    if (!r.failed)
      compare(&r, whole, &f);
    ++runs;
    if (r.failed)
      return 1;
  }
  return 0;
}

/* Every run of the document as it is; 1 on the first failure. The fields
 * the whole document pulled ends with go to whole. */
static int check_plain(const struct doc_case *c, struct fields *whole) {
  struct run r = {0};
  uint32_t cut[2];

  r.c = c;
  feed(&r, whole);
  ++runs;
  if (r.failed)
    return 1;
  if (both(c, NULL, whole, NULL, 0, 0) || both(c, NULL, whole, NULL, 0, 1))
    return 1;
  for (cut[0] = 0; cut[0] <= c->len; ++cut[0])
    if (both(c, NULL, whole, cut, 1, 0))
      return 1;
  if (c->len > PAIRS_MAX)
    return 0;
  for (cut[0] = 0; cut[0] <= c->len; ++cut[0])
    for (cut[1] = cut[0]; cut[1] <= c->len; ++cut[1])
      if (both(c, NULL, whole, cut, 2, 0))
        return 1;
  return 0;
}

/* The document with HEAD before it (when head) and TAIL after it (when
 * tail), run whole and cut at every point; the tokens, state and fields of
 * the document alone are expected. 1 on the first failure. */
static int check_padded(const struct doc_case *c, const struct fields *whole,
                        int head, int tail, const char *shape) {
  struct doc_case p = *c;
  const uint32_t before = head ? HEAD_LEN : 0;
  uint32_t cut;

  memcpy(padded_doc, HEAD, before);
  memcpy(padded_doc + before, c->doc, c->len);
  memcpy(padded_doc + before + c->len, TAIL, tail ? TAIL_LEN : 0);
  p.doc = padded_doc;
  p.len = before + c->len + (tail ? TAIL_LEN : 0);
  if (c->error_at >= 0)
    p.error_at = c->error_at + (long)before;
  if (both(&p, shape, whole, NULL, 0, 0))
    return 1;
  for (cut = 0; cut <= p.len; ++cut)
    if (both(&p, shape, whole, &cut, 1, 0))
      return 1;
  return 0;
}

/* Every run of one document; 1 on the first failure. */
static int check_case(const struct doc_case *c) {
  struct run r = {0};
  struct fields whole;
  const int tail =
      c->state == INITIAL || c->state == ERROR || c->state == COMMENT;

  if (c->len > CHUNK_MAX || c->bufsize > BUF_MAX) {
    r.c = c;
    fail(&r, "document or buffer too large for the test's buffers");
    return 1;
  }
  if (check_plain(c, &whole))
    return 1;
  if (tail && check_padded(c, &whole, 0, 1, "followed by skipped bytes"))
    return 1;
  return check_padded(c, &whole, 1, tail,
                      tail ? "inside skipped bytes" : "after skipped bytes");
}

int main(void) {
  const size_t n = sizeof cases / sizeof cases[0];
  size_t i;
  long failed = 0;
  struct line l = {{0}, 0};

  for (i = 0; i < n; ++i)
    failed += check_case(&cases[i]);
  put(&l, failed != 0 ? "FAILED: " : "passed: ");
  put_num(&l, (long)(n - (size_t)failed));
  put(&l, " of ");
  put_num(&l, (long)n);
  put(&l, " documents, ");
  put_num(&l, (long)runs);
  put(&l, " runs\n");
  board_print(l.s);
  return failed != 0;
}
