// SPDX-License-Identifier: Apache-2.0
// Embedded commands: "<keyword=value>" written in the text. Keywords may be
// shortened down to their first lower-case letter; six of them open or close
// a region.
#include "decoder.h"
#include "output_routines.h"

// Each keyword is followed by one space. The case of its letters sets the
// shortest abbreviation: up to and including the first lower-case letter.
extern constexpr char CommandKeywords[] =
    "BB Eb PItch CW Columns Document DAte DR FIle Font PS GF "                     //  0-11
    "Bh EH BF EF LS Orientation Arc BOX BC EC "                                    // 12-21
    "CIRcle Line Join CI Number NS LN LF LM LR LT OF Page XY DP "                  // 22-36
    "PL PT So Vt VERtical SCale TIme VR "                                          // 37-44
    "I1 I2 I3 I4 I5 I6 I7 I8 I9 I10 I11 I11 I12 I13 I14 I15 I16 I17 I18 I19 I20 "  // 45-65
    "N1 N2 N3 N4 N5 N6 N7 N8 N9 N10 N11 N12 N13 N14 N15 N16 N17 N18 N19 N20 "      // 66-85
    "T1s T2s T3s T4s T5s T6s T7s T8s T9s T10s T11s T12s T13s T14s T15s T16s T17s T18s T19s "
    "T20s ";  // 86-105

namespace {

enum ActingKeyword : int {
    kBeginHeader = 12,   // Bh
    kEndHeader = 13,     // EH
    kBeginFooter = 14,   // BF
    kEndFooter = 15,     // EF
    kBeginComment = 20,  // BC
    kEndComment = 21,    // EC
};

constexpr uint16_t kLongestKeyword = 11;

// The keyword list holds only letters and digits: there, everything from 'a'
// up is a lower-case letter.
constexpr bool IsLower(char c) { return c >= 'a'; }

// The list read once, when the module is built: each keyword in upper case
// with its length and shortest abbreviation, filed under its first letter
// (every keyword begins with an upper-case letter, which a command must
// give as it is), in the list's order, so that the first that agrees wins.
struct Keyword {
    char upper[kLongestKeyword + 1];
    uint8_t length;
    uint8_t minimum;
    uint8_t number;  // its place in the list
};
constexpr int kMostByInitial = 24;
struct KeywordTable {
    Keyword byInitial[26][kMostByInitial];
    uint8_t count[26];
};

constexpr KeywordTable ReadKeywords() {
    KeywordTable table{};
    const char *keyword = CommandKeywords;
    for (int number = 0; *keyword != 0; ++number) {
        Keyword entry{};
        uint16_t length = 0;
        for (; keyword[length] != ' '; ++length) {
            const char c = keyword[length];
            if (entry.minimum == 0 && IsLower(c)) entry.minimum = static_cast<uint8_t>(length + 1);
            entry.upper[length] = IsLower(c) ? static_cast<char>(c - 32) : c;
        }
        entry.length = static_cast<uint8_t>(length);
        if (entry.minimum == 0) entry.minimum = entry.length;
        entry.number = static_cast<uint8_t>(number);
        const int initial = entry.upper[0] - 'A';
        table.byInitial[initial][table.count[initial]++] = entry;
        keyword += length + 1;
    }
    return table;
}
constexpr KeywordTable kKeywords = ReadKeywords();
static_assert(kKeywords.count['N' - 'A'] == 22 && kKeywords.count['T' - 'A'] == 21,
              "the keywords under their initials, each kept");

const uint8_t *ValueOf(const DecoderState &state, uint16_t keywordLength) {
    return state.commandBuf + keywordLength + 1;  // after the '='
}

bool ValueHolds(const uint8_t *value, char wanted) {
    for (; *value != 0; ++value)
        if (*value == wanted) return true;
    return false;
}

void BeginPagedRegion(FilterStream *stream, FilterProc *proc, int16_t kind, const uint8_t *value) {
    DecoderState &state = proc->state;
    for (; *value != 0; ++value) {
        if (*value == '1' || *value == '2') {
            state.regionPages = *value == '1' ? 3 : 1;
            break;
        }
    }
    state.regionKind = kind;
    OutRegionBegin(proc, StreamPosition(stream));
}

void EndRegion(FilterProc *proc, const uint8_t *value) {
    if (!ValueHolds(value, '1') && !ValueHolds(value, '2')) return;
    proc->state.regionPages = 0;
    proc->state.regionKind = MASS11_REGION_NONE;
    OutRegionEnd(proc);
}

void Act(FilterStream *stream, FilterProc *proc, int keyword, const uint8_t *value) {
    switch (keyword) {
    case kBeginHeader: BeginPagedRegion(stream, proc, MASS11_REGION_HEADER, value); break;
    case kBeginFooter: BeginPagedRegion(stream, proc, MASS11_REGION_FOOTER, value); break;
    case kBeginComment:
        if (ValueHolds(value, '1')) {
            proc->state.regionKind = MASS11_REGION_COMMENT;
            proc->state.regionPages = 0;
            OutRegionBegin(proc, StreamPosition(stream));
        }
        break;
    case kEndHeader:
    case kEndFooter:
    case kEndComment: EndRegion(proc, value); break;
    default: break;  // recognised, no effect
    }
}

}  // namespace

void MatchCommand(FilterStream *stream, uint16_t keywordLength, FilterProc *proc) {
    const uint8_t *command = proc->state.commandBuf;
    // Every keyword's first letter must agree: only those under it can.
    if (command[0] < 'A' || command[0] > 'Z') return;
    const int initial = command[0] - 'A';
    for (int k = 0; k < kKeywords.count[initial]; ++k) {
        const Keyword &keyword = kKeywords.byInitial[initial][k];
        if (keywordLength < keyword.minimum || keywordLength > keyword.length) continue;
        uint16_t agreeing = 0;
        while (agreeing < keyword.length &&
               command[agreeing] == static_cast<uint8_t>(keyword.upper[agreeing]))
            ++agreeing;
        if (agreeing < keyword.minimum) continue;
        Act(stream, proc, keyword.number, ValueOf(proc->state, keywordLength));
        return;
    }
}
