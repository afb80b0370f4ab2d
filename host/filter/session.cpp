// SPDX-License-Identifier: Apache-2.0
#include "filter/session.h"

#include <string.h>

#include <vector>

#include "filter/document_format.h"
#include "filter/host_file.h"

namespace mass11 {

namespace {

// Drives one filter instance over one file and turns the filter's output routine calls into
// listener events. The constructor installs one of two routine sets: the plain one calls the
// listener directly, while the observed one also hands each call to the CallObserver as a
// RoutineCall. Read then pulls the document through those routines, and a ReadStops, when set,
// decides the answer at a break. The session travels through the filter as userPointer and this
// cast recovers it, so VwSetUser must be given the FilterSession pointer itself.
FilterSession &SessionOf(void *userPointer) { return *static_cast<FilterSession *>(userPointer); }

// --- routines that turn calls into events ---

// userData is the DocumentEvents object itself: one step less for characters.
int32_t EventChar(uint16_t code, void *, void *ud) {
    static_cast<DocumentEvents *>(ud)->OnChar(code);
    return 0;
}
int32_t EventSpecial(uint16_t code, void *up, void *) {
    SessionOf(up).events().OnSpecialChar(code);
    SessionOf(up).SawSpecial(code);
    return 0;
}
int32_t EventTab(const TabStopRecord *stop, void *up, void *) {
    SessionOf(up).events().OnTabStop(*stop);
    return 0;
}
int32_t EventBreak(uint16_t kind, uint16_t, void *up, void *) {
    FilterSession &s = SessionOf(up);
    // The listener is asked at each break, even when its answer will not stand: with stops set
    // theirs replaces it, otherwise it goes back to the filter unchanged.
    return s.AnswerBreak(kind, s.events().OnBreak(kind));
}
int32_t EventSection(int32_t, int32_t, int32_t, void *up, void *) {
    SessionOf(up).events().OnSectionStart();
    return 0;
}
int32_t EventSize(uint16_t, int32_t twiceSize, int32_t, int32_t, void *up, void *) {
    SessionOf(up).events().OnSizeProperty(twiceSize);
    return 0;
}
int32_t EventRegionBegin(uint32_t code, uint32_t position, int32_t, void *up, void *) {
    SessionOf(up).events().OnRegionBegin(code, position);
    SessionOf(up).SawRegion(true);
    return 0;
}
int32_t EventRegionEnd(uint32_t code, int32_t, void *up, void *) {
    SessionOf(up).events().OnRegionEnd(code);
    SessionOf(up).SawRegion(false);
    return 0;
}
int32_t EventProperty(int32_t selector, int32_t a, int32_t b, int32_t c, void *up, void *) {
    SessionOf(up).events().OnProperty(selector, a, b, c);
    return 0;
}

// --- routines that hand over the calls themselves, and then their meaning ---

RoutineCall Call(int16_t id, const char *name, void *up, void *ud) {
    // Zeroed so that argCount starts at 0 for Arg, and tabStop stays null except where RawTab sets
    // it.
    RoutineCall call{};
    call.id = id;
    call.name = name;
    call.userPointer = up;
    call.userData = ud;
    return call;
}

// The caller keeps within the four slots of RoutineCall, which RawSize and RawProperty fill
// completely; a routine with a fifth argument needs larger arrays first.
void Arg(RoutineCall &call, const char *name, int64_t value) {
    call.argNames[call.argCount] = name;
    call.args[call.argCount++] = value;
}

// Needs an observer, which holds because the raw routines are installed only when calls_ is set.
int32_t Deliver(const RoutineCall &call, int32_t answer) {
    SessionOf(call.userPointer).calls()->OnRoutineCall(call, answer);
    return answer;
}

int32_t RawChar(uint16_t code, void *up, void *ud) {
    RoutineCall call = Call(MASS11_OUT_CHAR, "OutChar", up, ud);
    Arg(call, "code", code);
    Deliver(call, 0);
    // Calls the listener here rather than through EventChar: in an observed session userData is
    // kDocumentTag, not a DocumentEvents pointer, so EventChar's cast would be wrong.
    SessionOf(up).events().OnChar(code);
    return 0;
}
int32_t RawSpecial(uint16_t code, void *up, void *ud) {
    RoutineCall call = Call(MASS11_OUT_SPECIAL_CHAR, "OutSpecialChar", up, ud);
    Arg(call, "code", code);
    Deliver(call, 0);
    return EventSpecial(code, up, ud);
}
int32_t RawTab(const TabStopRecord *stop, void *up, void *ud) {
    RoutineCall call = Call(MASS11_OUT_TAB_STOP, "OutTabStop", up, ud);
    call.tabStop = stop;
    Deliver(call, 0);
    return EventTab(stop, up, ud);
}
int32_t RawBreak(uint16_t kind, uint16_t zero, void *up, void *ud) {
    RoutineCall call = Call(MASS11_OUT_BREAK, "OutBreak", up, ud);
    Arg(call, "kind", kind);
    Arg(call, "zero", zero);
    // The answer is known only once the listener and the stops have spoken, so EventBreak runs
    // first, as an argument, and the observer sees the break after its meaning was delivered.
    return Deliver(call, EventBreak(kind, zero, up, ud));
}
int32_t RawSection(int32_t a, int32_t b, int32_t c, void *up, void *ud) {
    RoutineCall call = Call(MASS11_OUT_SECTION_START, "OutSectionStart", up, ud);
    Arg(call, "a", a);
    Arg(call, "b", b);
    Arg(call, "c", c);
    Deliver(call, 0);
    return EventSection(a, b, c, up, ud);
}
int32_t RawSize(uint16_t two, int32_t twiceSize, int32_t c, int32_t d, void *up, void *ud) {
    RoutineCall call = Call(MASS11_OUT_SIZE_PROPERTY, "OutSizeProperty", up, ud);
    Arg(call, "two", two);
    Arg(call, "twiceSize", twiceSize);
    Arg(call, "c", c);
    Arg(call, "d", d);
    Deliver(call, 0);
    return EventSize(two, twiceSize, c, d, up, ud);
}
int32_t RawRegionBegin(uint32_t code, uint32_t position, int32_t zero, void *up, void *ud) {
    RoutineCall call = Call(MASS11_OUT_REGION_BEGIN, "OutRegionBegin", up, ud);
    Arg(call, "code", code);
    Arg(call, "position", position);
    Arg(call, "zero", zero);
    Deliver(call, 0);
    return EventRegionBegin(code, position, zero, up, ud);
}
int32_t RawRegionEnd(uint32_t code, int32_t minusOne, void *up, void *ud) {
    RoutineCall call = Call(MASS11_OUT_REGION_END, "OutRegionEnd", up, ud);
    Arg(call, "code", code);
    Arg(call, "minusOne", minusOne);
    Deliver(call, 0);
    return EventRegionEnd(code, minusOne, up, ud);
}
int32_t RawProperty(int32_t selector, int32_t a, int32_t b, int32_t c, void *up, void *ud) {
    RoutineCall call = Call(MASS11_OUT_PROPERTY, "OutProperty", up, ud);
    Arg(call, "selector", selector);
    Arg(call, "a", a);
    Arg(call, "b", b);
    Arg(call, "c", c);
    Deliver(call, 0);
    return EventProperty(selector, a, b, c, up, ud);
}

struct RoutineSet {
    OutCharFn outChar;
    OutSpecialCharFn special;
    OutTabStopFn tab;
    OutBreakFn lineBreak;
    OutSectionStartFn section;
    OutSizePropertyFn size;
    OutRegionBeginFn regionBegin;
    OutRegionEndFn regionEnd;
    OutPropertyFn property;
};

// Filled by position, in the field order of RoutineSet. EventChar and EventSpecial have the same
// signature, so swapping them would still compile.
constexpr RoutineSet kEventRoutines = {EventChar,        EventSpecial,   EventTab,
                                       EventBreak,       EventSection,   EventSize,
                                       EventRegionBegin, EventRegionEnd, EventProperty};
constexpr RoutineSet kRawRoutines = {RawChar, RawSpecial,     RawTab,       RawBreak,   RawSection,
                                     RawSize, RawRegionBegin, RawRegionEnd, RawProperty};

template <typename Fn>
void *AsRoutine(Fn fn) {
    // Drops the signature, since VwSetSoRtn takes every routine as an untyped pointer. The
    // compiler can no longer match a routine to its id, so the pairs in the constructor must be
    // kept right by hand.
    return reinterpret_cast<void *>(fn);
}

// The host's second context value: a fixed tag rather than an address, so
// traces compare across runs.
void *const kDocumentTag = reinterpret_cast<void *>(uintptr_t{1});

}  // namespace

FilterSession::FilterSession(const FilterModule &module, HostFile *file, DocumentEvents &events,
                             CallObserver *calls)
    : vw_(module.entries()), events_(events), calls_(calls) {
    proc_ = vw_.allocProc();
    Entry("VwAllocProc");
    // Leaves stream_ null as well, so ok() is false and the destructor has nothing to release.
    if (proc_ == nullptr) return;
    vw_.localUp(file, &stream_, proc_);
    Entry("VwLocalUp");
    if (stream_ == nullptr) return;
    bool raw = calls_ != nullptr;
    const RoutineSet &r = raw ? kRawRoutines : kEventRoutines;
    // A listener may supply its own character routine, which the filter then calls without passing
    // through this file. With an observer it is not used, or characters would be missing from the
    // trace.
    OutCharFn direct = raw ? nullptr : events.DirectCharRoutine();
    Install(MASS11_OUT_CHAR, AsRoutine(direct != nullptr ? direct : r.outChar));
    Install(MASS11_OUT_SPECIAL_CHAR, AsRoutine(r.special));
    Install(MASS11_OUT_TAB_STOP, AsRoutine(r.tab));
    Install(MASS11_OUT_BREAK, AsRoutine(r.lineBreak));
    Install(MASS11_OUT_SECTION_START, AsRoutine(r.section));
    Install(MASS11_OUT_SIZE_PROPERTY, AsRoutine(r.size));
    Install(MASS11_OUT_REGION_BEGIN, AsRoutine(r.regionBegin));
    Install(MASS11_OUT_REGION_END, AsRoutine(r.regionEnd));
    Install(MASS11_OUT_PROPERTY, AsRoutine(r.property));
    // The first value comes back to the routines as userPointer, the second as userData. The
    // second is made from a DocumentEvents reference because EventChar casts it back to exactly
    // that type; a pointer to a derived class could have a different address.
    vw_.setUser(this, raw ? kDocumentTag : static_cast<void *>(&events_), proc_);
    Entry("VwSetUser");

    FilterInfo info;
    // A field that the open leaves unwritten reaches OnDocumentInfo as zero.
    memset(&info, 0, sizeof info);
    Result("VwStreamOpen", vw_.streamOpen(stream_, nullptr, nullptr, &info, proc_));
    events_.OnDocumentInfo(info);
    Result("VwStreamSection", vw_.streamSection(nullptr, proc_));
}

FilterSession::~FilterSession() {
    // The stream goes before the instance it was made with. A session that stopped halfway
    // releases only what it got. These calls are reported too, so the observer must outlive the
    // session; the file stays the caller's to free.
    if (stream_ != nullptr) {
        HostFile *back = nullptr;
        vw_.localDown(stream_, &back);
        Entry("VwLocalDown");
    }
    if (proc_ == nullptr) return;
    vw_.freeProc(proc_);
    Entry("VwFreeProc");
}

void FilterSession::Install(int16_t id, void *routine) {
    vw_.setSoRtn(id, routine, proc_);
    Entry("VwSetSoRtn", "id", id);
}

int16_t FilterSession::Read() {
    // Told before the read, because the routines consult the stops while streamRead is still
    // running.
    if (stops_ != nullptr) stops_->ReadStarts();
    int16_t result = vw_.streamRead(stream_, proc_);
    Result("VwStreamRead", result);
    return result;
}

SaveBlock FilterSession::Tell() {
    // The tell comes first: getData copies the instance's state out, so block would otherwise lack
    // the current position.
    Result("VwStreamTell", vw_.streamTell(stream_, proc_));
    SaveBlock block;
    vw_.getData(&block, proc_);
    Entry("VwGetData");
    return block;
}

void FilterSession::Resume(const SaveBlock &block) {
    // The reverse of Tell: streamSeek takes no position of its own, so the block must be in the
    // instance before it is called.
    vw_.setData(&block, proc_);
    Entry("VwSetData");
    Result("VwStreamSeek", vw_.streamSeek(stream_, proc_));
}

FilterInfo IdentificationOf(const FilterModule &module) {
    struct InfoEvents : NullEvents {
        FilterInfo info{};
        void OnDocumentInfo(const FilterInfo &i) override { info = i; }
    } events;
    // The header of a document with nothing in it.
    std::vector<uint8_t> empty(kHeaderBytes, 0);
    // Declared before the session, which uses it until its destructor has run. Constructing the
    // session is enough to get the identification, so nothing is read.
    MemoryHostFile file(empty);
    { FilterSession session(module, file.host(), events); }
    // Still all zeros when the instance or its stream could not be made, as OnDocumentInfo was
    // then never called.
    return events.info;
}

}  // namespace mass11
