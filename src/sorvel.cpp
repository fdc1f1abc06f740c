// SPDX-License-Identifier: MIT
// libsorvel: the transition table and the engine that interprets it.
//
// The grammar lives in the fifteen transition lists below, one per state, and
// in the control table that gives each state its list and flags. The engine
// does not scan those lists at run time: a constexpr pass sorts the 256 byte
// values into classes, the bytes that take the same entry in every state, and
// folds each state's blank handling and list scan into one small entry per
// state and class. The per-byte work is two table loads and, for the few
// entries that act, a test of the action. That plain engine is all that
// small targets build.
//
// Where the target has 16-byte vectors, more is derived from the same
// tables: the bytes that end each state's run, so that runs of text, names
// and skipped bytes are taken in bulk, and the entries a whole tag or entity
// reference passes through, so that the common shapes of a token are taken
// straight. Each leaves every field and every buffer byte as the plain
// engine would; whatever they do not take goes on through it.

// Only C headers and the core language: the library builds where no C++
// standard library exists (microcontroller toolchains without one).
#include "sorvel.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Where the target has 16-byte vectors, the engine takes runs of bytes in
// bulk (see "Runs" below); SORVEL_PORTABLE builds the plain engine anyway.
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__)) &&          \
    !defined(SORVEL_PORTABLE)
#include <emmintrin.h>
#define SORVEL_VECTOR 1
#endif

#if defined(__GNUC__) || defined(__clang__)
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE
#endif

