// SPDX-License-Identifier: Apache-2.0
/*
 * norvale - the host's core library (stand-in). The filter asks it one thing:
 * on a stack-protection failure, whether to raise an exception the host can
 * catch (non-zero) or to end the process with the platform's report (zero).
 */
#ifndef NORVALE_H
#define NORVALE_H

#include <stdint.h>

#include "hostlib_export.h"

#ifdef __cplusplus
extern "C" {
#endif

HOSTLIB_API int32_t Win32VGetUseNewSBOHandler(void);

/* For hosts: sets the answer (0 by default). Safe to call from several threads. */
HOSTLIB_API void Win32VSetUseNewSBOHandler(int32_t useNewHandler);

#ifdef __cplusplus
}
#endif

#endif
