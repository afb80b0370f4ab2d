// SPDX-License-Identifier: Apache-2.0
// The decoder's operations, shared between its files.
#ifndef MASS11_DECODER_H
#define MASS11_DECODER_H

#include <stdint.h>

#include "filter_proc.h"
#include "stream.h"

// decoder/open.cpp
void OpenDocument(FilterStream *stream, FilterInfo *info, FilterProc *proc);

// decoder/read_cycle.cpp: records until the host asks to stop at a line end
// (0) or the document ends (-1).
int16_t ReadCycle(FilterStream *stream, FilterProc *proc);
// The state every read starts from, whatever the one before left.
void ResetForRead(DecoderState &state);

// decoder/ruler.cpp
void ApplyRuler(FilterProc *proc);

// decoder/control_sequence.cpp
int16_t ApplyControlSequence(FilterStream *stream, uint16_t &cursor, uint16_t control,
                             uint16_t introducer, FilterProc *proc);
void ResetAttributes(FilterProc *proc);
constexpr uint16_t kCharSetFirstCode = 30;
constexpr uint16_t kCharSetEntries = 98;  // codes 30 to 127
extern const uint8_t CharSetTable1[kCharSetEntries];
extern const uint8_t CharSetTable2[kCharSetEntries];
extern const uint8_t CharSetTable3[kCharSetEntries];

// decoder/embedded_command.cpp
void MatchCommand(FilterStream *stream, uint16_t keywordLength, FilterProc *proc);
extern const char CommandKeywords[];

// decoder/text_line.cpp
bool DecodeTextLine(FilterStream *stream, FilterProc *proc, uint16_t n);

// A byte of the current record; reads at or past the stored bytes give 0, so
// nothing depends on what an earlier, longer record left behind.
inline uint8_t LineByte(const DecoderState &state, uint16_t index) {
    return index < state.lineLength ? state.lineBuf[index] : 0;
}

// Character-set translation: an entry of 0 sends a space.
inline uint16_t Translate(const uint8_t *table, uint16_t code) {
    uint8_t entry = table[code - kCharSetFirstCode];
    return entry != 0 ? entry : 32;
}

#endif
