/* SPDX-License-Identifier: MIT */
/* What the table test needs from the place it runs in: a way to print, and
 * room for an input chunk. The verdict is main's result, which the board's
 * start-up code hands back to the host as the program's exit status. */
#ifndef SORVEL_TEST_BOARD_H
#define SORVEL_TEST_BOARD_H

#include <stddef.h>

/* The longest chunk board_chunk has room for. */
#define BOARD_CHUNK_MAX 448

/* Prints a NUL-terminated string as it is, adding nothing. */
void board_print(const char *s);

/* Room for a chunk of n bytes, n at most BOARD_CHUNK_MAX, valid until the
 * next call. It ends where the board's memory that may be read ends, or
 * begins where it begins, so that a read past the chunk faults where the
 * board can make it fault (a host with guard pages, or AddressSanitizer's
 * guard around an array); elsewhere it is the end of an array. */
char *board_chunk(size_t n);

#endif
