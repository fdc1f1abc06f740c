// libsorvel: the transition table and the engine that interprets it.
//
// The grammar lives in the fifteen transition lists below, one per state, and
// in the control table that gives each state its list and flags. The engine
// does not scan those lists at run time: a constexpr pass sorts the 256 byte
// values into classes, the bytes that take the same entry in every state, and
// folds each state's blank handling and list scan into one small entry per
// state and class. The per-byte work is two table loads and, for the few
// entries that act, a switch on the action.

#include "sorvel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) || defined(__clang__)
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE
#endif

namespace {

// State numbers are part of the interface: hosts read ctx.state, where 0 is
// the error state.
enum state : std::uint8_t {
  error,     // malformed input was met; final
  initial,   // outside element text; bytes up to "<" are skipped
  idle,      // element text
  openbr,    // after "<"
  tag,       // inside a start-tag name
  tagwait,   // after a blank inside a start tag
  emptytag,  // after the "/" that ends a start tag
  endslash,  // after "</"
  endtag,    // inside an end-tag name
  entref,    // inside an entity name, after "&"
  comment2,  // after "<!": two "-" expected
  comment1,  // after "<!-": one "-" expected
  comment,   // inside a comment
  commente,  // one "-" seen inside a comment
  commentee, // two "-" seen inside a comment
  nstates
};

enum action : std::uint8_t {
  A_NONE,   // only the change of state
  A_OPEN,   // start-tag name complete: push it, deliver START
  A_CLOSE,  // end-tag name complete, then as A_POP
  A_POP,    // close the innermost element if its name equals ctx.name
  A_TEXT,   // append the byte to the text
  A_NAME,   // append the byte to ctx.name
  A_ENTITY, // entity name complete: append its character to the text
};

struct transition {
  std::uint8_t character; // matched byte; unused in an any-entry
  std::uint8_t any;       // non-zero: matches every byte
  std::uint8_t action;
  std::uint8_t next;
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

constexpr std::uint32_t KEEP_BLANKS = 1; // bytes are used unfolded

struct control {
  const transition *list;
  std::uint32_t flags;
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
template <std::size_t N>
constexpr bool well_formed(const transition (&list)[N]) {
  std::size_t i = 0;
  for (; list[i].any == 0; ++i) {
    if (list[i].action > A_ENTITY || list[i].next >= nstates || i >= 3)
      return false;
    for (std::size_t j = 0; j < i; ++j)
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
  for (std::size_t s = 0; s < nstates; ++s)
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
constexpr std::size_t match(std::size_t s, unsigned b) {
  const control &row = sorvel_control_table[s];
  if ((row.flags & KEEP_BLANKS) == 0 && is_foldable(b))
    b = ' ';
  std::size_t i = 0;
  while (row.list[i].any == 0 && row.list[i].character != b)
    ++i;
  return i;
}

// Two bytes are of one class when they take the same entry in every state.
constexpr bool same_class(unsigned a, unsigned b) {
  for (std::size_t s = 0; s < nstates; ++s)
    if (match(s, a) != match(s, b))
      return false;
  return true;
}

struct class_map {
  std::array<std::uint8_t, 256> of{};    // the class of each byte
  std::array<std::uint8_t, 256> first{}; // the smallest byte of each class
  unsigned count = 0;
};

constexpr class_map derive_classes() {
  class_map m{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned k = 0;
    while (k < m.count && !same_class(m.first[k], b))
      ++k;
    if (k == m.count)
      m.first[m.count++] = static_cast<std::uint8_t>(b);
    m.of[b] = static_cast<std::uint8_t>(k);
  }
  return m;
}

constexpr class_map classes = derive_classes();
constexpr unsigned nclasses = classes.count;
constexpr std::array<std::uint8_t, 256> byte_class = classes.of;

// An entry of the class table: the next state in bits 0-3 and the action in
// bits 4-7. Two codes beyond the lists' actions are derived here: an entry
// that leads to the error state carries A_FAIL in place of its A_NONE, so
// that the plain path, a change of state and nothing else, need not test for
// the error state; and an entry that leads into entref from another state
// carries A_ENTREF, where SORVEL_NOENTITIES makes it text in idle instead.
constexpr std::uint8_t A_FAIL = 7;
constexpr std::uint8_t A_ENTREF = 8;
constexpr std::uint8_t NEXT_MASK = 0x0F;
constexpr unsigned ACTION_SHIFT = 4;
static_assert(nstates <= NEXT_MASK + 1 && A_ENTITY < A_FAIL);

using class_table = std::array<std::array<std::uint8_t, nclasses>, nstates>;

constexpr class_table derive_table() {
  class_table t{};
  for (std::size_t s = 0; s < nstates; ++s)
    for (unsigned k = 0; k < nclasses; ++k) {
      const transition &e =
          sorvel_control_table[s].list[match(s, classes.first[k])];
      unsigned act = e.action;
      if (e.next == error)
        act = A_FAIL;
      else if (e.next == entref && s != entref)
        act = A_ENTREF;
      t[s][k] = static_cast<std::uint8_t>(e.next | act << ACTION_SHIFT);
    }
  return t;
}

constexpr class_table table = derive_table();

// What the engine reads: both tables in one object, so that it keeps one
// base address.
struct tables_t {
  std::array<std::uint8_t, 256> byte_class;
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
  for (std::size_t s = 0; s < nstates; ++s) {
    const bool keep = (sorvel_control_table[s].flags & KEEP_BLANKS) != 0;
    for (const std::uint8_t e : table[s]) {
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
  for (std::size_t s = 0; s < nstates; ++s)
    for (std::size_t i = 0;; ++i) {
      const transition &e = sorvel_control_table[s].list[i];
      if ((e.next == error || (e.next == entref && s != entref)) &&
          e.action != A_NONE)
        return false;
      if (e == closing)
        break;
    }
  for (const std::uint8_t e : table[error])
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

// ---- The engine -----------------------------------------------------------

// The language's limits.
constexpr std::uint32_t max_depth = 8;
constexpr std::uint32_t max_name = 14;
constexpr std::uint32_t min_buffer = 32;
static_assert(sizeof(sorvel_ctx{}.stack) / sizeof(sorvel_ctx{}.stack[0]) ==
                  max_depth &&
              sizeof(sorvel_ctx{}.name) >= max_name + 2 &&
              sizeof(sorvel_ctx{}.stack[0]) == sizeof(sorvel_ctx{}.name));

// A full chunk with no element open can only be top-level text after a
// comment; it still needs a name that outlives the call.
constexpr char no_element[] = "";

sorvel_token *fill(sorvel_token *t, std::int32_t type, const char *name,
                   const char *text, std::uint32_t len) noexcept {
  t->type = type;
  t->name = name;
  t->text = text;
  t->len = len;
  return t;
}

sorvel_token *end_token(sorvel_ctx *c, sorvel_token *t) noexcept {
  c->textflags >>= 1;
  return fill(t, SORVEL_END, c->name, nullptr, 0);
}

// Appends one byte; true when that completed a full chunk, which is then
// delivered into *t.
bool append(sorvel_ctx *c, sorvel_token *t, unsigned b) noexcept {
  c->text[c->textlen] = static_cast<char>(b);
  if (++c->textlen != c->textmax)
    return false;
  c->text[c->textlen] = '\0';
  fill(t, SORVEL_TEXT, c->depth != 0 ? c->stack[c->depth - 1] : no_element,
       c->text, c->textlen);
  c->textlen = 0;
  c->textflags |= 1;
  return true;
}

void finish_name(sorvel_ctx *c) noexcept {
  c->name[c->namelen] = '\0';
  c->namelen = 0;
}

sorvel_token *open(sorvel_ctx *c, sorvel_token *t) noexcept {
  if (c->depth == max_depth)
    return nullptr;
  c->textflags <<= 1;
  finish_name(c);
  c->textlen = 0; // text collected for the parent is dropped
  // Up to and including the first NUL: a NUL read into a name ends it, and
  // the rest of the slot keeps what it held.
  char *slot = c->stack[c->depth++];
  const char *n = c->name;
  while ((*slot++ = *n++) != '\0') {
  }
  return fill(t, SORVEL_START, c->name, nullptr, 0);
}

// ctx.name holds the end tag's name, or after an empty-element tag still the
// start tag's name that open() finished.
sorvel_token *pop(sorvel_ctx *c, sorvel_token *t) noexcept {
  if (c->depth == 0)
    return nullptr;
  const char *a = c->name;
  const char *b = c->stack[--c->depth];
  for (; *a == *b; ++a, ++b)
    if (*a == '\0')
      goto same;
  return nullptr;
same:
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

// The decoded character of the finished name in ctx.name, or -1 for a name
// that is none of the five.
int decode(const sorvel_ctx *c) noexcept {
  for (const entity &e : entities) {
    const char *a = c->name;
    const char *b = e.name;
    for (; *a == *b; ++a, ++b)
      if (*a == '\0')
        return static_cast<unsigned char>(e.character);
  }
  return -1;
}

// Reads on to the next token: one byte at a time, each through the class
// table, until an action delivers a token or fails or the input runs out.
sorvel_token *scan(sorvel_ctx *c, sorvel_token *t) noexcept {
  auto p = reinterpret_cast<const std::uint8_t *>(c->in);
  const std::uint8_t *const end = p + c->inlen;
  unsigned s = c->state;
  sorvel_token *r = nullptr;

  // The error state is left only by sorvel_init, and every way into it ends
  // the loop below, so one test before the first byte covers every byte.
  if (s != error) {
    while (p != end) {
      unsigned b = *p++;
      const unsigned e = tables.table[s][tables.byte_class[b]];
      s = e & NEXT_MASK;
      switch (e >> ACTION_SHIFT) {
      case A_NONE:
        continue;
      case A_ENTREF:
        if ((c->options & SORVEL_NOENTITIES) == 0)
          continue;
        s = idle;
        [[fallthrough]];
      case A_TEXT:
        if (!append(c, t, b))
          continue;
        r = t;
        break;
      case A_NAME:
        c->name[c->namelen] = static_cast<char>(is_foldable(b) ? ' ' : b);
        if (++c->namelen <= max_name)
          continue;
        break;
      case A_OPEN:
        r = open(c, t);
        break;
      case A_CLOSE:
        finish_name(c);
        [[fallthrough]];
      case A_POP:
        r = pop(c, t);
        break;
      case A_ENTITY: {
        finish_name(c);
        const int ch = decode(c);
        if (ch < 0)
          break;
        if (!append(c, t, static_cast<unsigned>(ch)))
          continue;
        r = t;
        break;
      }
      default: // A_FAIL
        break;
      }
      if (r == nullptr)
        s = error;
      break;
    }
  }
  c->in = reinterpret_cast<const char *>(p);
  c->inlen = static_cast<std::uint32_t>(end - p);
  c->state = s;
  return r;
}

NOINLINE sorvel_token *next(sorvel_ctx *c, sorvel_token *t) noexcept {
  if ((c->options & SORVEL_PENDING_END) != 0) {
    c->options &= ~SORVEL_PENDING_END;
    return end_token(c, t);
  }
  return scan(c, t);
}

// The callback's fifth argument goes on the stack: a frame of its own for the
// call keeps that space off the stack while the engine runs.
NOINLINE void deliver(sorvel_callback cb, void *user,
                      const sorvel_token *t) noexcept {
  cb(user, t->type, t->name, t->text, t->len);
}

} // namespace

extern "C" {

SORVEL_API int32_t sorvel_init(sorvel_ctx *ctx, char *buf, uint32_t size,
                               uint32_t options) {
  if (ctx == nullptr || buf == nullptr || size < min_buffer)
    return 1;
  ctx->state = initial;
  ctx->depth = 0;
  std::memset(ctx->stack, 0, sizeof ctx->stack);
  std::memset(ctx->name, 0, sizeof ctx->name);
  ctx->namelen = 0;
  ctx->in = nullptr;
  ctx->inlen = 0;
  ctx->textflags = 0;
  ctx->text = buf;
  ctx->textlen = 0;
  ctx->textmax = (size - 1) & ~std::uint32_t{1};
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
    deliver(cb, user, &t);
  std::uint32_t result = ctx->inlen;
  // On a context already in error the whole chunk is unread: saturate rather
  // than wrap to 0, which would report success.
  if (ctx->state == error && result != UINT32_MAX)
    ++result;
  ctx->in = nullptr;
  ctx->inlen = 0;
  return result;
}

} // extern "C"
