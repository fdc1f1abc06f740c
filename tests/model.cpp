// SPDX-License-Identifier: MIT
#include "model.hpp"

#include <cstring>

namespace sorvel_model {

namespace {

// The states by the header's numbers.
enum {
  ERROR = SORVEL_STATE_ERROR,
  INITIAL = SORVEL_STATE_INITIAL,
  IDLE = SORVEL_STATE_IDLE,
  OPENBR = SORVEL_STATE_OPENBR,
  TAG = SORVEL_STATE_TAG,
  TAGWAIT = SORVEL_STATE_TAGWAIT,
  EMPTYTAG = SORVEL_STATE_EMPTYTAG,
  ENDSLASH = SORVEL_STATE_ENDSLASH,
  ENDTAG = SORVEL_STATE_ENDTAG,
  ENTREF = SORVEL_STATE_ENTREF,
  COMMENT2 = SORVEL_STATE_COMMENT2,
  COMMENT1 = SORVEL_STATE_COMMENT1,
  COMMENT = SORVEL_STATE_COMMENT,
  COMMENTE = SORVEL_STATE_COMMENTE,
  COMMENTEE = SORVEL_STATE_COMMENTEE
};
// Action codes run by act after each transition: NONE only consumes the byte, OPEN, CLOSE and POP
// work the element stack, TEXT and ENTITY add to the text buffer, and NAME adds to the name
// buffer.
enum { NONE, OPEN, CLOSE, POP, TEXT, NAME, ENTITY };

// One transition entry: when any is nonzero the entry matches every byte and character is not
// looked at; action is one of the codes above and next is the state entered.
struct row {
  int state;
  int character;
  int any;
  int action;
  int next;
};

// Every entry of every list, in list order, as the grammar gives them.
const row rows[] = {
    {ERROR, 0, 1, NONE, ERROR},
    {INITIAL, '<', 0, NONE, OPENBR},
    {INITIAL, 0, 1, NONE, INITIAL},
    {INITIAL, 0, 1, NONE, ERROR},
    {IDLE, '&', 0, NONE, ENTREF},
    {IDLE, '<', 0, NONE, OPENBR},
    {IDLE, 0, 1, TEXT, IDLE},
    {IDLE, 0, 1, NONE, ERROR},
    {OPENBR, '/', 0, NONE, ENDSLASH},
    {OPENBR, ' ', 0, NONE, OPENBR},
    {OPENBR, '!', 0, NONE, COMMENT2},
    {OPENBR, 0, 1, NAME, TAG},
    {OPENBR, 0, 1, NONE, ERROR},
    {TAG, '/', 0, OPEN, EMPTYTAG},
    {TAG, ' ', 0, NONE, TAGWAIT},
    {TAG, '>', 0, OPEN, IDLE},
    {TAG, 0, 1, NAME, TAG},
    {TAG, 0, 1, NONE, ERROR},
    {TAGWAIT, '/', 0, OPEN, EMPTYTAG},
    {TAGWAIT, ' ', 0, NONE, TAGWAIT},
    {TAGWAIT, '>', 0, OPEN, IDLE},
    {TAGWAIT, 0, 1, NAME, TAG},
    {TAGWAIT, 0, 1, NONE, ERROR},
    {EMPTYTAG, ' ', 0, NONE, EMPTYTAG},
    {EMPTYTAG, '>', 0, POP, INITIAL},
    {EMPTYTAG, 0, 1, NONE, ERROR},
    {ENDSLASH, ' ', 0, NONE, ENDSLASH},
    {ENDSLASH, 0, 1, NAME, ENDTAG},
    {ENDSLASH, 0, 1, NONE, ERROR},
    {ENDTAG, '>', 0, CLOSE, INITIAL},
    {ENDTAG, 0, 1, NAME, ENDTAG},
    {ENDTAG, 0, 1, NONE, ERROR},
    {ENTREF, ';', 0, ENTITY, IDLE},
    {ENTREF, 0, 1, NAME, ENTREF},
    {ENTREF, 0, 1, NONE, ERROR},
    {COMMENT2, '-', 0, NONE, COMMENT1},
    {COMMENT2, 0, 1, NONE, ERROR},
    {COMMENT1, '-', 0, NONE, COMMENT},
    {COMMENT1, 0, 1, NONE, ERROR},
    {COMMENT, '-', 0, NONE, COMMENTE},
    {COMMENT, 0, 1, NONE, COMMENT},
    {COMMENT, 0, 1, NONE, ERROR},
    {COMMENTE, '-', 0, NONE, COMMENTEE},
    {COMMENTE, 0, 1, NONE, COMMENT},
    {COMMENTE, 0, 1, NONE, ERROR},
    {COMMENTEE, '>', 0, NONE, IDLE},
    {COMMENTEE, 0, 1, NONE, COMMENT},
    {COMMENTEE, 0, 1, NONE, ERROR},
};

// The first entry in table order whose state matches and that takes any byte or names this one
// wins, so character entries must come before their list's any-entry. Example: TAG with '>' hits
// {TAG, '>', OPEN, IDLE} before {TAG, any, NAME, TAG}.
const row &lookup(int state, int byte) {
  for (const row &r : rows)
    if (r.state == state && (r.any != 0 || r.character == byte))
      return r;
  return rows[0]; // unreachable: every list ends in an any-entry
}

// Parallel to entity_chars by index: "amp" at index 2 yields '&'; the loop bound of 5 in act
// matches their length.
const char *const entity_names[] = {"lt", "gt", "amp", "apos", "quot"};
const char entity_chars[] = {'<', '>', '&', '\'', '"'};

// The name given to text delivered at depth 0, outside any element.
const char empty_name[] = "";

// Fills all four token fields and returns t, so callers can hand the token straight back.
sorvel_token *put(sorvel_token *t, int32_t type, const char *name,
                  const char *text, uint32_t len) {
  t->type = type;
  t->name = name;
  t->text = text;
  t->len = len;
  return t;
}

// Shifting right drops the closed element's text flag and brings its parent's back to bit 0. The
// name is c->name: CLOSE terminates it, and OPEN leaves its bytes in place, so a later POP of an
// empty tag still sees that tag's name.
sorvel_token *deliver_end(sorvel_ctx *c, sorvel_token *t) {
  c->textflags = c->textflags >> 1;
  return put(t, SORVEL_END, c->name, nullptr, 0);
}

// 1: a full chunk was filled into *t; 0: go on.
int add_text(sorvel_ctx *c, sorvel_token *t, unsigned char b) {
  c->text[c->textlen] = static_cast<char>(b);
  c->textlen = c->textlen + 1;
  // A full buffer is flushed as one chunk. textmax is at most size - 1, so the NUL fits: with size
  // 32, textmax is 30, the 30th byte sets textlen to 30 and the NUL goes to index 30.
  if (c->textlen == c->textmax) {
    c->text[c->textlen] = 0;
    put(t, SORVEL_TEXT, c->depth == 0 ? empty_name : c->stack[c->depth - 1],
        c->text, c->textlen);
    c->textlen = 0;
    // Marks that the current element has had a text chunk, so do_pop adds no empty one.
    c->textflags = c->textflags | 1u;
    return 1;
  }
  return 0;
}

// 1: token, 0: go on, -1: failure.
int do_pop(sorvel_ctx *c, sorvel_token *t) {
  // A close or empty-tag end with no open element fails.
  if (c->depth == 0)
    return -1;
  const uint32_t before = c->depth;
  c->depth = c->depth - 1;
  // The element is popped before the name check, so depth is lower even when the names differ.
  if (std::strcmp(c->name, c->stack[before - 1]) != 0)
    return -1;
  // Buffered text goes out first; the END is owed through SORVEL_PENDING_END, which next delivers
  // before reading another byte.
  if (c->textlen != 0) {
    c->text[c->textlen] = 0;
    put(t, SORVEL_TEXT, c->name, c->text, c->textlen);
    c->textlen = 0;
    c->options = c->options | SORVEL_PENDING_END;
    return 1;
  }
  // With SORVEL_EMPTYTEXT, an element that delivered no text chunk gets a zero-length TEXT before
  // its END.
  if ((c->options & SORVEL_EMPTYTEXT) != 0 && (c->textflags & 1u) == 0) {
    c->text[0] = 0;
    put(t, SORVEL_TEXT, c->name, c->text, 0);
    c->options = c->options | SORVEL_PENDING_END;
    return 1;
  }
  deliver_end(c, t);
  return 1;
}

int act(sorvel_ctx *c, sorvel_token *t, int action, unsigned char b) {
  switch (action) {
  case NONE:
    return 0;
  case OPEN:
    if (c->depth == SORVEL_MAX_DEPTH)
      return -1;
    // The new element starts with a clear flag at bit 0; the parent's moves up to bit 1.
    c->textflags = c->textflags << 1;
    c->name[c->namelen] = 0;
    c->depth = c->depth + 1;
    c->namelen = 0;
    c->textlen = 0;
    std::strcpy(c->stack[c->depth - 1], c->name);
    put(t, SORVEL_START, c->name, nullptr, 0);
    return 1;
  case CLOSE:
    c->name[c->namelen] = 0;
    c->namelen = 0;
    return do_pop(c, t);
  case POP:
    return do_pop(c, t);
  case TEXT:
    return add_text(c, t, b);
  case NAME:
    c->name[c->namelen] = static_cast<char>(b);
    c->namelen = c->namelen + 1;
    // The byte is stored first, and the step fails only once namelen passes SORVEL_MAX_NAME.
    return c->namelen > SORVEL_MAX_NAME ? -1 : 0;
  case ENTITY:
    c->name[c->namelen] = 0;
    c->namelen = 0;
    // Comparing one byte past each entity name includes its NUL, so "ampx" or "am" match nothing
    // and fail below.
    for (int i = 0; i < 5; ++i)
      if (std::memcmp(c->name, entity_names[i],
                      std::strlen(entity_names[i]) + 1) == 0)
        return add_text(c, t, static_cast<unsigned char>(entity_chars[i]));
    return -1;
  }
  return -1;
}

} // namespace

int32_t init(sorvel_ctx *ctx, char *buf, uint32_t size, uint32_t options) {
  if (buf == nullptr || size < SORVEL_MIN_BUFFER || ctx == nullptr)
    return 1;
  ctx->state = INITIAL;
  ctx->depth = 0;
  ctx->namelen = 0;
  ctx->inlen = 0;
  ctx->textflags = 0;
  ctx->textlen = 0;
  std::memset(ctx->stack, 0, sizeof ctx->stack);
  std::memset(ctx->name, 0, sizeof ctx->name);
  ctx->in = nullptr;
  ctx->text = buf;
  // size - 1 keeps a byte for the NUL, then the value is rounded down to even: size 32 gives 30,
  // size 48 gives 46.
  ctx->textmax = (size - 1) & 0xFFFFFFFEu;
  ctx->textsize = size;
  ctx->options = options;
  return 0;
}

int32_t begin(sorvel_ctx *ctx, const char *chunk, uint32_t len) {
  // A new chunk is refused while bytes of the last one are unread. A zero-length chunk is accepted
  // and leaves inlen at 0.
  if (ctx->inlen != 0 || chunk == nullptr)
    return -1;
  ctx->in = chunk;
  ctx->inlen = len;
  return 0;
}

// Drops unread input only; the state, stack and any owed END are kept.
void reset(sorvel_ctx *ctx) {
  ctx->in = nullptr;
  ctx->inlen = 0;
}

sorvel_token *next(sorvel_ctx *c, sorvel_token *t) {
  // An owed END comes before everything else, even with no input or in error, and consumes no
  // byte.
  if ((c->options & SORVEL_PENDING_END) != 0) {
    c->options = c->options & ~SORVEL_PENDING_END;
    return deliver_end(c, t);
  }
  for (;;) {
    if (c->state == ERROR)
      return nullptr;
    if (c->inlen == 0)
      return nullptr;
    unsigned char b = static_cast<unsigned char>(*c->in);
    c->in = c->in + 1;
    c->inlen = c->inlen - 1;
    // Only idle keeps its blanks.
    if (c->state != IDLE && (b == 9 || b == 10 || b == 11 || b == 13))
      b = ' ';
    // The entry is looked up with the byte after mapping: outside IDLE, tab, LF, VT and CR count
    // as ' ', so the transition lists need only ' ' entries, while IDLE keeps them as text.
    const row &e = lookup(static_cast<int>(c->state), b);
    c->state = static_cast<uint32_t>(e.next);
    int r;
    // With SORVEL_NOENTITIES, an '&' in IDLE is kept as a text byte and the state goes back to
    // IDLE instead of reading a reference.
    if (c->state == ENTREF && (c->options & SORVEL_NOENTITIES) != 0) {
      c->state = IDLE;
      r = add_text(c, t, b);
    } else {
      r = act(c, t, e.action, b);
    }
    // The failing byte is already consumed; from now on every call returns null.
    if (r < 0) {
      c->state = ERROR;
      return nullptr;
    }
    if (r > 0)
      return t;
  }
}

uint32_t parse(sorvel_ctx *ctx, const char *chunk, uint32_t len, void *user,
               sorvel_callback cb) {
  // Refusals return len unchanged and touch nothing.
  if (cb == nullptr)
    return len;
  if (ctx->inlen != 0)
    return len;
  if (chunk == nullptr)
    return len;
  ctx->inlen = len;
  ctx->in = chunk;
  sorvel_token t;
  // Stops when input runs out, on error, or when a callback's reset empties inlen; an END owed at
  // that point is still delivered by the owed-END check at the top of next.
  while (next(ctx, &t) != nullptr)
    cb(user, t.type, t.name, t.text, t.len);
  // Unread bytes, plus one on error for the failing byte already consumed. Example:
  // "<a>x</a><b>y</c><d/>" is 20 bytes and fails at the '>' at offset 15 with 4 bytes unread, so
  // the result is 5.
  uint64_t result = ctx->inlen;
  if (ctx->state == ERROR)
    result = result + 1;
  // A 64-bit sum lets an error with 0xFFFFFFFF bytes unread saturate instead of wrapping to 0,
  // which would read as success.
  if (result > 0xFFFFFFFFu)
    result = 0xFFFFFFFFu;
  // Clears input so that the next begin or parse is accepted.
  ctx->in = nullptr;
  ctx->inlen = 0;
  return static_cast<uint32_t>(result);
}

} // namespace sorvel_model
