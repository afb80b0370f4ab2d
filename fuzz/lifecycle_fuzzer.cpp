// SPDX-License-Identifier: Apache-2.0
// A whole document through the lifecycle: open, section, reads until -1, with
// the host's answers and the buffer size taken from the input. At one stop
// chosen by the input a resume point is taken and restored into a second
// instance, which must read on exactly as the uninterrupted instance did.
//
// Input: [buffer option] [flags] [8 bytes of break answers] [document body]
// (DocumentInput). flags bits 2-4: the stop resumed from (1 to 7; 0 resumes
// from none).
#include "fuzz_support.h"

namespace {

struct ResumePoint {
    uint8_t save[MASS11_SAVE_BLOCK_SIZE];
    size_t transcriptAt;  // calls recorded up to and including the stop's read result
    int lineBreaks;
};

void RunDocument(const uint8_t *input, size_t size) {
    DocumentInput in = ReadDocumentInput(input, size);
    int resumeStop = (in.flags >> 2) & 7;
    ScriptedFile file(in.document.data(), in.document.size());
    file.infoAnswer = in.InfoAnswer();
    int maxReads = MaxReads(in.document.size());
    ResumePoint point{};
    bool resumable = false;
    Instance first(file.host(), in.pattern, 0);
    FilterInfo info{};
    FUZZ_CHECK(VwStreamOpen(first.stream, nullptr, nullptr, &info, first.proc) == 0);
    FUZZ_CHECK(VwStreamSection(nullptr, first.proc) == 0);
    for (int reads = 1;; ++reads) {
        FUZZ_CHECK(reads <= maxReads);
        if (first.Read() == -1) break;
        if (reads == resumeStop) {
            FUZZ_CHECK(VwStreamTell(first.stream, first.proc) == 0);
            VwGetData(point.save, first.proc);
            point.transcriptAt = first.host.calls.size();
            point.lineBreaks = first.host.lineBreaks;
            resumable = true;
        }
    }

    if (resumable) {
        // The host file stands at the end now: the second instance must move it.
        Instance second(file.host(), in.pattern, point.lineBreaks);
        VwSetData(point.save, second.proc);
        FUZZ_CHECK(VwStreamSeek(second.stream, second.proc) == 0);
        second.ReadToEnd(maxReads);
        const std::vector<HostCall> &whole = first.host.calls;
        FUZZ_CHECK(SameCalls(second.host.calls, whole.data() + point.transcriptAt,
                             whole.size() - point.transcriptAt));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < kDocumentPrefix) return 0;
    testheap::Reset();
    RunDocument(input, size);
    FUZZ_CHECK(testheap::LiveBlocks() == 0);
    return 0;
}
