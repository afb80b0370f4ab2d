// SPDX-License-Identifier: Apache-2.0
// A host that installs every output routine the filter calls and records each
// call as one line of text, so tests compare whole call lists:
//   "char 65", "special 3", "tab 1 0 46 576", "break 1", "section 0 0 0",
//   "size 2 300 0 0", "region+ 506 0", "region- -1", "prop 12 1 0 0"
// A call whose code or userPointer/userData differ from the expected ones is
// recorded with a "BAD" prefix.
#ifndef MASS11_RECORDING_HOST_H
#define MASS11_RECORDING_HOST_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "mass11filter.h"

struct RecordingHost {
    std::vector<std::string> calls;
    // Answer to OutBreak kind 1; called with the number of line breaks so far (1-based).
    std::function<int32_t(int lineBreak)> breakAnswer;
    int lineBreaks = 0;
    void *expectedUserData = nullptr;

    // Installs the routines and the context values into proc (after VwLocalUp).
    void Install(FilterProc *proc);
    void Clear() { calls.clear(); }
};

// The filter's whole run over one document with a fake host, for tests that
// only care about the output calls.
std::vector<std::string> DecodeDocument(const std::vector<uint8_t> &document,
                                        std::function<int32_t(int)> breakAnswer = nullptr);

#endif
