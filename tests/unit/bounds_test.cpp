// SPDX-License-Identifier: Apache-2.0
// Documents that promise more than they hold, files cut down to a length, and
// a 1 GiB document of random bytes: every read returns, nothing is read past
// what the file gives, and the module's memory does not grow with the document.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "document_composer.h"
#include "fake_host_file.h"
#include "recording_host.h"
#include "tessik.h"
#include "test_platform.h"

namespace {

using Calls = std::vector<std::string>;

const Calls kStart = {"section 0 0 0", "prop 12 1 0 0", "prop 13 0 0 0"};
const Calls kEnd = {"break 2", "read -1"};

Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Calls Chars(const std::string &text) {
    Calls calls;
    for (unsigned char c : text) calls.push_back("char " + std::to_string(c));
    return calls;
}

struct ShortCase {
    const char *name;
    std::vector<uint8_t> file;
    Calls expected;
};

std::vector<uint8_t> Header() { return std::vector<uint8_t>(500, 0); }

std::vector<uint8_t> Append(std::vector<uint8_t> bytes, const std::vector<uint8_t> &more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

void PrintTo(const ShortCase &c, std::ostream *os) { *os << c.name; }

class ShortFile : public testing::TestWithParam<ShortCase> {};

// The whole document in one read (the host never stops it), with no
// allocation while it reads and nothing left afterwards.
TEST_P(ShortFile, EndsWhereTheFileEnds) {
    const ShortCase &c = GetParam();
    testheap::Reset();
    EXPECT_EQ(DecodeDocument(c.file), c.expected);
    EXPECT_EQ(testheap::Allocations(), 3) << "the instance, the stream and its buffer only";
    EXPECT_EQ(testheap::LiveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ShortFile,
    testing::Values(
        // L = 600 announces 599 data bytes; the file holds 5 of them.
        ShortCase{"TextAnnouncesMoreThanTheFileHolds",
                  Append(Header(), {0x58, 0x02, 1, 'H', 'e', 'l', 'l', 'o'}),
                  Join({kStart, Chars("Hello"), kEnd})},
        // L = 0 announces 65535 bytes, far past the end.
        ShortCase{"LengthZeroAtTheEnd", Append(Header(), {0, 0, 1, 'a', 'b'}),
                  Join({kStart, Chars("ab"), kEnd})},
        // A whole record, then one that announces 2000 bytes, more than the line buffer.
        ShortCase{"LongRecordCutShort",
                  Append(DocumentComposer().Line("ok").bytes(), {0xD0, 0x07, 1, 'x', 'y', 'z'}),
                  Join({kStart, Chars("ok"), Chars("xyz"), kEnd})},
        ShortCase{"OnlyBothLengthBytes", Append(Header(), {0x10, 0x00}), Join({kStart, kEnd})},
        ShortCase{"OnlyTheLowLengthByte", Append(Header(), {0x10}), Join({kStart, kEnd})},
        ShortCase{"LengthBytesWithoutHeader", {0x10, 0x00}, Join({kStart, kEnd})},
        ShortCase{"NothingAtAll", {}, Join({kStart, kEnd})}),
    [](const testing::TestParamInfo<ShortCase> &info) { return info.param.name; });

// A ruler record cut short is applied with bytes of 255 for the missing ones:
// the ruler text stops at the line buffer's 0, never past the ruler's room.
TEST(Bounds, RulerRecordAnnouncingMoreThanTheFileHolds) {
    std::vector<uint8_t> file = Append(Header(), {0x2C, 0x01, 5, ' ', ' ', '1', '2', ' ', 'T'});
    Calls calls = DecodeDocument(file);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()), kEnd);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "tab 1 0 32 720"), calls.end());
    EXPECT_EQ(testheap::LiveBlocks(), 0);
}

// A host file of 1 GiB whose bytes come from a generator seeded by their
// position: nothing of it is held in memory.
struct GeneratedFile {
    HostFile ops;
    int64_t size;
    int64_t position = 0;
    uint64_t bytesGiven = 0;
    long reads = 0;

