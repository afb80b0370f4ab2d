// SPDX-License-Identifier: Apache-2.0
// Document open: the state cleared, the filter's identity, the first record.
#include <string.h>

#include "decoder.h"

namespace {

constexpr uint32_t kFirstRecordOffset = 500;  // after the header, which is not interpreted
constexpr int32_t kFilterInfoKind = 120;
constexpr int32_t kFilterInfoVersion = 0x10100;
const char kFilterName[8] = "Mass 11";

}  // namespace

void OpenDocument(FilterStream *stream, FilterInfo *info, FilterProc *proc) {
    memset(&proc->state, 0, sizeof proc->state);
    info->kind = kFilterInfoKind;
    info->version = kFilterInfoVersion;
    memcpy(info->name, kFilterName, sizeof kFilterName);
    StreamReposition(stream, kFirstRecordOffset);
}
