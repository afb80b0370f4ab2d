// SPDX-License-Identifier: Apache-2.0
#include "test_platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform.h"

namespace {
// Stands in for the platform's heap with malloc and free, keeping counters that tests read and
// switches that make allocations fail. PlatformHeapAlloc numbers each call, consults the switches,
// then fills and counts the block; PlatformHeapFree takes it off the count.
std::atomic<long> live{0};
std::atomic<long> allocations{0};
std::atomic<long> failAt{0};
std::atomic<bool> failAll{false};
std::atomic<size_t> lastSize{0};
}  // namespace

namespace testheap {
long LiveBlocks() { return live.load(); }
long Allocations() { return allocations.load(); }
void FailAllocation(long number) { failAt.store(number); }
void FailAll(bool fail) { failAll.store(fail); }
// Leaves live alone, since blocks handed out earlier may still be freed later.
void Reset() {
    allocations.store(0);
    failAt.store(0);
    failAll.store(false);
}
size_t LastSize() { return lastSize.load(); }
}  // namespace testheap

void *PlatformHeapAlloc(size_t size) {
    long number = ++allocations;
    // Failed calls use up a number too: after FailAllocation(2) the second call fails and the
    // third succeeds.
    if (failAll.load() || number == failAt.load()) return nullptr;
    void *block = malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    // Fresh memory is never zero here, so nothing can rely on it being so.
    memset(block, 0xA5, size);
    lastSize.store(size);
    ++live;
    return block;
}

void PlatformHeapFree(void *block) {
    if (block == nullptr) return;
    --live;
    free(block);
}

void PlatformRaiseStackOverrun() {
    fputs("test platform: stack overrun raised\n", stderr);
    abort();
}

void PlatformReportStackOverrun() {
    fputs("test platform: stack overrun reported\n", stderr);
    abort();
}
