// SPDX-License-Identifier: Apache-2.0
// The cases that both the timed benchmarks and the instruction counts run:
// the floor loop (every byte through the stream and one indirect call) and a
// whole document through the shared module's entry table.
#ifndef MASS11_BENCH_CASES_H
#define MASS11_BENCH_CASES_H

#include <stdint.h>

#include <vector>

#include "document_generator.h"
#include "mass11filter.h"
#include "stream.h"

// Shaped like the module's routine entries: the pointer is loaded from memory
// the compiler must assume every call may change.
struct CharRoutine {
    OutCharFn routine;
    void *userPointer;
    void *userData;
};

// Every byte of the document through StreamReadByte into a checksum, and to
// perByte: with one indirect call per byte, the least a filter with one call
// per character can do (the floor loop).
template <typename PerByte>
uint32_t ReadEveryByte(const std::vector<uint8_t> &document, PerByte perByte) {
    uint32_t checksum = 0;
    MemoryHostFile file;
    MemoryHostFileInit(&file, document.data(), document.size());
    FilterStream *stream = StreamCreate(&file.ops);
    int16_t byte;
    while ((byte = StreamReadByte(stream)) >= 0) {
        checksum = checksum * 31 + static_cast<uint32_t>(byte);
        perByte(byte);
    }
    StreamDestroy(stream);
    return checksum;
}

inline void CallWithByte(const CharRoutine *routine, int16_t byte) {
    routine->routine(static_cast<uint16_t>(byte), routine->userPointer, routine->userData);
}

// The shared module, loaded once (MASS11_MODULE, or the one built beside the
// benchmarks) and driven through its entry table.
struct Module {
    void *handle = nullptr;
    void *slot[MASS11_ROUTINE_TABLE_SLOTS] = {};

    template <typename Fn>
    Fn Entry(int index) const {
        return reinterpret_cast<Fn>(slot[index]);
    }
};
const Module &LoadedModule();

// Every call of every routine the filter calls, counted.
struct CallCounts {
    uint64_t chars = 0;
    uint64_t others = 0;
};

// One document from VwAllocProc to VwFreeProc; counts is null for a host that
// installs no routine.
void ReadWholeDocument(const Module &module, const std::vector<uint8_t> &document,
                       CallCounts *counts);

#endif
