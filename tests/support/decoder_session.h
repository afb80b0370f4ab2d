// SPDX-License-Identifier: Apache-2.0
// One document in one instance, driven call by call: for tests that look at
// what happens between reads (stops, resume points, the state left behind) or
// inside a single text line decoded on its own.
#ifndef MASS11_DECODER_SESSION_H
#define MASS11_DECODER_SESSION_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "decoder.h"
#include "fake_host_file.h"
#include "recording_host.h"

struct DecoderSession {
    FakeHostFile file;
    RecordingHost host;
    FilterProc *proc = nullptr;
    FilterStream *stream = nullptr;

    // Allocates the instance, wraps the document in a stream, installs the
    // recording host and opens the document (no section report).
    explicit DecoderSession(std::vector<uint8_t> document = {},
                            std::function<int32_t(int)> breakAnswer = nullptr);
    ~DecoderSession();
    DecoderSession(const DecoderSession &) = delete;
    DecoderSession &operator=(const DecoderSession &) = delete;

    DecoderState &state() { return proc->state; }

    // VwStreamRead, its result recorded as "read N" after the calls it made.
    int16_t Read();
    // A resume point as the host takes it: VwStreamTell, then VwGetData.
    std::vector<uint8_t> TakeResumePoint();
    // Back to a resume point: VwSetData, then VwStreamSeek.
    void Resume(const std::vector<uint8_t> &saveBlock);

    // Decodes one text record on its own, as the read cycle would after
    // reading it: the bytes go into lineBuf with a 0 after them, over whatever
    // lineBuf held before. The result is recorded as "line 0" or "line 1".
    bool DecodeLine(const std::vector<uint8_t> &bytes);
    // The state a read starts from: the defaults every VwStreamRead stores.
    void StartOfRead();
};

#endif
