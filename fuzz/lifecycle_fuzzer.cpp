// A whole document through the lifecycle: open, section, reads until -1, with
// the host's answers and the buffer size taken from the input. At some stops a
// resume point is taken and restored into a second instance, which must read
// on exactly as the uninterrupted instance did.
//
// Input: [buffer option] [flags] [8 bytes of break answers] [document body].
// flags bit 0: the host file offers the 64-bit pair; bit 1: the body is the
// whole file (otherwise it follows a 500-byte header); bits 2-4: which of the
// first three stops are resumed from.
#include "fuzz_support.h"

namespace {

constexpr size_t kPrefix = 10;
constexpr size_t kHeader = 500;
constexpr int kResumableStops = 3;

struct ResumePoint {
    uint8_t save[MASS11_SAVE_BLOCK_SIZE];
    size_t transcriptAt;  // calls recorded up to and including the stop's "read 0"
    int lineBreaks;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < kPrefix) return 0;
    testheap::Reset();
    SetBufferOption(input[0]);
    uint8_t flags = input[1];
    uint64_t pattern = 0;
    memcpy(&pattern, input + 2, sizeof pattern);
    std::vector<uint8_t> document;
    if ((flags & 2) == 0) document.assign(kHeader, 0);
    document.insert(document.end(), input + kPrefix, input + size);

    ScriptedFile file(document.data(), document.size());
    file.infoAnswer = (flags & 1) != 0 ? 0 : 1;
    std::vector<ResumePoint> points;
    std::vector<std::string> whole;
    {
        Instance first(file.host(), pattern, 0);
        FilterInfo info{};
        FUZZ_CHECK(VwStreamOpen(first.stream, nullptr, nullptr, &info, first.proc) == 0);
        FUZZ_CHECK(VwStreamSection(nullptr, first.proc) == 0);
        int maxReads = MaxReads(document.size());
        for (int reads = 1;; ++reads) {
            FUZZ_CHECK(reads <= maxReads);
            if (first.Read() == -1) break;
            int stop = reads - 1;
            if (stop < kResumableStops && (flags & (4u << stop)) != 0) {
                ResumePoint point;
                FUZZ_CHECK(VwStreamTell(first.stream, first.proc) == 0);
                VwGetData(point.save, first.proc);
                point.transcriptAt = first.host.calls.size();
                point.lineBreaks = first.host.lineBreaks;
                points.push_back(point);
            }
        }
        whole = first.host.calls;
    }

    // The host file stands at the end now: each second instance must move it.
    for (const ResumePoint &point : points) {
        Instance second(file.host(), pattern, point.lineBreaks);
        VwSetData(point.save, second.proc);
        FUZZ_CHECK(VwStreamSeek(second.stream, second.proc) == 0);
        second.ReadToEnd(MaxReads(document.size()));
        std::vector<std::string> rest(whole.begin() + static_cast<long>(point.transcriptAt),
                                      whole.end());
        FUZZ_CHECK(second.host.calls == rest);
    }
    FUZZ_CHECK(testheap::LiveBlocks() == 0);
    return 0;
}