namespace {

// The little of the C++ standard library the tables need, written here.

// A fixed array that constexpr code can fill and copy.
template <typename T, size_t N> struct array {
  T v[N];
  constexpr T &operator[](size_t i) { return v[i]; }
  constexpr const T &operator[](size_t i) const { return v[i]; }
  constexpr T *begin() { return v; }
  constexpr T *end() { return v + N; }
  constexpr const T *begin() const { return v; }
  constexpr const T *end() const { return v + N; }
};

template <typename T, size_t N> constexpr size_t count_of(const T (&)[N]) {
  return N;
}

// The numbers 0 to N - 1 as a pack.
template <size_t... I> struct index_list {};
template <size_t N, size_t... I>
struct make_index_list : make_index_list<N - 1, N - 1, I...> {};
template <size_t... I> struct make_index_list<0, I...> {
  using type = index_list<I...>;
};

// The states, by the numbers the public header gives them: hosts read
// ctx.state.
enum state : uint8_t {
  error = SORVEL_STATE_ERROR,
  initial = SORVEL_STATE_INITIAL,
  idle = SORVEL_STATE_IDLE,
  openbr = SORVEL_STATE_OPENBR,
  tag = SORVEL_STATE_TAG,
  tagwait = SORVEL_STATE_TAGWAIT,
  emptytag = SORVEL_STATE_EMPTYTAG,
  endslash = SORVEL_STATE_ENDSLASH,
  endtag = SORVEL_STATE_ENDTAG,
  entref = SORVEL_STATE_ENTREF,
  comment2 = SORVEL_STATE_COMMENT2,
  comment1 = SORVEL_STATE_COMMENT1,
  comment = SORVEL_STATE_COMMENT,
  commente = SORVEL_STATE_COMMENTE,
  commentee = SORVEL_STATE_COMMENTEE,
  nstates
};
static_assert(nstates == 15, "the fifteen states, numbered without a gap");

enum action : uint8_t {
  A_NONE,   // only the change of state
  A_OPEN,   // start-tag name complete: push it, deliver START
  A_CLOSE,  // end-tag name complete, then as A_POP
  A_POP,    // close the innermost element if its name equals ctx.name
  A_TEXT,   // append the byte to the text
  A_NAME,   // append the byte to ctx.name
  A_ENTITY, // entity name complete: append its character to the text
};

struct transition {
  uint8_t character; // matched byte; unused in an any-entry
  uint8_t any;       // non-zero: matches every byte
  uint8_t action;
  uint8_t next;
};

constexpr bool operator==(const transition &a, const transition &b) {
  return a.character == b.character && a.any == b.any && a.action == b.action &&
         a.next == b.next;
}

// Ends every list; where a list has no default it is the default.
constexpr transition closing{0, 1, A_NONE, error};

// clang-format off
constexpr transition l_error[] = {
    closing,                           // error: absorbing
};
constexpr transition l_initial[] = {
    {'<', 0, A_NONE,   openbr},        // initial "<"
    {0,   1, A_NONE,   initial},       // initial: skip
    closing,
};
constexpr transition l_idle[] = {
    {'&', 0, A_NONE,   entref},        // idle "&"
    {'<', 0, A_NONE,   openbr},        // idle "<"
    {0,   1, A_TEXT,   idle},          // idle: text
    closing,
};
constexpr transition l_openbr[] = {
    {'/', 0, A_NONE,   endslash},      // openbr "/"
    {' ', 0, A_NONE,   openbr},        // openbr blank
    {'!', 0, A_NONE,   comment2},      // openbr "!"
    {0,   1, A_NAME,   tag},           // openbr: first name byte
    closing,
};
constexpr transition l_tag[] = {
    {'/', 0, A_OPEN,   emptytag},      // tag "/"
    {' ', 0, A_NONE,   tagwait},       // tag blank
    {'>', 0, A_OPEN,   idle},          // tag ">"
    {0,   1, A_NAME,   tag},           // tag: name byte
    closing,
};
constexpr transition l_tagwait[] = {
    {'/', 0, A_OPEN,   emptytag},      // tagwait "/"
    {' ', 0, A_NONE,   tagwait},       // tagwait blank
    {'>', 0, A_OPEN,   idle},          // tagwait ">"
    {0,   1, A_NAME,   tag},           // tagwait: name continues
    closing,
};
constexpr transition l_emptytag[] = {
    {' ', 0, A_NONE,   emptytag},      // emptytag blank
    {'>', 0, A_POP,    initial},       // emptytag ">"
    closing,
};
constexpr transition l_endslash[] = {
    {' ', 0, A_NONE,   endslash},      // endslash blank
    {0,   1, A_NAME,   endtag},        // endslash: first name byte
    closing,
};
constexpr transition l_endtag[] = {
    {'>', 0, A_CLOSE,  initial},       // endtag ">"
    {0,   1, A_NAME,   endtag},        // endtag: name byte
    closing,
};
constexpr transition l_entref[] = {
    {';', 0, A_ENTITY, idle},          // entref ";"
    {0,   1, A_NAME,   entref},        // entref: name byte
    closing,
};
constexpr transition l_comment2[] = {
    {'-', 0, A_NONE,   comment1},      // comment2 "-"
    closing,
};
constexpr transition l_comment1[] = {
    {'-', 0, A_NONE,   comment},       // comment1 "-"
    closing,
};
constexpr transition l_comment[] = {
    {'-', 0, A_NONE,   commente},      // comment "-"
    {0,   1, A_NONE,   comment},       // comment: skip
    closing,
};
constexpr transition l_commente[] = {
    {'-', 0, A_NONE,   commentee},     // commente "-"
    {0,   1, A_NONE,   comment},       // commente: back to comment
    closing,
};
constexpr transition l_commentee[] = {
    {'>', 0, A_NONE,   idle},          // commentee ">"
    {0,   1, A_NONE,   comment},       // commentee: back to comment
    closing,
};
// clang-format on

constexpr uint32_t KEEP_BLANKS = 1; // bytes are used unfolded

struct control {
  const transition *list;
  uint32_t flags;
};

constexpr control sorvel_control_table[nstates] = {
    {l_error, 0},   {l_initial, 0},  {l_idle, KEEP_BLANKS}, {l_openbr, 0},
    {l_tag, 0},     {l_tagwait, 0},  {l_emptytag, 0},       {l_endslash, 0},
    {l_endtag, 0},  {l_entref, 0},   {l_comment2, 0},       {l_comment1, 0},
    {l_comment, 0}, {l_commente, 0}, {l_commentee, 0},
};

struct entity {
  char name[5]; // NUL-terminated; compared with its NUL
  char character;
};

constexpr entity entities[] = {
    {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'},
};

// ---- Facts about the table that the engine relies on ----------------------

// Character entries first (each character once, at most three), then at
// most one default, then the closing entry as the last element.
template <size_t N> constexpr bool well_formed(const transition (&list)[N]) {
  size_t i = 0;
  for (; list[i].any == 0; ++i) {
    if (list[i].action > A_ENTITY || list[i].next >= nstates || i >= 3)
      return false;
    for (size_t j = 0; j < i; ++j)
      if (list[j].character == list[i].character)
        return false;
  }
  if (!(list[i] == closing)) {
    if (list[i].character != 0 || list[i].action > A_ENTITY ||
        list[i].next >= nstates)
      return false;
    ++i;
  }
  return i == N - 1 && list[i] == closing;
}

static_assert(well_formed(l_error) && well_formed(l_initial) &&
              well_formed(l_idle) && well_formed(l_openbr) &&
              well_formed(l_tag) && well_formed(l_tagwait) &&
              well_formed(l_emptytag) && well_formed(l_endslash) &&
              well_formed(l_endtag) && well_formed(l_entref) &&
              well_formed(l_comment2) && well_formed(l_comment1) &&
              well_formed(l_comment) && well_formed(l_commente) &&
              well_formed(l_commentee));
static_assert(sizeof l_error == sizeof(transition) && l_error[0] == closing,
              "the error state must be absorbing");

constexpr bool only_idle_keeps_blanks() {
  for (size_t s = 0; s < nstates; ++s)
    if ((sorvel_control_table[s].flags != 0) != (s == idle) ||
        (sorvel_control_table[s].flags & ~KEEP_BLANKS) != 0)
      return false;
  return true;
}
static_assert(only_idle_keeps_blanks());

static_assert(sizeof(sorvel_ctx) == (sizeof(void *) == 8 ? 200 : 188),
              "sorvel_ctx layout is part of the ABI");
static_assert(sizeof(sorvel_token) == (sizeof(void *) == 8 ? 32 : 16),
              "sorvel_token layout is part of the ABI");

// ---- Byte classes and the class table, derived from the lists ------------

// Blanks other than SPACE, which every state without KEEP_BLANKS reads as
// SPACE. FF is not one of them.
constexpr bool is_foldable(unsigned b) {
  return b == 0x09 || b == 0x0A || b == 0x0B || b == 0x0D;
}

// The index of the entry that byte b takes in state s: folded if the state
// folds, then the first entry of the list that matches.
constexpr size_t match(size_t s, unsigned b) {
  const control &row = sorvel_control_table[s];
  if ((row.flags & KEEP_BLANKS) == 0 && is_foldable(b))
    b = ' ';
  size_t i = 0;
  while (row.list[i].any == 0 && row.list[i].character != b)
    ++i;
  return i;
}

// Two bytes are of one class when they take the same entry in every state.
constexpr bool same_class(unsigned a, unsigned b) {
  for (size_t s = 0; s < nstates; ++s)
    if (match(s, a) != match(s, b))
      return false;
  return true;
}

struct class_map {
  array<uint8_t, 256> of{};    // the class of each byte
  array<uint8_t, 256> first{}; // the smallest byte of each class
  unsigned count = 0;
};

constexpr class_map derive_classes() {
  class_map m{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned k = 0;
    while (k < m.count && !same_class(m.first[k], b))
      ++k;
    if (k == m.count)
      m.first[m.count++] = static_cast<uint8_t>(b);
    m.of[b] = static_cast<uint8_t>(k);
  }
  return m;
}

constexpr class_map classes = derive_classes();
constexpr unsigned nclasses = classes.count;
constexpr array<uint8_t, 256> byte_class = classes.of;

// An entry of the class table: the next state in bits 0-3 and the action in
// bits 4-7. Two codes beyond the lists' actions are derived here: an entry
// that leads to the error state carries A_FAIL in place of its A_NONE, so
// that the plain path, a change of state and nothing else, need not test for
// the error state; and an entry that leads into entref from another state
// carries A_ENTREF, where SORVEL_NOENTITIES makes it text in idle instead.
constexpr uint8_t A_FAIL = 7;
constexpr uint8_t A_ENTREF = 8;
constexpr uint8_t NEXT_MASK = 0x0F;
constexpr unsigned ACTION_SHIFT = 4;
static_assert(nstates <= NEXT_MASK + 1 && A_ENTITY < A_FAIL);

using class_table = array<array<uint8_t, nclasses>, nstates>;

constexpr class_table derive_table() {
  class_table t{};
  for (size_t s = 0; s < nstates; ++s)
    for (unsigned k = 0; k < nclasses; ++k) {
      const transition &e =
          sorvel_control_table[s].list[match(s, classes.first[k])];
      unsigned act = e.action;
      if (e.next == error)
        act = A_FAIL;
      else if (e.next == entref && s != entref)
        act = A_ENTREF;
      t[s][k] = static_cast<uint8_t>(e.next | act << ACTION_SHIFT);
    }
  return t;
}

constexpr class_table table = derive_table();

// What the engine reads: both tables in one object, so that it keeps one
// base address.
struct tables_t {
  array<uint8_t, 256> byte_class;
  class_table table;
};
constexpr tables_t tables{byte_class, table};

// ---- Facts about the derived tables that the engine relies on -------------

// A byte of the class of SPACE takes the same entry as SPACE everywhere, so
// the table needs no folding: only a byte that is kept must be folded, and
// A_NAME, which keeps it folded, acts only in states that fold, while A_TEXT
// and A_ENTREF, which keep it as read, act only where blanks are kept.
constexpr bool fold_only_where_kept() {
  for (unsigned b = 0; b < 256; ++b)
    if ((byte_class[b] == byte_class[' ']) != (b == ' ' || is_foldable(b)))
      return false;
  for (size_t s = 0; s < nstates; ++s) {
    const bool keep = (sorvel_control_table[s].flags & KEEP_BLANKS) != 0;
    for (const uint8_t e : table[s]) {
      const unsigned act = e >> ACTION_SHIFT;
      // A_ENTREF appends the byte unfolded under SORVEL_NOENTITIES.
      if ((act == A_NAME && keep) ||
          ((act == A_TEXT || act == A_ENTREF) && !keep))
        return false;
    }
  }
  return true;
}
static_assert(fold_only_where_kept());

// Every entry into the error state, and every entry into entref from another
// state, does nothing else, so A_FAIL and A_ENTREF lose nothing; and the
// error state has only the entry into itself.
constexpr bool derived_codes_lose_nothing() {
  for (size_t s = 0; s < nstates; ++s)
    for (size_t i = 0;; ++i) {
      const transition &e = sorvel_control_table[s].list[i];
      if ((e.next == error || (e.next == entref && s != entref)) &&
          e.action != A_NONE)
        return false;
      if (e == closing)
        break;
    }
  for (const uint8_t e : table[error])
    if (e != (error | A_FAIL << ACTION_SHIFT))
      return false;
  return true;
}
static_assert(derived_codes_lose_nothing());

// Byte 0 opens the first class, the bytes that only the defaults take; the
// markup bytes each have a class of their own.
static_assert(byte_class[0] == 0 && byte_class['a'] == 0 &&
              byte_class[0x80] == 0 && byte_class['\f'] == 0);
static_assert(nclasses == 9, "other, blank and < & / ! > ; -");
static_assert(table[idle][byte_class['&']] ==
                  (entref | A_ENTREF << ACTION_SHIFT) &&
              table[tag][byte_class['\t']] == tagwait &&
              table[idle][byte_class['\t']] == (idle | A_TEXT << ACTION_SHIFT));

// ---- Runs, for the vector engine ------------------------------------------

// Where the target has 16-byte vectors, the engine takes the runs of a state
// whose default entry loops back into it in bulk: text in idle, skipped bytes
// in initial and comment, name bytes in tag, endtag and entref. It stops
// exactly where the byte-at-a-time engine would act otherwise, and leaves
// every field and every buffer byte as that engine would. Elsewhere the
// plain loop below does all the work, in the least code.

enum run_kind : uint8_t { R_NONE, R_SKIP, R_TEXT, R_NAME };

constexpr const transition &default_entry(const transition *list) {
  while (list->any == 0)
    ++list;
  return *list;
}

constexpr uint8_t run_kind_of(size_t s) {
  const transition &d = default_entry(sorvel_control_table[s].list);
  if (d == closing || d.next != s)
    return R_NONE;
  return d.action == A_NONE   ? R_SKIP
         : d.action == A_TEXT ? R_TEXT
         : d.action == A_NAME ? R_NAME
                              : R_NONE;
}

// True when byte b continues the run of state s: it takes the run's own entry
// and, where the run keeps its bytes, it is kept as read. With plain set
// (SORVEL_NOENTITIES), A_ENTREF is text in idle.
constexpr bool continues(size_t s, unsigned b, bool plain) {
  const uint8_t kind = run_kind_of(s);
  const uint8_t e = table[s][byte_class[b]];
  unsigned next = e & NEXT_MASK;
  unsigned act = e >> ACTION_SHIFT;
  if (act == A_ENTREF) {
    if (plain) {
      next = idle;
      act = A_TEXT;
    } else {
      act = A_NONE;
    }
  }
  const unsigned run_act = kind == R_SKIP   ? A_NONE
                           : kind == R_TEXT ? A_TEXT
                                            : A_NAME;
  return kind != R_NONE && next == s && act == run_act &&
         !(act == A_NAME && is_foldable(b));
}

// The bytes that end a run, as the vector compares that find them: one
// unsigned compare for every exit up to `bound`, at most SPACE, and one
// equality compare for each exit above it. The first compare may also
// catch bytes that continue the run (control characters in a name); the
// engine then takes that byte through the table and resumes the run.
constexpr unsigned max_eq = 3;

struct run_desc {
  uint8_t kind = R_NONE;
  bool low = false;
  uint8_t bound = 0;
  uint8_t neq = 0;
  uint8_t eq[max_eq] = {};
  uint64_t bits[4] = {}; // bit b: b continues the run

  constexpr bool takes(unsigned b) const {
    return (bits[b >> 6] >> (b & 63) & 1) != 0;
  }
};

constexpr run_desc describe_run(size_t s, bool plain) {
  run_desc r{};
  r.kind = run_kind_of(s);
  if (r.kind == R_NONE)
    return r;
  for (unsigned b = 0; b < 256; ++b) {
    if (continues(s, b, plain)) {
      r.bits[b >> 6] |= uint64_t{1} << (b & 63);
      continue;
    }
    if (b <= ' ') {
      r.low = true;
      r.bound = static_cast<uint8_t>(b);
    } else if (r.neq < max_eq) {
      r.eq[r.neq++] = static_cast<uint8_t>(b);
    } else {
      r.kind = R_NONE; // too many exits to find with vectors
    }
  }
  return r;
}

using run_table = array<run_desc, nstates>;

constexpr run_table describe_runs(bool plain) {
  run_table t{};
  for (size_t s = 0; s < nstates; ++s)
    t[s] = describe_run(s, plain);
  return t;
}

// Indexed by SORVEL_NOENTITIES: runs[1] treats "&" as text.
constexpr run_table runs[2] = {describe_runs(false), describe_runs(true)};

// Every run the grammar has is found with vectors, text ends at "&" and "<"
// (at "<" alone under SORVEL_NOENTITIES), and names end at blanks and at
// markup, which are all below the letters.
static_assert(runs[0][idle].kind == R_TEXT && runs[0][idle].neq == 2 &&
              !runs[0][idle].low && runs[1][idle].neq == 1 &&
              !runs[1][idle].low);
static_assert(runs[0][initial].kind == R_SKIP &&
              runs[0][comment].kind == R_SKIP && runs[0][tag].kind == R_NAME &&
              runs[0][endtag].kind == R_NAME &&
              runs[0][entref].kind == R_NAME && runs[0][openbr].kind == R_NONE);
static_assert(runs[0][tag].low && runs[0][tag].bound == ' ' &&
              runs[0][endtag].low && runs[0][endtag].bound == '\r');

// The byte that ends an entity name.
constexpr unsigned entity_end() {
  for (unsigned b = 0; b < 256; ++b)
    if (table[entref][byte_class[b]] >> ACTION_SHIFT == A_ENTITY)
      return b;
  return 256;
}

#ifdef SORVEL_VECTOR
// The entity names, each with the byte that ends it, in the first bytes of
// an 8-byte word, and the mask of those bytes: a whole reference that lies
// in the input is decoded with one compare.
struct entity_key {
  uint64_t bytes = 0;
  uint64_t mask = 0;
  uint32_t len = 0; // the name and its end
  unsigned char character = 0;
};

constexpr array<entity_key, count_of(entities)> derive_keys() {
  array<entity_key, count_of(entities)> k{};
  for (size_t i = 0; i < count_of(entities); ++i) {
    uint32_t j = 0;
    for (; entities[i].name[j] != '\0'; ++j)
      k[i].bytes |= uint64_t{static_cast<unsigned char>(entities[i].name[j])}
                    << 8 * j;
    k[i].bytes |= uint64_t{entity_end()} << 8 * j;
    k[i].len = j + 1;
    k[i].mask =
        k[i].len == 8 ? ~uint64_t{0} : (uint64_t{1} << 8 * k[i].len) - 1;
    k[i].character = static_cast<unsigned char>(entities[i].character);
  }
  return k;
}

constexpr auto entity_keys = derive_keys();

#endif

// The shortcut is the byte-at-a-time path: each name byte continues entref's
// run, and the end byte decodes back into the state that "&" came from.
constexpr bool entity_shortcut_holds() {
  if (entity_end() > 0xFF ||
      (table[entref][byte_class[entity_end()]] & NEXT_MASK) != idle)
    return false;
  for (const entity &e : entities)
    for (const char *p = e.name; *p != '\0'; ++p)
      if (!continues(entref, static_cast<unsigned char>(*p), false) ||
          p - e.name >= 7)
        return false;
  return true;
}
static_assert(entity_shortcut_holds());

// ---- The engine -----------------------------------------------------------

// The language's limits.
constexpr uint32_t max_depth = SORVEL_MAX_DEPTH;
constexpr uint32_t max_name = SORVEL_MAX_NAME;
constexpr uint32_t min_buffer = SORVEL_MIN_BUFFER;
static_assert(sizeof(sorvel_ctx{}.stack) / sizeof(sorvel_ctx{}.stack[0]) ==
                  max_depth &&
              sizeof(sorvel_ctx{}.name) >= max_name + 2 &&
              sizeof(sorvel_ctx{}.stack[0]) == sizeof(sorvel_ctx{}.name));

// The engine's helpers are inlined into the loop that uses them: per token,
// a call and the registers it saves cost more than the work, and on small
// cores a frame of their own would deepen the stack.
#if defined(__GNUC__) || defined(__clang__)
#define ENGINE_INLINE inline __attribute__((always_inline))
#else
#define ENGINE_INLINE inline
#endif

// A full chunk with no element open can only be top-level text after a
// comment; it still needs a name that outlives the call.
constexpr char no_element[] = "";

ENGINE_INLINE sorvel_token *fill(sorvel_token *t, int32_t type,
                                 const char *name, const char *text,
                                 uint32_t len) noexcept {
  t->type = type;
  t->name = name;
  t->text = text;
  t->len = len;
  return t;
}

ENGINE_INLINE sorvel_token *end_token(sorvel_ctx *c, sorvel_token *t) noexcept {
  c->textflags >>= 1;
  return fill(t, SORVEL_END, c->name, nullptr, 0);
}

// The collected text has reached textmax: deliver it as a full chunk.
ENGINE_INLINE sorvel_token *full_chunk(sorvel_ctx *c,
                                       sorvel_token *t) noexcept {
  c->text[c->textlen] = '\0';
  fill(t, SORVEL_TEXT, c->depth != 0 ? c->stack[c->depth - 1] : no_element,
       c->text, c->textlen);
  c->textlen = 0;
  c->textflags |= 1;
  return t;
}

// Appends one byte; true when that completed a full chunk, which is then
// delivered into *t.
ENGINE_INLINE bool append(sorvel_ctx *c, sorvel_token *t, unsigned b) noexcept {
  c->text[c->textlen] = static_cast<char>(b);
  if (++c->textlen != c->textmax)
    return false;
  full_chunk(c, t);
  return true;
}

ENGINE_INLINE void finish_name(sorvel_ctx *c) noexcept {
  c->name[c->namelen] = '\0';
  c->namelen = 0;
}

#ifdef SORVEL_VECTOR
using vec = __m128i;

ENGINE_INLINE vec load(const void *p) noexcept {
  return _mm_loadu_si128(static_cast<const vec *>(p));
}

ENGINE_INLINE void store(void *p, vec v) noexcept {
  _mm_storeu_si128(static_cast<vec *>(p), v);
}

ENGINE_INLINE unsigned lanes(vec v) noexcept {
  return static_cast<unsigned>(_mm_movemask_epi8(v));
}

ENGINE_INLINE unsigned first(unsigned m) noexcept {
  return static_cast<unsigned>(__builtin_ctz(m));
}

// The lanes below k, for k from 0 to 16: a 16-byte window into 16 bytes of
// ones followed by 16 of zeros.
alignas(16) constexpr uint8_t ones_then_zeros[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

ENGINE_INLINE vec below(unsigned k) noexcept {
  return load(ones_then_zeros + 16 - k);
}

// A name of k bytes in the first lanes of v: the name alone, zero from lane
// k on, and the mask of the name and its NUL.
struct name_lanes {
  vec name;
  vec with_nul;
};

ENGINE_INLINE name_lanes name_of(vec v, unsigned k) noexcept {
  const uint8_t *w = ones_then_zeros + 16 - k;
  return {_mm_and_si128(v, load(w)), load(w - 1)};
}

// Writes the lanes of v that mask selects over the 16 bytes at p, which keep
// the rest of what they hold.
ENGINE_INLINE void merge(char *p, vec v, vec mask) noexcept {
  store(p,
        _mm_or_si128(_mm_and_si128(mask, v), _mm_andnot_si128(mask, load(p))));
}

// The same for a v that is zero outside mask.
ENGINE_INLINE void merge_masked(char *p, vec v, vec mask) noexcept {
  store(p, _mm_or_si128(v, _mm_andnot_si128(mask, load(p))));
}

// The lanes of v that end the run of state S, or may end it.
template <size_t S, bool Plain> ENGINE_INLINE unsigned exits(vec v) noexcept {
  constexpr run_desc r = runs[Plain][S];
  vec hit = _mm_setzero_si128();
  if constexpr (r.low)
    hit = _mm_cmpeq_epi8(
        _mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(r.bound))), v);
  for (unsigned i = 0; i < r.neq; ++i)
    hit = _mm_or_si128(
        hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(r.eq[i]))));
  return lanes(hit);
}
#endif

