/* SPDX-License-Identifier: MIT */
/* The table test as a native program: output on stdout, and each chunk
 * against a guard page where pages can be mapped (POSIX), so that a read
 * past it faults in any build. By default the chunk ends where the guard
 * page begins; with SORVEL_TEST_CHUNK_GUARD=before in the environment it
 * begins where the one before it ends. Under AddressSanitizer the chunk is
 * the end (or the start) of an array, which the sanitizer guards. */
#define _DEFAULT_SOURCE 1 /* MAP_ANONYMOUS */

#include "board.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#define HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_ASAN 1
#endif
#endif
#if (defined(__unix__) || defined(__APPLE__)) && !defined(HOST_ASAN)
#include <sys/mman.h>
#include <unistd.h>
#define HOST_PAGES 1
#ifndef MAP_ANONYMOUS
#define MAP_ANONYMOUS MAP_ANON
#endif
#endif

void board_print(const char *s) {
  fputs(s, stdout);
}

/* The room: [first, first + size), between guard pages where there are. */
static char *first;
static size_t size;
static int at_start;

static void prepare(void) {
  const char *side = getenv("SORVEL_TEST_CHUNK_GUARD");
  at_start = side != NULL && strcmp(side, "before") == 0;
#ifdef HOST_PAGES
  {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char *m;
    size = (BOARD_CHUNK_MAX + page - 1) / page * page;
    m = mmap(NULL, size + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
             0);
    if (m == MAP_FAILED || mprotect(m + page, size, PROT_READ | PROT_WRITE)) {
      perror("board_chunk");
      exit(3);
    }
    first = m + page;
  }
#else
  {
    static char area[BOARD_CHUNK_MAX];
    first = area;
    size = sizeof area;
  }
#endif
}

char *board_chunk(size_t n) {
  if (first == NULL)
    prepare();
  return at_start ? first : first + size - n;
}
