// SPDX-License-Identifier: Apache-2.0
// The buffered input stream over the host's file: its buffer size, the exact
// host calls of every refill, repositions, the end of the file and hosts that
// fail, move their file or report too much.
#include "stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_host_file.h"
#include "filter_proc.h"
#include "tessik.h"

namespace {

using Log = std::vector<std::string>;

// 31 is odd, so neighbouring bytes differ, and i / 256 shifts each block of 256 against the one
// before: byte 0 is 0, byte 256 is 1, byte 2048 is 8. Data taken from a neighbouring buffer's
// worth of the file is therefore noticed.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 256);
    return bytes;
}

void SetBufferOption(const std::vector<uint32_t> &words) {
    // The length is given in bytes, so four words pass 16.
    ASSERT_EQ(UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, words.data(),
                                static_cast<uint32_t>(words.size() * sizeof(uint32_t))),
              0);
}

// A stream over a fake file, without an instance; option 111 is cleared
// after every test so that no test sees another's buffer size.
class StreamTest : public testing::Test {
  protected:
    FakeHostFile file;
    FilterStream *stream = nullptr;

    void Open(std::vector<uint8_t> bytes) {
        file.data = std::move(bytes);
        stream = StreamCreate(file.host());
        ASSERT_NE(stream, nullptr);
    }
    // The byte the file holds at a position, or -1 past its end.
    int16_t At(uint32_t position) const {
        // The return type is wider than a byte so that a 255 in the file stays distinct from -1.
        return position < file.data.size() ? file.data[position] : -1;
    }
    // Reads n bytes and checks each against the file's content from the current position.
    void ReadAndCheck(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // Taken before the read, so the check covers the reported position as well as the
            // byte: a wrong position looks up the wrong byte.
            uint32_t at = StreamPosition(stream);
            ASSERT_EQ(StreamReadByte(stream), At(at)) << "at " << at;
        }
    }
    void TearDown() override {
        // Null when the test has destroyed the stream itself.
        if (stream != nullptr) StreamDestroy(stream);
        UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, nullptr, 0);
    }
};

// ---------------------------------------------------------------- buffer size

struct SizeCase {
    const char *name;
    std::vector<uint32_t> option;  // empty: the option is not set, the call fails
    uint32_t bufferSize;
};

class BufferSize : public StreamTest, public testing::WithParamInterface<SizeCase> {};

// The buffer size is fixed at creation, before any read. The file is longer than each size tested,
// so the first read also shows the host being asked for a full buffer and delivering it.
TEST_P(BufferSize, ComesFromOption111InKilobytes) {
    const SizeCase &c = GetParam();
    if (!c.option.empty()) SetBufferOption(c.option);
    Open(Pattern(20000));
    EXPECT_EQ(stream->bufferSize, c.bufferSize);
    ReadAndCheck(1);
    const uint32_t got = c.bufferSize < 20000 ? c.bufferSize : 20000;
    EXPECT_EQ(file.log.back(), "read " + std::to_string(c.bufferSize) + " " + std::to_string(got));
}

// 4194304 x 1024 is 2^32, which is 0 in 32 bits; 0xFFFFFFFF x 1024 wraps to 0xFFFFFC00, a size
// that looks usable. Both must end at 2048, so testing the wrapped product for 0 is not enough.
INSTANTIATE_TEST_SUITE_P(
    Option111, BufferSize,
    testing::Values(SizeCase{"eightKilobytes", {8}, 8192}, SizeCase{"oneKilobyte", {1}, 1024},
                    SizeCase{"onlyTheFirstWordCounts", {8, 99, 99, 99}, 8192},
                    SizeCase{"absentOptionGivesDefault", {}, 2048},
                    SizeCase{"zeroGivesDefault", {0}, 2048},
                    SizeCase{"productJustOverflowingGivesDefault", {4194304}, 2048},
                    SizeCase{"largestAnswerGivesDefault", {0xFFFFFFFFu}, 2048}),
    [](const testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.name); });

TEST_F(StreamTest, CreationNeitherReadsNorMovesTheHostFile) {
    Open(Pattern(10));
    EXPECT_TRUE(file.log.empty());
    EXPECT_EQ(StreamPosition(stream), 0u);
    EXPECT_EQ(StreamDestroy(stream), file.host());
    // Keeps TearDown from destroying the stream a second time.
    stream = nullptr;
    EXPECT_TRUE(file.log.empty());
}