#ifdef SORVEL_VECTOR
// Copies the bytes at p that continue run r, at most lim of them, to dst,
// one at a time; their number.
ENGINE_INLINE uint32_t copy_run(const run_desc &r, char *dst, const uint8_t *p,
                                uint32_t lim) noexcept {
  const uint8_t *q = p;
  for (const uint8_t *end = p + lim; q != end && r.takes(*q); ++q)
    *dst++ = static_cast<char>(*q);
  return static_cast<uint32_t>(q - p);
}

// Exactly k bytes, k at most 16, without a call: two overlapping fixed-size
// copies cover any length.
ENGINE_INLINE void copy_short(char *dst, const uint8_t *src,
                              uint32_t k) noexcept {
  if (k >= 8) {
    memcpy(dst, src, 8);
    memcpy(dst + k - 8, src + k - 8, 8);
  } else if (k >= 4) {
    memcpy(dst, src, 4);
    memcpy(dst + k - 4, src + k - 4, 4);
  } else if (k != 0) {
    dst[0] = static_cast<char>(src[0]);
    dst[k / 2] = static_cast<char>(src[k / 2]);
    dst[k - 1] = static_cast<char>(src[k - 1]);
  }
}

// The length of the run of skipped bytes at p.
template <size_t S, bool Plain>
ENGINE_INLINE uint32_t skip_run(const uint8_t *p, uint32_t n) noexcept {
  uint32_t k = 0;
  for (; n - k >= 16; k += 16)
    if (const unsigned m = exits<S, Plain>(load(p + k)))
      return k + first(m);
  while (k != n && runs[Plain][S].takes(p[k]))
    ++k;
  return k;
}

