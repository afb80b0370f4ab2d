// SPDX-License-Identifier: Apache-2.0
// The module's only contact with the operating system. One source file per
// platform implements this; the test build links its own, with a heap that
// fails on demand.
#ifndef MASS11_PLATFORM_H
#define MASS11_PLATFORM_H

#include <stddef.h>

// The process heap: a block of size bytes, or null when the heap is exhausted.
void *PlatformHeapAlloc(size_t size);
void PlatformHeapFree(void *block);

// The status a stack-protection failure is raised with (STATUS_STACK_BUFFER_OVERRUN).
constexpr unsigned long kStackOverrunCode = 0xC0000409ul;

// Raises the non-continuable stack-overrun exception so the host can catch it.
// On Windows this is RaiseException(0xC0000409, EXCEPTION_NONCONTINUABLE, 0,
// null); on POSIX it is SIGSEGV sent to the calling thread. If a handler
// returns, the process ends: the failure is not continuable.
[[noreturn]] void PlatformRaiseStackOverrun();

// The platform's standard report of a stack buffer overrun; ends the process.
[[noreturn]] void PlatformReportStackOverrun();

#endif
