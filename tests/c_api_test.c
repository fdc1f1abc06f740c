/* SPDX-License-Identifier: MIT */
/* The public header as a C99 host sees it: the record layout, a call of
 * each of the five functions, the state numbers the engine really stands in
 * and the completeness rule. */
#include "sorvel.h"
#include "sorvel.h" /* survives double inclusion */

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* Reports the failing expression with its file and line, then returns 1 from the enclosing
   function, so it can only be used where returning int ends the test (main here); the do/while(0)
   makes it a single statement, safe after an unbraced if. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);               \
      return 1;                                                                \
    }                                                                          \
  } while (0)

/* Counted up by count through its user pointer; being static it starts at zero, which the check
   that exactly 2 tokens arrived relies on. */
static int tokens;

/* The state the context stands in after reading doc, fed whole. */
static uint32_t state_after(const char *doc) {
  sorvel_ctx c;
  sorvel_token t;
  /* Exactly the smallest buffer sorvel_init accepts, so every row of states is read with the least
     room for text. */
  char text[SORVEL_MIN_BUFFER];
  sorvel_init(&c, text, sizeof text, 0);
  sorvel_begin(&c, doc, (uint32_t)strlen(doc));
  /* Pulls until null, which comes at the end of the input or at an error; the state left then is
     the one the table expects. */
  while (sorvel_next(&c, &t) != NULL) {
  }
  return c.state;
}

/* Each document stops just inside the state it names; "<a></b>" ends in error because the end tag
   does not match the open element. */
static const struct {
  const char *doc;
  uint32_t state;
} states[] = {
    {"<a></b>", SORVEL_STATE_ERROR},
    {"", SORVEL_STATE_INITIAL},
    {"<a>x", SORVEL_STATE_IDLE},
    {"<a><", SORVEL_STATE_OPENBR},
    {"<a><b", SORVEL_STATE_TAG},
    {"<a><b ", SORVEL_STATE_TAGWAIT},
    {"<a><b/", SORVEL_STATE_EMPTYTAG},
    {"<a></", SORVEL_STATE_ENDSLASH},
    {"<a></a", SORVEL_STATE_ENDTAG},
    {"<a>&am", SORVEL_STATE_ENTREF},
    {"<a><!", SORVEL_STATE_COMMENT2},
    {"<a><!-", SORVEL_STATE_COMMENT1},
    {"<a><!--", SORVEL_STATE_COMMENT},
    {"<a><!-- -", SORVEL_STATE_COMMENTE},
    {"<a><!-- --", SORVEL_STATE_COMMENTEE},
};

/* SORVEL_COMPLETE after the whole input, pulled. */
static const struct {
  const char *doc;
  int complete;
} documents[] = {
    {"<a/>", 1},
    {"<a/><!-- c -->", 1},
    {"<a/><b/>\n<c>x</c>", 1}, /* several top-level elements */
    {"<a/><b", 0},
    {"<a/><!-- c", 0},
    {"<a><b/>", 0},
    {"<a/></b>", 0}, /* malformed */
};

/* Push callback that ignores the token and only counts it into the int that user points at. */
static void count(void *user, int32_t type, const char *name, const char *text,
                  uint32_t len) {
  (void)type;
  (void)name;
  (void)text;
  (void)len;
  ++*(int *)user;
}

