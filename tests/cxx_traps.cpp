// SPDX-License-Identifier: MIT
// Compiled by cxx_traps.cmake, never built into the suite: each TRAP value
// is a mistake the C++ header must turn into a compile error, and TRAP 0 is
// the correct code next to it, which must compile.
#include "sorvel.hpp"

#if TRAP >= 0
#include <string>

std::string document();
const std::string constant_document();

void use(sorvel::tokenizer<> &tz, const std::string &kept) {
#if TRAP == 0
  // A named string, a literal and a view outlive the range.
  for (const sorvel::token &t : tz.feed(kept))
    (void)t;
  for (const sorvel::token &t : tz.feed("<a/>"))
    (void)t;
  for (const sorvel::token &t : tz.feed(std::string_view(kept)))
    (void)t;
  // parse reads the whole chunk before it returns.
  tz.parse(document(), [](const sorvel::token &) {});
#elif TRAP == 1
  // The string is destroyed before the loop reads it.
  for (const sorvel::token &t : tz.feed(document()))
    (void)t;
#elif TRAP == 2
  for (const sorvel::token &t : tz.feed(constant_document()))
    (void)t;
#endif
  (void)kept;
}
#endif
