// SPDX-License-Identifier: Apache-2.0
// The host's character routine alone: the document model's OutChar routine
// called through a pointer, as the filter calls it, with the codes of the
// benchmark document's text.
//   CharRoutine/N      N characters a line, each line handed on at its end
//                      (a writer that keeps nothing): the routine and the
//                      making of the line's UTF-8
//   CharRoutineOnly    the calls alone: 64 Ki characters, the line handed on
//                      outside the timing
// Both report characters per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "document_generator.h"
#include "mass11filter.h"
#include "model/document_model.h"

namespace {

class NoWriter : public mass11::DocumentWriter {
  public:
    void OnParagraph(const mass11::Paragraph &) override {}
};

// Printable codes in the proportions of the benchmark document's text: its
// bytes from 32 to 125.
const std::vector<uint16_t> &Codes() {
    static const std::vector<uint16_t> codes = [] {
        std::vector<uint16_t> picked;
        for (uint8_t b : GenerateDocument(1 << 20))
            if (b >= 32 && b <= 125) picked.push_back(b);
        return picked;
    }();
    return codes;
}

struct Routine {
    OutCharFn call;
    void *userData;
};

// Through memory the compiler knows nothing of, as the filter's own call.
Routine RoutineOf(mass11::DocumentModel &model) {
    Routine routine{model.DirectCharRoutine(), static_cast<mass11::DocumentEvents *>(&model)};
    benchmark::DoNotOptimize(routine);
    return routine;
}

// perLine characters an iteration through the routine, then the line handed
// on, in the timing or outside it.
void CharsThroughTheRoutine(benchmark::State &state, size_t perLine, bool timeHandingOn) {
    const std::vector<uint16_t> &codes = Codes();
    mass11::DocumentModel model(std::make_unique<NoWriter>());
    const Routine routine = RoutineOf(model);
    size_t at = 0;
    for (auto _ : state) {
        if (at + perLine > codes.size()) at = 0;
        for (size_t i = at; i < at + perLine; ++i)
            routine.call(codes[i], nullptr, routine.userData);
        if (!timeHandingOn) state.PauseTiming();
        model.OnBreak(MASS11_BREAK_LINE);
        if (!timeHandingOn) state.ResumeTiming();
        at += perLine;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(perLine));
}

void BM_CharRoutine(benchmark::State &state) {
    CharsThroughTheRoutine(state, static_cast<size_t>(state.range(0)), true);
}

void BM_CharRoutineOnly(benchmark::State &state) {
    CharsThroughTheRoutine(state, 64 * 1024, false);
}

BENCHMARK(BM_CharRoutine)->Arg(80)->Arg(1000);
BENCHMARK(BM_CharRoutineOnly);

}  // namespace

BENCHMARK_MAIN();
