// SPDX-License-Identifier: MIT
// The bare pull loop that the dump tool is measured against: reads FILE in
// 64 KiB chunks, pulls every token with a 4096-byte text buffer and counts
// them, and says nothing else.
//
//   sorvel_bench_pull FILE
//
// Prints the number of tokens; exits 1 when the document is malformed or
// incomplete, 2 when FILE cannot be read.
#include <sorvel.h>

#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 2;
  }
  static char chunk[65536];
  static char text[4096];
  sorvel_ctx ctx;
  sorvel_token tok;
  sorvel_init(&ctx, text, sizeof text, 0);
  unsigned long long tokens = 0;
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0) {
      std::perror(argv[1]);
      return 2;
    }
    if (got == 0)
      break;
    sorvel_begin(&ctx, chunk, static_cast<std::uint32_t>(got));
    while (sorvel_next(&ctx, &tok) != nullptr)
      ++tokens;
    if (ctx.state == SORVEL_STATE_ERROR)
      return 1;
  }
  close(fd);
  std::printf("%llu tokens\n", tokens);
  return SORVEL_COMPLETE(&ctx) ? 0 : 1;
}
