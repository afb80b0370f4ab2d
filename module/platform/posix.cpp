// SPDX-License-Identifier: Apache-2.0
// POSIX platform layer: the C heap stands in for the process heap, and a
// SIGSEGV sent to the calling thread stands in for the 0xC0000409 exception.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform.h"

void *PlatformHeapAlloc(size_t size) {
    // The process heap hands out a block for 0 bytes too; malloc(0) may not.
    return malloc(size == 0 ? 1 : size);
}

void PlatformHeapFree(void *block) { free(block); }

void PlatformRaiseStackOverrun() {
    pthread_kill(pthread_self(), SIGSEGV);
    // A handler that returns would continue a non-continuable failure.
    _exit(128 + SIGSEGV);
}

void PlatformReportStackOverrun() {
    static const char message[] = "*** stack smashing detected ***: terminated\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    abort();
}
