// SPDX-License-Identifier: MIT
// The grammar: one transition list per state, the control table that gives
// each state its list and flags, and the five entity names. This is all the
// library knows about the language; the engine and its shortcuts interpret
// what tables.hpp derives from it at compile time.
//
// A list is read from its first entry: an entry with a character matches
// that byte, an any-entry matches every byte (the state's default), and the
// closing entry ends the list, leading to the error state where nothing
// else matched. Blanks (TAB, LF, VT, CR) read as SPACE in every state that
// does not keep them.
#pragma once

#include "basics.hpp"
#include "sorvel.h"

namespace {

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

// Blanks other than SPACE, which every state without KEEP_BLANKS reads as
// SPACE. FF is not one of them.
constexpr bool is_foldable(unsigned b) {
  return b == 0x09 || b == 0x0A || b == 0x0B || b == 0x0D;
}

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

// ---- Facts about the lists that everything derived from them relies on ----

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

} // namespace
