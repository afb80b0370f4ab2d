// SPDX-License-Identifier: Apache-2.0
// Control sequences: attributes on and off, the three character sets, special
// and literal characters, alignment 3, regions and line ends. Defined here,
// inline, because the line walk meets one every few bytes in attribute-dense
// text and tables: as calls they cost more than what they do (measured).
#ifndef MASS11_CONTROL_SEQUENCE_H
#define MASS11_CONTROL_SEQUENCE_H

#include <stdint.h>

#include "filter_proc.h"
#include "output_routines.h"
#include "stream.h"

constexpr uint16_t kCharSetFirstCode = 30;
constexpr uint16_t kCharSetEntries = 98;  // codes 30 to 127
extern const uint8_t CharSetTable1[kCharSetEntries];
extern const uint8_t CharSetTable2[kCharSetEntries];
extern const uint8_t CharSetTable3[kCharSetEntries];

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

// The bits of a control byte that switch an attribute on, and the one that
// takes an operand.
constexpr uint16_t kBoldBit = 1, kUnderlineBit = 2, kOperandBit = 4, kStruckBit = 8,
                   kFixedPitchBit = 16;
constexpr uint16_t kAnyAttributeBit = kBoldBit | kUnderlineBit | kStruckBit | kFixedPitchBit;

// One attribute switched on, when its bit is in control and it is off.
inline void SwitchOn(FilterProc *proc, uint16_t control, uint16_t bit, int32_t attribute,
                     AttributeSlot slot) {
    int16_t &flag = proc->state.attrFlags[slot];
    if ((control & bit) == 0 || flag != 0) return;
    flag = 1;
    OutProperty(proc, MASS11_PROPERTY_ATTRIBUTE, attribute, 1, 0);
}

// One attribute switched off, when it is on.
inline void SwitchOff(FilterProc *proc, int32_t attribute, AttributeSlot slot) {
    int16_t &flag = proc->state.attrFlags[slot];
    if (flag == 0) return;
    flag = 0;
    OutProperty(proc, MASS11_PROPERTY_ATTRIBUTE, attribute, 0, 0);
}

// The operand byte of a control byte with bit value 4; 1 when the line ends.
inline int16_t ApplyOperand(FilterStream *stream, uint8_t operand, FilterProc *proc) {
    constexpr uint16_t kSpace = 32;
    DecoderState &state = proc->state;
    switch (operand) {
    case 3:
        OutChar(proc, kSpace);
        OutChar(proc, kSpace);
        return 0;
    case 4: OutChar(proc, kSpace); return 0;
    case ' ':
    case 'A': return 1;  // the line ends
    case '"':
        state.attrFlags[kAttrItalic] = state.attrFlags[kAttrItalic] == 0 ? 1 : 0;
        OutProperty(proc, MASS11_PROPERTY_ATTRIBUTE, MASS11_ATTRIBUTE_ITALIC,
                    state.attrFlags[kAttrItalic], 0);
        return 0;
    case '*': OutSpecialChar(proc, MASS11_SPECIAL_INSERTION_MARK); return 0;
    case '-': OutSpecialChar(proc, MASS11_SPECIAL_SOFT_HYPHEN); return 0;
    case 'B':
    case 'P': OutSpecialChar(proc, MASS11_SPECIAL_PAGE_BREAK); return 0;
    case 'C':
        if (state.alignment != MASS11_ALIGN_CENTRED) {
            OutProperty(proc, MASS11_PROPERTY_ALIGNMENT, MASS11_ALIGN_CENTRED, 0, 0);
            state.savedAlignment = state.alignment;
            state.alignment = MASS11_ALIGN_CENTRED;
        }
        return 0;
    case 'D': OutSpecialChar(proc, MASS11_SPECIAL_DECIMAL_TAB); return 0;
    case 'E':
        state.regionPages = 0;
        state.regionKind = MASS11_REGION_NONE;
        OutRegionEnd(proc);
        return 0;
    case 'F':
        state.regionKind = MASS11_REGION_SEQUENCE;
        state.regionPages = 0;
        OutRegionBegin(proc, StreamPosition(stream));
        return 0;
    case 'T': OutSpecialChar(proc, MASS11_SPECIAL_TAB); return 0;
    case '~': OutSpecialChar(proc, MASS11_SPECIAL_NO_BREAK_SPACE); return 0;
    default: OutChar(proc, operand); return 0;
    }
}

// Carries out the control byte of a sequence; cursor indexes the byte after
// it and is moved past every byte the sequence consumes. Gives 1 when the
// sequence ends the line, otherwise 0.
inline int16_t ApplyControlSequence(FilterStream *stream, uint16_t &cursor, uint16_t control,
                                    uint16_t introducer, FilterProc *proc) {
    DecoderState &state = proc->state;
    switch (control) {
    case 254:
    case 255: {  // skip
        uint8_t skipped = LineByte(state, cursor++);
        if (introducer == 129 || skipped != ' ') return 0;
        while (LineByte(state, cursor++) == ' ') {
        }
        return 0;
    }
    case 52:  // the next byte, literally
        OutChar(proc, LineByte(state, cursor++));
        return 0;
    default: break;
    }

    // Most sequences switch no attribute on (an operand, a character set).
    if ((control & kAnyAttributeBit) != 0) {
        SwitchOn(proc, control, kBoldBit, MASS11_ATTRIBUTE_BOLD, kAttrBold);
        SwitchOn(proc, control, kUnderlineBit, MASS11_ATTRIBUTE_UNDERLINE, kAttrUnderline);
        SwitchOn(proc, control, kStruckBit, MASS11_ATTRIBUTE_STRUCK, kAttrStruck);
        SwitchOn(proc, control, kFixedPitchBit, MASS11_ATTRIBUTE_FIXED_PITCH, kAttrFixedPitch);
    }
    if ((control & kOperandBit) != 0) return ApplyOperand(stream, LineByte(state, cursor++), proc);

    switch (control) {
    case 64:
        state.charSetMode = 1;
        state.charTable = CharSetTable1;
        break;
    case 48:
        state.charSetMode = 2;
        state.charTable = CharSetTable2;
        break;
    case 128:
        state.charSetMode = 3;
        state.charTable = CharSetTable3;
        break;
    default: break;
    }
    return 0;
}

// Switches off every attribute a control byte switches on, in the order they
// go on (italic stays: only its operand toggles it), and deselects the set.
inline void ResetAttributes(FilterProc *proc) {
    DecoderState &state = proc->state;
    // Most often none is on: one test instead of four.
    const int16_t *flags = state.attrFlags;
    if ((flags[kAttrBold] | flags[kAttrUnderline] | flags[kAttrStruck] | flags[kAttrFixedPitch]) !=
        0) {
        SwitchOff(proc, MASS11_ATTRIBUTE_BOLD, kAttrBold);
        SwitchOff(proc, MASS11_ATTRIBUTE_UNDERLINE, kAttrUnderline);
        SwitchOff(proc, MASS11_ATTRIBUTE_STRUCK, kAttrStruck);
        SwitchOff(proc, MASS11_ATTRIBUTE_FIXED_PITCH, kAttrFixedPitch);
    }
    state.charSetMode = 0;
}

#endif
