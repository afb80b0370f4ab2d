// SPDX-License-Identifier: Apache-2.0
#include "decoder_session.h"

#include <algorithm>

DecoderSession::DecoderSession(std::vector<uint8_t> document,
                               std::function<int32_t(int)> breakAnswer)
    : file(std::move(document)) {
    host.breakAnswer = std::move(breakAnswer);
    proc = VwAllocProc();
    VwLocalUp(file.host(), &stream, proc);
    host.Install(proc);
    FilterInfo info{};
    VwStreamOpen(stream, nullptr, nullptr, &info, proc);
}

DecoderSession::~DecoderSession() {
    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
}

int16_t DecoderSession::Read() {
    int16_t result = VwStreamRead(stream, proc);
    host.calls.push_back("read " + std::to_string(result));
    return result;
}

std::vector<uint8_t> DecoderSession::TakeResumePoint() {
    std::vector<uint8_t> block(MASS11_SAVE_BLOCK_SIZE);
    VwStreamTell(stream, proc);
    VwGetData(block.data(), proc);
    return block;
}

void DecoderSession::Resume(const std::vector<uint8_t> &saveBlock) {
    VwSetData(saveBlock.data(), proc);
    VwStreamSeek(stream, proc);
}

bool DecoderSession::DecodeLine(const std::vector<uint8_t> &bytes) {
    uint16_t n = static_cast<uint16_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), state().lineBuf);
    state().lineBuf[n] = 0;
    bool ends = DecodeTextLine(stream, proc, n);
    host.calls.push_back(ends ? "line 1" : "line 0");
    return ends;
}

void DecoderSession::StartOfRead() { ResetForRead(state()); }
