// The cost per byte of the filter, side by side with the limit the design
// allows. Every case reports bytes per second over the same generated document
// (MiB is the first argument):
//   Stream/MiB/KB        every byte through StreamReadByte into a checksum,
//                        with a stream buffer of KB (option 111)
//   StreamIndirect/MiB   the same loop plus one indirect call of a no-op
//                        output routine per byte: the limit
//   ReadNoOp/MiB/KB      a whole VwStreamRead to the end, every routine left as
//                        NoOpRoutine, through the shared module loaded with dlopen
//   ReadCounting/MiB     the same with a host that installs every routine and
//                        counts every call
// Cases Stream and StreamIndirect link the module's stream code statically (it
// is not exported); ReadNoOp and ReadCounting go through the entry table of the
// real shared module, as a host does.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "document_generator.h"
#include "noop_routine.h"
#include "stream.h"
#include "tessik.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;

const std::vector<uint8_t> &Document(int64_t mebibytes) {
    static std::map<int64_t, std::vector<uint8_t>> documents;
    std::vector<uint8_t> &document = documents[mebibytes];
    if (document.empty()) document = GenerateDocument(static_cast<uint64_t>(mebibytes) * kMiB);
    return document;
}

// Option 111 for the streams created while it lives; removed again after.
class BufferOption {
  public:
    explicit BufferOption(int64_t kilobytes) {
        uint32_t value = static_cast<uint32_t>(kilobytes);
        UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, &value, sizeof value);
    }
    ~BufferOption() { UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, nullptr, 0); }
};

// Shaped like the module's routine entries: the pointer is loaded from memory
// the compiler must assume every call may change.
struct CharRoutine {
    OutCharFn routine;
    void *userPointer;
    void *userData;
};

// Every byte of the document through StreamReadByte into a checksum, and to
// perByte; one whole document per iteration.
template <typename PerByte>
void ReadEveryByte(benchmark::State &state, const std::vector<uint8_t> &document, PerByte perByte) {
    uint32_t checksum = 0;
    for (auto _ : state) {
        MemoryHostFile file;
        MemoryHostFileInit(&file, document.data(), document.size());
        FilterStream *stream = StreamCreate(&file.ops);
        int16_t byte;
        while ((byte = StreamReadByte(stream)) >= 0) {
            checksum = checksum * 31 + byte;
            perByte(byte);
        }
        StreamDestroy(stream);
        benchmark::DoNotOptimize(checksum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
}

void BM_Stream(benchmark::State &state) {
    BufferOption option(state.range(1));
    ReadEveryByte(state, Document(state.range(0)), [](int16_t) {});
}

void BM_StreamIndirect(benchmark::State &state) {
    CharRoutine out = {BenchNoOpChar, nullptr, nullptr};
    CharRoutine *routine = &out;
    benchmark::DoNotOptimize(routine);  // from here on the compiler knows nothing of it
    ReadEveryByte(state, Document(state.range(0)), [routine](int16_t byte) {
        routine->routine(static_cast<uint16_t>(byte), routine->userPointer, routine->userData);
    });
}

// The shared module, loaded once and driven through its entry table.
struct Module {
    void *handle = nullptr;
    void *slot[MASS11_ROUTINE_TABLE_SLOTS] = {};

    template <typename Fn>
    Fn Entry(int index) const {
        return reinterpret_cast<Fn>(slot[index]);
    }
};

const Module &LoadedModule() {
    static Module module;
    if (module.handle == nullptr) {
        const char *path = getenv("MASS11_MODULE");
        if (path == nullptr) path = MASS11_MODULE_PATH;
        module.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (module.handle == nullptr) {
            fprintf(stderr, "mass11_bench: %s\n", dlerror());
            exit(1);
        }
        VwGetRtnsFn getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(module.handle, "VwGetRtns"));
        getRtns(module.slot, MASS11_VERSION_SLOTS_23_33);
    }
    return module;
}

// Every call of every routine the filter calls, counted.
struct CallCounts {
    uint64_t chars = 0;
    uint64_t others = 0;
};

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

// One document from VwAllocProc to VwFreeProc; counts is null for a host
// that installs no routine.
void ReadWholeDocument(const Module &module, const std::vector<uint8_t> &document,
                       CallCounts *counts) {
    MemoryHostFile file;
    MemoryHostFileInit(&file, document.data(), document.size());
    FilterProc *proc = module.Entry<VwAllocProcFn>(MASS11_SLOT_ALLOC_PROC)();
    FilterStream *stream = nullptr;
    module.Entry<VwLocalUpFn>(MASS11_SLOT_LOCAL_UP)(&file.ops, &stream, proc);
    if (counts != nullptr) InstallCounting(module, proc, counts);
    FilterInfo info = {};
    module.Entry<VwStreamOpenFn>(MASS11_SLOT_STREAM_OPEN)(stream, nullptr, nullptr, &info, proc);
    module.Entry<VwStreamSectionFn>(MASS11_SLOT_STREAM_SECTION)(nullptr, proc);
    VwStreamReadFn read = module.Entry<VwStreamReadFn>(MASS11_SLOT_STREAM_READ);
    while (read(stream, proc) != -1) {
    }
    HostFile *back = nullptr;
    module.Entry<VwLocalDownFn>(MASS11_SLOT_LOCAL_DOWN)(stream, &back);
    module.Entry<VwFreeProcFn>(MASS11_SLOT_FREE_PROC)(proc);
}

void BM_ReadNoOp(benchmark::State &state) {
    const std::vector<uint8_t> &document = Document(state.range(0));
    const Module &module = LoadedModule();
    BufferOption option(state.range(1));
    for (auto _ : state) ReadWholeDocument(module, document, nullptr);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
}

void BM_ReadCounting(benchmark::State &state) {
    const std::vector<uint8_t> &document = Document(state.range(0));
    const Module &module = LoadedModule();
    CallCounts counts;
    for (auto _ : state) {
        counts = CallCounts();
        ReadWholeDocument(module, document, &counts);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
    // A label, not counters: the table script reads the CSV report, which
    // wants the same columns in every row.
    state.SetLabel("OutChar calls " + std::to_string(counts.chars) + ", other calls " +
                   std::to_string(counts.others));
}

// The fastest repetition: on a shared machine the least disturbed one.
double Fastest(const std::vector<double> &values) {
    return *std::min_element(values.begin(), values.end());
}

// Sizes in MiB, buffers in KB. Whole documents, so each iteration is long;
// the run script chooses the repetitions.
#define MASS11_CASE(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest)
MASS11_CASE(BM_Stream)->Args({16, 2})->Args({16, 64});
MASS11_CASE(BM_StreamIndirect)->Args({16});
MASS11_CASE(BM_ReadNoOp)->Args({1, 2})->Args({16, 2})->Args({256, 2})->Args({16, 64});
MASS11_CASE(BM_ReadCounting)->Args({16});

}  // namespace

BENCHMARK_MAIN();
