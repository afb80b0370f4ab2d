// SPDX-License-Identifier: Apache-2.0
// WebAssembly platform layer (a page's worker, through emscripten): the C heap
// stands in for the process heap, a trap of the wasm machine stands in for
// the 0xC0000409 exception, and the canary of the stack protection is here. The trap unwinds the
// whole call into the module and reaches the page's script as a RuntimeError that it can catch;
// nothing of the module runs after it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform.h"

void *PlatformHeapAlloc(size_t size) {
    // The process heap hands out a block for 0 bytes too; malloc(0) may not.
    return malloc(size == 0 ? 1 : size);
}

void PlatformHeapFree(void *block) { free(block); }

void PlatformRaiseStackOverrun() { __builtin_trap(); }

void PlatformReportStackOverrun() {
    fputs("*** stack smashing detected ***: terminated\n", stderr);
    abort();
}

// The canary that -fstack-protector places in guarded frames, which live in
// linear memory here as on any machine; emscripten's C library has none.
extern "C" {
uintptr_t __stack_chk_guard = 0x2B992DDFu;
}