int main(void) {
  /* Pointer size picks the expected layout: on 64-bit the pointer after namelen (152 + 4 = 156) is
     padded to 160, on 32-bit it sits at 156. */
  const size_t p = sizeof(void *);
  sorvel_ctx ctx;
  sorvel_token tok;
  char buf[32];
  static const char doc[] = "<a>x&amp;y</a>";

  /* Fixed offsets a C host can rely on: stack spans 8 to 136, 128 bytes of 16-byte slots, and name
     spans 136 to 152. */
  CHECK(offsetof(sorvel_ctx, state) == 0);
  CHECK(offsetof(sorvel_ctx, depth) == 4);
  CHECK(offsetof(sorvel_ctx, stack) == 8);
  CHECK(offsetof(sorvel_ctx, name) == 136);
  CHECK(offsetof(sorvel_ctx, namelen) == 152);
  CHECK(offsetof(sorvel_ctx, in) == (p == 8 ? 160 : 156));
  CHECK(offsetof(sorvel_ctx, inlen) == (p == 8 ? 168 : 160));
  CHECK(offsetof(sorvel_ctx, textflags) == offsetof(sorvel_ctx, inlen) + 4);
  CHECK(offsetof(sorvel_ctx, text) == (p == 8 ? 176 : 168));
  CHECK(offsetof(sorvel_ctx, textlen) == offsetof(sorvel_ctx, text) + p);
  CHECK(offsetof(sorvel_ctx, textmax) == offsetof(sorvel_ctx, textlen) + 4);
  CHECK(offsetof(sorvel_ctx, textsize) == offsetof(sorvel_ctx, textmax) + 4);
  CHECK(offsetof(sorvel_ctx, options) == offsetof(sorvel_ctx, textsize) + 4);
  /* 64-bit: text 176 + 8 = textlen 184, textmax 188, textsize 192, options 196, size 200; 32-bit:
     text 168 + 4 gives options 184 and size 188. */
  CHECK(sizeof(sorvel_ctx) == (p == 8 ? 200 : 188));
  CHECK(sizeof(((sorvel_ctx *)0)->stack) == 128);
  CHECK(sizeof(((sorvel_ctx *)0)->stack) == SORVEL_MAX_DEPTH * 16);
  /* The name field keeps at least one byte past the longest name allowed. */
  CHECK(SORVEL_MAX_NAME < sizeof(((sorvel_ctx *)0)->name));
  /* type comes first and is padded to pointer size on 64-bit, then name, text and len each take a
     pointer-sized slot, len padded too. */
  CHECK(offsetof(sorvel_token, type) == 0);
  CHECK(offsetof(sorvel_token, name) == p);
  CHECK(offsetof(sorvel_token, text) == 2 * p);
  CHECK(offsetof(sorvel_token, len) == 3 * p);
  CHECK(sizeof(sorvel_token) == 4 * p);

  CHECK(sorvel_init(&ctx, buf, sizeof buf, 0) == 0);
  CHECK(sorvel_begin(&ctx, doc, sizeof doc - 1) == 0);
  CHECK(sorvel_next(&ctx, &tok) == &tok && tok.type == SORVEL_START);
  /* Reset drops the unread input but keeps the open element a, so the push parse below continues
     inside it. */
  sorvel_reset(&ctx);
  /* sizeof doc - 4 = 15 - 4 = 11 bytes, "x&amp;y</a>": the text and the end tag of the element
     already opened. */
  CHECK(sorvel_parse(&ctx, doc + 3, sizeof doc - 4, &tokens, count) == 0);
  CHECK(tokens == 2); /* the text "x&y" and the end of a */
  CHECK(ctx.state == SORVEL_STATE_INITIAL && ctx.depth == 0);

  for (size_t i = 0; i < sizeof states / sizeof states[0]; i++) {
    /* state_after runs again only to print the state actually reached. */
    if (state_after(states[i].doc) != states[i].state) {
      fprintf(stderr, "after \"%s\": state %u, not %u\n", states[i].doc,
              (unsigned)state_after(states[i].doc), (unsigned)states[i].state);
      return 1;
    }
  }
  /* A buffer of SORVEL_MIN_BUFFER bytes is the smallest accepted. */
  CHECK(sorvel_init(&ctx, buf, SORVEL_MIN_BUFFER - 1, 0) == 1);
  CHECK(sorvel_init(&ctx, buf, SORVEL_MIN_BUFFER, 0) == 0);

  for (size_t i = 0; i < sizeof documents / sizeof documents[0]; i++) {
    const char *d = documents[i].doc;
    sorvel_init(&ctx, buf, sizeof buf, 0);
    sorvel_begin(&ctx, d, (uint32_t)strlen(d));
    while (sorvel_next(&ctx, &tok) != NULL) {
    }
    /* Compares truth values with ! on both sides, so any nonzero SORVEL_COMPLETE counts as
       complete. */
    if (!SORVEL_COMPLETE(&ctx) != !documents[i].complete) {
      fprintf(stderr, "\"%s\" should%s be complete\n", d,
              documents[i].complete ? "" : " not");
      return 1;
    }
  }
  /* Between pulls: after the text that closes an element its END token is
   * still owed, so the document is not complete until it is pulled. */
  sorvel_init(&ctx, buf, sizeof buf, 0);
  CHECK(sorvel_begin(&ctx, doc, sizeof doc - 1) == 0);
  CHECK(sorvel_next(&ctx, &tok) == &tok && tok.type == SORVEL_START);
  CHECK(!SORVEL_COMPLETE(&ctx));
  CHECK(sorvel_next(&ctx, &tok) == &tok && tok.type == SORVEL_TEXT);
  /* Depth and state are already back at the start while END is still owed, so SORVEL_COMPLETE must
     look at more than these two fields. */
  CHECK(ctx.depth == 0 && ctx.state == SORVEL_STATE_INITIAL);
  CHECK(!SORVEL_COMPLETE(&ctx));
  CHECK(sorvel_next(&ctx, &tok) == &tok && tok.type == SORVEL_END);
  CHECK(SORVEL_COMPLETE(&ctx));
  return 0;
}
