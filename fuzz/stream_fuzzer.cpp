// SPDX-License-Identifier: Apache-2.0
// The stream alone against a host file that fails, answers short, loses its
// tells and is moved on command. Two streams take the same script, one
// passing over bytes in bulk and one reading them one by one; both must agree
// with each other, on every host read, and with the file's bytes.
//
// Input: [buffer option] then operations; the whole input is also the file.
// Bit 7 of the buffer option: one stream is destroyed after its buffer was
// given back, as the stream allows.
#include "filter_proc.h"
#include "fuzz_support.h"
#include "platform.h"
#include "stream.h"

namespace {

struct Model {
    const uint8_t *data;
    uint32_t size;
    uint32_t next = 0;  // file position of the byte the next read hands out
};

struct Script {
    const uint8_t *at;
    const uint8_t *end;
    bool More() const { return at < end; }
    uint8_t Byte() { return at < end ? *at++ : 0; }
    uint16_t Word() {
        uint16_t low = Byte();
        return static_cast<uint16_t>(low | (Byte() << 8));
    }
};

// One byte through the stream, checked against the file: a byte is the file's
// byte at the model's position; -1 only at the end or for a read that failed,
// and then the same position is tried again.
int16_t CheckedRead(FilterStream *stream, ScriptedFile &file, Model &model) {
    long failedBefore = file.readsFailed;
    int16_t b = StreamReadByte(stream);
    uint32_t at = model.next;
    if (b >= 0) {
        FUZZ_CHECK(at < model.size && b == model.data[at]);
        model.next = at + 1;
        FUZZ_CHECK(StreamPosition(stream) == model.next);
    } else {
        FUZZ_CHECK(b == -1);
        FUZZ_CHECK(at >= model.size || file.readsFailed > failedBefore);
        FUZZ_CHECK(StreamPosition(stream) == at + 1);
    }
    return b;
}

void Agree(FilterStream *bulk, ScriptedFile &bulkFile, FilterStream *single,
           ScriptedFile &singleFile) {
    FUZZ_CHECK(StreamPosition(bulk) == StreamPosition(single));
    FUZZ_CHECK(bulkFile.reads == singleFile.reads);
    FUZZ_CHECK(bulkFile.readsFailed == singleFile.readsFailed);
    FUZZ_CHECK(bulkFile.position == singleFile.position);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 1 || size > 8192) return 0;
    testheap::Reset();
    SetBufferOption(input[0]);
    ScriptedFile bulkFile(input, size);
    ScriptedFile singleFile(input, size);
    FilterStream *bulk = StreamCreate(bulkFile.host());
    FilterStream *single = StreamCreate(singleFile.host());
    FUZZ_CHECK(bulk != nullptr && single != nullptr);
    FilterProc *proc = VwAllocProc();
    FUZZ_CHECK(proc != nullptr);
    long allocations = testheap::Allocations();

    Model bulkModel{input, static_cast<uint32_t>(size)};
    Model singleModel = bulkModel;
    Script script{input + 1, input + size};
    ScriptedFile *files[2] = {&bulkFile, &singleFile};
    // Skips end a few bytes past the end of the file: each byte there is one
    // more failing host read, and a few show all there is to see.
    constexpr uint32_t kSkipPastEnd = 4;
    for (int op = 0; op < 256 && script.More(); ++op) {
        switch (script.Byte() % 10) {
        case 0:
        case 1: {
            int count = 1 + script.Byte() % 16;
            for (int i = 0; i < count; ++i)
                FUZZ_CHECK(CheckedRead(bulk, bulkFile, bulkModel) ==
                           CheckedRead(single, singleFile, singleModel));
            break;
        }
        case 2: {
            uint32_t count = script.Word() % 3000;
            uint64_t limit = size + kSkipPastEnd;
            uint64_t room = singleModel.next < limit ? limit - singleModel.next : 0;
            count = count < room ? count : static_cast<uint32_t>(room);
            // Passing over goes through the stream as reading would; the
            // bulk model steps like the one-by-one reads did.
            StreamSkip(bulk, count);
            for (uint32_t i = 0; i < count; ++i) CheckedRead(single, singleFile, singleModel);
            bulkModel.next = singleModel.next;
            break;
        }
        case 3: {
            uint8_t far = script.Byte();
            uint32_t to = script.Word() % (size + 16);
            if (far % 16 == 0) to += 0x80000000u;  // past what a signed 32-bit position holds
            StreamReposition(bulk, to);
            StreamReposition(single, to);
            bulkModel.next = singleModel.next = to;
            FUZZ_CHECK(StreamPosition(bulk) == to);
            break;
        }
        case 4: {
            int count = 1 + script.Byte() % 3;
            for (ScriptedFile *f : files) f->failReads = count;
            break;
        }
        case 5:
            // A tell that fails writes nothing, so the stream takes the file to
            // stand at 0; combined with a move while the buffer starts at 0 the
            // stream cannot know, by design. The script does not combine them.
            {
                int count = 1 + script.Byte() % 3;
                if (!bulkFile.movedSinceRead)
                    for (ScriptedFile *f : files) f->failTells = count;
                break;
            }
        case 6: {
            int64_t to = script.Word() % (size + 16);
            if (bulkFile.failTells == 0)
                for (ScriptedFile *f : files) f->MoveTo(to);
            break;
        }
        case 7:
            for (ScriptedFile *f : files) f->infoAnswer = f->infoAnswer == 0 ? 1 : 0;
            break;
        case 8: {
            uint32_t shortBy = script.Byte() % 4;
            for (ScriptedFile *f : files) f->shortBy = shortBy;
            break;
        }
        case 9: {
            // A resume point through the instance: tell, then seek back.
            FUZZ_CHECK(VwStreamTell(bulk, proc) == 0);
            FUZZ_CHECK(proc->state.savedPosition == StreamPosition(bulk));
            FUZZ_CHECK(VwStreamSeek(bulk, proc) == 0);
            FUZZ_CHECK(VwStreamTell(single, proc) == 0);
            FUZZ_CHECK(VwStreamSeek(single, proc) == 0);
            bulkModel.next = singleModel.next = proc->state.savedPosition;
            break;
        }
        }
        Agree(bulk, bulkFile, single, singleFile);
    }
    FUZZ_CHECK(testheap::Allocations() == allocations);
    VwFreeProc(proc);
    if ((input[0] & 0x80) != 0) {
        PlatformHeapFree(bulk->buffer);
        bulk->buffer = nullptr;
    }
    FUZZ_CHECK(StreamDestroy(bulk) == bulkFile.host());
    FUZZ_CHECK(StreamDestroy(single) == singleFile.host());
    FUZZ_CHECK(testheap::LiveBlocks() == 0);
    return 0;
}