// Copies the run of text at p into the buffer, up to the byte that fills it,
// and returns its length: scan and copy in one pass.
template <size_t S, bool Plain>
ENGINE_INLINE uint32_t text_run(sorvel_ctx *c, const uint8_t *p,
                                uint32_t n) noexcept {
  char *dst = c->text + c->textlen;
  const uint32_t room = c->textmax - c->textlen;
  const uint32_t lim = n < room ? n : room;
  uint32_t k = 0;
  for (; lim - k >= 16; k += 16) {
    const vec v = load(p + k);
    if (const unsigned m = exits<S, Plain>(v)) {
      copy_short(dst + k, p + k, first(m));
      return k + first(m);
    }
    store(dst + k, v);
  }
  if (n - k >= 16) {
    // The limit falls inside this block.
    const unsigned m = exits<S, Plain>(load(p + k)) | ~0u << (lim - k);
    copy_short(dst + k, p + k, first(m));
    return k + first(m);
  }
  return k + copy_run(runs[Plain][S], dst + k, p + k, lim - k);
}

// Appends the run of name bytes at p to ctx.name, up to the 14th byte of the
// name, and returns its length.
template <size_t S, bool Plain>
ENGINE_INLINE uint32_t name_run(sorvel_ctx *c, const uint8_t *p,
                                uint32_t n) noexcept {
  if (n >= 16 && c->namelen == 0) {
    const vec v = load(p);
    const unsigned k = first(exits<S, Plain>(v) | ~0u << max_name);
    // A first byte that only may end the run is left to the loop below.
    if (k != 0) {
      merge(c->name, v, below(k));
      return k;
    }
  }
  const uint32_t room = max_name - c->namelen;
  return copy_run(runs[Plain][S], c->name + c->namelen, p, n < room ? n : room);
}

// The run of state S at p, taken with its action: its length.
template <size_t S, bool Plain>
ENGINE_INLINE uint32_t run_of(sorvel_ctx *c, const uint8_t *p,
                              uint32_t n) noexcept {
  constexpr uint8_t kind = runs[Plain][S].kind;
  if constexpr (kind == R_SKIP) {
    return skip_run<S, Plain>(p, n);
  } else if constexpr (kind == R_TEXT) {
    const uint32_t k = text_run<S, Plain>(c, p, n);
    c->textlen += k;
    return k;
  } else if constexpr (kind == R_NAME) {
    const uint32_t k = name_run<S, Plain>(c, p, n);
    c->namelen += k;
    return k;
  } else {
    return 0;
  }
}

template <bool Plain, size_t... S>
ENGINE_INLINE uint32_t run(sorvel_ctx *c, unsigned s, const uint8_t *p,
                           uint32_t n, index_list<S...>) noexcept {
  uint32_t k = 0;
  (void)((s == S && (k = run_of<S, Plain>(c, p, n), true)) || ...);
  return k;
}
#endif

