// What the fuzz targets share: a lean host file whose misbehaviour the input
// scripts, the invariant check that aborts, and a document run through the
// whole lifecycle with its transcript.
#ifndef MASS11_FUZZ_SUPPORT_H
#define MASS11_FUZZ_SUPPORT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "mass11filter.h"
#include "recording_host.h"
#include "tessik.h"
#include "test_platform.h"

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
    HostFile ops;
    const uint8_t *data = nullptr;
    size_t size = 0;
    int64_t position = 0;
    int32_t infoAnswer = 1;  // 0: the stream refills through the 64-bit pair
    int failReads = 0;       // so many next reads fail
    int failTells = 0;       // so many next tells fail without writing
    uint32_t shortBy = 0;    // successful reads give this many bytes fewer (at least 1)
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

inline ScriptedFile &Scripted(HostFile *file) { return *reinterpret_cast<ScriptedFile *>(file); }

inline int32_t ScriptedRead(HostFile *file, void *buffer, uint32_t wanted, uint32_t *got) {
    ScriptedFile &f = Scripted(file);
    f.movedSinceRead = false;
    ++f.reads;
    if (f.failReads > 0) {
        --f.failReads;
        ++f.readsFailed;
        return 1;
    }
    uint64_t from = f.position < 0 ? f.size : static_cast<uint64_t>(f.position);
    uint64_t left = from < f.size ? f.size - from : 0;
    uint32_t n = left < wanted ? static_cast<uint32_t>(left) : wanted;
    if (n > 1 && f.shortBy > 0) n = n > f.shortBy ? n - f.shortBy : 1;
    if (n > 0) memcpy(buffer, f.data + from, n);
    f.position = static_cast<int64_t>(from + n);
    *got = n;
    return 0;
}
inline int32_t ScriptedSeek(HostFile *file, uint16_t, uint32_t position) {
    Scripted(file).position = position;
    return 0;
}
inline int32_t ScriptedTell(HostFile *file, uint32_t *position) {
    ScriptedFile &f = Scripted(file);
    if (f.failTells > 0) return --f.failTells, 1;
    *position = static_cast<uint32_t>(f.position);
    return 0;
}
inline int32_t ScriptedGetInfo(HostFile *file, int32_t query, void *) {
    return query == MASS11_FILE_INFO_USE_64BIT ? Scripted(file).infoAnswer : 1;
}
inline int32_t ScriptedSeek64(HostFile *file, uint16_t, int64_t position) {
    Scripted(file).position = position;
    return 0;
}
inline int32_t ScriptedTell64(HostFile *file, int64_t *position) {
    ScriptedFile &f = Scripted(file);
    if (f.failTells > 0) return --f.failTells, 1;
    *position = f.position;
    return 0;
}

inline ScriptedFile::ScriptedFile(const uint8_t *bytes, size_t length) : data(bytes), size(length) {
    memset(&ops, 0, sizeof ops);
    ops.fileRead = ScriptedRead;
    ops.fileSeek = ScriptedSeek;
    ops.fileTell = ScriptedTell;
    ops.fileGetInfo = ScriptedGetInfo;
    ops.fileSeek64 = ScriptedSeek64;
    ops.fileTell64 = ScriptedTell64;
}

// Option 111 from one input byte: 0 leaves it unset (2 KB); small sizes keep
// refills frequent and each run cheap.
inline void SetBufferOption(uint8_t selector) {
    uint32_t kilobytes = selector % 5;
    if (kilobytes == 0) {
        UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, nullptr, 0);
        return;
    }
    UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, &kilobytes, sizeof kilobytes);
}

// The host's answer to the k-th line break (1-based), two bits each from a
// 64-bit pattern: values that stop, and values that must not.
inline int32_t BreakAnswer(uint64_t pattern, int k) {
    static const int32_t answers[4] = {0, 1, 2, 65537};
    return answers[(pattern >> ((2 * (k - 1)) % 64)) & 3];
}

inline bool IsStopAnswer(int32_t answer) { return static_cast<int16_t>(answer) == 1; }

// One instance over one host file, with a recording host whose break answers
// come from the pattern. Every read's result is recorded as "read N".
struct Instance {
    RecordingHost host;
    FilterProc *proc = nullptr;
    FilterStream *stream = nullptr;
    int32_t lastAnswer = 0;

    Instance(HostFile *file, uint64_t pattern, int breaksBefore) {
        proc = VwAllocProc();
        FUZZ_CHECK(proc != nullptr);
        VwLocalUp(file, &stream, proc);
        FUZZ_CHECK(stream != nullptr);
        host.Install(proc);
        host.lineBreaks = breaksBefore;
        host.breakAnswer = [this, pattern](int k) { return lastAnswer = BreakAnswer(pattern, k); };
    }
    ~Instance() {
        HostFile *back = nullptr;
        VwLocalDown(stream, &back);
        VwFreeProc(proc);
    }

    // One read, with the invariants every read must keep.
    int16_t Read() {
        size_t from = host.calls.size();
        long allocations = testheap::Allocations();
        long live = testheap::LiveBlocks();
        int16_t result = VwStreamRead(stream, proc);
        FUZZ_CHECK(result == 0 || result == -1);
        FUZZ_CHECK(testheap::Allocations() == allocations);  // a read allocates nothing
        FUZZ_CHECK(testheap::LiveBlocks() == live);
        for (size_t i = from; i < host.calls.size(); ++i) {
            const std::string &call = host.calls[i];
            FUZZ_CHECK(call.compare(0, 3, "BAD") != 0 && call.find(" BAD") == std::string::npos);
            if (call.compare(0, 5, "char ") == 0) FUZZ_CHECK(atoi(call.c_str() + 5) <= 255);
        }
        if (result == 0) {
            // A stop comes right after a line break the host answered with 1.
            FUZZ_CHECK(host.calls.size() > from && host.calls.back() == "break 1");
            FUZZ_CHECK(IsStopAnswer(lastAnswer));
        } else {
            FUZZ_CHECK(host.calls.size() > from && host.calls.back() == "break 2");
        }
        host.calls.push_back("read " + std::to_string(result));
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

#endif
