// SPDX-License-Identifier: Apache-2.0
// A stand-in filter module whose read smashes its own stack frame, linked
// with the real platform layer and stack-protection handler: the module's
// stack-overrun exception, as a host meets it, on demand.
#include <stdlib.h>
#include <string.h>

#include "mass11filter.h"

namespace {

volatile size_t smashLength = 64;

// Writes past its own buffer, over the guard value; the check on return
// calls the module's handler.
__attribute__((noinline)) void SmashOwnFrame() {
    char buffer[8];
    volatile char *p = buffer;
    for (size_t i = 0; i < smashLength; ++i) p[i] = 'x';
}

FilterProc *AllocProc() { return static_cast<FilterProc *>(calloc(1, 64)); }
void FreeProc(FilterProc *proc) { free(proc); }
void LocalUp(HostFile *, FilterStream **stream, FilterProc *proc) {
    *stream = reinterpret_cast<FilterStream *>(proc);
}
void LocalDown(FilterStream *, HostFile **file) { *file = nullptr; }
void SetSoRtn(int16_t, void *, FilterProc *) {}
void SetUser(void *, void *, FilterProc *) {}
int16_t GetInfo(void *, uint16_t) { return 0; }
void GetData(void *block, FilterProc *) { memset(block, 0, MASS11_SAVE_BLOCK_SIZE); }
void SetData(const void *, FilterProc *) {}
int16_t StreamOpen(FilterStream *, void *, void *, FilterInfo *info, FilterProc *) {
    info->kind = 120;
    strcpy(info->name, "fault");
    return 0;
}
int16_t StreamSection(void *, FilterProc *) { return 0; }
int16_t StreamRead(FilterStream *, FilterProc *) {
    SmashOwnFrame();
    return -1;
}
int16_t StreamTell(FilterStream *, FilterProc *) { return 0; }
int16_t StreamSeek(FilterStream *, FilterProc *) { return 0; }

template <typename Fn>
void *Slot(Fn fn) {
    return reinterpret_cast<void *>(fn);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void VwGetRtns(void **table, uint16_t) {
    table[MASS11_SLOT_STREAM_OPEN] = Slot(StreamOpen);
    table[MASS11_SLOT_STREAM_SECTION] = Slot(StreamSection);
    table[MASS11_SLOT_STREAM_READ] = Slot(StreamRead);
    table[MASS11_SLOT_STREAM_TELL] = Slot(StreamTell);
    table[MASS11_SLOT_STREAM_SEEK] = Slot(StreamSeek);
    table[MASS11_SLOT_GET_INFO] = Slot(GetInfo);
    table[MASS11_SLOT_GET_DATA] = Slot(GetData);
    table[MASS11_SLOT_SET_DATA] = Slot(SetData);
    table[MASS11_SLOT_LOCAL_UP] = Slot(LocalUp);
    table[MASS11_SLOT_LOCAL_DOWN] = Slot(LocalDown);
    table[MASS11_SLOT_ALLOC_PROC] = Slot(AllocProc);
    table[MASS11_SLOT_FREE_PROC] = Slot(FreeProc);
    table[MASS11_SLOT_SET_USER] = Slot(SetUser);
    table[MASS11_SLOT_SET_SO_RTN] = Slot(SetSoRtn);
}