    static uint64_t Word(uint64_t index) {  // splitmix64
        uint64_t z = index * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    static GeneratedFile &Of(HostFile *f) { return *reinterpret_cast<GeneratedFile *>(f); }
    static int32_t Read(HostFile *f, void *buffer, uint32_t wanted, uint32_t *got) {
        GeneratedFile &g = Of(f);
        ++g.reads;
        int64_t left = g.position < g.size ? g.size - g.position : 0;
        uint32_t n = left < wanted ? static_cast<uint32_t>(left) : wanted;
        uint8_t *out = static_cast<uint8_t *>(buffer);
        for (uint32_t i = 0; i < n;) {
            uint64_t at = static_cast<uint64_t>(g.position) + i;
            uint64_t word = Word(at >> 3);
            for (uint32_t b = static_cast<uint32_t>(at & 7); b < 8 && i < n; ++b, ++i)
                out[i] = static_cast<uint8_t>(word >> (8 * b));
        }
        g.position += n;
        g.bytesGiven += n;
        *got = n;
        return 0;
    }
    static int32_t Seek64(HostFile *f, uint16_t, int64_t to) {
        Of(f).position = to;
        return 0;
    }
    static int32_t Seek(HostFile *f, uint16_t, uint32_t to) { return Seek64(f, 0, to); }
    static int32_t Tell64(HostFile *f, int64_t *at) {
        *at = Of(f).position;
        return 0;
    }
    static int32_t GetInfo(HostFile *, int32_t, void *) { return 0; }

    explicit GeneratedFile(int64_t bytes) : size(bytes) {
        memset(&ops, 0, sizeof ops);
        ops.fileRead = Read;
        ops.fileSeek = Seek;
        ops.fileGetInfo = GetInfo;
        ops.fileSeek64 = Seek64;
        ops.fileTell64 = Tell64;
    }
};

// Counts instead of recording: a gigabyte of calls would not fit in a list.
struct CountingHost {
    uint64_t chars = 0;
    uint64_t badChars = 0;
    uint64_t lineBreaks = 0;
    uint64_t other = 0;

    static CountingHost &Of(void *up) { return *static_cast<CountingHost *>(up); }
    static int32_t Char(uint16_t code, void *up, void *) {
        CountingHost &h = Of(up);
        ++h.chars;
        if (code > 255) ++h.badChars;
        return 0;
    }
    static int32_t Break(uint16_t kind, uint16_t, void *up, void *) {
        CountingHost &h = Of(up);
        if (kind != MASS11_BREAK_LINE) return 0;
        // Stop at every third line end the read may stop at.
        return ++h.lineBreaks % 3 == 0 ? 1 : 0;
    }
    static int32_t Any() { return 0; }
};

TEST(Bounds, GigabyteOfRandomBytesReadsInConstantMemory) {
    constexpr int64_t kSize = int64_t{1} << 30;
    uint32_t kilobytes = 64;
    UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, &kilobytes, sizeof kilobytes);
    testheap::Reset();
    GeneratedFile file(kSize);
    CountingHost host;
    FilterProc *proc = VwAllocProc();
    FilterStream *stream = nullptr;
    VwLocalUp(&file.ops, &stream, proc);
    ASSERT_NE(stream, nullptr);
    VwSetSoRtn(MASS11_OUT_CHAR, reinterpret_cast<void *>(CountingHost::Char), proc);
    VwSetSoRtn(MASS11_OUT_BREAK, reinterpret_cast<void *>(CountingHost::Break), proc);
    VwSetUser(&host, nullptr, proc);
    FilterInfo info{};
    VwStreamOpen(stream, nullptr, nullptr, &info, proc);
    VwStreamSection(nullptr, proc);

    long allocations = testheap::Allocations();
    long live = testheap::LiveBlocks();
    ASSERT_EQ(live, 3);
    int64_t maxReads = kSize / 2 + 3;
    int64_t reads = 0;
    int16_t result = 0;
    while (result != -1 && reads < maxReads) {
        result = VwStreamRead(stream, proc);
        ++reads;
        ASSERT_TRUE(result == 0 || result == -1);
        ASSERT_EQ(testheap::Allocations(), allocations) << "read " << reads << " allocated";
        ASSERT_EQ(testheap::LiveBlocks(), live);
    }
    EXPECT_EQ(result, -1) << "the reads end";
    EXPECT_GT(reads, 1) << "the host stopped some of them";
    EXPECT_EQ(file.bytesGiven, static_cast<uint64_t>(kSize - 500)) << "every byte once";
    EXPECT_EQ(host.badChars, 0u);
    EXPECT_GT(host.chars, 0u);

    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
    UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, nullptr, 0);
    EXPECT_EQ(testheap::LiveBlocks(), 0);
}

}  // namespace
