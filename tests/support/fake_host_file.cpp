// SPDX-License-Identifier: Apache-2.0
#include "fake_host_file.h"

#include <string.h>

namespace {

// Serves a host file's reads, seeks and tells from a byte vector, through the function table the
// constructor fills. Self casts the HostFile pointer back to its FakeHostFile, which works only
// while ops stays the first member. Each callback logs its call, and all share the position and
// the switches a test sets.
FakeHostFile &Self(HostFile *file) { return *reinterpret_cast<FakeHostFile *>(file); }

int32_t Read(HostFile *file, void *buffer, uint32_t wanted, uint32_t *got) {
    FakeHostFile &f = Self(file);
    ++f.reads;
    // Runs before the failure check and before the size is taken, so the hook can move the
    // position, replace the data or make this very read fail.
    if (f.beforeRead) f.beforeRead(f);
    if (f.failAllReads || f.reads == f.failReadNumber) {
        f.log.push_back("read " + std::to_string(wanted) + " fail");
        return 1;
    }
    uint64_t size = f.data.size();
    // A negative position counts as the end, so nothing is copied. With 10 bytes, position 8 and 5
    // wanted, left and n are both 2.
    uint64_t from = f.position < 0 ? size : static_cast<uint64_t>(f.position);
    uint64_t left = from < size ? size - from : 0;
    uint32_t n = left < wanted ? static_cast<uint32_t>(left) : wanted;
    if (n > 0) memcpy(buffer, f.data.data() + from, n);
    f.position += n;
    *got = n + (n > 0 ? f.reportExtra : 0);
    f.log.push_back("read " + std::to_string(wanted) + " " + std::to_string(n));
    return 0;
}

int32_t Seek(HostFile *file, uint16_t origin, uint32_t position) {
    FakeHostFile &f = Self(file);
    f.log.push_back("seek " + std::to_string(origin) + " " + std::to_string(position));
    // The origin is only logged; the position is taken as absolute.
    f.position = position;
    return 0;
}

int32_t Tell(HostFile *file, uint32_t *position) {
    FakeHostFile &f = Self(file);
    f.log.push_back("tell");
    if (!f.tellWrites) return 1;
    *position = static_cast<uint32_t>(f.position);
    return 0;
}

int32_t GetInfo(HostFile *file, int32_t query, void *arg) {
    FakeHostFile &f = Self(file);
    // The stream's query passes null as its third argument.
    f.log.push_back("info " + std::to_string(query) + (arg != nullptr ? " BAD arg" : ""));
    return f.infoAnswer;
}

int32_t Seek64(HostFile *file, uint16_t origin, int64_t position) {
    FakeHostFile &f = Self(file);
    f.log.push_back("seek64 " + std::to_string(origin) + " " + std::to_string(position));
    if (position < 0) return 1;
    f.position = position;
    return 0;
}

int32_t Tell64(HostFile *file, int64_t *position) {
    FakeHostFile &f = Self(file);
    f.log.push_back("tell64");
    if (!f.tellWrites) return 1;
    *position = f.position;
    return 0;
}

}  // namespace

FakeHostFile::FakeHostFile(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
    // Table entries not set below stay null.
    memset(&ops, 0, sizeof ops);
    ops.fileRead = Read;
    ops.fileSeek = Seek;
    ops.fileTell = Tell;
    ops.fileGetInfo = GetInfo;
    ops.fileSeek64 = Seek64;
    ops.fileTell64 = Tell64;
}
