/* SPDX-License-Identifier: MIT */
/* What the table test needs from the place it runs in: a way to print. The
 * verdict is main's result, which the board's start-up code hands back to
 * the host as the program's exit status. */
#ifndef SORVEL_TEST_BOARD_H
#define SORVEL_TEST_BOARD_H

/* Prints a NUL-terminated string as it is, adding nothing. */
void board_print(const char *s);

#endif
