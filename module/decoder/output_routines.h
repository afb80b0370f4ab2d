// SPDX-License-Identifier: Apache-2.0
// The output path: the only way the decoder reaches the host's output
// routines is one typed helper per routine id, each adding the instance's
// userPointer and userData. The entries are stored untyped, as the host hands
// them in.
#ifndef MASS11_OUTPUT_ROUTINES_H
#define MASS11_OUTPUT_ROUTINES_H

#include "filter_proc.h"

// Stands in for every routine the host has not installed.
extern "C" int32_t NoOpRoutine(void);

// Every routine slot to NoOpRoutine, the reserved ones left as they are.
void InstallDefaultRoutines(FilterProc *proc);

// The host's routine for id (NoOpRoutine for null); ids outside 1 to
// MASS11_OUT_ROUTINE_COUNT and the reserved ones are ignored.
void InstallRoutine(FilterProc *proc, int16_t id, void *routine);

template <typename Fn>
inline Fn Routine(const FilterProc *proc, int id) {
    return reinterpret_cast<Fn>(proc->outRoutines[id - 1]);
}

inline void OutChar(FilterProc *proc, uint16_t code) {
    Routine<OutCharFn>(proc, MASS11_OUT_CHAR)(code, proc->userPointer, proc->userData);
}

// The character routine and the context values, taken once for a run of
// characters: the host changes none of them during a read, and each
// character of the run then costs the call and nothing more (measured).
struct CharSink {
    OutCharFn routine;
    void *userPointer;
    void *userData;
};

inline CharSink CharSinkOf(const FilterProc *proc) {
    return CharSink{Routine<OutCharFn>(proc, MASS11_OUT_CHAR), proc->userPointer, proc->userData};
}

inline void OutChar(const CharSink &sink, uint16_t code) {
    sink.routine(code, sink.userPointer, sink.userData);
}

inline void OutSpecialChar(FilterProc *proc, uint16_t code) {
    Routine<OutSpecialCharFn>(proc, MASS11_OUT_SPECIAL_CHAR)(code, proc->userPointer,
                                                             proc->userData);
}

inline void OutTabStop(FilterProc *proc, const TabStopRecord *stop) {
    Routine<OutTabStopFn>(proc, MASS11_OUT_TAB_STOP)(stop, proc->userPointer, proc->userData);
}

// The one result the decoder reads: the low 16 bits, signed.
inline int16_t OutBreak(FilterProc *proc, uint16_t kind) {
    int32_t answer =
        Routine<OutBreakFn>(proc, MASS11_OUT_BREAK)(kind, 0, proc->userPointer, proc->userData);
    return static_cast<int16_t>(answer);
}

inline void OutSectionStart(FilterProc *proc) {
    Routine<OutSectionStartFn>(proc, MASS11_OUT_SECTION_START)(0, 0, 0, proc->userPointer,
                                                               proc->userData);
}

inline void OutSizeProperty(FilterProc *proc, int32_t twiceSize) {
    Routine<OutSizePropertyFn>(proc, MASS11_OUT_SIZE_PROPERTY)(MASS11_SIZE_FONT, twiceSize, 0, 0,
                                                               proc->userPointer, proc->userData);
}

inline void OutRegionBegin(FilterProc *proc, uint32_t position) {
    Routine<OutRegionBeginFn>(proc, MASS11_OUT_REGION_BEGIN)(MASS11_REGION_CODE, position, 0,
                                                             proc->userPointer, proc->userData);
}

inline void OutRegionEnd(FilterProc *proc) {
    Routine<OutRegionEndFn>(proc, MASS11_OUT_REGION_END)(MASS11_REGION_CODE, -1, proc->userPointer,
                                                         proc->userData);
}

inline void OutProperty(FilterProc *proc, int32_t selector, int32_t a, int32_t b, int32_t c) {
    Routine<OutPropertyFn>(proc, MASS11_OUT_PROPERTY)(selector, a, b, c, proc->userPointer,
                                                      proc->userData);
}

#endif
