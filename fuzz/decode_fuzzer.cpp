// SPDX-License-Identifier: Apache-2.0
// The cheap target: one instance reads the whole document, without resuming
// and without a transcript; the host checks every call as it comes. It also
// asks for the entry table at every version that matters and for every
// information code, and calls the entries that do nothing.
//
// Input: as for lifecycle (DocumentInput); the break answers also choose the
// version and the code asked for besides the fixed ones. flags bits 2-5, the
// host: 1 to 3 make the first, second or third allocation fail (the instance,
// the stream, its buffer), 4 reports more bytes read than asked for, 5 leaves
// every routine but the line end as the module's default, others are the
// plain host.
#include "fuzz_support.h"
#include "output_routines.h"

namespace {

constexpr uintptr_t kUnwritten = 0x5a5a5a5a;

enum HostKind : int {
    kFailInstance = 1,
    kFailStream = 2,
    kFailBuffer = 3,
    kOverReporting = 4,
    kDefaultRoutines = 5,
};

// Slots 0 to 17 always; 18 from version 19; 19 to 22 (null) from 23; 23 to
// 33 (null) from 30; nothing past 33.
void CheckEntryTable(uint16_t version) {
    void *table[MASS11_ROUTINE_TABLE_SLOTS + 4];
    for (void *&slot : table) slot = reinterpret_cast<void *>(kUnwritten);
    VwGetRtns(table, version);
    for (int slot = 0; slot < MASS11_ROUTINE_TABLE_SLOTS + 4; ++slot) {
        bool written = slot <= MASS11_SLOT_STREAM_READ_RECORD ||
                       (slot == MASS11_SLOT_DO_SPECIAL && version >= MASS11_VERSION_DO_SPECIAL) ||
                       (slot >= 19 && slot <= 22 && version >= MASS11_VERSION_SLOTS_19_22) ||
                       (slot >= 23 && slot <= 33 && version >= MASS11_VERSION_SLOTS_23_33);
        bool null = slot == 15 || slot == 16 || (slot >= 19 && slot <= 33);
        void *unwritten = reinterpret_cast<void *>(kUnwritten);
        if (!written)
            FUZZ_CHECK(table[slot] == unwritten);
        else
            FUZZ_CHECK(null ? table[slot] == nullptr
                            : table[slot] != nullptr && table[slot] != unwritten);
    }
}

// Codes 1 to 13 answer 1 and write their value, the others answer 0 and
// write nothing.
void CheckInformation(uint16_t code) {
    uint8_t out[16];
    memset(out, 0xee, sizeof out);
    int16_t known = VwGetInfo(out, code);
    size_t width = 0;
    if (code >= 1 && code <= 13) width = code == 8 ? 12 : code == 9 ? 9 : code >= 12 ? 4 : 2;
    FUZZ_CHECK(known == (width != 0 ? 1 : 0));
    for (size_t i = width; i < sizeof out; ++i) FUZZ_CHECK(out[i] == 0xee);
}

// Every version where the table changes and every code, once per process;
// then a version and a code from the input.
void CheckEntries(uint16_t version, uint16_t code) {
    static bool checkedAll = false;
    if (!checkedAll) {
        static const uint16_t versions[] = {0, 18, 19, 22, 23, 29, 30, 31, UINT16_MAX};
        for (uint16_t each : versions) CheckEntryTable(each);
        for (uint16_t each = 0; each <= 16; ++each) CheckInformation(each);
        CheckInformation(UINT16_MAX);
        checkedAll = true;
    }
    CheckEntryTable(version);
    CheckInformation(code);
    // The entries a host may call that have no work here.
    VwStreamClose();
    VwStreamReadRecord();
    VwDoSpecial();
    VwGetSectionDataFunc();
    VwSetSectionDataFunc();
}

// An allocation that fails: the instance comes back null, or the stream is
// stored as null with every routine entry reset all the same.
void CheckFailedAllocation(HostFile *file, int failing) {
    testheap::FailAllocation(failing);
    FilterProc *proc = VwAllocProc();
    if (failing == kFailInstance) {
        FUZZ_CHECK(proc == nullptr);
        return;
    }
    FUZZ_CHECK(proc != nullptr);
    FilterStream *stream = reinterpret_cast<FilterStream *>(proc);  // anything but null
    VwLocalUp(file, &stream, proc);
    FUZZ_CHECK(stream == nullptr);
    FUZZ_CHECK(testheap::LiveBlocks() == 1);
    for (int id = 1; id <= MASS11_OUT_ROUTINE_COUNT; ++id)
        FUZZ_CHECK(proc->outRoutines[id - 1] ==
                   (id == 119 || id == 120 ? nullptr : reinterpret_cast<void *>(NoOpRoutine)));
    VwFreeProc(proc);
}

void Decode(const uint8_t *input, size_t size) {
    DocumentInput in = ReadDocumentInput(input, size);
    CheckEntries(static_cast<uint16_t>(in.pattern), static_cast<uint16_t>(in.pattern >> 16));
    int hostKind = (in.flags >> 2) & 15;
    ScriptedFile file(in.document.data(), in.document.size());
    file.infoAnswer = in.InfoAnswer();
    if (hostKind >= kFailInstance && hostKind <= kFailBuffer) {
        CheckFailedAllocation(file.host(), hostKind);
        return;
    }
    if (hostKind == kOverReporting) file.reportExtra = 1u << 16;  // taken as a full buffer
    Instance instance(file.host(), in.pattern, 0, false, hostKind != kDefaultRoutines);
    FilterInfo info{};
    FUZZ_CHECK(VwStreamOpen(instance.stream, nullptr, nullptr, &info, instance.proc) == 0);
    FUZZ_CHECK(info.kind == 120 && memcmp(info.name, "Mass 11", 8) == 0);
    FUZZ_CHECK(VwStreamSection(nullptr, instance.proc) == 0);
    instance.ReadToEnd(MaxReads(in.document.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < kDocumentPrefix) return 0;
    testheap::Reset();
    Decode(input, size);
    FUZZ_CHECK(testheap::LiveBlocks() == 0);
    return 0;
}
