// SPDX-License-Identifier: Apache-2.0
// Many documents decoded at once, one instance per thread, all through one
// loaded module: the module must keep no state outside the instance and the
// stream, so every thread gets exactly the output a lone run gives.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mass11filter.h"
#include "tessik.h"

namespace {

// Owns the loaded library and its routine table. When loading or the lookup of VwGetRtns fails,
// the constructor just returns and the slots stay null, so the test asserts on the handle and on a
// slot before it decodes anything.
struct Module {
    void *handle = nullptr;
    void *slot[MASS11_ROUTINE_TABLE_SLOTS] = {};

    Module() {
        // RTLD_NOW resolves every symbol here, so an unresolved one fails the load instead of
        // surfacing in the middle of a decode.
        handle = dlopen(MASS11_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        auto getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(handle, "VwGetRtns"));
        if (getRtns != nullptr) getRtns(slot, MASS11_VERSION_SLOTS_23_33);
    }
    ~Module() {
        if (handle != nullptr) dlclose(handle);
    }
    // Nothing checks Fn against the slot: the caller must pair each index with its own function
    // type and stay below MASS11_ROUTINE_TABLE_SLOTS.
    template <typename Fn>
    Fn At(int index) const {
        return reinterpret_cast<Fn>(slot[index]);
    }
};

// A host file over one thread's document; nothing shared between threads.
struct MemoryFile {
    // Must stay the first member: FileOf turns the HostFile pointer that the callbacks receive
    // back into the MemoryFile around it.
    HostFile ops;
    // Borrowed, so the document must outlive every instance that reads through this file.
    const std::vector<uint8_t> *data;
    int64_t position = 0;
};

MemoryFile &FileOf(HostFile *f) { return *reinterpret_cast<MemoryFile *>(f); }

// Reading short is not an error: with 600 bytes and the position at 500, a request for 1024 yields
// 100, and the next one yields 0, both with status 0.
int32_t FileRead(HostFile *f, void *buffer, uint32_t wanted, uint32_t *got) {
    MemoryFile &m = FileOf(f);
    int64_t size = static_cast<int64_t>(m.data->size());
    // A seek may leave the position beyond the end; that counts as nothing left, not as a negative
    // size.
    int64_t left = m.position < size ? size - m.position : 0;
    uint32_t n = left < wanted ? static_cast<uint32_t>(left) : wanted;
    if (n > 0) memcpy(buffer, m.data->data() + m.position, n);
    m.position += n;
    *got = n;
    return 0;
}
// The position is taken as an offset from the start whatever the second argument holds, and it is
// not checked against the size; FileRead copes with one past the end.
int32_t FileSeek(HostFile *f, uint16_t, uint32_t position) {
    FileOf(f).position = position;
    return 0;
}
int32_t FileTell(HostFile *f, uint32_t *position) {
    *position = static_cast<uint32_t>(FileOf(f).position);
    return 0;
}
int32_t FileGetInfo(HostFile *, int32_t, void *) { return 0; }
int32_t FileSeek64(HostFile *f, uint16_t, int64_t position) {
    FileOf(f).position = position;
    return 0;
}
int32_t FileTell64(HostFile *f, int64_t *position) {
    *position = FileOf(f).position;
    return 0;
}

// Output routines append to the calling instance's transcript.
std::string &Out(void *userPointer) { return *static_cast<std::string *>(userPointer); }
// Each routine writes a letter for its kind, then its numbers and a separator, so two transcripts
// are equal only if the same calls came in the same order. Code 65 gives "c65 ".
int32_t Char(uint16_t code, void *up, void *) {
    Out(up) += "c" + std::to_string(code) + " ";
    return 0;
}
int32_t Special(uint16_t code, void *up, void *) {
    Out(up) += "s" + std::to_string(code) + " ";
    return 0;
}
int32_t Tab(const TabStopRecord *t, void *up, void *) {
    Out(up) += "t" + std::to_string(t->type) + "@" + std::to_string(t->position) + " ";
    return 0;
}
int32_t Break(uint16_t kind, uint16_t, void *up, void *) {
    Out(up) += "b" + std::to_string(kind) + "\n";
    return 1;  // stop at every line end the filter lets us
}
int32_t RegionBegin(uint32_t, uint32_t position, int32_t, void *up, void *) {
    Out(up) += "r+" + std::to_string(position) + " ";
    return 0;
}
int32_t RegionEnd(uint32_t, int32_t, void *up, void *) {
    Out(up) += "r- ";
    return 0;
}
int32_t Property(int32_t selector, int32_t a, int32_t b, int32_t c, void *up, void *) {
    Out(up) += "p" + std::to_string(selector) + "," + std::to_string(a) + "," + std::to_string(b) +
               "," + std::to_string(c) + " ";
    return 0;
}

// A document of text and ruler records: lines with line ends, attributes,
// character sets, regions and embedded commands, varied by the seed.
std::vector<uint8_t> MakeDocument(unsigned seed) {
    static const std::vector<std::vector<uint8_t>> pieces = {
        {'H', 'e', 'l', 'l', 'o', 133, 4, 'A'},
        {129, 1, 'b', 'o', 'l', 'd', 131, ' ', 'x'},
        {133, 64, 'a', 'b', 'c', 133, 4, ' '},
        {'<', 'B', 'h', '=', '1', '>', 'h', 'e', 'a', 'd', 133, 4, 'A'},
        {'<', 'E', 'H', '=', '1', '>', 133, 4, 'A'},
        {133, 4, 'F', 'i', 'n', 133, 4, 'E', 133, 4, 'A'},
        {3, 4, 133, 4, 'C', 'm', 'i', 'd', 133, 4, 'A'},
    };
    // The standard fixes the sequence of mt19937, and plain remainders are used instead of library
    // distributions, whose results may differ between implementations; a seed therefore names the
    // same document everywhere.
    std::mt19937 random(seed);
    // The first record starts at offset 500, after a block of zeros.
    std::vector<uint8_t> doc(500, 0);
    int records = 40 + static_cast<int>(random() % 40);
    for (int r = 0; r < records; ++r) {
        std::vector<uint8_t> data;
        uint8_t type = 1;
        if (random() % 8 == 0) {
            type = 5;
            std::string ruler = "  12  L    T    D.   >   R";
            data.assign(ruler.begin(), ruler.end());
        } else {
            data = pieces[random() % pieces.size()];
        }
        // The length counts the type byte and the data but not itself or the padding. The first
        // piece has 8 bytes, so 9 is stored, low byte first.
        uint16_t length = static_cast<uint16_t>(data.size() + 1);
        doc.push_back(static_cast<uint8_t>(length & 0xFF));
        doc.push_back(static_cast<uint8_t>(length >> 8));
        doc.push_back(type);
        doc.insert(doc.end(), data.begin(), data.end());
        // Keeps each record at an even offset: that first piece takes 11 bytes from 500 to 511,
        // and one zero moves the next record to 512.
        if (doc.size() % 2 != 0) doc.push_back(0);
    }
    return doc;
}

// One document through the whole lifecycle. After every stop a resume point is
// taken and the rest is read by a fresh instance restored from it, so the
// copies of the save block are exercised concurrently too.
std::string Decode(const Module &m, const std::vector<uint8_t> &doc) {
    // Shared by all the successive instances, so the transcript runs on across every resume.
    std::string out;
    MemoryFile file;
    memset(&file.ops, 0, sizeof file.ops);
    file.ops.fileRead = FileRead;
    file.ops.fileSeek = FileSeek;
    file.ops.fileTell = FileTell;
    file.ops.fileGetInfo = FileGetInfo;
    file.ops.fileSeek64 = FileSeek64;
    file.ops.fileTell64 = FileTell64;
    file.data = &doc;

    auto allocProc = m.At<VwAllocProcFn>(MASS11_SLOT_ALLOC_PROC);
    auto freeProc = m.At<VwFreeProcFn>(MASS11_SLOT_FREE_PROC);
    auto localUp = m.At<VwLocalUpFn>(MASS11_SLOT_LOCAL_UP);
    auto localDown = m.At<VwLocalDownFn>(MASS11_SLOT_LOCAL_DOWN);
    auto setSoRtn = m.At<VwSetSoRtnFn>(MASS11_SLOT_SET_SO_RTN);
    auto setUser = m.At<VwSetUserFn>(MASS11_SLOT_SET_USER);
    auto open = m.At<VwStreamOpenFn>(MASS11_SLOT_STREAM_OPEN);
    auto section = m.At<VwStreamSectionFn>(MASS11_SLOT_STREAM_SECTION);
    auto read = m.At<VwStreamReadFn>(MASS11_SLOT_STREAM_READ);
    auto tell = m.At<VwStreamTellFn>(MASS11_SLOT_STREAM_TELL);
    auto seek = m.At<VwStreamSeekFn>(MASS11_SLOT_STREAM_SEEK);
    auto getData = m.At<VwGetDataFn>(MASS11_SLOT_GET_DATA);
    auto setData = m.At<VwSetDataFn>(MASS11_SLOT_SET_DATA);

    // Replaces the caller's proc and stream through the references. The output routines and the
    // user pointer are set anew for each fresh instance, including those about to be restored from
    // a save block.
    auto startInstance = [&](FilterProc *&proc, FilterStream *&stream) {
        proc = allocProc();
        localUp(&file.ops, &stream, proc);
        setSoRtn(MASS11_OUT_CHAR, reinterpret_cast<void *>(Char), proc);
        setSoRtn(MASS11_OUT_SPECIAL_CHAR, reinterpret_cast<void *>(Special), proc);
        setSoRtn(MASS11_OUT_TAB_STOP, reinterpret_cast<void *>(Tab), proc);
        setSoRtn(MASS11_OUT_BREAK, reinterpret_cast<void *>(Break), proc);
        setSoRtn(MASS11_OUT_REGION_BEGIN, reinterpret_cast<void *>(RegionBegin), proc);
        setSoRtn(MASS11_OUT_REGION_END, reinterpret_cast<void *>(RegionEnd), proc);
        setSoRtn(MASS11_OUT_PROPERTY, reinterpret_cast<void *>(Property), proc);
        setUser(&out, nullptr, proc);
    };
    // The stream goes down while its proc still exists, and the proc is freed last. The host file
    // is a local of Decode, so nothing is done with the pointer handed back.
    auto endInstance = [&](FilterProc *proc, FilterStream *stream) {
        HostFile *back = nullptr;
        localDown(stream, &back);
        freeProc(proc);
    };

    FilterProc *proc = nullptr;
    FilterStream *stream = nullptr;
    startInstance(proc, stream);
    FilterInfo info{};
    open(stream, nullptr, nullptr, &info, proc);
    section(nullptr, proc);
    // The bound ends the loop even if a read never reports the end.
    for (int reads = 0; reads < 100000; ++reads) {
        if (read(stream, proc) == -1) break;
        uint8_t save[MASS11_SAVE_BLOCK_SIZE];
        // Order matters: tell comes before getData on the old instance, and setData before seek on
        // the new one. Only the save block and the host file pass between them; open and section
        // are not repeated.
        tell(stream, proc);
        getData(save, proc);
        endInstance(proc, stream);
        startInstance(proc, stream);
        setData(save, proc);
        seek(stream, proc);
    }
    // Leaving the loop on -1 skips the teardown inside it, so the last instance is ended here.
    endInstance(proc, stream);
    return out;
}

TEST(ConcurrentInstances, ThreadsDecodingAtOnceMatchLoneRuns) {
    Module module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    ASSERT_NE(module.slot[MASS11_SLOT_STREAM_READ], nullptr);
    uint32_t kilobytes = 1;  // small buffers: many refills while the others run
    // Set before the lone runs, so they and the threads decode under the same buffer size.
    UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, &kilobytes, sizeof kilobytes);

    constexpr unsigned kThreads = 8;
    constexpr unsigned kDocumentsEach = 6;
    std::vector<std::vector<uint8_t>> docs;
    std::vector<std::string> expected;
    for (unsigned d = 0; d < kThreads * kDocumentsEach; ++d) {
        docs.push_back(MakeDocument(d));
        expected.push_back(Decode(module, docs.back()));
        // Guards against an empty comparison: two blank transcripts would match as well, so each
        // must hold a break whose kind starts with 2.
        ASSERT_NE(expected.back().find("b2"), std::string::npos);
    }

    // Sized in advance so that each thread assigns to its own elements and the vector never
    // reallocates under them.
    std::vector<std::string> got(docs.size());
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the joins.
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < kDocumentsEach; ++i) {
                // Interleave: thread t takes documents t, t + kThreads, ...
                unsigned d = t + i * kThreads;
                // Thread 3 handles documents 3, 11, 19 and so on to 43, so no two threads write
                // the same element.
                got[d] = Decode(module, docs[d]);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    // Changed only after all the joins, when no decode is running.
    UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, nullptr, 0);

    for (size_t d = 0; d < docs.size(); ++d) EXPECT_EQ(got[d], expected[d]) << "document " << d;
}

}  // namespace
