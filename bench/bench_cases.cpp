// SPDX-License-Identifier: Apache-2.0
// The benchmark cases shared by the timed benchmarks and the instruction counts.
#include "bench_cases.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

// Drives the filter through the shared module's table of entry points instead of calling it by
// name. The first LoadedModule call opens the library, preferring the path in MASS11_MODULE to the
// built-in one, and lets VwGetRtns fill the slot array. Later calls see the handle set and return
// the same object; a failed load ends the process, so callers need no check. ReadWholeDocument
// takes each routine from that array by index and carries one document from allocation to release,
// with small counting routines installed first when the caller wants counts.
const Module &LoadedModule() {
    static Module module;
    if (module.handle == nullptr) {
        const char *path = getenv("MASS11_MODULE");
        if (path == nullptr) path = MASS11_MODULE_PATH;
        module.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (module.handle == nullptr) {
            fprintf(stderr, "benchmark: cannot load the module: %s\n", dlerror());
            exit(1);
        }
        VwGetRtnsFn getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(module.handle, "VwGetRtns"));
        getRtns(module.slot, MASS11_VERSION_SLOTS_23_33);
    }
    return module;
}

namespace {

// The user pointer is the CallCounts that InstallCounting registers with the proc, so the counting
// routines need no globals.
CallCounts &Counts(void *userPointer) { return *static_cast<CallCounts *>(userPointer); }

int32_t CountChar(uint16_t, void *up, void *) {
    ++Counts(up).chars;
    return 0;
}
int32_t CountSpecialChar(uint16_t, void *up, void *) {
    ++Counts(up).others;
    return 0;
}
int32_t CountTabStop(const TabStopRecord *, void *up, void *) {
    ++Counts(up).others;
    return 0;
}
int32_t CountBreak(uint16_t, uint16_t, void *up, void *) {
    ++Counts(up).others;
    return 0;  // never asks the read to stop
}
int32_t CountSectionStart(int32_t, int32_t, int32_t, void *up, void *) {
    ++Counts(up).others;
    return 0;
}
int32_t CountSizeProperty(uint16_t, int32_t, int32_t, int32_t, void *up, void *) {
    ++Counts(up).others;
    return 0;
}
int32_t CountRegionBegin(uint32_t, uint32_t, int32_t, void *up, void *) {
    ++Counts(up).others;
    return 0;
}
int32_t CountRegionEnd(uint32_t, int32_t, void *up, void *) {
    ++Counts(up).others;
    return 0;
}
int32_t CountProperty(int32_t, int32_t, int32_t, int32_t, void *up, void *) {
    ++Counts(up).others;
    return 0;
}

// Each routine loses its type in the cast to void *, so the compiler cannot check the pairs below:
// a routine's parameters must match what the filter passes for that index.
void InstallCounting(const Module &module, FilterProc *proc, CallCounts *counts) {
    VwSetSoRtnFn setSoRtn = module.Entry<VwSetSoRtnFn>(MASS11_SLOT_SET_SO_RTN);
    setSoRtn(MASS11_OUT_CHAR, reinterpret_cast<void *>(CountChar), proc);
    setSoRtn(MASS11_OUT_SPECIAL_CHAR, reinterpret_cast<void *>(CountSpecialChar), proc);
    setSoRtn(MASS11_OUT_TAB_STOP, reinterpret_cast<void *>(CountTabStop), proc);
    setSoRtn(MASS11_OUT_BREAK, reinterpret_cast<void *>(CountBreak), proc);
    setSoRtn(MASS11_OUT_SECTION_START, reinterpret_cast<void *>(CountSectionStart), proc);
    setSoRtn(MASS11_OUT_SIZE_PROPERTY, reinterpret_cast<void *>(CountSizeProperty), proc);
    setSoRtn(MASS11_OUT_REGION_BEGIN, reinterpret_cast<void *>(CountRegionBegin), proc);
    setSoRtn(MASS11_OUT_REGION_END, reinterpret_cast<void *>(CountRegionEnd), proc);
    setSoRtn(MASS11_OUT_PROPERTY, reinterpret_cast<void *>(CountProperty), proc);
    module.Entry<VwSetUserFn>(MASS11_SLOT_SET_USER)(counts, nullptr, proc);
}

}  // namespace

void ReadWholeDocument(const Module &module, const std::vector<uint8_t> &document,
                       CallCounts *counts) {
    MemoryHostFile file;
    MemoryHostFileInit(&file, document.data(), document.size());
    FilterProc *proc = module.Entry<VwAllocProcFn>(MASS11_SLOT_ALLOC_PROC)();
    FilterStream *stream = nullptr;
    module.Entry<VwLocalUpFn>(MASS11_SLOT_LOCAL_UP)(&file.ops, &stream, proc);
    // Installed before the open, so that calls made from there on are counted.
    if (counts != nullptr) InstallCounting(module, proc, counts);
    FilterInfo info = {};
    module.Entry<VwStreamOpenFn>(MASS11_SLOT_STREAM_OPEN)(stream, nullptr, nullptr, &info, proc);
    module.Entry<VwStreamSectionFn>(MASS11_SLOT_STREAM_SECTION)(nullptr, proc);
    VwStreamReadFn read = module.Entry<VwStreamReadFn>(MASS11_SLOT_STREAM_READ);
    // The body is empty because the work happens inside read, which calls the installed routines.
    // Only -1 ends the loop; any other result asks for more.
    while (read(stream, proc) != -1) {
    }
    HostFile *back = nullptr;
    // The stream goes down while its proc still exists; the proc is freed last.
    module.Entry<VwLocalDownFn>(MASS11_SLOT_LOCAL_DOWN)(stream, &back);
    module.Entry<VwFreeProcFn>(MASS11_SLOT_FREE_PROC)(proc);
}
