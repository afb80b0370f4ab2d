// SPDX-License-Identifier: Apache-2.0
#include "fuzz_host.h"

#include <string.h>

#include "tessik.h"

namespace {

// Works because host() hands out the address of ops, the first member, so the same address is that
// of the whole ScriptedFile.
ScriptedFile &Scripted(HostFile *file) { return *reinterpret_cast<ScriptedFile *>(file); }

// Returns 0 for success and 1 for a scripted failure. A failed read still counts in reads and
// clears movedSinceRead, but leaves the position, the buffer and *got untouched.
int32_t ScriptedRead(HostFile *file, void *buffer, uint32_t wanted, uint32_t *got) {
    ScriptedFile &f = Scripted(file);
    f.movedSinceRead = false;
    ++f.reads;
    if (f.failReads > 0) {
        --f.failReads;
        ++f.readsFailed;
        return 1;
    }
    // A negative position counts as the end of the data, so the read succeeds with 0 bytes. A
    // position past the end also leaves nothing to copy, and the subtraction below cannot wrap.
    uint64_t from = f.position < 0 ? f.size : static_cast<uint64_t>(f.position);
    uint64_t left = from < f.size ? f.size - from : 0;
    uint32_t n = left < wanted ? static_cast<uint32_t>(left) : wanted;
    // With shortBy 3, a read of 10 bytes gives 7; with shortBy 20 it gives 1. It never drops to 0,
    // which would look like the end of the file while data remains.
    if (n > 1 && f.shortBy > 0) n = n > f.shortBy ? n - f.shortBy : 1;
    if (n > 0) memcpy(buffer, f.data + from, n);
    // Advances by the bytes really copied, so reportExtra distorts the reported count but not
    // where the next read starts.
    f.position = static_cast<int64_t>(from + n);
    *got = n == wanted ? n + f.reportExtra : n;
    return 0;
}
// One body serves both the 32-bit and the 64-bit entries of the table. Nothing is checked against
// the size here; ScriptedRead copes with positions outside the data.
template <typename Position>
int32_t ScriptedSeek(HostFile *file, uint16_t origin, Position position) {
    FUZZ_CHECK(origin == 0);
    Scripted(file).position = position;
    return 0;
}
template <typename Position>
int32_t ScriptedTell(HostFile *file, Position *position) {
    ScriptedFile &f = Scripted(file);
    // The comma uses up one scripted failure and then returns 1, before *position is written.
    if (f.failTells > 0) return --f.failTells, 1;
    *position = static_cast<Position>(f.position);
    return 0;
}
int32_t ScriptedGetInfo(HostFile *file, int32_t query, void *arg) {
    FUZZ_CHECK(query == MASS11_FILE_INFO_USE_64BIT && arg == nullptr);
    return Scripted(file).infoAnswer;
}

int dataTag;  // the address stands for the host's second context value

// Recovers the host that Install passed to VwSetUser. Comparing the second value with the tag's
// address catches context values that arrive swapped, lost or altered.
CheckingHost &HostOf(void *userPointer, void *userData) {
    FUZZ_CHECK(userPointer != nullptr && userData == &dataTag);
    return *static_cast<CheckingHost *>(userPointer);
}

int32_t Char(uint16_t code, void *up, void *ud) {
    FUZZ_CHECK(code <= 255);
    HostOf(up, ud).Note(MASS11_OUT_CHAR, code);
    return 0;
}
int32_t Special(uint16_t code, void *up, void *ud) {
    HostOf(up, ud).Note(MASS11_OUT_SPECIAL_CHAR, code);
    return 0;
}
int32_t Tab(const TabStopRecord *t, void *up, void *ud) {
    FUZZ_CHECK(t != nullptr && t->type >= 1 && t->type <= 4);
    HostOf(up, ud).Note(MASS11_OUT_TAB_STOP, t->type, t->alignChar, t->leaderChar, t->position);
    return 0;
}
// The call is noted before it is answered. Only line breaks advance lineBreaks and draw on the
// pattern; a document break gets 0 and leaves lastAnswer alone.
int32_t Break(uint16_t kind, uint16_t zero, void *up, void *ud) {
    FUZZ_CHECK(zero == 0 && (kind == MASS11_BREAK_LINE || kind == MASS11_BREAK_DOCUMENT));
    CheckingHost &host = HostOf(up, ud);
    host.Note(MASS11_OUT_BREAK, kind);
    if (kind != MASS11_BREAK_LINE) return 0;
    return host.lastAnswer = BreakAnswer(host.pattern, ++host.lineBreaks);
}
int32_t Section(int32_t a, int32_t b, int32_t c, void *up, void *ud) {
    FUZZ_CHECK(a == 0 && b == 0 && c == 0);
    HostOf(up, ud).Note(MASS11_OUT_SECTION_START, a, b, c);
    return 0;
}
int32_t Size(uint16_t two, int32_t twice, int32_t c, int32_t d, void *up, void *ud) {
    FUZZ_CHECK(two == 2 && c == 0 && d == 0);
    HostOf(up, ud).Note(MASS11_OUT_SIZE_PROPERTY, two, twice, c, d);
    return 0;
}
// The region code is checked but not recorded, as it is the same in every call; the position takes
// the record's first field instead.
int32_t RegionBegin(uint32_t code, uint32_t position, int32_t zero, void *up, void *ud) {
    FUZZ_CHECK(code == MASS11_REGION_CODE && zero == 0);
    HostOf(up, ud).Note(MASS11_OUT_REGION_BEGIN, static_cast<int32_t>(position), zero);
    return 0;
}
int32_t RegionEnd(uint32_t code, int32_t minusOne, void *up, void *ud) {
    FUZZ_CHECK(code == MASS11_REGION_CODE && minusOne == -1);
    HostOf(up, ud).Note(MASS11_OUT_REGION_END, minusOne);
    return 0;
}
int32_t Property(int32_t selector, int32_t a, int32_t b, int32_t c, void *up, void *ud) {
    FUZZ_CHECK(selector == MASS11_PROPERTY_ATTRIBUTE || selector == MASS11_PROPERTY_ALIGNMENT ||
               selector == MASS11_PROPERTY_INDENTS || selector == MASS11_PROPERTY_TABS_BEGIN ||
               selector == MASS11_PROPERTY_TABS_END);
    HostOf(up, ud).Note(MASS11_OUT_PROPERTY, selector, a, b, c);
    return 0;
}

template <typename Fn>
void *AsRoutine(Fn routine) {
    return reinterpret_cast<void *>(routine);
}

}  // namespace

