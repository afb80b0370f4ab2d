// SPDX-License-Identifier: Apache-2.0
// Stand-in for the host's core library: one process-wide switch.
#define HOSTLIB_BUILDING
#include "norvale.h"

#include <atomic>

namespace {
std::atomic<int32_t> useNewHandler{0};
}

extern "C" int32_t Win32VGetUseNewSBOHandler(void) { return useNewHandler.load(); }

extern "C" void Win32VSetUseNewSBOHandler(int32_t value) { useNewHandler.store(value); }
