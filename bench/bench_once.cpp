// SPDX-License-Identifier: MIT
// Runs one driver once on one shape, for instruction counts:
//
//   sorvel_bench_once DRIVER SHAPE BYTES
//
// BYTES 0 parses the empty document: its count is what a run costs beside
// its bytes. Corpus generation and pugixml's input copy happen outside the
// parse, so `valgrind --tool=callgrind --collect-atstart=no
// --toggle-collect=sorvel_bench_measured` counts the parse alone
// (bench/callgrind.sh). Under an emulator that logs every executed
// instruction, the parse is what runs between sorvel_bench_start and
// sorvel_bench_stop (bench/qemu_aarch64.sh).
#include "corpus.hpp"
#include "drivers.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The markers: each stores its own value, so that no compiler or linker
// folds the two into one function.
extern "C" {
volatile int sorvel_bench_phase;
__attribute__((noinline)) void sorvel_bench_start() {
  sorvel_bench_phase = 1;
}
__attribute__((noinline)) void sorvel_bench_stop() {
  sorvel_bench_phase = 2;
}
}

extern "C" __attribute__((noinline)) std::size_t
sorvel_bench_measured(const sorvel_bench::driver *d, const char *doc,
                      std::size_t len, char *scratch) {
  return d->run(doc, len, scratch);
}

int main(int argc, char **argv) {
  using namespace sorvel_bench;
  shape s;
  const driver *d = argc == 4 ? find_driver(argv[1]) : nullptr;
  if (d == nullptr || !shape_from_name(argv[2], s)) {
    std::fprintf(stderr, "usage: %s DRIVER SHAPE BYTES\n", argv[0]);
    return 2;
  }
  const std::size_t bytes = std::strtoul(argv[3], nullptr, 10);
  const std::string doc = bytes == 0 ? std::string() : make_corpus(s, bytes);
  std::vector<char> scratch(doc.begin(), doc.end());
  sorvel_bench_start();
  const std::size_t events =
      sorvel_bench_measured(d, doc.data(), doc.size(), scratch.data());
  sorvel_bench_stop();
  if (events == failed) {
    std::fprintf(stderr, "%s rejects the %s corpus\n", argv[1], argv[2]);
    return 1;
  }
  std::printf("%zu bytes %zu events\n", doc.size(), events);
  return 0;
}
