// SPDX-License-Identifier: MIT
// The library's drivers on a bare-metal Cortex-M board, for instruction
// counts under qemu-system-arm (bench/qemu_m0.sh builds and runs it). The
// document is embedded in flash at build time (SORVEL_BENCH_DOC names the
// file); the board's start-up code, its output and exit through
// semihosting, and its linker script are the table test's
// (tests/embedded).
//
// Each driver runs twice, on the empty document and on the embedded one,
// each run between a call of sorvel_bench_start and one of
// sorvel_bench_stop; the driver's name is printed after its two runs. The
// exit status is 1 when a driver rejects the document.
extern "C" {
#include "board.h" // a C header
}
#include "sorvel_drivers.hpp"

#include <stddef.h>

#define SORVEL_STRING_(x) #x
#define SORVEL_STRING(x) SORVEL_STRING_(x)

extern "C" {
extern const char sorvel_bench_doc[], sorvel_bench_doc_end[];
volatile int sorvel_bench_phase;
// The markers: each stores its own value, so that no compiler or linker
// folds the two into one function.
__attribute__((noinline)) void sorvel_bench_start() {
  sorvel_bench_phase = 1;
}
__attribute__((noinline)) void sorvel_bench_stop() {
  sorvel_bench_phase = 2;
}
int main();
}

__asm__(".pushsection .rodata.sorvel_bench_doc, \"a\", %progbits\n"
        ".global sorvel_bench_doc\n"
        "sorvel_bench_doc:\n"
        ".incbin \"" SORVEL_STRING(
            SORVEL_BENCH_DOC) "\"\n"
                              ".global sorvel_bench_doc_end\n"
                              "sorvel_bench_doc_end:\n"
                              ".popsection\n");

namespace {

using namespace sorvel_drivers;

struct driver {
  const char *name;
  size_t (*run)(const char *doc, size_t len);
};

// The same names as the host's drivers (bench/drivers.cpp).
const driver drivers[] = {
    {"sorvel_pull_4096", pull<4096>},     {"sorvel_push_4096", push<4096>},
    {"sorvel_pull_1s", pull_chunks<1>},   {"sorvel_pull_8s", pull_chunks<8>},
    {"sorvel_pull_64s", pull_chunks<64>}, {"sorvel_push_1s", push_chunks<1>},
    {"sorvel_push_8s", push_chunks<8>},   {"sorvel_push_64s", push_chunks<64>},
};

} // namespace

int main() {
  const size_t len =
      static_cast<size_t>(sorvel_bench_doc_end - sorvel_bench_doc);
  for (const driver &d : drivers) {
    sorvel_bench_start();
    d.run(sorvel_bench_doc, 0);
    sorvel_bench_stop();
    sorvel_bench_start();
    const size_t events = d.run(sorvel_bench_doc, len);
    sorvel_bench_stop();
    board_print(d.name);
    if (events == failed) {
      board_print(" rejects the document\n");
      return 1;
    }
    board_print("\n");
  }
  return 0;
}
