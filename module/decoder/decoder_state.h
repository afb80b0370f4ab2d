// SPDX-License-Identifier: Apache-2.0
// The decoder's working state: the first region of every FilterProc. Its first
// 260 bytes are the SaveBlock the host copies out and back in; everything
// after it is reset or rebuilt at the start of every read.
#ifndef MASS11_DECODER_STATE_H
#define MASS11_DECODER_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "mass11filter.h"

constexpr uint16_t kLineBufferSize = 1024;
constexpr uint16_t kCommandBufferSize = 40;
constexpr uint16_t kMaxTabStops = 40;
constexpr uint16_t kAttributeCount = 5;

struct DecoderState {
    // --- SaveBlock: what survives a stop ---
    uint32_t savedPosition;  // resume point: offset of the next byte, from VwStreamTell
    int16_t regionKind;      // MASS11_REGION_...: what opened the region in force
    int16_t regionPages;     // 0, 1 or 3; a line end stops a read only while 0
    uint8_t rulerText[MASS11_RULER_TEXT_SIZE];  // last ruler record's text, zero-terminated
    // --- rebuilt or reset by every read ---
    const uint8_t *charTable;              // last table selected; read only while charSetMode != 0
    uint8_t lineBuf[kLineBufferSize + 1];  // record data, then a 0
    uint8_t commandBuf[kCommandBufferSize];  // keyword '=' value of an embedded command, then 0
    int16_t charSetMode;                     // 0 none; 1, 2, 3 = CharSetTable 1, 2, 3
    TabStopRecord tabStops[kMaxTabStops];    // the last ruler's stops, in marker order
    uint32_t sizeValue;       // from the ruler's two digits; 240 at the start of a read
    uint32_t rightMarginPos;  // twips: 'R' or 'J'
    uint32_t leftMarginPos;   // twips: 'L'
    uint32_t bMarkPos;        // twips: 'B'
    uint32_t ltMarkPos;       // twips: '<'
    uint16_t alignment;       // MASS11_ALIGN_...: last sent with MASS11_PROPERTY_ALIGNMENT
    uint16_t savedAlignment;  // restored when the record after a centred line begins
    int16_t attrFlags[kAttributeCount];  // by AttributeSlot: 1 while reported on
    uint16_t lineLength;  // stored bytes of the record being decoded; reads at or past it give 0
};

static_assert(offsetof(DecoderState, savedPosition) == 0, "save block starts the state");
static_assert(offsetof(DecoderState, regionKind) == 4, "regionKind at 4");
static_assert(offsetof(DecoderState, regionPages) == 6, "regionPages at 6");
static_assert(offsetof(DecoderState, rulerText) == 8, "rulerText at 8");
static_assert(offsetof(DecoderState, charTable) >= MASS11_SAVE_BLOCK_SIZE,
              "the save block is the first 260 bytes");

// Index of each attribute's flag in attrFlags, in the order of the attributes' numbers.
enum AttributeSlot : uint16_t {
    kAttrBold = 0,        // MASS11_ATTRIBUTE_BOLD
    kAttrUnderline = 1,   // MASS11_ATTRIBUTE_UNDERLINE
    kAttrItalic = 2,      // MASS11_ATTRIBUTE_ITALIC
    kAttrStruck = 3,      // MASS11_ATTRIBUTE_STRUCK
    kAttrFixedPitch = 4,  // MASS11_ATTRIBUTE_FIXED_PITCH
};

// What VwGetInfo answers for the state, whatever its real size.
constexpr uint16_t kReportedDecoderStateSize = 2024;

#endif
