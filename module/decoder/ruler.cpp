// SPDX-License-Identifier: Apache-2.0
// Ruler records: margins, marks, the alignment-4 switch, tab stops and the
// size value, reported to the host.
#include "decoder.h"
#include "output_routines.h"

namespace {

constexpr uint16_t kColumnTwips = 144;
constexpr uint16_t kFirstColumn = 4;  // indexes 0-1 are not interpreted, 2-3 hold the size
// The scan never reads the last byte of rulerText: a block restored by the
// host may hold no terminator, and that byte then counts as one.
constexpr uint16_t kMaxRulerLength = MASS11_RULER_TEXT_SIZE - 1;

uint16_t RulerLength(const uint8_t *text) {
    uint16_t length = 0;
    while (length < kMaxRulerLength && text[length] != 0) ++length;
    return length;
}

int32_t LeaderAfter(uint8_t before) {
    switch (before) {
    case ',': return '.';
    case '-': return '-';
    case '_': return '_';
    default: return ' ';
    }
}

bool IsDecimalLeaderOverride(uint8_t c) {
    switch (c) {
    case '$':
    case '%':
    case '(':
    case ')':
    case '*':
    case ',':
    case '.':
    case '/':
    case ':':
    case '=': return true;
    default: return false;
    }
}

// Called for the five tab markers only.
int32_t TabTypeOf(uint8_t marker) {
    switch (marker) {
    case 'T':
    case 'W': return MASS11_TAB_LEFT;
    case '>': return MASS11_TAB_RIGHT;
    case 'V': return MASS11_TAB_CENTRED;
    default: return MASS11_TAB_DECIMAL;  // 'D'
    }
}

void SetAlignment(FilterProc *proc, uint16_t alignment) {
    proc->state.alignment = alignment;
    OutProperty(proc, MASS11_PROPERTY_ALIGNMENT, alignment, 0, 0);
}

}  // namespace

void ApplyRuler(FilterProc *proc) {
    DecoderState &state = proc->state;
    const uint8_t *text = state.rulerText;
    uint16_t length = RulerLength(text);

    // A text too short for both digits takes 0 where a digit is missing, as
    // its terminator would give; nothing past the terminator is read.
    uint32_t c2 = length > 2 ? text[2] : 0;
    uint32_t c3 = length > 3 ? text[3] : 0;
    uint32_t n = 10u * (c2 - 48u) + (c3 - 48u);
    uint32_t lastDigit = n % 10u;
    state.sizeValue = (lastDigit == 2 || lastDigit == 7) ? 12u * n + 6u : 12u * n;

    uint32_t right = state.rightMarginPos;
    uint32_t left = state.leftMarginPos;
    uint32_t bMark = state.bMarkPos;
    uint32_t ltMark = state.ltMarkPos;
    uint16_t tabCount = 0;

    for (uint16_t i = kFirstColumn; i < length; ++i) {
        uint8_t c = text[i];
        uint32_t position = static_cast<uint32_t>(i) * kColumnTwips;
        switch (c) {
        case '<': ltMark = position; break;
        case 'B': bMark = position; break;
        case 'L': left = position; break;
        case 'R':
            right = position;
            if (state.alignment == MASS11_ALIGN_JUSTIFIED) SetAlignment(proc, MASS11_ALIGN_LEFT);
            break;
        case 'J':
            right = position;
            if (state.alignment != MASS11_ALIGN_JUSTIFIED)
                SetAlignment(proc, MASS11_ALIGN_JUSTIFIED);
            break;
        case 'T':
        case 'W':
        case '>':
        case 'V':
        case 'D': {
            if (tabCount == kMaxTabStops) break;
            TabStopRecord &stop = state.tabStops[tabCount++];
            stop.type = TabTypeOf(c);
            stop.position = static_cast<int32_t>(position);
            stop.alignChar = c == 'D' ? '.' : 0;
            stop.leaderChar = LeaderAfter(text[i - 1]);
            if (c == 'D') {
                uint8_t after = i + 1 < length ? text[i + 1] : 0;
                if (IsDecimalLeaderOverride(after)) stop.leaderChar = after;
            }
            break;
        }
        default: break;
        }
    }

    state.rightMarginPos = right;
    if (left != state.leftMarginPos || bMark != state.bMarkPos || ltMark != state.ltMarkPos) {
        state.leftMarginPos = left;
        state.bMarkPos = bMark;
        state.ltMarkPos = ltMark;
        OutProperty(proc, MASS11_PROPERTY_INDENTS, static_cast<int32_t>(state.bMarkPos),
                    static_cast<int32_t>(state.rightMarginPos - state.ltMarkPos),
                    static_cast<int32_t>(state.leftMarginPos));
    }
    OutSizeProperty(proc, static_cast<int32_t>(2u * state.sizeValue));
    OutProperty(proc, MASS11_PROPERTY_TABS_BEGIN, 0, 0, 0);
    for (uint16_t t = 0; t < tabCount; ++t) OutTabStop(proc, &state.tabStops[t]);
    OutProperty(proc, MASS11_PROPERTY_TABS_END, 0, 0, 0);
}