// Copies a finished name into a stack slot up to and including its first NUL:
// a NUL read into a name ends it, and the rest of the slot keeps what it
// held.
ENGINE_INLINE void copy_name(char *slot, const char *name) noexcept {
#ifdef SORVEL_VECTOR
  const vec v = load(name);
  const unsigned nul = lanes(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
  merge(slot, v, below(first(nul) + 1));
#else
  while ((*slot++ = *name++) != '\0') {
  }
#endif
}

// strcmp(a, b) == 0 for two 16-byte name arrays, a holding a NUL.
ENGINE_INLINE bool same_name(const char *a, const char *b) noexcept {
#ifdef SORVEL_VECTOR
  // Equal when the first lane that differs or ends a is a NUL of both.
  const vec x = load(a);
  const vec y = load(b);
  const unsigned differ = ~lanes(_mm_cmpeq_epi8(x, y)) & 0xFFFF;
  const unsigned nul = lanes(_mm_cmpeq_epi8(x, _mm_setzero_si128()));
  const unsigned stop = differ | nul;
  return (stop & (0u - stop) & ~differ) != 0;
#else
  for (; *a == *b; ++a, ++b)
    if (*a == '\0')
      return true;
  return false;
#endif
}

ENGINE_INLINE sorvel_token *open(sorvel_ctx *c, sorvel_token *t) noexcept {
  if (c->depth == max_depth)
    return nullptr;
  c->textflags <<= 1;
  finish_name(c);
  c->textlen = 0; // text collected for the parent is dropped
  copy_name(c->stack[c->depth++], c->name);
  return fill(t, SORVEL_START, c->name, nullptr, 0);
}

// The innermost element has closed: the text still held for it, or an empty
// text token, with its END owed, or else its END.
ENGINE_INLINE sorvel_token *closed(sorvel_ctx *c, sorvel_token *t) noexcept {
  if (c->textlen != 0 ||
      ((c->options & SORVEL_EMPTYTEXT) != 0 && (c->textflags & 1) == 0)) {
    c->text[c->textlen] = '\0';
    fill(t, SORVEL_TEXT, c->name, c->text, c->textlen);
    c->textlen = 0;
    c->options |= SORVEL_PENDING_END;
    return t;
  }
  return end_token(c, t);
}

// ctx.name holds the end tag's name, or after an empty-element tag still the
// start tag's name that open() finished.
ENGINE_INLINE sorvel_token *pop(sorvel_ctx *c, sorvel_token *t) noexcept {
  if (c->depth == 0 || !same_name(c->name, c->stack[--c->depth]))
    return nullptr;
  return closed(c, t);
}

// The decoded character of the finished name in ctx.name, or -1 for a name
// that is none of the five.
ENGINE_INLINE int decode(const sorvel_ctx *c) noexcept {
  for (const entity &e : entities) {
    const char *a = c->name;
    const char *b = e.name;
    for (; *a == *b; ++a, ++b)
      if (*a == '\0')
        return static_cast<unsigned char>(e.character);
  }
  return -1;
}

#ifdef SORVEL_VECTOR
// ---- Shortcuts, for the vector engine -------------------------------------

// States in which the name buffer is always empty (namelen 0): the context
// starts in one, A_NAME leaves one, A_OPEN, A_CLOSE and A_ENTITY finish the
// name and empty it, and every other entry keeps what it had.
constexpr array<bool, nstates> derive_name_empty() {
  array<bool, nstates> maybe_full{};
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t s = 0; s < nstates; ++s)
      for (unsigned k = 0; k < nclasses; ++k) {
        const unsigned e = table[s][k];
        const unsigned act = e >> ACTION_SHIFT;
        const bool full = act == A_NAME || (maybe_full[s] && act != A_OPEN &&
                                            act != A_CLOSE && act != A_ENTITY);
        if (full && !maybe_full[e & NEXT_MASK])
          changed = maybe_full[e & NEXT_MASK] = true;
      }
  }
  array<bool, nstates> empty{};
  for (size_t s = 0; s < nstates; ++s)
    empty[s] = !maybe_full[s] && s != error;
  return empty;
}

constexpr auto name_empty = derive_name_empty();
// The shortcuts start names at the first byte of the name buffer: they take
// "&" in idle, and tags from initial, idle and openbr.
static_assert(name_empty[initial] && name_empty[idle] && name_empty[openbr] &&
              name_empty[endslash] && !name_empty[tag]);

// What a byte does at each point a whole tag passes, from the table.
enum : uint16_t {
  STARTS_NAME = 1,     // after "<": the first byte of a start tag's name
  STARTS_END = 2,      // after "<": begins an end tag
  STARTS_END_NAME = 4, // after that: the first byte of the end tag's name
  CLOSES = 8,          // ends an end tag's name (A_CLOSE)
  OPENS = 16,          // ends a start tag's name (A_OPEN); the state it
  OPENS_SHIFT = 8,     // leads to in bits 8 to 11
};

constexpr uint8_t name_entry(size_t s) {
  return static_cast<uint8_t>(s | A_NAME << ACTION_SHIFT);
}

constexpr array<uint16_t, 256> derive_roles() {
  array<uint16_t, 256> r{};
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned k = byte_class[b];
    unsigned x = 0;
    if (table[openbr][k] == name_entry(tag))
      x |= STARTS_NAME;
    if (table[openbr][k] == endslash)
      x |= STARTS_END;
    if (table[endslash][k] == name_entry(endtag))
      x |= STARTS_END_NAME;
    if (table[endtag][k] >> ACTION_SHIFT == A_CLOSE)
      x |= CLOSES;
    if (table[tag][k] >> ACTION_SHIFT == A_OPEN)
      x |= OPENS | unsigned{table[tag][k]} % (NEXT_MASK + 1u) << OPENS_SHIFT;
    r[b] = static_cast<uint16_t>(x);
  }
  return r;
}

constexpr auto roles = derive_roles();

// Every end tag closes into the same state.
constexpr unsigned after_close = table[endtag][byte_class['>']] & NEXT_MASK;
constexpr bool one_state_after_close() {
  for (unsigned k = 0; k < nclasses; ++k)
    if (table[endtag][k] >> ACTION_SHIFT == A_CLOSE &&
        (table[endtag][k] & NEXT_MASK) != after_close)
      return false;
  return true;
}
static_assert(one_state_after_close());
static_assert(roles['a'] == (STARTS_NAME | STARTS_END_NAME) &&
              (roles['/'] & (STARTS_END | OPENS)) == (STARTS_END | OPENS) &&
              roles['/'] >> OPENS_SHIFT == emptytag &&
              roles['>'] >> OPENS_SHIFT == idle && (roles['>'] & CLOSES) != 0);

// The entity keys in eight slots, by a hash of the two bytes after "&" that
// puts each name in a slot of its own; an empty slot matches nothing.
constexpr unsigned key_slot(uint32_t two, uint32_t mul) {
  return (two * mul) >> 29;
}

constexpr uint32_t derive_key_hash() {
  for (uint32_t mul = 0x9E3779B1;; mul += 2) {
    unsigned used = 0;
    bool distinct = true;
    for (const entity_key &k : entity_keys) {
      const unsigned bit = 1u << key_slot(k.bytes & 0xFFFF, mul);
      distinct = distinct && (used & bit) == 0;
      used |= bit;
    }
    if (distinct)
      return mul;
  }
}

constexpr uint32_t key_hash = derive_key_hash();

constexpr array<entity_key, 8> derive_key_slots() {
  array<entity_key, 8> slots{};
  for (entity_key &k : slots)
    k.bytes = 1; // under a zero mask: matches nothing
  for (const entity_key &k : entity_keys)
    slots[key_slot(k.bytes & 0xFFFF, key_hash)] = k;
  return slots;
}

constexpr auto key_slots = derive_key_slots();

// A whole entity reference after "&" in the input: the name, its end and the
// decoded character in one step, with the name buffer left as A_ENTITY
// leaves it. Returns the key of the reference, or null (nothing changed)
// when the input does not hold one of the five whole. "&" comes in element
// text, where the name buffer is empty, so the name starts at its first byte.
ENGINE_INLINE const entity_key *whole_entity(sorvel_ctx *c, const uint8_t *p,
                                             uint32_t n) noexcept {
  if (n < 8)
    return nullptr;
  uint64_t w;
  memcpy(&w, p, 8);
  const entity_key &key =
      key_slots[key_slot(static_cast<uint32_t>(w & 0xFFFF), key_hash)];
  if ((w & key.mask) != key.bytes)
    return nullptr;
  uint64_t name;
  memcpy(&name, c->name, 8);
  name = (name & ~key.mask) | (key.bytes & key.mask >> 8);
  memcpy(c->name, &name, 8);
  return &key;
}
#endif

// How the engine treats "&": as SORVEL_NOENTITIES says, read per "&" (the
// plain engine), or fixed for the call (the vector engine, one copy each).
enum class amp { option, entity, text };

