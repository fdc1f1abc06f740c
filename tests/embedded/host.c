/* SPDX-License-Identifier: MIT */
/* The table test as a native program: output on stdout. */
#include "board.h"

#include <stdio.h>

void board_print(const char *s) {
  fputs(s, stdout);
}
