// SPDX-License-Identifier: MIT
// Writes one benchmark document to standard output, for benchmarks of whole
// programs (bench/dump_speed.sh) and for the Cortex-M0's counting program,
// which embeds it (bench/qemu_m0.sh):
//
//   sorvel_bench_corpus SHAPE BYTES > FILE
#include "corpus.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  using namespace sorvel_bench;
  shape s;
  if (argc != 3 || !shape_from_name(argv[1], s)) {
    std::fprintf(stderr, "usage: %s SHAPE BYTES\n", argv[0]);
    return 2;
  }
  const std::string doc = make_corpus(s, std::strtoull(argv[2], nullptr, 10));
  return std::fwrite(doc.data(), 1, doc.size(), stdout) == doc.size() &&
                 std::fflush(stdout) == 0
             ? 0
             : 1;
}