// Reads on to the next token until an action delivers one or fails or the
// input runs out: each byte through the class table, runs in bulk where the
// target has vectors. With resume given, it also stops, setting it, where
// the shortcuts of the vector engine can take over again.
template <amp A>
ENGINE_INLINE sorvel_token *scan(sorvel_ctx *c, sorvel_token *t,
                                 [[maybe_unused]] bool *resume) noexcept {
  auto p = reinterpret_cast<const uint8_t *>(c->in);
  uint32_t n = c->inlen;
  unsigned s = c->state;
  sorvel_token *r = nullptr;
  [[maybe_unused]] const uint8_t *const start = p;

  // The error state is left only by sorvel_init, and every way into it ends
  // the loop below, so one test before the first byte covers every byte.
  if (s != error) {
    while (n != 0) {
#ifdef SORVEL_VECTOR
      if constexpr (A != amp::option) {
        constexpr bool plain = A == amp::text;
        if (resume != nullptr && p != start && (s == initial || s == idle) &&
            n >= 32) {
          *resume = true;
          break;
        }
        if (runs[plain][s].kind != R_NONE) {
          const uint32_t k =
              run<plain>(c, s, p, n, make_index_list<nstates>::type{});
          p += k;
          n -= k;
          if (c->textlen == c->textmax) {
            r = full_chunk(c, t);
            break;
          }
          if (n == 0)
            break;
        }
      }
#endif
      unsigned b = *p++;
      --n;
      const unsigned e = tables.table[s][tables.byte_class[b]];
      s = e & NEXT_MASK;
      // The actions, as tests in order of how often they come rather than
      // a switch: small cores would call a helper, with a frame of its own,
      // for a jump table.
      const unsigned act = e >> ACTION_SHIFT;
      if (act == A_NONE)
        continue;
      if (act == A_ENTREF) {
        if (A == amp::option ? (c->options & SORVEL_NOENTITIES) == 0
                             : A == amp::entity) {
#ifdef SORVEL_VECTOR
          if (const entity_key *key = whole_entity(c, p, n)) {
            p += key->len;
            n -= key->len;
            s = idle;
            b = key->character;
          } else {
            continue;
          }
#else
          continue;
#endif
        } else {
          s = idle;
        }
      }
      if (act == A_TEXT || act == A_ENTREF) {
        if (!append(c, t, b)) {
#ifdef SORVEL_VECTOR
          // In a short chunk, the text bytes that follow, short of the one
          // that fills the buffer, without a table step each.
          if constexpr (A == amp::option) {
            const uint32_t room = c->textmax - 1 - c->textlen;
            const uint32_t k =
                copy_run(runs[(c->options & SORVEL_NOENTITIES) != 0][idle],
                         c->text + c->textlen, p, n < room ? n : room);
            c->textlen += k;
            p += k;
            n -= k;
          }
#endif
          continue;
        }
        r = t;
      } else if (act == A_NAME) {
#ifdef SORVEL_VECTOR
        // The first byte of a name that its state's run takes: the run takes
        // it, from the start of the name buffer.
        if constexpr (A != amp::option)
          if (c->namelen == 0 && runs[A == amp::text][s].takes(b)) {
            --p;
            ++n;
            continue;
          }
#endif
        c->name[c->namelen] = static_cast<char>(is_foldable(b) ? ' ' : b);
        if (++c->namelen <= max_name) {
#ifdef SORVEL_VECTOR
          // In a short chunk, the name bytes that follow, up to the 14th,
          // without a table step each.
          if constexpr (A == amp::option) {
            const uint32_t room = max_name - c->namelen;
            const uint32_t k =
                copy_run(runs[(c->options & SORVEL_NOENTITIES) != 0][s],
                         c->name + c->namelen, p, n < room ? n : room);
            c->namelen += k;
            p += k;
            n -= k;
          }
#endif
          continue;
        }
      } else if (act == A_OPEN) {
        r = open(c, t);
      } else if (act == A_CLOSE || act == A_POP) {
        if (act == A_CLOSE)
          finish_name(c);
        r = pop(c, t);
      } else if (act == A_ENTITY) {
        finish_name(c);
        const int ch = decode(c);
        if (ch >= 0) {
          if (!append(c, t, static_cast<unsigned>(ch)))
            continue;
          r = t;
        }
      } // else A_FAIL
      if (r == nullptr)
        s = error;
      break;
    }
  }
  c->in = reinterpret_cast<const char *>(p);
  c->inlen = n;
  c->state = s;
  return r;
}

// A pending END costs no more than a test.
ENGINE_INLINE sorvel_token *pending_end(sorvel_ctx *c,
                                        sorvel_token *t) noexcept {
  c->options &= ~SORVEL_PENDING_END;
  return end_token(c, t);
}

#ifdef SORVEL_VECTOR
// The byte that opens every tag, from outside element text and from within
// it: the one byte that ends a run of skipped bytes in initial.
constexpr uint8_t tag_open = runs[0][initial].eq[0];
static_assert(runs[0][initial].kind == R_SKIP && !runs[0][initial].low &&
              runs[0][initial].neq == 1 && runs[1][initial].neq == 1 &&
              runs[1][initial].eq[0] == tag_open &&
              runs[1][idle].eq[0] == tag_open);
static_assert(table[initial][byte_class[tag_open]] == openbr &&
              table[idle][byte_class[tag_open]] == openbr);

// The states with a run of skipped bytes, as bits.
template <bool Plain>
constexpr uint32_t skip_states = [] {
  uint32_t m = 0;
  for (size_t s = 0; s < nstates; ++s)
    if (runs[Plain][s].kind == R_SKIP)
      m |= 1u << s;
  return m;
}();

// The length of the run of skipped bytes at p in state s, which has one.
template <bool Plain, size_t... S>
ENGINE_INLINE uint32_t skip(unsigned s, const uint8_t *p, uint32_t n,
                            index_list<S...>) noexcept {
  uint32_t k = 0;
  (void)((runs[Plain][S].kind == R_SKIP && s == S &&
          (k = skip_run<S, Plain>(p, n), true)) ||
         ...);
  return k;
}

// Outcome of a shortcut: not taken (nothing changed), a token, a failure
// (the state is then error).
enum class taken { no, token, failed };

// After "<": a whole start tag or end tag in the next 16 bytes, its name, the
// byte that ends it and the token it delivers in one step, the fields left as
// the byte-at-a-time engine leaves them. Anything else (blanks, a comment, a
// name that does not end in the block, a NUL, the last bytes of the input)
// is left to that engine. The input holds at least tag_bytes bytes.
constexpr uint32_t tag_bytes = 17; // an end tag's "/" and a block

template <bool Plain>
ENGINE_INLINE taken whole_tag(sorvel_ctx *c, sorvel_token *t, const uint8_t *&p,
                              uint32_t &n, unsigned &s) noexcept {
  const unsigned lead = roles[p[0]];
  if ((lead & STARTS_NAME) != 0) {
    const vec v = load(p);
    const unsigned k = first(exits<tag, Plain>(v) | ~0u << max_name);
    const unsigned end = roles[p[k]];
    if (k == 0 || (end & OPENS) == 0 || c->depth == max_depth)
      return taken::no;
    // The name and its NUL, into the name buffer and the new slot.
    const name_lanes x = name_of(v, k);
    merge_masked(c->name, x.name, x.with_nul);
    merge_masked(c->stack[c->depth++], x.name, x.with_nul);
    c->textflags <<= 1;
    c->textlen = 0; // text collected for the parent is dropped
    fill(t, SORVEL_START, c->name, nullptr, 0);
    p += k + 1;
    n -= k + 1;
    s = end >> OPENS_SHIFT & NEXT_MASK;
    return taken::token;
  }
  if ((lead & STARTS_END) == 0 || (roles[p[1]] & STARTS_END_NAME) == 0)
    return taken::no;
  const vec v = load(p + 1);
  const unsigned k = first(exits<endtag, Plain>(v) | ~0u << max_name);
  if (k == 0 || (roles[p[k + 1]] & CLOSES) == 0)
    return taken::no;
  const name_lanes x = name_of(v, k);
  merge_masked(c->name, x.name, x.with_nul);
  p += k + 2;
  n -= k + 2;
  s = error;
  if (c->depth == 0)
    return taken::failed;
  // The name has no NUL before its end, so it equals the slot's when their
  // first k + 1 bytes do.
  const unsigned same =
      lanes(_mm_cmpeq_epi8(load(c->stack[--c->depth]), x.name));
  if ((~same & ((2u << k) - 1)) != 0)
    return taken::failed;
  s = after_close;
  closed(c, t);
  return taken::token;
}

// The states that fast() takes up, as bits.
constexpr uint32_t fast_states =
    1u << initial | 1u << idle | 1u << openbr | 1u << emptytag;

// A short path of bytes through the table, each entry only a change of
// state: from a state, the given byte and then each state's first
// character entry, up to a state with a run of skipped bytes or one that
// fast() takes up.
struct byte_path {
  uint32_t word = 0; // the bytes, the first in the lowest
  unsigned len = 0;
  unsigned to = error;
};

