// SPDX-License-Identifier: Apache-2.0
// The decoder's operations, shared between its files.
#ifndef MASS11_DECODER_H
#define MASS11_DECODER_H

#include <stdint.h>

#include "control_sequence.h"
#include "filter_proc.h"
#include "stream.h"

// decoder/control_sequence.h: ApplyControlSequence, ResetAttributes, the
// character sets, LineByte and Translate.

// decoder/open.cpp
void OpenDocument(FilterStream *stream, FilterInfo *info, FilterProc *proc);

// decoder/read_cycle.cpp: records until the host asks to stop at a line end
// (0) or the document ends (-1).
int16_t ReadCycle(FilterStream *stream, FilterProc *proc);
// The state every read starts from, whatever the one before left.
void ResetForRead(DecoderState &state);

// decoder/ruler.cpp
void ApplyRuler(FilterProc *proc);

// decoder/embedded_command.cpp
void MatchCommand(FilterStream *stream, uint16_t keywordLength, FilterProc *proc);
extern const char CommandKeywords[];

// decoder/text_line.cpp
bool DecodeTextLine(FilterStream *stream, FilterProc *proc, uint16_t n);

#endif
