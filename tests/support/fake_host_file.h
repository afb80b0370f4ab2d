// SPDX-License-Identifier: Apache-2.0
// A HostFile over bytes in memory that records every operation the stream
// makes on it and can misbehave on demand.
#ifndef MASS11_FAKE_HOST_FILE_H
#define MASS11_FAKE_HOST_FILE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "mass11filter.h"

struct FakeHostFile {
    HostFile ops;  // first, as every host file begins with its table

    std::vector<uint8_t> data;
    int64_t position = 0;
    std::vector<std::string>
        log;  // "info 24", "tell", "tell64", "seek 0 500", "seek64 0 500", "read 2048 10";
              // "info 24 BAD arg" when the query's third argument is not null

    // Behaviour switches.
    int32_t infoAnswer = 1;   // FileGetInfo(24): 0 selects the 64-bit pair
    bool tellWrites = true;   // false: tells fail without writing
    long failReadNumber = 0;  // the read with this 1-based number fails (0: none)
    bool failAllReads = false;
    uint32_t reportExtra = 0;  // a successful read claims this many bytes more than it gave
    std::function<void(FakeHostFile &)> beforeRead;  // e.g. move the file
    long reads = 0;

    explicit FakeHostFile(std::vector<uint8_t> bytes = {});
    HostFile *host() { return &ops; }
    void clearLog() { log.clear(); }
};

#endif