constexpr byte_path follow(unsigned s, unsigned b) {
  byte_path path{};
  for (;;) {
    const unsigned e = table[s][byte_class[b]];
    if (e >> ACTION_SHIFT != A_NONE || path.len == 4)
      return {};
    path.word |= b << 8 * path.len++;
    s = e & NEXT_MASK;
    if (run_kind_of(s) == R_SKIP || (fast_states >> s & 1) != 0)
      break;
    b = sorvel_control_table[s].list[0].character;
  }
  path.to = s;
  return path;
}

// The byte after "<" that opens a comment, and the path from there into its
// skipped run.
constexpr byte_path comment_opener() {
  for (unsigned b = 0; b < 256; ++b) {
    const byte_path path = follow(openbr, b);
    if (path.len != 0 && run_kind_of(path.to) == R_SKIP)
      return path;
  }
  return {};
}

constexpr byte_path opener = comment_opener();
// From the byte that ends the comment's run, back into element text.
constexpr byte_path closer = follow(opener.to, runs[0][opener.to].eq[0]);

static_assert(opener.len == 3 && opener.to == comment && closer.len == 3 &&
              closer.to == idle && runs[0][comment].neq == 1 &&
              !runs[0][comment].low);
static_assert(opener.word == ('!' | '-' << 8 | '-' << 16) &&
              closer.word == ('-' | '-' << 8 | '>' << 16));

// Inside a comment every entry only changes the state, and leads to another
// state of the comment or out of it to where the closer leads.
constexpr bool comment_only_changes_state() {
  uint32_t inside = 1u << opener.to;
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t s = 0; s < nstates; ++s)
      if ((inside >> s & 1) != 0)
        for (const uint8_t e : table[s]) {
          const unsigned next = e & NEXT_MASK;
          if (e >> ACTION_SHIFT != A_NONE)
            return false;
          if (next != closer.to && (inside >> next & 1) == 0) {
            inside |= 1u << next;
            grew = true;
          }
        }
  }
  return true;
}
static_assert(comment_only_changes_state());

// Whether the bytes at p, at least 4 of them, are those of path.
ENGINE_INLINE bool at(const uint8_t *p, const byte_path &path) noexcept {
  uint32_t w;
  memcpy(&w, p, 4);
  return (w & ((1u << 8 * path.len) - 1)) == path.word;
}

// A whole comment after "<": its opener, its skipped bytes and its closer,
// with every byte inside that is not the closer taken through the table.
// True with the input after the comment; false, with the input where the
// comment goes on, when the input ends first.
template <bool Plain>
ENGINE_INLINE bool whole_comment(const uint8_t *&p, uint32_t &n,
                                 unsigned &s) noexcept {
  p += opener.len;
  n -= opener.len;
  s = opener.to;
  for (;;) {
    if (s == opener.to) {
      if (n < 16)
        return false;
      const uint32_t k = skip_run<opener.to, Plain>(p, n);
      p += k;
      n -= k;
      if (n < 4)
        return false;
      if (at(p, closer)) {
        p += closer.len;
        n -= closer.len;
        s = closer.to;
        return true;
      }
    }
    if (n == 0)
      return false;
    s = tables.table[s][tables.byte_class[*p]] & NEXT_MASK;
    ++p;
    --n;
    if (s == closer.to)
      return true;
  }
}

// Text in idle that the buffer has room for only a few blocks of (two at
// most): the run up to its exit or up to the byte that fills the buffer,
// whole blocks first, and then the full chunk if it is reached. Out of the
// loops of fast() and straight(), which it would slow.
template <bool Plain>
ENGINE_INLINE sorvel_token *filling_run_body(sorvel_ctx *c,
                                             sorvel_token *t) noexcept {
  auto p = reinterpret_cast<const uint8_t *>(c->in);
  uint32_t n = c->inlen;
  uint32_t len = c->textlen;
  const uint32_t max = c->textmax;
  sorvel_token *r = nullptr;
  while (n >= 16) {
    const vec v = load(p);
    unsigned m = exits<idle, Plain>(v);
    if (max - len <= 16)
      m |= ~0u << (max - len);
    if (m != 0) {
      copy_short(c->text + len, p, first(m));
      p += first(m);
      n -= first(m);
      len += first(m);
      if (len == max) {
        c->textlen = len;
        r = full_chunk(c, t);
        len = 0;
      }
      break;
    }
    store(c->text + len, v);
    p += 16;
    n -= 16;
    len += 16;
  }
  c->textlen = len;
  c->in = reinterpret_cast<const char *>(p);
  c->inlen = n;
  return r;
}

template <bool Plain>
NOINLINE sorvel_token *filling_run(sorvel_ctx *c, sorvel_token *t) noexcept {
  return filling_run_body<Plain>(c, t);
}

// The common shapes of a token, taken straight: skipped bytes up to "<",
// element text up to "<" with whole entity references decoded in it, a
// whole start or end tag, the ">" of an empty-element tag, and comments and
// other bytes that only change the state. Each leaves the context exactly
// as the byte-at-a-time engine would. Returns the token, or null when the
// input holds none of these shapes, having written back how far it got:
// then scan() goes on from there.
template <bool Plain>
ENGINE_INLINE sorvel_token *fast(sorvel_ctx *c, sorvel_token *t) noexcept {
  auto p = reinterpret_cast<const uint8_t *>(c->in);
  uint32_t n = c->inlen;
  unsigned s = c->state;
  sorvel_token *r = nullptr;
  for (;;) {
    switch (s) {
    case initial:
      for (;; p += 16, n -= 16) {
        if (n < 16)
          goto out;
        if (const unsigned m = exits<initial, Plain>(load(p))) {
          p += first(m) + 1; // "<", the run's one exit
          n -= first(m) + 1;
          break;
        }
      }
      s = openbr;
      goto tag;
    case idle: {
      char *const text = c->text;
      const uint32_t max = c->textmax;
      uint32_t len = c->textlen;
      for (;;) {
        for (;;) {
          if (n < 16 || max - len <= 16) {
            c->textlen = len;
            if (n < 16)
              goto out;
            c->in = reinterpret_cast<const char *>(p);
            c->inlen = n;
            c->state = idle;
            return filling_run<Plain>(c, t);
          }
          const vec v = load(p);
          const unsigned m = exits<idle, Plain>(v);
          if (m != 0) {
            // The buffer has room for the whole block: the bytes after the
            // run are written back as they were.
            const unsigned k = first(m);
            merge(text + len, v, below(k));
            p += k;
            n -= k;
            len += k;
            break;
          }
          store(text + len, v);
          p += 16;
          n -= 16;
          len += 16;
          // A long run: 32 bytes a step while the input and the buffer
          // have them.
          for (; n >= 32 && max - len > 32; p += 32, n -= 32, len += 32) {
            const vec v0 = load(p);
            const vec v1 = load(p + 16);
            if ((exits<idle, Plain>(v0) | exits<idle, Plain>(v1)) != 0)
              break;
            store(text + len, v0);
            store(text + len + 16, v1);
          }
        }
        if (Plain || *p == tag_open)
          break;
        // "&": a whole reference is decoded here, anything else is left to
        // the engine.
        const entity_key *key = whole_entity(c, p + 1, n - 1);
        if (key == nullptr) {
          c->textlen = len;
          goto out;
        }
        p += 1 + key->len;
        n -= 1 + key->len;
        text[len++] = static_cast<char>(key->character);
        if (len == max) {
          c->textlen = len;
          r = full_chunk(c, t);
          goto out;
        }
      }
      c->textlen = len;
      ++p;
      --n;
      s = openbr;
    }
      [[fallthrough]];
    case openbr:
    tag:
      if (n < tag_bytes)
        goto out;
      switch (whole_tag<Plain>(c, t, p, n, s)) {
      case taken::token:
        r = t;
        goto out;
      case taken::failed:
        goto out;
      case taken::no:
        break;
      }
      if (n >= 16 && at(p, opener)) {
        if (!whole_comment<Plain>(p, n, s))
          goto out;
        continue;
      }
      break;
    case emptytag:
      // Its ">": the name buffer still holds the element's name.
      if (n != 0) {
        const unsigned e = tables.table[s][tables.byte_class[*p]];
        if (e >> ACTION_SHIFT == A_POP) {
          r = pop(c, t);
          ++p;
          --n;
          s = r != nullptr ? e & NEXT_MASK : unsigned{error};
          goto out;
        }
      }
      break;
    case error: // nothing is read
      goto out;
    default:
      break;
    }
    // Runs of skipped bytes and bytes that only change the state, up to a
    // state taken up above.
    do {
      if (n < 16)
        goto out;
      if (((skip_states<Plain>) >> s & 1) != 0) {
        const uint32_t k =
            skip<Plain>(s, p, n, make_index_list<nstates>::type{});
        p += k;
        n -= k;
        if (n == 0)
          goto out;
      }
      const unsigned e = tables.table[s][tables.byte_class[*p]];
      if (e >> ACTION_SHIFT != A_NONE)
        goto out;
      s = e & NEXT_MASK;
      ++p;
      --n;
    } while ((fast_states >> s & 1) == 0);
  }
out:
  c->in = reinterpret_cast<const char *>(p);
  c->inlen = n;
  c->state = s;
  return r;
}

