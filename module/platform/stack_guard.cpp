// SPDX-License-Identifier: Apache-2.0
// What the module does when the compiler's stack protection finds a smashed
// frame. The host decides through its core library: raise an exception it can
// catch, or let the platform's standard report end the process.
#include "norvale.h"
#include "platform.h"

#if defined(_WIN32)
// A DLL shows only what it exports; the linker binds the module's guarded
// functions to this definition before any library's.
#define MASS11_STACK_GUARD_ATTRIBUTES __attribute__((noreturn))
#else
#define MASS11_STACK_GUARD_ATTRIBUTES __attribute__((visibility("hidden"), noreturn))
#endif

// The module's own handler, hidden so that the protected functions of this
// module bind to it and not to the C runtime's.
extern "C" MASS11_STACK_GUARD_ATTRIBUTES void __stack_chk_fail(void) {
    if (Win32VGetUseNewSBOHandler() != 0) PlatformRaiseStackOverrun();
    PlatformReportStackOverrun();
}
