// SPDX-License-Identifier: Apache-2.0
// Realistic Mass 11 documents of any size for the benchmarks: mostly text
// lines of 40 to 120 characters, a ruler every few dozen lines, attributes and
// character sets here and there, a few embedded commands and regions. The
// same size and seed always give the same bytes.
#ifndef MASS11_BENCH_DOCUMENT_GENERATOR_H
#define MASS11_BENCH_DOCUMENT_GENERATOR_H

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "mass11filter.h"

// Small, fast and the same everywhere: xorshift32.
class Random {
  public:
    explicit Random(uint32_t seed) : state_(seed != 0 ? seed : 1) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
    bool OneIn(uint32_t n) { return Below(n) == 0; }

  private:
    uint32_t state_;
};

// Exactly size bytes: the 500-byte header, then records.
std::vector<uint8_t> GenerateDocument(uint64_t size, uint32_t seed = 1);

// Writes the same bytes as GenerateDocument, a piece at a time. False on a
// write error.
bool WriteDocument(FILE *out, uint64_t size, uint32_t seed = 1);

// A host file over bytes in memory, as a host serves a document it holds.
struct MemoryHostFile {
    HostFile ops;  // first, as every host file begins with its table
    const uint8_t *data;
    uint64_t size;
    int64_t position;
};

void MemoryHostFileInit(MemoryHostFile *file, const uint8_t *data, uint64_t size);

#endif
