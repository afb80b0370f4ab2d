// SPDX-License-Identifier: Apache-2.0
// Control sequences: attributes on and off, the three character sets, special
// and literal characters, alignment 3, regions and line ends.
#include "decoder.h"
#include "output_routines.h"

// Document codes 30 to 127 to IBM PC code page 437; 0: no character (a space).
// clang-format off
const uint8_t CharSetTable1[kCharSetEntries] = {
    /* 30 */                                                             0x00, 0x00,
    /* 32 */ 0x00, 0xFB, 0xA9, 0xC4, 0xF4, 0xF5, 0xB3, 0xDA, 0xC0, 0xBF, 0xD9, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 48 */ 0x00, 0x00, 0x00, 0x5C, 0x2F, 0x00, 0x00, 0x3E, 0x5B, 0xF9, 0x5D, 0xF1, 0xF3, 0x00, 0xF2, 0x00,
    /* 64 */ 0x00, 0x00, 0xEC, 0xF6, 0x00, 0x00, 0xE8, 0xE2, 0x7E, 0x00, 0xE9, 0x00, 0x00, 0x00, 0x00, 0xF0,
    /* 80 */ 0x00, 0x00, 0xF8, 0xE4, 0x00, 0x14, 0xFB, 0xEA, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x00, 0x00,
    /* 96 */ 0xAA, 0xE0, 0xE1, 0x00, 0xEB, 0xEE, 0xED, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE6, 0x00, 0x00,
    /* 112 */ 0xE3, 0x00, 0x00, 0xE5, 0xE7, 0xF7, 0x9F, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x18, 0x1A, 0x19, 0x00,
};

// Made current, as mode 2, by control value 48.
const uint8_t CharSetTable2[kCharSetEntries] = {
    /* 30 */                                                             0x00, 0x00,
    /* 32 */ 0x00, 0x00, 0x00, 0x2F, 0xBA, 0xFA, 0xC4, 0x00, 0x5C, 0x00, 0xCD, 0x00, 0x00, 0xC7, 0x00, 0x00,
    /* 48 */ 0xB5, 0xD5, 0xB8, 0xD4, 0xBE, 0xD6, 0xB7, 0xD3, 0xBD, 0xC6, 0x00, 0xCF, 0x00, 0xB6, 0x00, 0x00,
    /* 64 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x5C, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 80 */ 0x00, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x00, 0x5C, 0xF0, 0xD1, 0x00, 0xD2, 0xB3, 0x00,
    /* 96 */ 0xDB, 0xCD, 0xCE, 0xCA, 0xC9, 0xCB, 0xBB, 0xC8, 0xBC, 0x00, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xD8,
    /* 112 */ 0xD7, 0xC4, 0xCC, 0x00, 0xC3, 0xB4, 0xC1, 0xC2, 0xB3, 0xB9, 0xBA, 0x00, 0x00, 0xF9, 0xDB, 0x00,
};

const uint8_t CharSetTable3[kCharSetEntries] = {
    /* 30 */                                                             0x9E, 0x9F,
    /* 32 */ 0xDB, 0xAD, 0x9B, 0x9C, 0x00, 0x9D, 0x00, 0x00, 0x00, 0xA9, 0xA6, 0xAE, 0x00, 0x00, 0x00, 0x00,
    /* 48 */ 0xF8, 0xF1, 0xFD, 0x00, 0x00, 0xE6, 0x14, 0xD9, 0x00, 0x00, 0xA7, 0xAF, 0xAC, 0xAB, 0x00, 0xA8,
    /* 64 */ 0x91, 0x00, 0x8F, 0x8E, 0x8E, 0x8F, 0x92, 0x80, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 80 */ 0x00, 0xA5, 0x00, 0x00, 0x00, 0x00, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9A, 0x00, 0x00, 0xE1,
    /* 96 */ 0x85, 0xA0, 0x83, 0x84, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    /* 112 */ 0xF0, 0xA4, 0xA5, 0xA2, 0x93, 0x94, 0x94, 0x00, 0x8D, 0x97, 0xA3, 0x96, 0x81, 0x98, 0x00, 0x00,
};
// clang-format on

