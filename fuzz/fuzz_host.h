// SPDX-License-Identifier: Apache-2.0
// The host side of the fuzz targets: a host file over bytes in memory whose
// misbehaviour the input scripts, and output routines that check every call
// and may keep a compact transcript. Built without coverage instrumentation:
// it is test code, and the fuzzer should spend its time and its feedback on
// the module.
#ifndef MASS11_FUZZ_HOST_H
#define MASS11_FUZZ_HOST_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "mass11filter.h"

// Any broken invariant is a finding: libFuzzer saves the input on abort.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                            \
        }                                                                                       \
    } while (0)

// A host file over bytes in memory, without a log, so a document whose last
// record asks for 64 KB past the end costs microseconds, not megabytes.
struct ScriptedFile {
    HostFile ops;  // first, as every host file begins with its table
    const uint8_t *data = nullptr;
    size_t size = 0;
    int64_t position = 0;
    int32_t infoAnswer = 1;    // 0: the stream refills through the 64-bit pair
    int failReads = 0;         // so many next reads fail
    int failTells = 0;         // so many next tells fail without writing
    uint32_t shortBy = 0;      // successful reads give this many bytes fewer (at least 1)
    uint32_t reportExtra = 0;  // a read that filled the buffer claims this many more
    long reads = 0;
    long readsFailed = 0;
    bool movedSinceRead = false;

    ScriptedFile(const uint8_t *bytes, size_t length);
    HostFile *host() { return &ops; }
    void MoveTo(int64_t to) {
        position = to;
        movedSinceRead = true;
    }
};

// One output call, or a read's result (routine 0), as a fixed record.
struct HostCall {
    int32_t routine;
    int32_t a, b, c, d;
};

bool SameCalls(const std::vector<HostCall> &x, const HostCall *y, size_t count);

// The host's answer to the k-th line break (1-based), two bits each from a
// 64-bit pattern: values that stop, and values that must not.
int32_t BreakAnswer(uint64_t pattern, int k);
inline bool IsStopAnswer(int32_t answer) { return static_cast<int16_t>(answer) == 1; }

// Output routines that check the codes and context values of every call. The
// last call is always known; the whole list only when record is set.
struct CheckingHost {
    bool record = true;
    std::vector<HostCall> calls;
    uint64_t pattern = 0;  // break answers
    int lineBreaks = 0;    // kind-1 breaks so far
    int32_t lastAnswer = 0;
    long callCount = 0;
    HostCall last{};

    // Installs the routines and the context values into proc (after
    // VwLocalUp). Without everyRoutine only the line-end routine is installed
    // and the others stay, or are set back to, the module's default.
    void Install(FilterProc *proc, bool everyRoutine = true);
    void Note(int32_t routine, int32_t a, int32_t b = 0, int32_t c = 0, int32_t d = 0) {
        last = HostCall{routine, a, b, c, d};
        ++callCount;
        if (record) calls.push_back(last);
    }
};

// Option 111 from the low three bits of one input byte: unset (2 KB), 1 to 4
// KB (small sizes keep refills frequent and each run cheap), and values the
// module must take as unusable: 0 and two whose product with 1024 overflows.
void SetBufferOption(uint8_t selector);

#endif
