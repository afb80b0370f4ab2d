// SPDX-License-Identifier: Apache-2.0
// The instance block a host holds for one document: the decoder's state, and
// the output routines with the context values the decoder calls them with.
#ifndef MASS11_FILTER_PROC_H
#define MASS11_FILTER_PROC_H

#include "decoder_state.h"

struct FilterProc {
    DecoderState state;
    void *outRoutines[MASS11_OUT_ROUTINE_COUNT];  // entry id-1 holds the routine for id
    void *userPointer;                            // passed last but one to every output routine
    void *userData;                               // passed last to every output routine
    FilterProc *self;                             // the allocation this block is freed through
};

static_assert(offsetof(FilterProc, state) == 0, "the decoder state leads the block");

#endif
