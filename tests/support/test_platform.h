// SPDX-License-Identifier: Apache-2.0
// The test build's platform layer: a heap that counts its blocks and fails on
// demand, so tests can prove that nothing leaks and every failure is handled.
#ifndef MASS11_TEST_PLATFORM_H
#define MASS11_TEST_PLATFORM_H

#include <stddef.h>

namespace testheap {

// Blocks handed out and not yet given back.
long LiveBlocks();
// Allocations made since the last Reset.
long Allocations();
// The allocation with this 1-based number (counted from the last Reset) fails;
// 0 makes none fail.
void FailAllocation(long number);
// Every allocation from now on fails (true) or none does (false).
void FailAll(bool fail);
void Reset();
// Size of the last block handed out.
size_t LastSize();

}  // namespace testheap

#endif
