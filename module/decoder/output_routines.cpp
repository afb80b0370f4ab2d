// SPDX-License-Identifier: Apache-2.0
// The routine table of an instance: its defaults and what the host installs.
#include "output_routines.h"

extern "C" int32_t NoOpRoutine(void) { return 0; }

namespace {

constexpr int16_t kReservedRoutineFirst = 119;  // ids 119 and 120 are never written
constexpr int16_t kReservedRoutineLast = 120;

bool IsReservedRoutine(int id) { return id >= kReservedRoutineFirst && id <= kReservedRoutineLast; }

void *NoOpSlot() { return reinterpret_cast<void *>(NoOpRoutine); }

}  // namespace

void InstallDefaultRoutines(FilterProc *proc) {
    for (int id = 1; id <= MASS11_OUT_ROUTINE_COUNT; ++id)
        if (!IsReservedRoutine(id)) proc->outRoutines[id - 1] = NoOpSlot();
}

void InstallRoutine(FilterProc *proc, int16_t id, void *routine) {
    if (routine == nullptr) routine = NoOpSlot();
    if (id < 1 || id > MASS11_OUT_ROUTINE_COUNT || IsReservedRoutine(id)) return;
    proc->outRoutines[id - 1] = routine;
    if (id == MASS11_OUT_TAB_STOP_ALIAS) proc->outRoutines[MASS11_OUT_TAB_STOP - 1] = routine;
}
