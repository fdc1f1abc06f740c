/* SPDX-License-Identifier: MIT */
/* Start-up code for the table test on a Cortex-M board: the vector table,
 * RAM set-up, and output and exit through semihosting, which the emulator
 * (qemu-system-arm -semihosting-config enable=on) or a debugger serves. No
 * C library start-up and no stdio: the program takes only string and memory
 * functions from newlib, and the library what it calls.
 *
 * The linker script gives __stack_top, __data_load, __data_start,
 * __data_end, __bss_start and __bss_end. */
#include "board.h"

#include <stdint.h>
#include <string.h>

int main(void);
void board_reset(void);
void board_fault(void);

/* The vector table: the initial stack pointer, the reset handler, then the
 * fourteen system exceptions, every one of them a fault for this program
 * (it enables no interrupt). The linker sets the Thumb bit of the handler
 * addresses. */
__asm__(".pushsection .vectors, \"a\", %progbits\n"
        ".word __stack_top\n"
        ".word board_reset\n"
        ".rept 14\n"
        ".word board_fault\n"
        ".endr\n"
        ".popsection\n");

/* Semihosting operations and the reasons given with an exit. */
enum {
  SYS_WRITE0 = 0x04,
  SYS_EXIT = 0x18,
  SYS_EXIT_EXTENDED = 0x20,
  ADP_STOPPED_RUNTIME_ERROR = 0x20023,
  ADP_STOPPED_APPLICATION_EXIT = 0x20026
};

/* A semihosting call: BKPT 0xAB with the operation in r0 and its argument
 * in r1; the result comes back in r0. */
static uint32_t semihost(uint32_t op, const void *arg) {
  register uint32_t r0 __asm__("r0") = op;
  register const void *r1 __asm__("r1") = arg;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

void board_print(const char *s) {
  semihost(SYS_WRITE0, s);
}

static void board_exit(uint32_t status) {
  /* The extended call carries the status: the emulator exits with it. */
  const uint32_t block[2] = {ADP_STOPPED_APPLICATION_EXIT, status};
  semihost(SYS_EXIT_EXTENDED, block);
  /* A host without it: the plain call still tells failure from success. */
  semihost(SYS_EXIT,
           (const void *)(uintptr_t)(status == 0 ? ADP_STOPPED_APPLICATION_EXIT
                                                 : ADP_STOPPED_RUNTIME_ERROR));
  for (;;) {
  }
}

extern char __data_load[], __data_start[], __data_end[];
extern char __bss_start[], __bss_end[];

void board_reset(void) {
  memcpy(__data_start, __data_load,
         (size_t)((uintptr_t)__data_end - (uintptr_t)__data_start));
  memset(__bss_start, 0,
         (size_t)((uintptr_t)__bss_end - (uintptr_t)__bss_start));
#ifdef __ARM_FP
  /* With the hard-float ABI the compiler may use FPU registers anywhere:
   * grant full access to coprocessors 10 and 11 (CPACR) before any C code
   * beyond this runs. */
  *(volatile uint32_t *)0xE000ED88u |= 0xFu << 20;
  __asm__ volatile("dsb\n\tisb" ::: "memory");
#endif
  board_exit((uint32_t)main());
}

/* The test sets up no memory protection here: the chunk ends where an array
 * ends. */
char *board_chunk(size_t n) {
  static char area[BOARD_CHUNK_MAX];
  return area + sizeof area - n;
}

/* A fault of any kind (an undefined instruction, ARM-state code, a bad
 * address, an unaligned access on a Cortex-M0) ends the run with status 2,
 * rather than hanging until the test's timeout. */
void board_fault(void) {
  board_print("FAIL: the processor took a fault\n");
  board_exit(2);
}
