// SPDX-License-Identifier: Apache-2.0
// The module's face to the host: the entry table and its version gates, the
// routine entries, the context values, the information codes, the copies of
// the save block and what happens when the heap runs out.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "decoder.h"
#include "fake_host_file.h"
#include "output_routines.h"
#include "recording_host.h"
#include "test_platform.h"

namespace {

// Drives the exported calls in the order a host needs: VwAllocProc, VwLocalUp, work on the stream,
// VwLocalDown, VwFreeProc. Instance wraps that order for tests that just need a live pair, while
// tests about the order or about failing allocations write it out. VwLocalUp puts the routine
// entries back to their defaults, so a host gives its routines after it, whereas context values
// survive it. Snapshots of the instance's bytes or entries, taken before and after a call, show
// whether anything else changed.
void *Entry(void (*fn)()) { return reinterpret_cast<void *>(fn); }
// Serves routines with parameters or a result, such as VwGetInfo, whatever their signature. The
// cast keeps just the address, which is enough to compare entries.
template <typename Fn>
void *Entry(Fn fn) {
    return reinterpret_cast<void *>(fn);
}

// The default of a usable entry. Comparing with it tells an entry put back to its default from one
// that is null.
void *const kNoOp = Entry(NoOpRoutine);

// What the host put in a slot before the call: distinct per slot, never null.
void *Sentinel(int slot) {
    // The slot number is part of the value, so slot 18 holds 0x5A012. A slot filled from its
    // neighbour is noticed as well as one that is overwritten.
    return reinterpret_cast<void *>(static_cast<uintptr_t>(0x5A000 + slot));
}

// ---------------------------------------------------------------- version gates

struct GateCase {
    const char *name;
    // Three thresholds matter: 19 admits slot 18, 23 admits slots 19 to 22 and 30 admits slots 23
    // to 33.
    uint16_t version;
    bool doSpecial;  // slot 18 written
    bool nulls19;    // slots 19 to 22 written (null)
    bool nulls23;    // slots 23 to 33 written (null)
};

class RoutineTableGate : public testing::TestWithParam<GateCase> {};

// The table starts full of sentinels because some slots are expected to be written with null. In a
// table cleared beforehand, a null written too early, say to slot 19 by version 22, would look
// like an untouched slot.
TEST_P(RoutineTableGate, WritesOnlyTheSlotsTheVersionAdmits) {
    const GateCase &c = GetParam();
    // Six slots more than the table has: none of them may ever be written.
    void *table[MASS11_ROUTINE_TABLE_SLOTS + 6];
    for (int slot = 0; slot < MASS11_ROUTINE_TABLE_SLOTS + 6; ++slot) table[slot] = Sentinel(slot);

    VwGetRtns(table, c.version);

    // These 18 slots are written for each version, 0 included. Slots 15 and 16 belong to them:
    // null has to be stored there, as the sentinel would otherwise remain.
    void *const always[18] = {Entry(VwStreamOpen),
                              Entry(VwStreamSection),
                              Entry(VwStreamRead),
                              Entry(VwStreamTell),
                              Entry(VwStreamSeek),
                              Entry(VwGetInfo),
                              Entry(VwGetData),
                              Entry(VwSetData),
                              Entry(VwLocalUp),
                              Entry(VwLocalDown),
                              Entry(VwAllocProc),
                              Entry(VwFreeProc),
                              Entry(VwSetUser),
                              Entry(VwSetSoRtn),
                              Entry(VwStreamClose),
                              nullptr,
                              nullptr,
                              Entry(VwStreamReadRecord)};
    for (int slot = 0; slot < 18; ++slot) EXPECT_EQ(table[slot], always[slot]) << "slot " << slot;
    EXPECT_EQ(table[18], c.doSpecial ? Entry(VwDoSpecial) : Sentinel(18));
    for (int slot = 19; slot <= 22; ++slot)
        EXPECT_EQ(table[slot], c.nulls19 ? nullptr : Sentinel(slot)) << "slot " << slot;
    for (int slot = 23; slot <= 33; ++slot)
        EXPECT_EQ(table[slot], c.nulls23 ? nullptr : Sentinel(slot)) << "slot " << slot;
    // No version writes from slot 34 on, neither in the rest of the table nor in the extra slots
    // behind it.
    for (int slot = 34; slot < MASS11_ROUTINE_TABLE_SLOTS + 6; ++slot)
        EXPECT_EQ(table[slot], Sentinel(slot)) << "slot " << slot;
}

// Each threshold is tried from both sides: 18 and 19, 22 and 23, 29 and 30. Read as a signed
// number 0x8000 would be -32768, fall below 19 and lose slot 18 and the nulls, so the version has
// to be compared unsigned.
INSTANTIATE_TEST_SUITE_P(
    Versions, RoutineTableGate,
    testing::Values(GateCase{"version0", 0, false, false, false},
                    GateCase{"version18", 18, false, false, false},
                    GateCase{"version19", 19, true, false, false},
                    GateCase{"version22", 22, true, false, false},
                    GateCase{"version23", 23, true, true, false},
                    GateCase{"version29", 29, true, true, false},
                    GateCase{"version30", 30, true, true, true},
                    GateCase{"topBitSetCountsAsLarge", 0x8000, true, true, true},
                    GateCase{"version65535", 0xFFFF, true, true, true}),
    [](const testing::TestParamInfo<GateCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- routine entries

// An instance after VwLocalUp over an empty file.
struct Instance {
    // Has to outlive the stream. The destructor's body takes the stream down before the members
    // are destroyed.
    FakeHostFile file;
    FilterProc *proc = nullptr;
    FilterStream *stream = nullptr;

    Instance() {
        proc = VwAllocProc();
        VwLocalUp(file.host(), &stream, proc);
    }
    // Undoes the constructor in reverse: the stream goes first, then the instance it was created
    // with. The stream is null when VwLocalUp could not create it, and VwLocalDown is then left
    // out.
    ~Instance() {
        HostFile *back = nullptr;
        if (stream != nullptr) VwLocalDown(stream, &back);
        VwFreeProc(proc);
    }
    // Returns a copy, so a snapshot taken before an install stays as it was and can be compared
    // with a later one entry by entry.
    std::vector<void *> Routines() const {
        return std::vector<void *>(proc->outRoutines, proc->outRoutines + MASS11_OUT_ROUTINE_COUNT);
    }
    // Ids count from 1 and entries from 0, so id 121 is found at index 120.
    void *RoutineOf(int id) const { return proc->outRoutines[id - 1]; }
};

// RoutineA and RoutineB are told apart by address alone; which of them an entry holds shows which
// install took effect.
int32_t RoutineA(void) { return 0; }
int32_t RoutineB(void) { return 0; }

TEST(RoutineEntries, LocalUpSetsEveryEntryButTheTwoReservedOnesToNoOp) {
    Instance in;
    for (int id = 1; id <= MASS11_OUT_ROUTINE_COUNT; ++id) {
        // Ids 119 and 120 are the exception to the default: their entries must be null, not the
        // no-op.
        void *expected = (id == 119 || id == 120) ? nullptr : kNoOp;
        EXPECT_EQ(in.RoutineOf(id), expected) << "id " << id;
    }
}

TEST(RoutineEntries, IdsOutsideTheTableAndTheReservedOnesChangeNothing) {
    Instance in;
    // Gives the table one entry that is not a default, so a refused call that reset the whole
    // table would be noticed too.
    VwSetSoRtn(5, Entry(RoutineA), in.proc);
    const std::vector<void *> before = in.Routines();
    // The index is id - 1, so id 0 would write in front of the array and 124 just behind its last
    // entry. 119 and 120 lie inside the table but are refused all the same.
    for (int16_t id : {0, -1, 124, 125, 32767, -32768, 119, 120}) {
        VwSetSoRtn(id, Entry(RoutineB), in.proc);
        EXPECT_EQ(in.Routines(), before) << "id " << id;
        // Null needs its own check because for a usable id it installs the no-op. On a refused id
        // it must not do that either, or the null entries of 119 and 120 would change.
        VwSetSoRtn(id, nullptr, in.proc);
        EXPECT_EQ(in.Routines(), before) << "id " << id << " with null";
    }
}

TEST(RoutineEntries, EachIdReplacesOnlyItsOwnEntry) {
    // Id 121 is left out because it writes entry 4 as well as its own. 118 and 122 are the nearest
    // ids around the special ones.
    for (int16_t id : {1, 2, 3, 5, 18, 33, 49, 50, 99, 118, 122, 123}) {
        Instance in;
        // The expectation is the whole table with one entry changed, so a write to a wrong entry
        // fails as surely as a missing one.
        std::vector<void *> expected = in.Routines();
        expected[id - 1] = Entry(RoutineA);
        VwSetSoRtn(id, Entry(RoutineA), in.proc);
        EXPECT_EQ(in.Routines(), expected) << "id " << id;
    }
}

struct OrderCase {
    const char *name;
    // Applied from first to last; the order is what these cases test.
    std::vector<std::pair<int16_t, void *>> installs;
    void *tabStop;  // entry of id 4 afterwards
    void *alias;    // entry of id 121 afterwards
};

class TabStopAlias : public testing::TestWithParam<OrderCase> {};

// Id 121 writes its own entry and entry 4, while id 4 writes entry 4 alone. Giving A to 121 and
// then B to 4 therefore leaves B in entry 4 and A in entry 121; the opposite order leaves A in
// both.
TEST_P(TabStopAlias, TheLaterInstallDecidesTheTabStopRoutine) {
    const OrderCase &c = GetParam();
    Instance in;
    for (const auto &install : c.installs) VwSetSoRtn(install.first, install.second, in.proc);
    EXPECT_EQ(in.RoutineOf(4), c.tabStop);
    EXPECT_EQ(in.RoutineOf(121), c.alias);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TabStopAlias,
    testing::Values(
        OrderCase{"aliasAloneSetsBoth", {{121, Entry(RoutineA)}}, Entry(RoutineA), Entry(RoutineA)},
        OrderCase{"aliasAfterTabStopReplacesIt",
                  {{4, Entry(RoutineB)}, {121, Entry(RoutineA)}},
                  Entry(RoutineA),
                  Entry(RoutineA)},
        OrderCase{"tabStopAfterAliasKeepsAliasOwn",
                  {{121, Entry(RoutineA)}, {4, Entry(RoutineB)}},
                  Entry(RoutineB),
                  Entry(RoutineA)},
        OrderCase{
            "nullAliasResetsBothToNoOp", {{4, Entry(RoutineB)}, {121, nullptr}}, kNoOp, kNoOp}),
    [](const testing::TestParamInfo<OrderCase> &info) { return std::string(info.param.name); });

TEST(RoutineEntries, AliasRoutineIsTheOneTheDecoderCallsForTabStops) {
    Instance in;
    RecordingHost host;
    host.Install(in.proc);
    // Static because a member function of a local struct cannot use the test's automatic
    // variables. It is set to 0 by hand since it keeps its value when the test is repeated in one
    // process.
    static int aliasCalls;
    aliasCalls = 0;
    struct Alias {
        static int32_t Tab(const TabStopRecord *, void *, void *) { return ++aliasCalls; }
    };
    // Comes after host.Install because the later install decides entry 4. Installed earlier, this
    // routine could be replaced by the recorder's own.
    VwSetSoRtn(121, Entry(Alias::Tab), in.proc);
    SaveBlock block{};
    // Copies six characters without the literal's terminating zero; the bytes behind them are
    // already zero from the block's initialiser.
    memcpy(block.rulerText, "  12T>", 6);
    // ApplyRuler gets only the instance, so the ruler text has to reach its state through the save
    // block first.
    VwSetData(&block, in.proc);
    ApplyRuler(in.proc);
    EXPECT_EQ(aliasCalls, 2);
}

TEST(RoutineEntries, NullStandsForNoOp) {
    Instance in;
    // The entry is the no-op from the start, so a real routine goes in first. Otherwise a null
    // that was simply ignored would pass as well.
    VwSetSoRtn(5, Entry(RoutineA), in.proc);
    VwSetSoRtn(5, nullptr, in.proc);
    EXPECT_EQ(in.RoutineOf(5), kNoOp);
}

TEST(RoutineEntries, LocalUpDropsRoutinesGivenBeforeIt) {
    FakeHostFile file;
    FilterProc *proc = VwAllocProc();
    VwSetSoRtn(5, Entry(RoutineA), proc);
    // Fills entry 4 along with entry 121, so the reset is checked on both of them below.
    VwSetSoRtn(121, Entry(RoutineA), proc);
    FilterStream *stream = nullptr;
    VwLocalUp(file.host(), &stream, proc);
    EXPECT_EQ(proc->outRoutines[5 - 1], kNoOp);
    EXPECT_EQ(proc->outRoutines[4 - 1], kNoOp);
    EXPECT_EQ(proc->outRoutines[121 - 1], kNoOp);
    // One set after it stays until the next VwLocalUp.
    VwSetSoRtn(5, Entry(RoutineB), proc);
    EXPECT_EQ(proc->outRoutines[5 - 1], Entry(RoutineB));
    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    // The same instance goes up a second time, which shows that the reset belongs to each
    // VwLocalUp and not just to a new instance.
    VwLocalUp(file.host(), &stream, proc);
    EXPECT_EQ(proc->outRoutines[5 - 1], kNoOp);
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
}

// The entries live in the instance, which already exists, so their reset must not depend on the
// stream. A host that gets a null stream still finds its old routines gone.
TEST(RoutineEntries, LocalUpResetsTheEntriesEvenWhenTheStreamCannotBeCreated) {
    FakeHostFile file;
    FilterProc *proc = VwAllocProc();
    FilterStream *stream = nullptr;
    VwLocalUp(file.host(), &stream, proc);
    VwSetSoRtn(5, Entry(RoutineA), proc);
    HostFile *back = nullptr;
    VwLocalDown(stream, &back);

    testheap::Reset();
    // Makes each allocation fail from here on, so the outcome does not depend on how many blocks
    // VwLocalUp asks for.
    testheap::FailAll(true);
    stream = reinterpret_cast<FilterStream *>(&file);  // must be overwritten
    VwLocalUp(file.host(), &stream, proc);
    // The heap works normally again before the checks run and before the instance is freed. No
    // VwLocalDown follows, as there is no stream.
    testheap::Reset();
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(proc->outRoutines[5 - 1], kNoOp);
    VwFreeProc(proc);
}

// ---------------------------------------------------------------- context values

TEST(ContextValues, SurviveLocalUpAndReachTheRoutines) {
    FakeHostFile file;
    RecordingHost host;
    FilterProc *proc = VwAllocProc();
    host.Install(proc);  // its routines and VwSetUser, all before VwLocalUp
    // Kept aside because VwLocalUp overwrites the entries; the section routine given again below
    // comes from this copy.
    const std::vector<void *> hostRoutines(proc->outRoutines,
                                           proc->outRoutines + MASS11_OUT_ROUTINE_COUNT);
    FilterStream *stream = nullptr;
    VwLocalUp(file.host(), &stream, proc);
    // Works from the instance alone, so a null stream will do. The section start entry is the
    // no-op at this point, and the call succeeds without recording anything.
    EXPECT_EQ(VwStreamSection(nullptr, proc), 0);
    EXPECT_TRUE(host.calls.empty()) << "the routine given before VwLocalUp is gone";

    // The routine is given again, the context values are not: they are still in place.
    VwSetSoRtn(MASS11_OUT_SECTION_START, hostRoutines[MASS11_OUT_SECTION_START - 1], proc);
    EXPECT_EQ(VwStreamSection(nullptr, proc), 0);
    EXPECT_EQ(host.calls, std::vector<std::string>{"section 0 0 0"});
    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
}

// ---------------------------------------------------------------- information codes

struct InfoCase {
    const char *name;
    uint16_t code;
    int16_t result;
    std::vector<uint8_t> written;  // exactly the bytes that change, from the start of out
};

class InformationCode : public testing::TestWithParam<InfoCase> {};

TEST_P(InformationCode, WritesExactlyItsAnswer) {
    const InfoCase &c = GetParam();
    // Two patterns, so that a byte written with the pattern's own value is seen too.
    for (uint8_t pattern : {0xCC, 0x33}) {
        // Longer than the longest answer, the 12 bytes of the build date, so bytes written behind
        // an answer are caught as well.
        std::vector<uint8_t> out(32, pattern);
        EXPECT_EQ(VwGetInfo(out.data(), c.code), c.result);
        std::vector<uint8_t> expected(32, pattern);
        // For an unknown code nothing is copied, so the expectation is the bare pattern and a
        // single written byte fails the test.
        std::copy(c.written.begin(), c.written.end(), expected.begin());
        EXPECT_EQ(out, expected) << "pattern " << int(pattern);
    }
}

// The count includes the terminating zero, since the answer does: "Apr 27 2008" has 11 characters
// and gives 12 bytes.
std::vector<uint8_t> Text(const char *s, size_t n) { return std::vector<uint8_t>(s, s + n); }

// Numbers are stored low byte first: 0x04, 0x01 is 260 and 0xE8, 0x07 is 2024. Code 257 is 0x0101,
// so a comparison of the low byte alone would answer it like code 1 instead of refusing it.
INSTANTIATE_TEST_SUITE_P(
    Codes, InformationCode,
    testing::Values(
        InfoCase{"saveBlockSize", 1, 1, {0x04, 0x01}},
        InfoCase{"decoderStateSize", 2, 1, {0xE8, 0x07}}, InfoCase{"code3", 3, 1, {0x26, 0x03}},
        InfoCase{"code4", 4, 1, {0x90, 0x01}}, InfoCase{"code5", 5, 1, {0xB8, 0x01}},
        InfoCase{"code6", 6, 1, {0x01, 0x00}}, InfoCase{"code7", 7, 1, {0x07, 0x04}},
        InfoCase{"buildDate", 8, 1, Text("Apr 27 2008", 12)},
        InfoCase{"buildTime", 9, 1, Text("22:48:21", 9)}, InfoCase{"code10", 10, 1, {0x00, 0x00}},
        InfoCase{"code11", 11, 1, {0x00, 0x00}}, InfoCase{"magic", 12, 1, {0x78, 0x56, 0x34, 0x12}},
        InfoCase{"code13", 13, 1, {0x00, 0x00, 0x00, 0x00}}, InfoCase{"unknown0", 0, 0, {}},
        InfoCase{"unknown14", 14, 0, {}}, InfoCase{"unknown257", 257, 0, {}},
        InfoCase{"unknown65535", 65535, 0, {}}),
    [](const testing::TestParamInfo<InfoCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- save block copies

void FillState(FilterProc *proc, uint8_t seed) {
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&proc->state);
    // The sum wraps at 256: seed 11 gives 11, 18, 25 and so on. Neighbouring bytes differ, so a
    // copy shifted by one byte does not match.
    for (size_t i = 0; i < sizeof proc->state; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
}

// Takes the bytes from "from" up to but not including "to", so 0 to 260 is the save block and 260
// onwards is the rest.
std::vector<uint8_t> BytesOf(const void *p, size_t from, size_t to) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b + from, b + to);
}

TEST(SaveBlockCopies, GetDataWritesExactly260BytesFromTheStateStart) {
    Instance in;
    FillState(in.proc, 11);
    // The 40 bytes behind the block keep 0xEE, which shows that the copy does not run past 260.
    std::vector<uint8_t> out(300, 0xEE);
    VwGetData(out.data(), in.proc);
    EXPECT_EQ(BytesOf(out.data(), 0, 260), BytesOf(&in.proc->state, 0, 260));
    EXPECT_EQ(BytesOf(out.data(), 260, 300), std::vector<uint8_t>(40, 0xEE));
}

TEST(SaveBlockCopies, CarryTheSaveBlockToAnotherInstanceAndNothingElse) {
    Instance first;
    Instance second;
    RecordingHost host;
    // Gives the second instance routines and context values of its own, so their loss in the copy
    // would show.
    host.Install(second.proc);
    FillState(first.proc, 3);
    // Seeds 3 and 200 differ by 197 at each index, so no byte of the two states is equal by chance
    // before the copy.
    FillState(second.proc, 200);
    // The position in the block comes from a real tell.
    first.file.data.assign(1000, 'x');
    // Seven reads put the stream at position 7, and the tell stores it in savedPosition over the
    // fill pattern. The stored 7 is then looked for in the second instance.
    for (int i = 0; i < 7; ++i) StreamReadByte(first.stream);
    VwStreamTell(first.stream, first.proc);
    // Has to come after the tell, which changes the first state. Taken earlier, it would make the
    // final comparison fail.
    const std::vector<uint8_t> firstBefore = BytesOf(first.proc, 0, sizeof(FilterProc));
    const std::vector<uint8_t> secondBefore = BytesOf(second.proc, 0, sizeof(FilterProc));

    uint8_t block[MASS11_SAVE_BLOCK_SIZE];
    VwGetData(block, first.proc);
    VwSetData(block, second.proc);

    EXPECT_EQ(second.proc->state.savedPosition, 7u);
    // The state stands at the very start of the instance, so byte offsets in the instance and in
    // the save block are the same.
    EXPECT_EQ(BytesOf(second.proc, 0, 260), BytesOf(first.proc, 0, 260));
    // The rest of its state, its routines and its context values are its own.
    EXPECT_EQ(BytesOf(second.proc, 260, sizeof(FilterProc)),
              std::vector<uint8_t>(secondBefore.begin() + 260, secondBefore.end()));
    EXPECT_EQ(BytesOf(first.proc, 0, sizeof(FilterProc)), firstBefore);
}

// ---------------------------------------------------------------- allocation failures

TEST(AllocationFailure, InstanceGivesNullAndLeaksNothing) {
    const long live = testheap::LiveBlocks();
    testheap::Reset();
    // Allocations are counted from the last Reset, so 1 makes the very next one fail.
    testheap::FailAllocation(1);
    FilterProc *proc = VwAllocProc();
    testheap::Reset();
    EXPECT_EQ(proc, nullptr);
    EXPECT_EQ(testheap::LiveBlocks(), live);
}

struct HeapCase {
    const char *name;
    long failingAllocation;  // 1: the stream, 2: its buffer
};

class StreamAllocationFailure : public testing::TestWithParam<HeapCase> {};

// When the second allocation fails the stream block already exists, so it has to be freed again
// before null is stored. The count of live blocks shows whether that happened.
TEST_P(StreamAllocationFailure, LocalUpStoresNullAndLeaksNothing) {
    FakeHostFile file({1, 2, 3});
    FilterProc *proc = VwAllocProc();
    // Taken after VwAllocProc, so it includes the instance. That is why one block fewer is
    // expected once the instance is freed.
    const long live = testheap::LiveBlocks();
    testheap::Reset();
    testheap::FailAllocation(GetParam().failingAllocation);
    FilterStream *stream = reinterpret_cast<FilterStream *>(&file);  // must be overwritten
    VwLocalUp(file.host(), &stream, proc);
    // Read before the next Reset, which starts the count again from 0.
    const long made = testheap::Allocations();
    testheap::Reset();
    EXPECT_EQ(stream, nullptr);
    // Equality means that VwLocalUp stops at the failure: after a failed first allocation it does
    // not ask for the second.
    EXPECT_EQ(made, GetParam().failingAllocation);
    EXPECT_EQ(testheap::LiveBlocks(), live);
    EXPECT_TRUE(file.log.empty()) << "the host file is not touched";
    VwFreeProc(proc);
    EXPECT_EQ(testheap::LiveBlocks(), live - 1);
}

INSTANTIATE_TEST_SUITE_P(Blocks, StreamAllocationFailure,
                         testing::Values(HeapCase{"stream", 1}, HeapCase{"buffer", 2}),
                         [](const testing::TestParamInfo<HeapCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(AllocationFailure, AWholeLifecycleGivesEveryBlockBack) {
    const long live = testheap::LiveBlocks();
    {
        // The inner braces end the instance's life before the final count, so the destructor's
        // VwLocalDown and VwFreeProc are part of the test.
        Instance in;
        EXPECT_EQ(testheap::LiveBlocks(), live + 3);  // instance, stream, buffer
    }
    EXPECT_EQ(testheap::LiveBlocks(), live);
}

TEST(Lifecycle, LocalDownGivesBackTheHostFileUntouched) {
    FakeHostFile file({1, 2, 3});
    FilterProc *proc = VwAllocProc();
    FilterStream *stream = nullptr;
    VwLocalUp(file.host(), &stream, proc);
    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    EXPECT_EQ(back, file.host());
    // Neither going up nor coming down makes a logged access to the host file; the host gets the
    // same pointer back and remains its owner.
    EXPECT_TRUE(file.log.empty());
    VwFreeProc(proc);
}

TEST(Lifecycle, AllocProcGivesAZeroBlockOnAHeapThatIsNot) {
    // The test heap fills every block with 0xA5.
    FilterProc *proc = VwAllocProc();
    // ASSERT stops the test on null, since the next line reads through the pointer.
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->self, proc);
    // The zero check ends where self begins, because self holds the instance's own address and
    // cannot be zero.
    std::vector<uint8_t> zeros(offsetof(FilterProc, self), 0);
    EXPECT_EQ(BytesOf(proc, 0, offsetof(FilterProc, self)), zeros);
    VwFreeProc(proc);
}

TEST(Lifecycle, EntriesWithoutWorkDoNothing) {
    Instance in;
    const std::vector<uint8_t> before = BytesOf(in.proc, 0, sizeof(FilterProc));
    VwStreamClose();
    VwStreamReadRecord();
    VwDoSpecial();
    VwGetSectionDataFunc();
    VwSetSectionDataFunc();
    // Compares the entire instance, so a changed state byte, routine entry or context value would
    // fail.
    EXPECT_EQ(BytesOf(in.proc, 0, sizeof(FilterProc)), before);
    EXPECT_TRUE(in.file.log.empty());
}

}  // namespace
