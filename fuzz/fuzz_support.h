// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share: one instance over a host file with the checks
// every read must pass, and the bound on a cut last record.
#ifndef MASS11_FUZZ_SUPPORT_H
#define MASS11_FUZZ_SUPPORT_H

#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_host.h"
#include "mass11filter.h"
#include "test_platform.h"

// One instance over one host file, with a checking host whose break answers
// come from the pattern. With record set, every read's result joins the
// transcript as a call of routine 0.
struct Instance {
    CheckingHost host;
    FilterProc *proc = nullptr;
    FilterStream *stream = nullptr;

    Instance(HostFile *file, uint64_t pattern, int breaksBefore, bool record = true,
             bool everyRoutine = true) {
        proc = VwAllocProc();
        FUZZ_CHECK(proc != nullptr);
        VwLocalUp(file, &stream, proc);
        FUZZ_CHECK(stream != nullptr);
        host.record = record;
        host.pattern = pattern;
        host.lineBreaks = breaksBefore;
        host.Install(proc, everyRoutine);
    }
    ~Instance() {
        HostFile *back = nullptr;
        VwLocalDown(stream, &back);
        VwFreeProc(proc);
    }

    // One read, with the invariants every read must keep.
    int16_t Read() {
        long callsBefore = host.callCount;
        long allocations = testheap::Allocations();
        long live = testheap::LiveBlocks();
        int16_t result = VwStreamRead(stream, proc);
        FUZZ_CHECK(result == 0 || result == -1);
        FUZZ_CHECK(testheap::Allocations() == allocations);  // a read allocates nothing
        FUZZ_CHECK(testheap::LiveBlocks() == live);
        FUZZ_CHECK(host.last.routine == MASS11_OUT_BREAK);
        if (result == 0) {
            // A stop comes right after a line break the host answered with 1.
            FUZZ_CHECK(host.callCount > callsBefore && host.last.a == MASS11_BREAK_LINE);
            FUZZ_CHECK(IsStopAnswer(host.lastAnswer));
        } else {
            FUZZ_CHECK(host.callCount > callsBefore && host.last.a == MASS11_BREAK_DOCUMENT);
        }
        if (host.record) host.calls.push_back(HostCall{0, result, 0, 0, 0});
        return result;
    }

    // Reads until the end, at most maxReads times; gives the number of reads.
    int ReadToEnd(int maxReads) {
        for (int reads = 1; reads <= maxReads; ++reads)
            if (Read() == -1) return reads;
        FUZZ_CHECK(!"the reads end at -1");
        return maxReads;
    }
};

// Every read but the last stops after a record, and a record takes at least
// its two length bytes: more reads than that means a read that never ends.
inline int MaxReads(size_t fileSize) { return static_cast<int>(fileSize / 2) + 3; }

// A last record cut short reads its missing bytes as 255, and the stream asks
// the host for each of them again: up to 65,535 failing reads, which would
// take nearly all of the fuzzing time. Walking the records as the read cycle
// does from the given offset, this appends 255 bytes to a cut record until it
// lacks at most kTailCut: the decoding is the same, the record still ends
// past the end of the file, only with fewer reads there.
constexpr uint64_t kTailCut = 64;
inline void BoundTail(std::vector<uint8_t> &document, uint64_t offset) {
    uint64_t size = document.size();
    uint64_t at = offset;
    for (;;) {
        if ((at & 1u) != 0) ++at;  // the pad byte before a record
        if (at >= size) return;    // no record begins: the end
        uint16_t low = document[at];
        uint16_t high = at + 1 < size ? document[at + 1] : 255;
        uint16_t dataLength = static_cast<uint16_t>((low | (high << 8)) - 1);
        uint64_t end = at + 3 + dataLength;  // the length, the type, the data
        if (end > size) {
            if (end - size > kTailCut) document.resize(end - kTailCut, 255);
            return;
        }
        at = end;
    }
}

// The one document body that keeps its whole tail, together with a switch in
// the input: a line, then a record cut after its first length byte, so 65,288
// failing reads. Only an exact match counts, so that the inputs the fuzzer
// derives from that seed stay cheap.
constexpr uint8_t kWholeTailBody[] = {6, 0, 1, 'o', 'k', 0x85, 4, 'A', 9};
inline bool KeepsWholeTail(bool switchSet, const uint8_t *body, size_t size) {
    return switchSet && size == sizeof kWholeTailBody &&
           memcmp(body, kWholeTailBody, sizeof kWholeTailBody) == 0;
}

// The input of decode and lifecycle: [buffer option] [flags] [8 bytes of
// break answers] [document body]. flags bit 0: the host file offers the 64-bit
// pair; bit 1: the body is the whole file (otherwise it follows a 500-byte
// header); flags 0xe0 with the one body above: the whole tail is kept. Sets
// the buffer option.
constexpr size_t kDocumentPrefix = 10;
constexpr uint64_t kFirstRecord = 500;
constexpr uint8_t kWholeTailFlags = 0xe0;
struct DocumentInput {
    uint8_t flags = 0;
    uint64_t pattern = 0;
    std::vector<uint8_t> document;
    int32_t InfoAnswer() const { return (flags & 1) != 0 ? 0 : 1; }
};
inline DocumentInput ReadDocumentInput(const uint8_t *input, size_t size) {
    DocumentInput in;
    SetBufferOption(input[0]);
    in.flags = input[1];
    memcpy(&in.pattern, input + 2, sizeof in.pattern);
    if ((in.flags & 2) == 0) in.document.assign(kFirstRecord, 0);
    const uint8_t *body = input + kDocumentPrefix;
    size_t bodySize = size - kDocumentPrefix;
    in.document.insert(in.document.end(), body, body + bodySize);
    if (!KeepsWholeTail(in.flags == kWholeTailFlags, body, bodySize))
        BoundTail(in.document, kFirstRecord);
    return in;
}

#endif