// Everything the shapes above do not take: chunk ends, blanks in tags,
// comments, names split across chunks, errors. The engine stops where they
// can take over again.
template <bool Plain>
NOINLINE sorvel_token *slow(sorvel_ctx *c, sorvel_token *t) noexcept {
  for (;;) {
    bool resume = false;
    sorvel_token *r = scan < Plain ? amp::text : amp::entity > (c, t, &resume);
    if (!resume)
      return r;
    if ((r = fast<Plain>(c, t)) != nullptr)
      return r;
  }
}

template <bool Plain>
NOINLINE sorvel_token *scan_vector(sorvel_ctx *c, sorvel_token *t) noexcept {
  if (sorvel_token *r = fast<Plain>(c, t))
    return r;
  return slow<Plain>(c, t);
}

// Element text that is long, or holds a reference, or fills a small or
// nearly full buffer.
template <bool Plain>
NOINLINE sorvel_token *text_vector(sorvel_ctx *c, sorvel_token *t) noexcept {
  if (c->textmax - c->textlen <= 32)
    if (sorvel_token *r = filling_run_body<Plain>(c, t))
      return r;
  return scan_vector<Plain>(c, t);
}

// The commonest calls on markup: from outside element text, skipped bytes
// and a whole tag; from within it, a short text in one 16-byte block and a
// whole tag. A function of their own keeps their registers few; anything
// else goes on in scan_vector.
template <bool Plain>
ENGINE_INLINE sorvel_token *straight(sorvel_ctx *c, sorvel_token *t) noexcept {
  auto p = reinterpret_cast<const uint8_t *>(c->in);
  uint32_t n = c->inlen;
  if (*p == tag_open) {
    // A tag straight away, as between elements and after a start tag.
  } else if (c->state == initial) {
    for (;; p += 16, n -= 16) {
      if (n < 16)
        return scan_vector<Plain>(c, t);
      if (const unsigned m = exits<initial, Plain>(load(p))) {
        p += first(m);
        n -= first(m);
        break;
      }
    }
  } else {
    if (c->textmax - c->textlen < 16)
      return text_vector<Plain>(c, t);
    const vec v = load(p);
    const unsigned m = exits<idle, Plain>(v);
    if (m == 0 || p[first(m)] != tag_open)
      return text_vector<Plain>(c, t);
    // The buffer has room for the whole block: the bytes after the run are
    // written back as they were.
    merge(c->text + c->textlen, v, below(first(m)));
    c->textlen += first(m);
    p += first(m);
    n -= first(m);
  }
  if (n <= tag_bytes) {
    c->in = reinterpret_cast<const char *>(p);
    c->inlen = n;
    return scan_vector<Plain>(c, t);
  }
  ++p; // "<"
  --n;
  unsigned s = openbr;
  const taken x = whole_tag<Plain>(c, t, p, n, s);
  c->in = reinterpret_cast<const char *>(p);
  c->inlen = n;
  c->state = s;
  if (x == taken::no)
    return scan_vector<Plain>(c, t);
  return x == taken::token ? t : nullptr;
}

// Documents read with SORVEL_NOENTITIES take a call more, so that one copy
// of the straight path is inline.
NOINLINE sorvel_token *straight_plain(sorvel_ctx *c, sorvel_token *t) noexcept {
  return straight<true>(c, t);
}

// Both entry points keep the straight path inline: no call per token on
// markup.
// The last bytes of a chunk, and chunks too short for the shortcuts, go
// through the plain engine: a small chunk costs no more than it does there.
NOINLINE sorvel_token *scan_short(sorvel_ctx *c, sorvel_token *t) noexcept {
  return scan<amp::option>(c, t, nullptr);
}

ENGINE_INLINE sorvel_token *next(sorvel_ctx *c, sorvel_token *t) noexcept {
  if ((c->options & SORVEL_PENDING_END) != 0)
    return pending_end(c, t);
  if (c->inlen <= tag_bytes) // too short for "<" and a whole tag
    return scan_short(c, t);
  const bool straight_on = c->state == initial || c->state == idle;
  if ((c->options & SORVEL_NOENTITIES) != 0)
    return straight_on ? straight_plain(c, t) : scan_vector<true>(c, t);
  return straight_on ? straight<false>(c, t) : scan_vector<false>(c, t);
}
#else
// One copy of the engine, shared by both entry points.
NOINLINE sorvel_token *next(sorvel_ctx *c, sorvel_token *t) noexcept {
  if ((c->options & SORVEL_PENDING_END) != 0)
    return pending_end(c, t);
  return scan<amp::option>(c, t, nullptr);
}
#endif

#ifndef SORVEL_VECTOR
// The callback's fifth argument goes on the stack: a frame of its own for the
// call keeps that space off the stack while the engine runs.
NOINLINE void deliver(sorvel_callback cb, void *user,
                      const sorvel_token *t) noexcept {
  cb(user, t->type, t->name, t->text, t->len);
}
#endif

} // namespace

extern "C" {

SORVEL_API int32_t sorvel_init(sorvel_ctx *ctx, char *buf, uint32_t size,
                               uint32_t options) {
  if (ctx == nullptr || buf == nullptr || size < min_buffer)
    return 1;
  ctx->state = initial;
  ctx->depth = 0;
  memset(ctx->stack, 0, sizeof ctx->stack);
  memset(ctx->name, 0, sizeof ctx->name);
  ctx->namelen = 0;
  ctx->in = nullptr;
  ctx->inlen = 0;
  ctx->textflags = 0;
  ctx->text = buf;
  ctx->textlen = 0;
  ctx->textmax = (size - 1) & ~uint32_t{1};
  ctx->textsize = size;
  ctx->options = options;
  return 0;
}

SORVEL_API int32_t sorvel_begin(sorvel_ctx *ctx, const char *chunk,
                                uint32_t len) {
  if (ctx->inlen != 0 || chunk == nullptr)
    return -1;
  ctx->in = chunk;
  ctx->inlen = len;
  return 0;
}

SORVEL_API void sorvel_reset(sorvel_ctx *ctx) {
  ctx->in = nullptr;
  ctx->inlen = 0;
}

SORVEL_API sorvel_token *sorvel_next(sorvel_ctx *ctx, sorvel_token *tok) {
  return next(ctx, tok);
}

SORVEL_API uint32_t sorvel_parse(sorvel_ctx *ctx, const char *chunk,
                                 uint32_t len, void *user, sorvel_callback cb) {
  if (cb == nullptr || ctx->inlen != 0 || chunk == nullptr)
    return len;
  ctx->in = chunk;
  ctx->inlen = len;
  // The input position lives only in the context, so a callback that calls
  // sorvel_reset ends the loop at once.
  sorvel_token t;
  while (next(ctx, &t) != nullptr)
#ifdef SORVEL_VECTOR
    cb(user, t.type, t.name, t.text, t.len);
#else
    deliver(cb, user, &t);
#endif
  uint32_t result = ctx->inlen;
  // On a context already in error the whole chunk is unread: saturate rather
  // than wrap to 0, which would report success.
  if (ctx->state == error && result != UINT32_MAX)
    ++result;
  ctx->in = nullptr;
  ctx->inlen = 0;
  return result;
}

} // extern "C"
