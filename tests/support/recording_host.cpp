// SPDX-License-Identifier: Apache-2.0
#include "recording_host.h"

#include <stdio.h>

#include "fake_host_file.h"

namespace {

// Turns the filter's output calls into lines of text and runs a whole document through the filter
// to collect them. Install registers one callback per output routine and passes the host as the
// user pointer; each callback formats its arguments and hands them to Record, which appends to
// calls. DecodeDocument sets up the file, stream and host, reads until the end and returns that
// list.
RecordingHost &HostOf(void *userPointer) { return *static_cast<RecordingHost *>(userPointer); }

void Record(void *up, void *ud, std::string line) {
    RecordingHost &host = HostOf(up);
    // A wrong second context value still leaves its call in the list, marked, so a comparison of
    // whole lists fails at the call that had it.
    if (ud != host.expectedUserData) line = "BAD userData " + line;
    host.calls.push_back(std::move(line));
}

std::string Join(std::initializer_list<long long> values) {
    std::string out;
    for (long long v : values) {
        if (!out.empty()) out += ' ';
        out += std::to_string(v);
    }
    return out;
}

int32_t Char(uint16_t code, void *up, void *ud) {
    Record(up, ud, "char " + std::to_string(code));
    return 0;
}
int32_t Special(uint16_t code, void *up, void *ud) {
    Record(up, ud, "special " + std::to_string(code));
    return 0;
}
int32_t Tab(const TabStopRecord *t, void *up, void *ud) {
    Record(up, ud, "tab " + Join({t->type, t->alignChar, t->leaderChar, t->position}));
    return 0;
}
int32_t Break(uint16_t kind, uint16_t zero, void *up, void *ud) {
    Record(up, ud, "break " + std::to_string(kind) + (zero != 0 ? " BAD" : ""));
    RecordingHost &host = HostOf(up);
    // Only kind 1 is counted and put to breakAnswer; other kinds, such as the 2 that closes a
    // document, get 0.
    if (kind != 1) return 0;
    ++host.lineBreaks;
    // lineBreaks is already raised, so the first line break passes 1. Without a breakAnswer the
    // reply is 0.
    return host.breakAnswer ? host.breakAnswer(host.lineBreaks) : 0;
}
int32_t Section(int32_t a, int32_t b, int32_t c, void *up, void *ud) {
    Record(up, ud, "section " + Join({a, b, c}));
    return 0;
}
int32_t Size(uint16_t two, int32_t twice, int32_t c, int32_t d, void *up, void *ud) {
    Record(up, ud, "size " + Join({two, twice, c, d}));
    return 0;
}
int32_t RegionBegin(uint32_t code, uint32_t position, int32_t zero, void *up, void *ud) {
    // The code is checked here rather than printed, so a right one leaves no trace in the line and
    // a wrong one puts BAD in front.
    std::string bad = code != MASS11_REGION_CODE ? "BAD " : "";
    Record(up, ud, bad + "region+ " + Join({position, zero}));
    return 0;
}
int32_t RegionEnd(uint32_t code, int32_t minusOne, void *up, void *ud) {
    std::string bad = code != MASS11_REGION_CODE ? "BAD " : "";
    Record(up, ud, bad + "region- " + std::to_string(minusOne));
    return 0;
}
int32_t Property(int32_t selector, int32_t a, int32_t b, int32_t c, void *up, void *ud) {
    Record(up, ud, "prop " + Join({selector, a, b, c}));
    return 0;
}

int dataTag;  // the address stands for the host's second context value

}  // namespace

void RecordingHost::Install(FilterProc *proc) {
    expectedUserData = &dataTag;
    // The casts to void * hide the signatures from the compiler, so each callback's parameters
    // must be kept in step with its routine by hand.
    VwSetSoRtn(MASS11_OUT_CHAR, reinterpret_cast<void *>(Char), proc);
    VwSetSoRtn(MASS11_OUT_SPECIAL_CHAR, reinterpret_cast<void *>(Special), proc);
    VwSetSoRtn(MASS11_OUT_TAB_STOP, reinterpret_cast<void *>(Tab), proc);
    VwSetSoRtn(MASS11_OUT_BREAK, reinterpret_cast<void *>(Break), proc);
    VwSetSoRtn(MASS11_OUT_SECTION_START, reinterpret_cast<void *>(Section), proc);
    VwSetSoRtn(MASS11_OUT_SIZE_PROPERTY, reinterpret_cast<void *>(Size), proc);
    VwSetSoRtn(MASS11_OUT_REGION_BEGIN, reinterpret_cast<void *>(RegionBegin), proc);
    VwSetSoRtn(MASS11_OUT_REGION_END, reinterpret_cast<void *>(RegionEnd), proc);
    VwSetSoRtn(MASS11_OUT_PROPERTY, reinterpret_cast<void *>(Property), proc);
    // Must pass the same address as expectedUserData, or Record marks every call BAD.
    VwSetUser(this, &dataTag, proc);
}

std::vector<std::string> DecodeDocument(const std::vector<uint8_t> &document,
                                        std::function<int32_t(int)> breakAnswer) {
    FakeHostFile file(document);
    RecordingHost host;
    host.breakAnswer = std::move(breakAnswer);
    FilterProc *proc = VwAllocProc();
    FilterStream *stream = nullptr;
    VwLocalUp(file.host(), &stream, proc);
    host.Install(proc);
    FilterInfo info{};
    VwStreamOpen(stream, nullptr, nullptr, &info, proc);
    VwStreamSection(nullptr, proc);
    // The bound ends the loop even if -1 never comes; the list then lacks its closing "read -1".
    for (int guard = 0; guard < 1000000; ++guard) {
        int16_t result = VwStreamRead(stream, proc);
        host.calls.push_back("read " + std::to_string(result));
        if (result == -1) break;
    }
    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
    return host.calls;
}
