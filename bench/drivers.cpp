// SPDX-License-Identifier: MIT
#include "drivers.hpp"

#include "sorvel_drivers.hpp"

#ifdef SORVEL_BENCH_PEERS
#include <expat.h>
#include <libxml/parser.h>
#include <pugixml.hpp>
#endif

#include <cstring>

namespace sorvel_bench {
namespace {

// Library drivers return sorvel_drivers::failed, while callers compare against this file's failed,
// so the two must be equal.
static_assert(sorvel_drivers::failed == failed);

// A driver of the library, which needs no scratch copy.
template <std::size_t (*Run)(const char *, std::size_t)>
std::size_t library(const char *doc, std::size_t len, char *) {
  // Adapts a two-argument library driver to the driver signature; scratch goes unused, which is
  // why these entries have needs_copy false.
  return Run(doc, len);
}

#ifdef SORVEL_BENCH_PEERS
// Each expat callback counts one event per call, so a text run that expat delivers in several
// calls counts once per call.
void XMLCALL expat_start(void *user, const XML_Char *, const XML_Char **) {
  ++*static_cast<std::size_t *>(user);
}
void XMLCALL expat_end(void *user, const XML_Char *) {
  ++*static_cast<std::size_t *>(user);
}
void XMLCALL expat_text(void *user, const XML_Char *, int) {
  ++*static_cast<std::size_t *>(user);
}

std::size_t expat(const char *doc, std::size_t len, char *) {
  XML_Parser p = XML_ParserCreate(nullptr);
  std::size_t events = 0;
  XML_SetUserData(p, &events);
  XML_SetElementHandler(p, expat_start, expat_end);
  XML_SetCharacterDataHandler(p, expat_text);
  // The whole document goes in one call marked final, so a document left unclosed fails here.
  const bool ok = XML_Parse(p, doc, static_cast<int>(len), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok ? events : failed;
}

void libxml2_start(void *user, const xmlChar *, const xmlChar *,
                   const xmlChar *, int, const xmlChar **, int, int,
                   const xmlChar **) {
  ++*static_cast<std::size_t *>(user);
}
void libxml2_end(void *user, const xmlChar *, const xmlChar *,
                 const xmlChar *) {
  ++*static_cast<std::size_t *>(user);
}
void libxml2_text(void *user, const xmlChar *, int) {
  ++*static_cast<std::size_t *>(user);
}
void libxml2_quiet(void *, const char *, ...) {}

std::size_t libxml2(const char *doc, std::size_t len, char *) {
  xmlSAXHandler h;
  std::memset(&h, 0, sizeof h);
  // The handler is zeroed first so that every callback left unset is null; XML_SAX2_MAGIC makes
  // libxml2 call the namespace-aware startElementNs and endElementNs.
  h.initialized = XML_SAX2_MAGIC;
  h.startElementNs = libxml2_start;
  h.endElementNs = libxml2_end;
  h.characters = libxml2_text;
  h.ignorableWhitespace = libxml2_text;
  // Empty handlers keep a rejected document from printing diagnostics.
  h.warning = libxml2_quiet;
  h.error = libxml2_quiet;
  std::size_t events = 0;
  xmlParserCtxtPtr ctxt =
      xmlCreatePushParserCtxt(&h, &events, nullptr, 0, nullptr);
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
  // Its return value goes unchecked; after this terminating chunk, the context's wellFormed flag
  // decides the result.
  xmlParseChunk(ctxt, doc, static_cast<int>(len), 1);
  const bool ok = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  return ok ? events : failed;
}

// Parses scratch in place, which the caller refills before each run; the result is the first
// child's node type, not a count of events.
std::size_t pugixml(const char *, std::size_t len, char *scratch) {
  pugi::xml_document d;
  const pugi::xml_parse_result r =
      d.load_buffer_inplace(scratch, len, pugi::parse_minimal);
  // The root's first child, so that the tree is looked at.
  return r ? static_cast<std::size_t>(d.first_child().type()) : failed;
}

#endif // SORVEL_BENCH_PEERS

// Counts '<' bytes without parsing, resuming each search one byte past the last hit; an empty
// document gives 0.
std::size_t memchr_lt(const char *doc, std::size_t len, char *) {
  std::size_t events = 0;
  const char *end = doc + len;
  for (const char *p = doc;
       (p = static_cast<const char *>(
            std::memchr(p, '<', static_cast<std::size_t>(end - p)))) != nullptr;
       ++p)
    ++events;
  return events;
}

using namespace sorvel_drivers;

// The first entry is the reference for ratios, only pugixml needs a fresh copy of its input, and
// the peers exist only when SORVEL_BENCH_PEERS is defined.
const driver all[] = {
    {"sorvel_pull_4096", false, library<pull<4096>>},
    {"sorvel_pull_32", false, library<pull<32>>},
    {"sorvel_push_4096", false, library<push<4096>>},
    {"sorvel_push_32", false, library<push<32>>},
    {"sorvel_pull_1s", false, library<pull_chunks<1>>},
    {"sorvel_pull_8s", false, library<pull_chunks<8>>},
    {"sorvel_pull_64s", false, library<pull_chunks<64>>},
    {"sorvel_push_1s", false, library<push_chunks<1>>},
    {"sorvel_push_8s", false, library<push_chunks<8>>},
    {"sorvel_push_64s", false, library<push_chunks<64>>},
#ifdef SORVEL_BENCH_PEERS
    {"expat", false, expat},
    {"libxml2", false, libxml2},
    {"pugixml", true, pugixml},
#endif
    {"memchr", false, memchr_lt},
};

} // namespace

const driver *drivers(std::size_t &count) {
  // The number of entries in this build's table.
  count = sizeof all / sizeof all[0];
  return all;
}

// Needs an exact match on the name; returns null when no entry has it.
const driver *find_driver(std::string_view name) {
  for (const driver &d : all)
    if (name == d.name)
      return &d;
  return nullptr;
}

} // namespace sorvel_bench
