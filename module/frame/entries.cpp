// SPDX-License-Identifier: Apache-2.0
// The module's face to the host: the entry table and all twenty entries, the
// only functions a host can reach. The instance block's allocation, the
// information answers and the save-block copies are done here; every other
// entry hands its arguments to the decoder, the output path or the stream.
#include <string.h>

#include "decoder.h"
#include "output_routines.h"
#include "platform.h"
#include "stream.h"

namespace {

// Each entry has its own signature, and the table holds only void pointers. A host must cast a
// slot back to that entry's exact type before calling it.
template <typename Fn>
void *AsSlot(Fn entry) {
    return reinterpret_cast<void *>(entry);
}

// memcpy lets out have any alignment. Exactly 2 bytes are written here and 4 in WriteU32, so the
// rest of a larger host buffer keeps its old contents.
void WriteU16(void *out, uint16_t value) { memcpy(out, &value, sizeof value); }
void WriteU32(void *out, uint32_t value) { memcpy(out, &value, sizeof value); }

// Fixed identification, as hosts of this filter have always been told it.
const char kBuildDate[12] = "Apr 27 2008";
const char kBuildTime[9] = "22:48:21";

}  // namespace

extern "C" {

// The version tells how far the host's table reaches. The later slots are written only from their
// own version on, since writing them for a lower version could run past the end of a shorter
// table.
MASS11_API void VwGetRtns(void **table, uint16_t version) {
    table[MASS11_SLOT_STREAM_OPEN] = AsSlot(VwStreamOpen);
    table[MASS11_SLOT_STREAM_SECTION] = AsSlot(VwStreamSection);
    table[MASS11_SLOT_STREAM_READ] = AsSlot(VwStreamRead);
    table[MASS11_SLOT_STREAM_TELL] = AsSlot(VwStreamTell);
    table[MASS11_SLOT_STREAM_SEEK] = AsSlot(VwStreamSeek);
    table[MASS11_SLOT_GET_INFO] = AsSlot(VwGetInfo);
    table[MASS11_SLOT_GET_DATA] = AsSlot(VwGetData);
    table[MASS11_SLOT_SET_DATA] = AsSlot(VwSetData);
    table[MASS11_SLOT_LOCAL_UP] = AsSlot(VwLocalUp);
    table[MASS11_SLOT_LOCAL_DOWN] = AsSlot(VwLocalDown);
    table[MASS11_SLOT_ALLOC_PROC] = AsSlot(VwAllocProc);
    table[MASS11_SLOT_FREE_PROC] = AsSlot(VwFreeProc);
    table[MASS11_SLOT_SET_USER] = AsSlot(VwSetUser);
    table[MASS11_SLOT_SET_SO_RTN] = AsSlot(VwSetSoRtn);
    table[MASS11_SLOT_STREAM_CLOSE] = AsSlot(VwStreamClose);
    // No entry belongs to these two slots. Null is stored explicitly because the host may pass a
    // table it has not cleared.
    table[15] = nullptr;
    table[16] = nullptr;
    table[MASS11_SLOT_STREAM_READ_RECORD] = AsSlot(VwStreamReadRecord);
    if (version >= MASS11_VERSION_DO_SPECIAL) table[MASS11_SLOT_DO_SPECIAL] = AsSlot(VwDoSpecial);
    if (version >= MASS11_VERSION_SLOTS_19_22)
        for (int slot = 19; slot <= 22; ++slot) table[slot] = nullptr;
    if (version >= MASS11_VERSION_SLOTS_23_33)
        for (int slot = 23; slot <= 33; ++slot) table[slot] = nullptr;
}

MASS11_API FilterProc *VwAllocProc(void) {
    FilterProc *proc = static_cast<FilterProc *>(PlatformHeapAlloc(sizeof(FilterProc)));
    if (proc == nullptr) return nullptr;
    // Clearing the whole block makes the state and the user pointers start at zero, whatever the
    // heap returned. It must come before self is set.
    memset(proc, 0, sizeof *proc);
    proc->self = proc;
    return proc;
}

// The block is released through self, which VwAllocProc pointed at the block, so proc must not be
// null and is dead afterwards.
MASS11_API void VwFreeProc(FilterProc *proc) {
    if (proc->self != nullptr) PlatformHeapFree(proc->self);
}

// A failed allocation shows only as a null *streamOut, because nothing is returned. proc is set up
// either way.
MASS11_API void VwLocalUp(HostFile *hostFile, FilterStream **streamOut, FilterProc *proc) {
    *streamOut = StreamCreate(hostFile);
    InstallDefaultRoutines(proc);
}

// Frees the stream and its buffer but leaves the host's file open, handing its pointer back. proc
// is freed separately, by VwFreeProc.
MASS11_API void VwLocalDown(FilterStream *stream, HostFile **hostFileOut) {
    *hostFileOut = StreamDestroy(stream);
}

MASS11_API void VwSetSoRtn(int16_t id, void *routine, FilterProc *proc) {
    InstallRoutine(proc, id, routine);
}

MASS11_API void VwSetUser(void *userPointer, void *userData, FilterProc *proc) {
    proc->userPointer = userPointer;
    proc->userData = userData;
}

// Returns 1 when the code is known, and 0 with out untouched when it is not. The code decides how
// much is written, so out needs room for that answer: 2 or 4 bytes for numbers, 12 for the date, 9
// for the time.
MASS11_API int16_t VwGetInfo(void *out, uint16_t code) {
    switch (code) {
    case MASS11_INFO_SAVE_BLOCK_SIZE: WriteU16(out, MASS11_SAVE_BLOCK_SIZE); return 1;
    case MASS11_INFO_DECODER_STATE_SIZE: WriteU16(out, kReportedDecoderStateSize); return 1;
    case 3: WriteU16(out, 806); return 1;
    case 4: WriteU16(out, 400); return 1;
    case 5: WriteU16(out, 440); return 1;
    case 6: WriteU16(out, 1); return 1;
    case 7: WriteU16(out, 1031); return 1;
    // sizeof counts the terminating zero: 11 characters of date make 12 bytes.
    case MASS11_INFO_BUILD_DATE: memcpy(out, kBuildDate, sizeof kBuildDate); return 1;
    case MASS11_INFO_BUILD_TIME: memcpy(out, kBuildTime, sizeof kBuildTime); return 1;
    case 10: WriteU16(out, 0); return 1;
    case 11: WriteU16(out, 0); return 1;
    case MASS11_INFO_MAGIC: WriteU32(out, 0x12345678u); return 1;
    case 13: WriteU32(out, 0); return 1;
    default: return 0;
    }
}

// savedPosition is as fresh as the last VwStreamTell, so a host that wants to resume here calls
// that first.
MASS11_API void VwGetData(void *saveOut, FilterProc *proc) {
    memcpy(saveOut, &proc->state, MASS11_SAVE_BLOCK_SIZE);
}

// Restores the state only. The stream stays where it is until VwStreamSeek applies the restored
// savedPosition.
MASS11_API void VwSetData(const void *saveIn, FilterProc *proc) {
    memcpy(&proc->state, saveIn, MASS11_SAVE_BLOCK_SIZE);
}

MASS11_API int16_t VwStreamOpen(FilterStream *stream, void *, void *, FilterInfo *info,
                                FilterProc *proc) {
    OpenDocument(stream, info, proc);
    return 0;
}

MASS11_API int16_t VwStreamSection(void *, FilterProc *proc) {
    OutSectionStart(proc);
    return 0;
}

MASS11_API int16_t VwStreamRead(FilterStream *stream, FilterProc *proc) {
    return ReadCycle(stream, proc);
}

// The resume point is the stream's position, kept in the save block.
MASS11_API int16_t VwStreamTell(FilterStream *stream, FilterProc *proc) {
    // With bufferPos 2048, avail 2048 and count 2000, the saved position is 2096, the next byte to
    // be read.
    proc->state.savedPosition = StreamPosition(stream);
    return 0;
}

MASS11_API int16_t VwStreamSeek(FilterStream *stream, FilterProc *proc) {
    // A position inside the current buffer only moves the read pointer; any other empties the
    // buffer and seeks the host's file.
    StreamReposition(stream, proc->state.savedPosition);
    return 0;
}

// Entries the host may call that have no work in this filter.
MASS11_API void VwStreamClose(void) {}
MASS11_API void VwStreamReadRecord(void) {}
MASS11_API void VwDoSpecial(void) {}
// VwGetRtns puts neither this entry nor the next in the table.
MASS11_API void VwGetSectionDataFunc(void) {}
MASS11_API void VwSetSectionDataFunc(void) {}

}  // extern "C"
