// SPDX-License-Identifier: Apache-2.0
// Windows platform layer: the process heap, the stack-overrun exception the
// host can catch, the system's own report of a stack buffer overrun, the
// canary the compiler's stack protection compares against, and the attach
// routine.
#include <stdint.h>
#include <windows.h>

#include "platform.h"

static_assert(kStackOverrunCode == STATUS_STACK_BUFFER_OVERRUN, "the status hosts catch");

void *PlatformHeapAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void PlatformHeapFree(void *block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

void PlatformRaiseStackOverrun() {
    RaiseException(STATUS_STACK_BUFFER_OVERRUN, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    // The system does not return from a non-continuable exception; if a
    // handler tries, the process ends the way an unreported overrun would.
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    for (;;) {
    }
}

namespace {
// PF_FASTFAIL_AVAILABLE and the fast-fail code for a broken stack cookie.
constexpr DWORD kFastFailFeature = 23;
constexpr uint32_t kFastFailStackCookie = 2;
}  // namespace

void PlatformReportStackOverrun() {
    // The system's own report: a fast fail ends the process at once with
    // 0xC0000409 and no handler of the process runs.
    if (IsProcessorFeaturePresent(kFastFailFeature)) {
        __asm__ __volatile__("int $0x29" : : "c"(kFastFailStackCookie) : "memory");
    }
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    for (;;) {
    }
}

// The canary that -fstack-protector places in guarded frames. On Windows the
// compiler reads it from this variable (elsewhere the C library keeps it);
// defining it here keeps the C runtime's stack-protection library, and its
// own failure handler, out of the module.
extern "C" {
uintptr_t __stack_chk_guard = 0x2B992DDFA232ull;
}

namespace {
// Runs while the module is being loaded, before any guarded frame of it is on
// the stack: mixes values that differ between processes and loads, as the
// system's own cookie set-up does.
__attribute__((constructor, no_stack_protector)) void SeedStackGuard() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uintptr_t seed = (static_cast<uintptr_t>(now.dwHighDateTime) << 32) ^ now.dwLowDateTime;
    seed ^= static_cast<uintptr_t>(GetCurrentProcessId()) << 16;
    seed ^= static_cast<uintptr_t>(GetCurrentThreadId()) << 40;
    seed ^= static_cast<uintptr_t>(GetTickCount64());
    seed ^= static_cast<uintptr_t>(counter.QuadPart) << 24;
    seed ^= reinterpret_cast<uintptr_t>(&seed);
    // A canary that starts with a zero byte also stops string copies.
    seed &= ~static_cast<uintptr_t>(0xFF);
    if (seed != 0) __stack_chk_guard = seed;
}
}  // namespace

// Nothing to set up or tear down per process or thread.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