ScriptedFile::ScriptedFile(const uint8_t *bytes, size_t length) : data(bytes), size(length) {
    // Entries not assigned below stay null.
    memset(&ops, 0, sizeof ops);
    ops.fileRead = ScriptedRead;
    ops.fileSeek = ScriptedSeek<uint32_t>;
    ops.fileTell = ScriptedTell<uint32_t>;
    ops.fileGetInfo = ScriptedGetInfo;
    ops.fileSeek64 = ScriptedSeek<int64_t>;
    ops.fileTell64 = ScriptedTell<int64_t>;
}

// The size test comes first, so memcmp never reads past the shorter list, and an empty list never
// passes it a null pointer. Comparing bytes is sound because HostCall is five int32_t fields with
// no padding.
bool SameCalls(const std::vector<HostCall> &x, const HostCall *y, size_t count) {
    return x.size() == count && (count == 0 || memcmp(x.data(), y, count * sizeof *y) == 0);
}

// Pattern 6 (binary 0110) answers 2 to the first break and 1 to the second. After 32 breaks the
// shift wraps to 0 and the answers repeat. k must be at least 1, or the shift would be negative.
// The answer 65537 has 1 in its low 16 bits, so IsStopAnswer counts it as a stop.
int32_t BreakAnswer(uint64_t pattern, int k) {
    static const int32_t answers[4] = {0, 1, 2, 65537};
    return answers[(pattern >> ((2 * (k - 1)) % 64)) & 3];
}

void CheckingHost::Install(FilterProc *proc, bool everyRoutine) {
    // Installed in both modes, so the pattern scripts the line-break answers even when the other
    // routines are the defaults.
    VwSetSoRtn(MASS11_OUT_BREAK, AsRoutine(Break), proc);
    // proc is given this object's own address, so the host must stay alive and unmoved for as long
    // as output calls can arrive.
    VwSetUser(this, &dataTag, proc);
    if (!everyRoutine) {
        // Null stands for the default; ids outside the table, and the two it
        // never writes, are ignored.
        static const int16_t ids[] = {
            MASS11_OUT_CHAR, MASS11_OUT_PROPERTY, 0, -1, 119, 120, MASS11_OUT_ROUTINE_COUNT + 1,
            INT16_MAX};
        for (int16_t id : ids) VwSetSoRtn(id, nullptr, proc);
        return;
    }
    VwSetSoRtn(MASS11_OUT_CHAR, AsRoutine(Char), proc);
    VwSetSoRtn(MASS11_OUT_SPECIAL_CHAR, AsRoutine(Special), proc);
    VwSetSoRtn(MASS11_OUT_TAB_STOP_ALIAS, AsRoutine(Tab), proc);  // installs OutTabStop too
    VwSetSoRtn(MASS11_OUT_SECTION_START, AsRoutine(Section), proc);
    VwSetSoRtn(MASS11_OUT_SIZE_PROPERTY, AsRoutine(Size), proc);
    VwSetSoRtn(MASS11_OUT_REGION_BEGIN, AsRoutine(RegionBegin), proc);
    VwSetSoRtn(MASS11_OUT_REGION_END, AsRoutine(RegionEnd), proc);
    VwSetSoRtn(MASS11_OUT_PROPERTY, AsRoutine(Property), proc);
}

void SetBufferOption(uint8_t selector) {
    // 4194304, the middle value, is the smallest whose product with 1024 no longer fits in 32
    // bits: it is exactly 2^32 and wraps to 0.
    static const uint32_t unusable[3] = {0, UINT32_MAX / 1024 + 1, UINT32_MAX};
    uint32_t choice = selector & 7u;
    if (choice == 0) {
        UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, nullptr, 0);
        return;
    }
    // Choices 5 to 7 index the unusable values: selector 14 has low bits 6, which picks entry 1,
    // while selector 11 gives 3 KB.
    uint32_t kilobytes = choice <= 4 ? choice : unusable[choice - 5];
    UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, &kilobytes, sizeof kilobytes);
}
