// SPDX-License-Identifier: Apache-2.0
// The no-op output routine of the limit case, in its own file so that the
// compiler of the loop that calls it cannot see through it.
#include "noop_routine.h"

extern "C" int32_t BenchNoOpChar(uint16_t, void *, void *) { return 0; }
