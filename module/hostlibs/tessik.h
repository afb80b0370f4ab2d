// SPDX-License-Identifier: Apache-2.0
/*
 * tessik - the host's utility library (stand-in). The filter reads one global
 * option from it: 111, the stream buffer size in KB.
 */
#ifndef TESSIK_H
#define TESSIK_H

#include <stdint.h>

#include "hostlib_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TESSIK_OPTION_STREAM_BUFFER_KB 111

/* Copies the option's value into answer (at most *size bytes) and stores the
 * number of bytes written in *size. Returns 0 when the option is set, 1 when
 * it is not. */
HOSTLIB_API int32_t UTGetGlobalOption(int32_t id, void *answer, uint32_t *size);

/* For hosts: sets an option (at most 16 bytes; size 0 removes it). Returns 0,
 * or 1 when the value is too large. Safe to call from several threads. */
HOSTLIB_API int32_t UTSetGlobalOption(int32_t id, const void *value, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