namespace {

constexpr uint16_t kSpace = 32;

// Control-byte bits that switch an attribute on, in the order they are tested.
struct AttributeBit {
    uint16_t bit;
    int32_t attribute;
    AttributeSlot slot;
};
// Italic is absent: the '"' operand toggles it, so neither the control bits nor ResetAttributes
// touch it.
constexpr AttributeBit kAttributeBits[] = {{1, MASS11_ATTRIBUTE_BOLD, kAttrBold},
                                           {2, MASS11_ATTRIBUTE_UNDERLINE, kAttrUnderline},
                                           {8, MASS11_ATTRIBUTE_STRUCK, kAttrStruck},
                                           {16, MASS11_ATTRIBUTE_FIXED_PITCH, kAttrFixedPitch}};
// Says that an operand byte follows. It combines with the attribute bits: control 5 is 4 + 1, bold
// on and then an operand.
constexpr uint16_t kOperandBit = 4;
// Must cover the same bits as kAttributeBits, or the loop over that table is skipped for a missing
// one.
constexpr uint16_t kAnyAttributeBit = 1 | 2 | 8 | 16;

void SelectCharSet(DecoderState &state, int16_t mode, const uint8_t *table) {
    state.charSetMode = mode;
    state.charTable = table;
}

// Carries out one operand byte. The result is 1 only when the line ends and 0 otherwise, which
// ApplyControlSequence hands on to its own caller.
int16_t ApplyOperand(FilterStream *stream, uint8_t operand, FilterProc *proc) {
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
        // One operand serves for both on and off: the flag is flipped first and its new value
        // sent, so a second '"' ends the italics.
        state.attrFlags[kAttrItalic] = state.attrFlags[kAttrItalic] == 0 ? 1 : 0;
        OutProperty(proc, MASS11_PROPERTY_ATTRIBUTE, MASS11_ATTRIBUTE_ITALIC,
                    state.attrFlags[kAttrItalic], 0);
        return 0;
    case '*': OutSpecialChar(proc, MASS11_SPECIAL_INSERTION_MARK); return 0;
    case '-': OutSpecialChar(proc, MASS11_SPECIAL_SOFT_HYPHEN); return 0;
    case 'B':
    case 'P': OutSpecialChar(proc, MASS11_SPECIAL_PAGE_BREAK); return 0;
    case 'C':
        // A repeated 'C' must do nothing, or savedAlignment would be overwritten with the centred
        // value and the alignment in force before it would be lost.
        if (state.alignment != MASS11_ALIGN_CENTRED) {
            OutProperty(proc, MASS11_PROPERTY_ALIGNMENT, MASS11_ALIGN_CENTRED, 0, 0);
            state.savedAlignment = state.alignment;
            state.alignment = MASS11_ALIGN_CENTRED;
        }
        return 0;
    case 'D': OutSpecialChar(proc, MASS11_SPECIAL_DECIMAL_TAB); return 0;
    case 'E':
        // Closes a region of whatever kind; the state is already cleared when the host hears of
        // the end.
        state.regionPages = 0;
        state.regionKind = MASS11_REGION_NONE;
        OutRegionEnd(proc);
        return 0;
    case 'F':
        state.regionKind = MASS11_REGION_SEQUENCE;
        // With 0 pages a read may still stop at a line end inside this region.
        state.regionPages = 0;
        OutRegionBegin(proc, StreamPosition(stream));
        return 0;
    case 'T': OutSpecialChar(proc, MASS11_SPECIAL_TAB); return 0;
    case '~': OutSpecialChar(proc, MASS11_SPECIAL_NO_BREAK_SPACE); return 0;
    // An operand without a meaning of its own is sent as a character, unconverted by the character
    // sets.
    default: OutChar(proc, operand); return 0;
    }
}

}  // namespace

// Handles one sequence whose control byte is already read; cursor moves past each further byte
// used. The values 254, 255 and 52 are matched whole before any bit is tested, because they
// contain attribute and operand bits too: 52 is 32 + 16 + 4, which would otherwise switch fixed
// pitch on and take an operand.
int16_t ApplyControlSequence(FilterStream *stream, uint16_t &cursor, uint16_t control,
                             uint16_t introducer, FilterProc *proc) {
    DecoderState &state = proc->state;
    switch (control) {
    case 254:
    case 255: {  // skip
        uint8_t skipped = LineByte(state, cursor++);
        // One byte is always consumed. After introducer 129, or if that byte is not a space, the
        // skip ends there.
        if (introducer == 129 || skipped != kSpace) return 0;
        // The increment also applies to the byte that ends the loop, so the first non-space is
        // skipped as well: for two spaces, 'X' and 'Y', the cursor ends on 'Y'.
        while (LineByte(state, cursor++) == kSpace) {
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
        for (const AttributeBit &a : kAttributeBits) {
            // An attribute already on is not sent again, so the host gets one "on" for each "off"
            // from ResetAttributes.
            if ((control & a.bit) != 0 && state.attrFlags[a.slot] == 0) {
                state.attrFlags[a.slot] = 1;
                OutProperty(proc, MASS11_PROPERTY_ATTRIBUTE, a.attribute, 1, 0);
            }
        }
    }
    // The attributes come first so that a character sent by the operand already carries them. A
    // control with this bit never reaches the character sets below.
    if ((control & kOperandBit) != 0) return ApplyOperand(stream, LineByte(state, cursor++), proc);

    // The whole value must match: 65 switches bold on but selects no set. 48 contains bit 16, so
    // it has also switched fixed pitch on above.
    switch (control) {
    case 64: SelectCharSet(state, 1, CharSetTable1); break;
    case 48: SelectCharSet(state, 2, CharSetTable2); break;
    case 128: SelectCharSet(state, 3, CharSetTable3); break;
    default: break;
    }
    return 0;
}

// Switches off what the control bits switched on and leaves the character sets. Italic, alignment
// and regions stay as they are.
void ResetAttributes(FilterProc *proc) {
    DecoderState &state = proc->state;
    // Most often none is on: one test instead of four.
    const int16_t *flags = state.attrFlags;
    if ((flags[kAttrBold] | flags[kAttrUnderline] | flags[kAttrStruck] | flags[kAttrFixedPitch]) ==
        0) {
        // The mode is reset on this path too, since a set can be selected with no attribute on.
        state.charSetMode = 0;
        return;
    }
    for (const AttributeBit &a : kAttributeBits) {
        if (state.attrFlags[a.slot] != 0) {
            state.attrFlags[a.slot] = 0;
            OutProperty(proc, MASS11_PROPERTY_ATTRIBUTE, a.attribute, 0, 0);
        }
    }
    // Only the mode is cleared; charTable keeps pointing at the last table until another set is
    // selected.
    state.charSetMode = 0;
}