// ---------------------------------------------------------------- refill sequence

struct ModeCase {
    const char *name;
    int32_t infoAnswer;  // FileGetInfo(24): 0 selects the 64-bit pair
    const char *tell;
    const char *seek;
};

class Refill : public StreamTest, public testing::WithParamInterface<ModeCase> {
  protected:
    // Must precede the first read, since each refill asks the host anew which pair of calls to
    // use.
    void SetUp() override { file.infoAnswer = GetParam().infoAnswer; }
    std::string Tell() const { return GetParam().tell; }
    std::string Seek(long position) const {
        return std::string(GetParam().seek) + " 0 " + std::to_string(position);
    }
};

// A refill asks where the host's file stands and seeks only if that is not where the next bytes
// are due. Here tell gives 0 and 0 is wanted, so no seek follows.
TEST_P(Refill, FirstByteAsksInfoThenTellsAndReadsWithoutSeekingAtZero) {
    Open(Pattern(10));
    ReadAndCheck(1);
    EXPECT_EQ(file.log, (Log{"info 24", Tell(), "read 2048 10"}));
}

TEST_P(Refill, UsedUpBufferRefillsFromWhereItEnded) {
    Open(Pattern(3000));
    ReadAndCheck(2048);
    file.clearLog();
    ReadAndCheck(952);
    EXPECT_EQ(file.log, (Log{"info 24", Tell(), "read 2048 952"}));
}

// Tell gives 17 while 2048 is due, so the refill seeks before it reads.
TEST_P(Refill, HostThatMovedItsFileIsSeekedBack) {
    Open(Pattern(3000));
    ReadAndCheck(2048);
    file.position = 17;  // the host used its file between two calls
    file.clearLog();
    ReadAndCheck(952);
    EXPECT_EQ(file.log, (Log{"info 24", Tell(), Seek(2048), "read 2048 952"}));
}

// The first refill wants 0 and gets by without a seek; the second wants 2048 and seeks although
// the file already stands there, which costs a call but loses no data.
TEST_P(Refill, TellThatFailsWithoutWritingCountsAsZero) {
    file.tellWrites = false;
    Open(Pattern(3000));
    ReadAndCheck(2048);
    EXPECT_EQ(file.log, (Log{"info 24", Tell(), "read 2048 2048"}));
    file.clearLog();
    ReadAndCheck(952);
    EXPECT_EQ(file.log, (Log{"info 24", Tell(), Seek(2048), "read 2048 952"}));
}

// The move itself uses the 32-bit seek even for a host with the 64-bit pair. The refill after it
// returns to the host's own pair and finds the file at 2500, so it does not seek again.
TEST_P(Refill, SeekThroughTheInstanceAlwaysUsesThe32BitSeek) {
    Open(Pattern(3000));
    ReadAndCheck(1);
    FilterProc *proc = VwAllocProc();
    SaveBlock block{};
    block.savedPosition = 2500;
    VwSetData(&block, proc);
    file.clearLog();
    EXPECT_EQ(VwStreamSeek(stream, proc), 0);
    EXPECT_EQ(file.log, (Log{"seek 0 2500"}));
    ReadAndCheck(500);
    EXPECT_EQ(file.log, (Log{"seek 0 2500", "info 24", Tell(), "read 2048 500"}));
    VwFreeProc(proc);
}

TEST_P(Refill, TenByteFileReadToTheEndAndBeyond) {
    Open(Pattern(10));
    ReadAndCheck(10);
    EXPECT_EQ(StreamPosition(stream), 10u);
    EXPECT_EQ(file.log, (Log{"info 24", Tell(), "read 2048 10"}));
    // Each further read asks the host again and leaves the position at 11, one past the length,
    // instead of counting on.
    for (int attempt = 0; attempt < 3; ++attempt) {
        file.clearLog();
        EXPECT_EQ(StreamReadByte(stream), -1);
        // bufferPos is the length, nothing available, count -1.
        EXPECT_EQ(StreamPosition(stream), 11u);
        EXPECT_EQ(file.log, (Log{"info 24", Tell(), "read 2048 0"})) << "attempt " << attempt;
    }
}

