// SPDX-License-Identifier: Apache-2.0
// Text line decoding: one pass over a record's stored bytes.
#include "decoder.h"
#include "output_routines.h"

namespace {

constexpr uint16_t kSpace = 32;
constexpr uint16_t kCommandReach = 40;    // a '>' at most this far after its '<'
constexpr uint8_t kMinCommandChar = '0';  // lower bytes stay out of commandBuf
constexpr uint16_t kCharAfterFirst = 30;  // the character after a sequence: 30 to 127
constexpr uint16_t kCharAfterLast = 127;

// A '<' at j with no character set selected: sends the command, or just the
// '<' when there is none, and gives the position the walk goes on at.
uint16_t DecodeEmbeddedCommand(FilterStream *stream, FilterProc *proc, uint16_t j, uint16_t n) {
    DecoderState &state = proc->state;
    const uint8_t *line = state.lineBuf;
    uint16_t reach = j + kCommandReach;
    uint16_t last = reach < n - 1 ? reach : n - 1;
    uint16_t k = j + 1;
    while (k <= last && line[k] != '>') ++k;
    uint16_t equals = 0;
    if (k <= last)
        for (uint16_t i = j + 1; i < k; ++i)
            if (line[i] == '=') equals = i;
    if (equals == 0) {
        OutChar(proc, '<');
        return j + 1;
    }

    uint8_t *command = state.commandBuf;
    uint16_t filled = 0;
    for (uint16_t i = j + 1; i < equals; ++i)
        if (line[i] >= kMinCommandChar) command[filled++] = line[i];
    uint16_t keywordLength = filled;
    for (uint16_t i = equals; i < k; ++i)
        if (line[i] >= kMinCommandChar) command[filled++] = line[i];
    command[filled] = 0;
    if (keywordLength == 0) {
        OutChar(proc, '<');
        return j + 1;
    }

    MatchCommand(stream, keywordLength, proc);
    for (uint16_t i = j; i <= k; ++i) OutChar(proc, line[i]);
    return k + 1;
}

// The character after a sequence, through a table; anything outside 30 to 127
// is dropped.
void OutCharAfterSequence(FilterProc *proc, const uint8_t *table, uint8_t x) {
    if (x >= kCharAfterFirst && x <= kCharAfterLast) OutChar(proc, Translate(table, x));
}

// The bytes that go out unchanged while no character set is selected: the
// printable ones (32 to 125) but '<', which may start an embedded command.
// clang-format off
constexpr bool kPlainText[256] = {
    /*   0 */ false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    /*  16 */ false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    /*  32 */ true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,
    /*  48 */ true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  false, true,  true,  true,
    /*  64 */ true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,
    /*  80 */ true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,
    /*  96 */ true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,
    /* 112 */ true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  false, false,
};
// clang-format on
static_assert(!kPlainText[0], "the 0 after a record's bytes ends every run of plain text");

// What the walk does with a byte, as one load: the treatment of each class is
// in the walk's switch.
enum ByteClass : uint8_t {
    kDropped,    // no meaning: nothing is sent
    kPrintable,  // 32 to 125
    kTwoSpaces,  // 3
    kOneSpace,   // 4
    kSequence,   // 129, 133, 137, 141: a control sequence
    kReset,      // 131, 139: ResetAttributes
};
constexpr ByteClass ClassOf(int b) {
    if (b >= 32 && b <= 125) return kPrintable;
    switch (b) {
    case 3: return kTwoSpaces;
    case 4: return kOneSpace;
    case 129:
    case 133:
    case 137:
    case 141: return kSequence;
    case 131:
    case 139: return kReset;
    default: return kDropped;
    }
}
struct ByteClasses {
    ByteClass of[256];
};
constexpr ByteClasses MakeByteClasses() {
    ByteClasses classes{};
    for (int b = 0; b < 256; ++b) classes.of[b] = ClassOf(b);
    return classes;
}
constexpr ByteClasses kByteClasses = MakeByteClasses();

// The bits that tell the introducers apart: 137 and 141 pass over the byte
// after them; 133 and 141 leave the attributes and the set as the sequence
// left them.
constexpr uint8_t kPassesOverByte = 8;
constexpr uint8_t kKeepsAttributes = 4;
static_assert((129 & (kPassesOverByte | kKeepsAttributes)) == 0 &&
                  (133 & (kPassesOverByte | kKeepsAttributes)) == kKeepsAttributes &&
                  (137 & (kPassesOverByte | kKeepsAttributes)) == kPassesOverByte &&
                  (141 & (kPassesOverByte | kKeepsAttributes)) ==
                      (kPassesOverByte | kKeepsAttributes),
              "the introducers' bits");

}  // namespace

