// SPDX-License-Identifier: Apache-2.0
#ifndef MASS11_BENCH_NOOP_ROUTINE_H
#define MASS11_BENCH_NOOP_ROUTINE_H

#include <stdint.h>

// Ignores its arguments and returns 0, leaving only the call's cost.
extern "C" int32_t BenchNoOpChar(uint16_t code, void *userPointer, void *userData);

#endif
