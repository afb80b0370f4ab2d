// SPDX-License-Identifier: Apache-2.0
// Reading a run of bytes at once must be indistinguishable from reading them
// one by one: the same bytes (255 for each one past the end or after a failed
// read), the same host-file calls in the same order, the same position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host_file.h"
#include "stream.h"
#include "tessik.h"

namespace {

struct ReadBytesCase {
    const char *name;
    uint32_t fileSize;
    uint32_t bufferKilobytes;    // 0: the default buffer
    std::vector<uint32_t> runs;  // lengths of the successive reads
    long failReadNumber;         // this host read fails (0: none)
};

struct Outcome {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> positions;  // after each run
    std::vector<std::string> log;
};

// 7 is odd, so 256 neighbouring values all differ and a byte taken from a nearby wrong place is
// noticed; shifts by multiples of 256 are left to the positions and the log to tell.
std::vector<uint8_t> Pattern(uint32_t size) {
    std::vector<uint8_t> data(size);
    for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    return data;
}

enum class Mode { kByteByByte, kBulk, kSkip };

Outcome RunCase(const ReadBytesCase &c, Mode mode) {
    // The size is taken when the stream is created, so the option is set before and cleared
    // straight after; a later run with 0 then gets the default again.
    if (c.bufferKilobytes != 0)
        UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, &c.bufferKilobytes,
                          sizeof c.bufferKilobytes);
    FakeHostFile file(Pattern(c.fileSize));
    file.failReadNumber = c.failReadNumber;
    FilterStream *stream = StreamCreate(file.host());
    UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, nullptr, 0);
    Outcome out;
    for (uint32_t run : c.runs) {
        std::vector<uint8_t> got(run, 0xAA);
        switch (mode) {
        case Mode::kByteByByte:
            // Past the end StreamReadByte gives -1, which the cast turns into the 255 that
            // StreamReadBytes stores.
            for (uint32_t i = 0; i < run; ++i)
                got[i] = static_cast<uint8_t>(StreamReadByte(stream));
            break;
        case Mode::kBulk: StreamReadBytes(stream, got.data(), run); break;
        case Mode::kSkip: StreamSkip(stream, run); break;
        }
        if (mode != Mode::kSkip) out.bytes.insert(out.bytes.end(), got.begin(), got.end());
        out.positions.push_back(StreamPosition(stream));
    }
    // The next byte, too, must come from the same place.
    out.bytes.push_back(static_cast<uint8_t>(StreamReadByte(stream)));
    // Copied after that last byte, so the refill it may need is compared as well.
    out.log = file.log;
    StreamDestroy(stream);
    return out;
}

// With the 2048-byte default, {2040, 20} takes 8 bytes from the first buffer and 12 after the
// refill. In the case of a failed read in the middle, the run of 100 gets 48 bytes, then one 255
// for the failed refill, and the retry made for the next byte supplies the other 51.
const ReadBytesCase kCases[] = {
    {"inside the first buffer", 5000, 0, {3, 1, 100}, 0},
    {"across one refill", 5000, 0, {2040, 20}, 0},
    {"ending exactly at the buffer's end", 5000, 0, {2048, 1}, 0},
    {"longer than the buffer", 9000, 0, {1, 5000}, 0},
    {"past the end of the file", 700, 0, {600, 200}, 0},
    {"starting at the end of the file", 10, 0, {10, 3, 2}, 0},
    {"a failed read in the middle", 5000, 0, {2000, 100, 10}, 2},
    {"a failed first read", 100, 0, {5, 5}, 1},
    {"a 1 KB buffer", 3000, 1, {1000, 1100, 900}, 0},
    {"nothing to read", 100, 0, {0, 4, 0}, 0},
};

class StreamReadBytesTest : public ::testing::TestWithParam<ReadBytesCase> {};

TEST_P(StreamReadBytesTest, SameAsByteByByte) {
    Outcome single = RunCase(GetParam(), Mode::kByteByByte);
    Outcome bulk = RunCase(GetParam(), Mode::kBulk);
    EXPECT_EQ(bulk.bytes, single.bytes);
    EXPECT_EQ(bulk.positions, single.positions);
    EXPECT_EQ(bulk.log, single.log);
}

// Skipping hands back no bytes, so the evidence is the byte after the runs, the positions and the
// host calls.
TEST_P(StreamReadBytesTest, SkipSameAsByteByByte) {
    Outcome single = RunCase(GetParam(), Mode::kByteByByte);
    Outcome skip = RunCase(GetParam(), Mode::kSkip);
    EXPECT_EQ(skip.bytes.back(), single.bytes.back());  // the byte after the runs
    EXPECT_EQ(skip.positions, single.positions);
    EXPECT_EQ(skip.log, single.log);
}

// Test names may hold only letters, digits and underscores, so "a 1 KB buffer" becomes
// a_1_KB_buffer. Case names must still differ after this replacement.
INSTANTIATE_TEST_SUITE_P(Runs, StreamReadBytesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadBytesCase> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c != 0; ++c)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(StreamReadBytes, StoresEveryMissingByteAs255) {
    FakeHostFile file(Pattern(4));
    FilterStream *stream = StreamCreate(file.host());
    // Filled with 0, so each 255 found at the end was written by the call.
    std::vector<uint8_t> got(7, 0);
    StreamReadBytes(stream, got.data(), 7);
    std::vector<uint8_t> expected = Pattern(4);
    expected.insert(expected.end(), 3, 255);
    EXPECT_EQ(got, expected);
    StreamDestroy(stream);
}

}  // namespace