bool DecodeTextLine(FilterStream *stream, FilterProc *proc, uint16_t n) {
    DecoderState &state = proc->state;
    const uint8_t *line = state.lineBuf;
    state.lineLength = n;
    // The plain-text loop below stops at this 0 instead of testing the length
    // at every byte. Nothing reads lineBuf at or past n otherwise (LineByte
    // gives 0 there), so the store changes nothing else.
    state.lineBuf[n] = 0;
    bool lineEnds = false;
    uint16_t p = 0;
    while (p < n) {
        // The common case in a loop of its own: printable bytes other than '<'
        // while no character set is selected go out unchanged, at the cost of
        // the load, one table test and the call. No host routine can select a
        // character set, so the test of the mode holds for the whole run.
        if (state.charSetMode == 0) {
            CharSink sink = CharSinkOf(proc);
            // Two bytes a turn: with one taken branch fewer between two
            // calls the loop runs measurably faster than with one a turn.
            const uint8_t *next = line + p;
            for (;;) {
                uint8_t b = *next;
                if (!kPlainText[b]) break;
                ++next;
                OutChar(sink, b);
                b = *next;
                if (!kPlainText[b]) break;
                ++next;
                OutChar(sink, b);
            }
            p = static_cast<uint16_t>(next - line);
            if (p == n) break;
        } else {
            // The same while a set is selected: every printable byte goes
            // out through the set ('<' too: no command is recognised). The 0
            // at n ends the run.
            CharSink sink = CharSinkOf(proc);
            const uint8_t *table = state.charTable;
            const uint8_t *next = line + p;
            for (uint8_t b = *next; b >= 32 && b <= 125; b = *++next)
                OutChar(sink, Translate(table, b));
            p = static_cast<uint16_t>(next - line);
            if (p == n) break;
        }
        uint8_t b = line[p];
        switch (kByteClasses.of[b]) {
        case kPrintable:
            // Without a character set the loop above has sent every printable
            // byte but '<'.
            if (state.charSetMode != 0) {
                OutChar(proc, Translate(state.charTable, b));
                ++p;
            } else {
                p = DecodeEmbeddedCommand(stream, proc, p, n);
            }
            break;
        case kTwoSpaces:
            OutChar(proc, kSpace);
            OutChar(proc, kSpace);
            ++p;
            break;
        case kOneSpace:
            OutChar(proc, kSpace);
            ++p;
            break;
        case kSequence: {
            // One place for the four introducers, so that the sequence's
            // code is inlined once: 137 and 141 pass over the byte after
            // them, and 129 and 137 are followed by the character after the
            // sequence and ResetAttributes.
            uint16_t cursor = (b & kPassesOverByte) != 0 ? p + 3 : p + 2;
            uint16_t control = LineByte(state, cursor - 1);
            if (ApplyControlSequence(stream, cursor, control, b, proc) != 0) lineEnds = true;
            if ((b & kKeepsAttributes) == 0) {
                // 129: through the table selected; 137: through table 3, only
                // after a control byte of 128 or more.
                if (state.charSetMode != 0 && (b == 129 || control >= 128)) {
                    OutCharAfterSequence(proc, b == 129 ? state.charTable : CharSetTable3,
                                         LineByte(state, cursor));
                    ++cursor;
                }
                ResetAttributes(proc);
            }
            p = cursor;
            break;
        }
        case kReset:
            ResetAttributes(proc);
            ++p;
            break;
        case kDropped: ++p; break;  // no meaning
        }
    }
    return lineEnds;
}
