// SPDX-License-Identifier: Apache-2.0
// The read cycle: records from the stream to the decoder until the host asks
// to stop at a line end or the document ends.
#include <string.h>

#include "decoder.h"
#include "output_routines.h"

namespace {

constexpr uint8_t kRulerRecord = 5;
constexpr uint16_t kMaxRulerCopy = MASS11_RULER_TEXT_SIZE - 1;
constexpr int16_t kAnswerStop = 1;
constexpr int16_t kReadStopped = 0;
constexpr int16_t kReadEnded = -1;

// Reads one record's data into lineBuf and passes over what does not fit, so
// the next record starts where the framing puts it. Gives the stored count.
uint16_t ReadRecordData(FilterStream *stream, DecoderState &state, uint16_t dataLength) {
    uint16_t stored = dataLength < kLineBufferSize ? dataLength : kLineBufferSize;
    StreamReadBytes(stream, state.lineBuf, stored);  // the end of the file reads as 255
    state.lineBuf[stored] = 0;
    if (dataLength > stored) StreamSkip(stream, dataLength - stored);
    return stored;
}

void CopyRulerText(DecoderState &state, uint16_t stored) {
    uint16_t length = 0;
    uint16_t limit = stored < kMaxRulerCopy ? stored : kMaxRulerCopy;
    while (length < limit && state.lineBuf[length] != 0) ++length;
    memcpy(state.rulerText, state.lineBuf, length);
    state.rulerText[length] = 0;  // the bytes after it stay as they were
}

int16_t EndDocument(FilterProc *proc) {
    DecoderState &state = proc->state;
    if (state.regionKind != MASS11_REGION_NONE) {
        state.regionPages = 0;
        state.regionKind = MASS11_REGION_NONE;
        OutRegionEnd(proc);
    }
    OutBreak(proc, MASS11_BREAK_DOCUMENT);
    return kReadEnded;
}

}  // namespace

void ResetForRead(DecoderState &state) {
    for (int16_t &flag : state.attrFlags) flag = 0;
    state.charSetMode = 0;
    state.bMarkPos = 0;
    state.leftMarginPos = 0;
    state.rightMarginPos = 10800;
    state.ltMarkPos = 10800;
    state.sizeValue = 240;
    state.savedAlignment = MASS11_ALIGN_LEFT;
    state.alignment = MASS11_ALIGN_LEFT;
}

int16_t ReadCycle(FilterStream *stream, FilterProc *proc) {
    DecoderState &state = proc->state;
    ResetForRead(state);
    OutProperty(proc, MASS11_PROPERTY_ALIGNMENT, MASS11_ALIGN_LEFT, 0, 0);
    OutProperty(proc, MASS11_PROPERTY_INDENTS, 0, 0, 0);
    if (state.rulerText[0] != 0) ApplyRuler(proc);

    for (;;) {
        if ((StreamPosition(stream) & 1u) != 0 && StreamReadByte(stream) < 0)
            return EndDocument(proc);  // the pad byte before a record
        int16_t low = StreamReadByte(stream);
        if (low < 0) return EndDocument(proc);
        // Inside a record the end of the file is not tested: it reads as 255.
        uint8_t high = static_cast<uint8_t>(StreamReadByte(stream));
        uint16_t length = static_cast<uint16_t>(low | (high << 8));
        int16_t type = StreamReadByte(stream);
        uint16_t stored = ReadRecordData(stream, state, static_cast<uint16_t>(length - 1));

        if (type == kRulerRecord) {
            CopyRulerText(state, stored);
            ApplyRuler(proc);
            continue;
        }
        if (state.alignment == MASS11_ALIGN_CENTRED) {
            state.alignment = state.savedAlignment;
            OutProperty(proc, MASS11_PROPERTY_ALIGNMENT, state.alignment, 0, 0);
        }
        if (DecodeTextLine(stream, proc, stored)) {
            if (OutBreak(proc, MASS11_BREAK_LINE) == kAnswerStop && state.regionPages == 0)
                return kReadStopped;
        }
    }
}
