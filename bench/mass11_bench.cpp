// SPDX-License-Identifier: Apache-2.0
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
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "noop_routine.h"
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

// ReadEveryByte over one whole document per iteration.
template <typename PerByte>
void ReadEveryByte(benchmark::State &state, const std::vector<uint8_t> &document, PerByte perByte) {
    for (auto _ : state) {
        uint32_t checksum = ::ReadEveryByte(document, perByte);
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
    ReadEveryByte(state, Document(state.range(0)),
                  [routine](int16_t byte) { CallWithByte(routine, byte); });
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
