// Document open and section start.
#include <string.h>

#include "decoder.h"
#include "output_routines.h"

namespace {

constexpr uint32_t kFirstRecordOffset = 500;  // after the header, which is not interpreted
constexpr int32_t kFilterInfoKind = 120;
constexpr int32_t kFilterInfoVersion = 0x10100;
// Seven characters and the terminating NUL fill the array exactly, so copying its whole size
// leaves info->name terminated.
const char kFilterName[8] = "Mass 11";

}  // namespace

extern "C" {

MASS11_API int16_t VwStreamOpen(FilterStream *stream, void *, void *, FilterInfo *info,
                                FilterProc *proc) {
    // Only the decoding state is cleared; the output routines in proc are outside it and keep what
    // was installed before the open.
    memset(&proc->state, 0, sizeof proc->state);
    info->kind = kFilterInfoKind;
    info->version = kFilterInfoVersion;
    memcpy(info->name, kFilterName, sizeof kFilterName);
    StreamReposition(stream, kFirstRecordOffset);
    return 0;
}

MASS11_API int16_t VwStreamSection(void *, FilterProc *proc) {
    OutSectionStart(proc);
    return 0;
}

}  // extern "C"
