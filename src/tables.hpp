// SPDX-License-Identifier: MIT
// What is derived from the grammar at compile time, with the facts about it
// that the engine and the shortcuts rely on, each a static_assert.
//
// The engine does not scan the transition lists at run time: a constexpr
// pass sorts the 256 byte values into classes, the bytes that take the same
// entry in every state, and folds each state's blank handling and list scan
// into one small entry per state and class. The per-byte work is two table
// loads and, for the few entries that act, a test of the action.
//
// The shortcuts know more, derived from the same lists: the bytes that end
// each state's run, so that runs of text, names and skipped bytes are taken
// in bulk, and the entries a whole tag or entity reference passes through,
// so that the common shapes of a token are taken straight. Nothing here
// takes space in the library unless code reads it.
#pragma once

#include "basics.hpp"
#include "grammar.hpp"

namespace {

// ---- Byte classes and the class table, derived from the lists ------------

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

// ---- Runs, for the shortcuts ----------------------------------------------

// The shortcuts take the runs of a state whose default entry loops back
// into it in bulk: text in idle, skipped bytes in initial and comment, name
// bytes in tag, endtag and entref. They stop exactly where the
// byte-at-a-time engine would act otherwise, and leave every field and every
// buffer byte as that engine would.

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

// ---- What a whole token passes through, for the shortcuts -----------------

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
  OPENS_SHIFT = 8,     // leads to in the bits from 8 on, alone there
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
constexpr bool only_a_state_from_opens_shift() {
  for (const uint16_t x : roles)
    if ((x >> OPENS_SHIFT) >= nstates || ((x & OPENS) == 0) != (x < 256))
      return false;
  return true;
}
static_assert(only_a_state_from_opens_shift());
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

} // namespace