TEST_P(Refill, FileThatGrowsAfterTheEndIsReadOn) {
    Open(Pattern(10));
    ReadAndCheck(10);
    EXPECT_EQ(StreamReadByte(stream), -1);
    file.data.push_back(77);
    file.clearLog();
    // Not done through ReadAndCheck, which would look up the byte at the reported 11; the byte
    // delivered is the one at 10, and 11 is then the true position after it.
    EXPECT_EQ(StreamReadByte(stream), 77);
    EXPECT_EQ(StreamPosition(stream), 11u);
    EXPECT_EQ(file.log, (Log{"info 24", Tell(), "read 2048 1"}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, Refill,
                         testing::Values(ModeCase{"bits32", 1, "tell", "seek"},
                                         ModeCase{"bits64", 0, "tell64", "seek64"},
                                         ModeCase{"anyNonZeroInfoMeans32", -7, "tell", "seek"}),
                         [](const testing::TestParamInfo<ModeCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- failed reads

struct FailCase {
    const char *name;
    size_t fileSize;
    long failingRead;   // 1-based number of the host read that fails
    size_t readBefore;  // bytes read successfully before it
};

class FailedRead : public StreamTest, public testing::WithParamInterface<FailCase> {};

// A failed read must not lose its place: the caller gets -1, and the next call repeats the refill
// from the same offset.
TEST_P(FailedRead, GivesMinusOneAndIsRetriedAtTheSamePosition) {
    const FailCase &c = GetParam();
    file.failReadNumber = c.failingRead;
    Open(Pattern(c.fileSize));
    ReadAndCheck(c.readBefore);
    file.clearLog();
    EXPECT_EQ(StreamReadByte(stream), -1);
    EXPECT_EQ(file.log, (Log{"info 24", "tell", "read 2048 fail"}));
    // The position is computed as everywhere else: one past the buffer's start.
    EXPECT_EQ(StreamPosition(stream), c.readBefore + 1);

    file.clearLog();
    // Looked up by readBefore, because the stream's position already reads one more after the
    // failure.
    EXPECT_EQ(StreamReadByte(stream), At(c.readBefore));
    const size_t left = c.fileSize - c.readBefore;
    const size_t got = left < 2048 ? left : 2048;
    EXPECT_EQ(file.log, (Log{"info 24", "tell", "read 2048 " + std::to_string(got)}));
    EXPECT_EQ(StreamPosition(stream), c.readBefore + 1);
    // For the case at the end of the file left is 0, and left - 1 would wrap to a huge count.
    if (left > 0) ReadAndCheck(left - 1);
    EXPECT_EQ(StreamReadByte(stream), -1);
}

// readBefore must lie where a refill is due, at 0, at the buffer's end at 2048 or at the file's
// end, or the next byte would come from the buffer and the failing read would not be reached.
INSTANTIATE_TEST_SUITE_P(Reads, FailedRead,
                         testing::Values(FailCase{"firstRead", 10, 1, 0},
                                         FailCase{"secondRead", 3000, 2, 2048},
                                         FailCase{"readAfterTheEnd", 10, 2, 10}),
                         [](const testing::TestParamInfo<FailCase> &info) {
                             return std::string(info.param.name);
                         });

// The claim of 2148 is cut to 2048. Otherwise 100 bytes beyond the buffer would pass for data and
// the next refill would be due at 2148.
TEST_F(StreamTest, HostThatReportsMoreThanAskedIsTakenAsReportingTheNumberAsked) {
    file.reportExtra = 100;  // 2048 read, 2148 claimed
    Open(Pattern(3000));
    ReadAndCheck(2048);
    EXPECT_EQ(StreamPosition(stream), 2048u);
    file.clearLog();
    ReadAndCheck(952);
    EXPECT_EQ(file.log, (Log{"info 24", "tell", "read 2048 952"}));
}

// ---------------------------------------------------------------- repositions

struct MoveCase {
    const char *name;
    size_t readBefore;  // bytes read before the move (3000-byte file)
    uint32_t target;
    Log hostCalls;      // of the move itself
    Log nextReadCalls;  // of the byte read after it
};

class Reposition : public StreamTest, public testing::WithParamInterface<MoveCase> {};

// The target travels through the save block's savedPosition, the way a resuming host moves the
// stream. Host calls are checked in two parts: those of the move, and those of the first read
// after it.
TEST_P(Reposition, GoesThroughTheInstanceAndCallsTheHostOnlyOutsideTheBuffer) {
    const MoveCase &c = GetParam();
    Open(Pattern(3000));
    ReadAndCheck(c.readBefore);
    FilterProc *proc = VwAllocProc();
    SaveBlock block{};
    block.savedPosition = c.target;
    VwSetData(&block, proc);
    file.clearLog();

    EXPECT_EQ(VwStreamSeek(stream, proc), 0);
    EXPECT_EQ(file.log, c.hostCalls);
    EXPECT_EQ(StreamPosition(stream), c.target);
    file.clearLog();
    ReadAndCheck(1);
    EXPECT_EQ(file.log, c.nextReadCalls);
    VwFreeProc(proc);
}

// Inside means from the buffer's first byte up to but not including its end. After 100 bytes the
// buffer holds 0 to 2047, so 2047 needs no host call and 2048 does; after 2100 it holds 2048 to
// 2999, so 100 lies behind it. An empty buffer contains no position, so even a move to 0 seeks.
INSTANTIATE_TEST_SUITE_P(Moves, Reposition,
                         testing::Values(MoveCase{"backInsideTheBuffer", 10, 5, {}, {}},
                                         MoveCase{"forwardInsideTheBuffer", 10, 2000, {}, {}},
                                         MoveCase{"bufferStartIsInside", 100, 0, {}, {}},
                                         MoveCase{"lastBufferedByteIsInside", 100, 2047, {}, {}},
                                         MoveCase{"justPastTheBufferIsOutside",
                                                  100,
                                                  2048,
                                                  {"seek 0 2048"},
                                                  {"info 24", "tell", "read 2048 952"}},
                                         MoveCase{"nothingBufferedYetIsOutside",
                                                  0,
                                                  0,
                                                  {"seek 0 0"},
                                                  {"info 24", "tell", "read 2048 2048"}},
                                         MoveCase{"behindTheBufferIsOutside",
                                                  2100,
                                                  100,
                                                  {"seek 0 100"},
                                                  {"info 24", "tell", "read 2048 2048"}},
                                         MoveCase{"pastTheEndOfTheFile",
                                                  10,
                                                  5000,
                                                  {"seek 0 5000"},
                                                  {"info 24", "tell", "read 2048 0"}}),
                         [](const testing::TestParamInfo<MoveCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(StreamTest, MoveInsideTheBufferThenOnAcrossItsEnd) {
    Open(Pattern(3000));
    ReadAndCheck(100);
    StreamReposition(stream, 2040);
    file.clearLog();
    // 2040 + 8 uses the buffer up without a host call; the byte at 2048 is the first to need a
    // refill.
    ReadAndCheck(8);
    EXPECT_TRUE(file.log.empty());
    ReadAndCheck(1);
    EXPECT_EQ(file.log, (Log{"info 24", "tell", "read 2048 952"}));
}

TEST_F(StreamTest, TellThenSeekReturnsToTheSameNextByte) {
    Open(Pattern(6000));
    FilterProc *proc = VwAllocProc();
    ReadAndCheck(2100);
    EXPECT_EQ(VwStreamTell(stream, proc), 0);
    EXPECT_EQ(proc->state.savedPosition, 2100u);
    // Reads on to 5100, into the third buffer, so that 2100 is no longer buffered and the move
    // back has to go to the host.
    ReadAndCheck(3000);
    file.position = 0;  // the host used its file meanwhile
    EXPECT_EQ(VwStreamSeek(stream, proc), 0);
    EXPECT_EQ(StreamReadByte(stream), file.data[2100]);
    EXPECT_EQ(StreamPosition(stream), 2101u);
    VwFreeProc(proc);
}

TEST_F(StreamTest, HostSeekThatDidNotTakeIsRepeatedByTheNextRefill) {
    Open(Pattern(3000));
    ReadAndCheck(10);
    // The target is outside the buffer, so this seeks at once; the refill does not rely on it,
    // compares tell's 0 with 2500 and seeks again.
    StreamReposition(stream, 2500);
    file.position = 0;  // as if the host's seek had failed
    file.clearLog();
    ReadAndCheck(1);
    EXPECT_EQ(file.log, (Log{"info 24", "tell", "seek 0 2500", "read 2048 500"}));
}

}  // namespace
