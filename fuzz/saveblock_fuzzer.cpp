// SPDX-License-Identifier: Apache-2.0
// A save block of arbitrary bytes restored by the host, then reads: whatever
// the position, region and ruler text it holds, every read returns, and a fresh
// instance restored from the same block reads exactly the same.
//
// Input: [buffer option] [8 bytes of break answers] [260-byte save block,
// zero-filled when short] [document body after a 500-byte header]. A buffer
// option of 0xf8 (2 KB) with the one body of fuzz_support.h: the cut last
// record keeps its whole tail of failing reads.
#include "fuzz_support.h"

namespace {

constexpr size_t kHeader = 500;
constexpr uint8_t kFullTail = 0xf8;

std::vector<HostCall> ReadFromBlock(ScriptedFile &file, const uint8_t *save, uint64_t pattern,
                                    bool opened, int maxReads) {
    Instance instance(file.host(), pattern, 0);
    if (opened) {
        FilterInfo info{};
        VwStreamOpen(instance.stream, nullptr, nullptr, &info, instance.proc);
        VwStreamSection(nullptr, instance.proc);
        instance.host.calls.clear();
    }
    VwSetData(save, instance.proc);
    uint8_t back[MASS11_SAVE_BLOCK_SIZE];
    VwGetData(back, instance.proc);
    FUZZ_CHECK(memcmp(back, save, sizeof back) == 0);
    FUZZ_CHECK(VwStreamSeek(instance.stream, instance.proc) == 0);
    instance.ReadToEnd(maxReads);
    return std::move(instance.host.calls);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 1 + 8) return 0;
    testheap::Reset();
    SetBufferOption(input[0]);
    uint64_t pattern = 0;
    memcpy(&pattern, input + 1, sizeof pattern);
    uint8_t save[MASS11_SAVE_BLOCK_SIZE] = {};
    size_t rest = size - 9;
    size_t saveBytes = rest < sizeof save ? rest : sizeof save;
    memcpy(save, input + 9, saveBytes);
    std::vector<uint8_t> document(kHeader, 0);
    document.insert(document.end(), input + 9 + saveBytes, input + size);
    uint32_t resumeAt = 0;
    memcpy(&resumeAt, save, sizeof resumeAt);
    const uint8_t *body = input + 9 + saveBytes;
    if (!KeepsWholeTail(input[0] == kFullTail, body, static_cast<size_t>(input + size - body)))
        BoundTail(document, resumeAt);

    ScriptedFile file(document.data(), document.size());
    int maxReads = MaxReads(document.size());
    std::vector<HostCall> afterOpen = ReadFromBlock(file, save, pattern, true, maxReads);
    std::vector<HostCall> fresh = ReadFromBlock(file, save, pattern, false, maxReads);
    FUZZ_CHECK(SameCalls(afterOpen, fresh.data(), fresh.size()));
    FUZZ_CHECK(testheap::LiveBlocks() == 0);
    return 0;
}
