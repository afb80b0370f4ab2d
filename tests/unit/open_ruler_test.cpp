// SPDX-License-Identifier: Apache-2.0
// Document open and section start, and ruler texts turned into margins,
// marks, alignment changes, tab stops and the size value.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "decoder.h"
#include "document_composer.h"
#include "fake_host_file.h"
#include "recording_host.h"

namespace {

using Calls = std::vector<std::string>;
using Log = std::vector<std::string>;

// An instance over a fake file, the recording host installed after VwLocalUp.
struct Bench {
    // The destructor body runs before the members go, so file and host still exist while
    // VwLocalDown and VwFreeProc use what refers to them.
    FakeHostFile file;
    RecordingHost host;
    FilterProc *proc = nullptr;
    FilterStream *stream = nullptr;

    explicit Bench(std::vector<uint8_t> bytes = {}) : file(std::move(bytes)) {
        // The instance has to exist before VwLocalUp, which takes it as an argument and fills in
        // stream. The document itself is not opened here, so a test can prepare the stream or the
        // state first and then call Open().
        proc = VwAllocProc();
        VwLocalUp(file.host(), &stream, proc);
        host.Install(proc);
    }
    ~Bench() {
        HostFile *back = nullptr;
        // The stream is taken down while the instance is still alive, and the instance is freed
        // last. VwLocalDown hands the host's file back through the second argument, which this
        // bench has no use for because file is its own member.
        VwLocalDown(stream, &back);
        VwFreeProc(proc);
    }
    int16_t Open() {
        FilterInfo info;
        return VwStreamOpen(stream, nullptr, nullptr, &info, proc);
    }
    std::vector<uint8_t> SaveBlockBytes() const {
        // VwGetData fills the caller's buffer, so the vector must have the full block size
        // beforehand. The tests below compare the result with 260 bytes.
        std::vector<uint8_t> out(MASS11_SAVE_BLOCK_SIZE);
        VwGetData(out.data(), proc);
        return out;
    }
    // Reads on to the end of the document, recording each result as "read R".
    Calls ReadToTheEnd() {
        // The limit keeps a decoder that never answers -1 from hanging the test. In that case the
        // returned list does not end in "read -1", and a comparison with a complete run fails.
        for (int guard = 0; guard < 1000; ++guard) {
            int16_t result = VwStreamRead(stream, proc);
            host.calls.push_back("read " + std::to_string(result));
            if (result == -1) break;
        }
        // The list holds everything recorded since the last clear, not just the calls of this
        // loop. Clearing the host afterwards lets a second run on the same bench be compared with
        // the first one directly.
        Calls calls = host.calls;
        host.Clear();
        return calls;
    }
};

// ================================================================ open and section

TEST(StreamOpen, FillsFilterInfoAndLeavesTheHostsBytesAlone) {
    Bench bench(std::vector<uint8_t>(600, 1));
    // The 0xEE filling makes unwritten bytes visible. The expected bytes show that the open writes
    // offsets 0 to 7 and the zero-terminated name at 12 to 19, while offsets 8 to 11 and
    // everything from 20 on keep 0xEE.
    uint8_t info[32];
    memset(info, 0xEE, sizeof info);
    int reservedA = 0, reservedB = 0;
    EXPECT_EQ(VwStreamOpen(bench.stream, &reservedA, &reservedB,
                           reinterpret_cast<FilterInfo *>(info), bench.proc),
              0);
    const std::vector<uint8_t> expected = {
        120, 0,   0,   0, 0x00, 0x01, 0x01, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 'M',  'a',  's',  's',
        ' ', '1', '1', 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::vector<uint8_t>(info, info + sizeof info), expected);
    // The open reports nothing to the host. The first property calls come with the first read,
    // which is why ReadToTheEnd() sees them.
    EXPECT_TRUE(bench.host.calls.empty());
}

TEST(StreamOpen, ClearsTheWholeStateAndNothingElse) {
    Bench bench(std::vector<uint8_t>(600, 1));
    // Every byte is made non-zero, so any field the open forgets to clear shows up as 0x5A.
    memset(&bench.proc->state, 0x5A, sizeof bench.proc->state);
    const uint8_t *block = reinterpret_cast<const uint8_t *>(bench.proc);
    // This relies on state being the first member of FilterProc: the bytes up to
    // sizeof(DecoderState) are the state, and the remainder is copied before the open for
    // comparison afterwards.
    const std::vector<uint8_t> rest(block + sizeof(DecoderState), block + sizeof(FilterProc));
    bench.Open();
    const std::vector<uint8_t> state(block, block + sizeof(DecoderState));
    EXPECT_EQ(state, std::vector<uint8_t>(sizeof(DecoderState), 0));
    // The routine entries and the context values are not touched.
    EXPECT_EQ(std::vector<uint8_t>(block + sizeof(DecoderState), block + sizeof(FilterProc)), rest);
}

TEST(StreamOpen, SaveBlockIsZeroAfterOpenAndHoldsOffset500AfterATell) {
    Bench bench(std::vector<uint8_t>(600, 1));
    SaveBlock dirty;
    // A block full of 0x77 is loaded first, so the zeros found after the open must come from the
    // open and not from a fresh instance.
    memset(&dirty, 0x77, sizeof dirty);
    VwSetData(&dirty, bench.proc);
    bench.Open();
    EXPECT_EQ(bench.SaveBlockBytes(), std::vector<uint8_t>(260, 0));

    // The 0 is the status of the call, not the position. The position goes into the save block,
    // low byte first: 500 is 0x01F4, so byte 0 becomes 0xF4 and byte 1 becomes 0x01.
    EXPECT_EQ(VwStreamTell(bench.stream, bench.proc), 0);
    std::vector<uint8_t> expected(260, 0);
    expected[0] = 0xF4;
    expected[1] = 0x01;
    EXPECT_EQ(bench.SaveBlockBytes(), expected);
}

struct OpenCase {
    const char *name;
    size_t fileSize;
    size_t readBefore;   // bytes read from the start before the open
    int32_t infoAnswer;  // 0: the host offers the 64-bit pair
    Log openCalls;       // host calls of the open
    Log nextReadCalls;   // host calls of the first byte read after it
};

class OpenPosition : public testing::TestWithParam<OpenCase> {};

// Opening must leave the next byte read at offset 500 whatever the stream had buffered before. The
// host is expected to be asked for a seek only when offset 500 is not in the buffer, and the
// refill is expected to wait until a byte is wanted.
TEST_P(OpenPosition, PlacesTheStreamOnOffset500) {
    const OpenCase &c = GetParam();
    std::vector<uint8_t> bytes(c.fileSize);
    // The period of 251 does not divide 500 or the 2048-byte buffer, so a wrong offset gives a
    // different byte: offset 500 holds 249, offset 0 holds 0 and offset 2048 holds 40.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    Bench bench(bytes);
    bench.file.infoAnswer = c.infoAnswer;
    for (size_t i = 0; i < c.readBefore; ++i) StreamReadByte(bench.stream);
    // The fills caused by the reads above are dropped from the log, so that it holds the calls of
    // the open alone.
    bench.file.clearLog();
    EXPECT_EQ(bench.Open(), 0);
    EXPECT_EQ(bench.file.log, c.openCalls);
    EXPECT_EQ(StreamPosition(bench.stream), 500u);
    bench.file.clearLog();
    // The size test also keeps bytes[500] from being evaluated for a file too short to have it.
    // Such a file must give -1, the end of the stream.
    EXPECT_EQ(StreamReadByte(bench.stream), c.fileSize > 500 ? bytes[500] : -1);
    EXPECT_EQ(bench.file.log, c.nextReadCalls);
}

// The last number in a "read" entry is the count of bytes received, so a 1000-byte file gives 500
// after the seek. One byte read beforehand buffers up to 2048 bytes from the start: with 1000
// bytes offset 500 is inside, with 500 bytes the buffer ends just before it. After 2049 bytes the
// second fill is in the buffer, which begins at 2048, so the stream has to go back.
INSTANTIATE_TEST_SUITE_P(
    Buffers, OpenPosition,
    testing::Values(
        OpenCase{
            "freshStreamSeeks", 1000, 0, 1, {"seek 0 500"}, {"info 24", "tell", "read 2048 500"}},
        OpenCase{"offset500AlreadyBufferedMakesNoHostCall", 1000, 1, 1, {}, {}},
        OpenCase{"bufferEndingAt500Seeks",
                 500,
                 1,
                 1,
                 {"seek 0 500"},
                 {"info 24", "tell", "read 2048 0"}},
        OpenCase{"bufferPast500Seeks",
                 5000,
                 2049,
                 1,
                 {"seek 0 500"},
                 {"info 24", "tell", "read 2048 2048"}},
        OpenCase{"hostWith64BitPairStillSeeks32Bit",
                 1000,
                 0,
                 0,
                 {"seek 0 500"},
                 {"info 24", "tell64", "read 2048 500"}},
        OpenCase{"fileShorterThanTheHeader",
                 100,
                 0,
                 1,
                 {"seek 0 500"},
                 {"info 24", "tell", "read 2048 0"}}),
    [](const testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

// A ruler record and a line of text.
std::vector<uint8_t> RulerThenLine() {
    // The 'T' stands at index 5 of the ruler text, and 5 times 144 gives the tab position 720
    // expected below.
    DocumentComposer doc;
    doc.Ruler("  12 T").Line("Hi");
    return doc.bytes();
}

TEST(StreamOpen, SecondOpenDropsTheRegionAndTheRulerOfTheFirst) {
    Bench bench(RulerThenLine());
    bench.Open();
    const Calls first = bench.ReadToTheEnd();

    // The first document leaves a ruler in force and a region open.
    SaveBlock left{};
    // These values are chosen to differ from those of the document, so anything that survives the
    // second open changes the block or the calls: the ruler "  20 V" would give size 480 and a
    // type 3 tab instead of 300 and a type 1 tab.
    left.regionKind = MASS11_REGION_SEQUENCE;
    memcpy(left.rulerText, "  20 V", 6);
    VwSetData(&left, bench.proc);
    bench.proc->state.alignment = MASS11_ALIGN_JUSTIFIED;
    bench.proc->state.charSetMode = 2;

    EXPECT_EQ(bench.Open(), 0);
    EXPECT_EQ(bench.SaveBlockBytes(), std::vector<uint8_t>(260, 0));
    EXPECT_EQ(bench.ReadToTheEnd(), first);
    EXPECT_EQ(first, (Calls{"prop 12 1 0 0", "prop 13 0 0 0", "size 2 300 0 0", "prop 21 0 0 0",
                            "tab 1 0 32 720", "prop 23 0 0 0", "char 72", "char 105", "break 2",
                            "read -1"}));
}

TEST(StreamOpen, BlockTakenRightAfterOpenRestartsTheDocumentElsewhere) {
    Bench first(RulerThenLine());
    first.Open();
    // The tell has to come before the block is taken, because it is what puts position 500 into
    // it. Without it the block would still hold position 0, as it does right after an open.
    VwStreamTell(first.stream, first.proc);
    const std::vector<uint8_t> block = first.SaveBlockBytes();
    const Calls fresh = first.ReadToTheEnd();

    Bench second(RulerThenLine());
    second.Open();
    // Running the second instance to its end moves its stream and state away from the start, so
    // the match below can come only from the restored block.
    second.ReadToTheEnd();
    // VwSetData supplies the block and VwStreamSeek then moves the stream to the position in it,
    // so the two are called in this order before reading goes on.
    VwSetData(block.data(), second.proc);
    EXPECT_EQ(VwStreamSeek(second.stream, second.proc), 0);
    EXPECT_EQ(second.ReadToTheEnd(), fresh);
}

TEST(StreamSection, ReportsOneSectionWithTheContextValues) {
    Bench bench;
    EXPECT_EQ(VwStreamSection(nullptr, bench.proc), 0);
    EXPECT_EQ(bench.host.calls, Calls{"section 0 0 0"});
}

TEST(StreamSection, AnswersZeroWithoutAHostRoutine) {
    Bench bench;
    // This replaces the entry that the bench's constructor installed, leaving the instance without
    // a routine for section starts. The call must then skip the report and still answer 0.
    VwSetSoRtn(MASS11_OUT_SECTION_START, nullptr, bench.proc);
    EXPECT_EQ(VwStreamSection(nullptr, bench.proc), 0);
    EXPECT_TRUE(bench.host.calls.empty());
}

TEST(StreamOpen, DocumentShorterThanTheHeaderEndsAtOnce) {
    EXPECT_EQ(DecodeDocument(std::vector<uint8_t>(100, 7)),
              (Calls{"section 0 0 0", "prop 12 1 0 0", "prop 13 0 0 0", "break 2", "read -1"}));
}

// ================================================================ rulers

// The calls every application ends with: the size value, then the tab list.
Calls Tail(int32_t twiceSize, const Calls &tabs = {}) {
    // The size sent is twice the stored value. With n as ten times the first digit plus the
    // second, each taken as its character code minus 48, it is 24n, plus 12 when n ends in 2 or 7:
    // "12" gives 288 + 12 = 300, and "10" gives 240. A space counts as -16, so "5 " is 50 - 16 =
    // 34 and gives 816. The tab list is opened and closed even when it is empty.
    Calls calls = {"size 2 " + std::to_string(twiceSize) + " 0 0", "prop 21 0 0 0"};
    calls.insert(calls.end(), tabs.begin(), tabs.end());
    calls.push_back("prop 23 0 0 0");
    return calls;
}

Calls Join(Calls head, const Calls &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A ruler bench: the state as every read leaves it before the ruler in force
// is applied (defaults of the positions, size value and alignment).
struct RulerBench : Bench {
    explicit RulerBench(uint16_t alignment = MASS11_ALIGN_LEFT) {
        // The state is set by hand without an open, so a case depends only on these values and its
        // ruler text. A mark placed at its starting value counts as unchanged, for instance '<' at
        // index 75, which is 10800.
        DecoderState &s = proc->state;
        s.sizeValue = 240;
        s.rightMarginPos = 10800;
        s.leftMarginPos = 0;
        s.bMarkPos = 0;
        s.ltMarkPos = 10800;
        s.alignment = alignment;
        s.savedAlignment = MASS11_ALIGN_LEFT;
    }
    // Restores a block whose ruler text holds these bytes (at most 252, the
    // rest zero) as a host would, and applies it.
    Calls Apply(const std::string &text) {
        SaveBlock block{};
        // The size of the string is used, not its C length, so texts with a zero in the middle
        // bring the stale bytes behind it along. The text must fit the field, as nothing here
        // limits the copy.
        memcpy(block.rulerText, text.data(), text.size());
        VwSetData(&block, proc);
        // Just the calls of this application are returned, but the decoder state is kept, so a
        // second Apply() on the same bench builds on the first. RulerSequence depends on that.
        host.Clear();
        ApplyRuler(proc);
        return host.calls;
    }
};

constexpr uint16_t kLeft = MASS11_ALIGN_LEFT;
constexpr uint16_t kCentred = MASS11_ALIGN_CENTRED;
constexpr uint16_t kJustified = MASS11_ALIGN_JUSTIFIED;

struct RulerCase {
    const char *name;
    std::string text;
    Calls calls;
    // The defaults let cases that are not about alignment leave both values out, which also checks
    // that their rulers leave it at left.
    uint16_t alignment = kLeft;  // before the application
    uint16_t alignmentAfter = kLeft;
};

class Ruler : public testing::TestWithParam<RulerCase> {};

TEST_P(Ruler, SendsExactlyTheseCalls) {
    const RulerCase &c = GetParam();
    // A longer text would write past rulerText in Apply(), so the test stops here before anything
    // is copied.
    ASSERT_LE(c.text.size(), size_t{MASS11_RULER_TEXT_SIZE});
    RulerBench bench(c.alignment);
    EXPECT_EQ(bench.Apply(c.text), c.calls);
    EXPECT_EQ(bench.proc->state.alignment, c.alignmentAfter);
    EXPECT_EQ(bench.proc->state.savedAlignment, MASS11_ALIGN_LEFT)
        << "a ruler never touches savedAlignment";
}

std::string Spaces(size_t n) { return std::string(n, ' '); }

// Forty-one tab markers from index 4, then an 'L'.
RulerCase FortyOneTabs() {
    Calls tabs;
    // The markers fill indexes 4 to 44, but only the forty up to 43 are expected. The 'L' after
    // them is at index 45, so the left margin is 45 * 144 = 6480, which shows that the scan goes
    // on once the list is full.
    for (int i = 4; i < 44; ++i) tabs.push_back("tab 1 0 32 " + std::to_string(i * 144));
    return {"fortyOneTabMarkersKeepFortyAndAnLAfterStillActs", "  12" + std::string(41, 'T') + "L",
            Join({"prop 13 0 0 6480"}, Tail(300, tabs))};
}

// 252 non-zero bytes restored by a host: index 251 counts as the terminator.
RulerCase FullFieldOverride() {
    // The text is 252 bytes long: 'B' is at index 249 (35856), 'D' at 250 (36000) and '$' at 251.
    // Read as an override, the '$' would make the third tab value 36, but it has to stay 32.
    return {"fullFieldNeverReadsIndex251AsOverride", "xx12" + std::string(245, 'x') + "BD$",
            Join({"prop 13 35856 0 0"}, Tail(300, {"tab 4 46 32 36000"}))};
}
// Here 'T' is at index 250, the last one that counts, and 'L' at 251. Acting on the 'L' would add
// a "prop 13" call, which the expected list does not have.
RulerCase FullFieldMarker() {
    return {"fullFieldNeverReadsIndex251AsMarker", "xx12" + std::string(246, 'x') + "TL",
            Tail(300, {"tab 1 0 32 36000"})};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    SizeDigits, Ruler,
    testing::Values(RulerCase{"digits12", "  12", Tail(300)},
                    RulerCase{"digits10", "  10", Tail(240)},
                    RulerCase{"digits17", "  17", Tail(420)},
                    RulerCase{"digits20", "  20", Tail(480)},
                    RulerCase{"digits00", "  00", Tail(0)},
                    RulerCase{"digits99", "  99", Tail(2376)},
                    RulerCase{"fiveSpace", "  5 ", Tail(816)},
                    // n = -159, whose unsigned value ends in 7: 12n + 6, wrapped.
                    RulerCase{"spaceOne", "   1", Tail(-3804)},
                    RulerCase{"markerCharactersInTheSizeAreDigits", "  TL", Tail(9312)}),
    [](const testing::TestParamInfo<RulerCase> &info) { return std::string(info.param.name); });
// clang-format on

// Texts too short for both digits take 0 beyond their terminator, and read
// nothing there even when an older, longer ruler left bytes behind.
INSTANTIATE_TEST_SUITE_P(
    ShortTexts, Ruler,
    testing::Values(RulerCase{"empty", "", Tail(-12672)},
                    RulerCase{"oneCharacter", "x", Tail(-12672)},
                    RulerCase{"twoCharacters", "xy", Tail(-12672)},
                    RulerCase{"twoCharactersOverStaleBytes",
                              std::string("xy\0"
                                          "17TL",
                                          7),
                              Tail(-12672)},
                    RulerCase{"threeCharacters", "xy1", Tail(-912)},
                    RulerCase{"threeCharactersOverStaleBytes",
                              std::string("xy1\0"
                                          "7TL",
                                          7),
                              Tail(-912)},
                    RulerCase{"fourCharactersHaveNoColumns", "xy12", Tail(300)},
                    RulerCase{"fourCharactersOverStaleMarkers", std::string("  12\0TL<J", 9),
                              Tail(300)}),
    [](const testing::TestParamInfo<RulerCase> &info) { return std::string(info.param.name); });

// A marker's position is its index times 144. The three values of "prop 13" are the 'B' position,
// the right margin minus the '<' position, and the 'L' position. So '<' at index 4 gives 10800 -
// 576 = 10224, and 'R' at 4 with '<' at 5 gives 576 - 720 = -144. The call is made only when one
// of the three marks changes.
INSTANTIATE_TEST_SUITE_P(
    Markers, Ruler,
    testing::Values(
        RulerCase{"tabAtIndex4LiesAt576", "  12T", Tail(300, {"tab 1 0 32 576"})},
        RulerCase{"leftAtIndex75LiesAt10800", "  12" + Spaces(71) + "L",
                  Join({"prop 13 0 0 10800"}, Tail(300))},
        RulerCase{"ltMarkAtIndex4", "  12<", Join({"prop 13 0 10224 0"}, Tail(300))},
        RulerCase{"bMark", "  12 B", Join({"prop 13 720 0 0"}, Tail(300))},
        RulerCase{"ltMarkAtItsCurrentValueSendsNoIndents", "  12" + Spaces(71) + "<", Tail(300)},
        RulerCase{"ltMarkRightOfTheRightMarginGivesANegativeIndent", "  12R<",
                  Join({"prop 13 0 -144 0"}, Tail(300))},
        RulerCase{"tabTypes", "  12 T W > V D",
                  Tail(300, {"tab 1 0 32 720", "tab 1 0 32 1008", "tab 2 0 32 1296",
                             "tab 3 0 32 1584", "tab 4 46 32 1872"})},
        RulerCase{"otherCharactersAreIgnored", "  12 tlrjbdv<",
                  Join({"prop 13 0 9072 0"}, Tail(300))},
        RulerCase{"leftGivenTwiceTakesTheLater", "  12L L", Join({"prop 13 0 0 864"}, Tail(300))},
        RulerCase{"bMarkGivenTwiceTakesTheLater", "  12B  B",
                  Join({"prop 13 1008 0 0"}, Tail(300))},
        RulerCase{"rightGivenTwiceTakesTheLater", "  12R R<",
                  Join({"prop 13 0 -144 0"}, Tail(300))},
        FortyOneTabs(), FullFieldOverride(), FullFieldMarker()),
    [](const testing::TestParamInfo<RulerCase> &info) { return std::string(info.param.name); });

// The character just before a marker picks the third tab value: a comma gives 46, '_' and '-' give
// themselves, and a period gives plain 32. For 'D' a following character from the set in
// dOverrides takes its place as it is, so "D," gives 44 and not 46. Hyphen and semicolon are not
// in that set, and a marker after 'D' is still handled as a marker.
INSTANTIATE_TEST_SUITE_P(
    Leaders, Ruler,
    testing::Values(
        RulerCase{"afterComma", "  12,T", Tail(300, {"tab 1 0 46 720"})},
        RulerCase{"afterPeriod", "  12.T", Tail(300, {"tab 1 0 32 720"})},
        RulerCase{"afterUnderscore", "  12_T", Tail(300, {"tab 1 0 95 720"})},
        RulerCase{"afterHyphen", "  12-T", Tail(300, {"tab 1 0 45 720"})},
        RulerCase{"afterAnotherMarker", "  12,T>", Tail(300, {"tab 1 0 46 720", "tab 2 0 32 864"})},
        RulerCase{"dFollowedByCommaTakesIt", "  12 D,", Tail(300, {"tab 4 46 44 720"})},
        RulerCase{"dFollowedByHyphenKeepsItsLeader", "  12_D-", Tail(300, {"tab 4 46 95 720"})},
        RulerCase{"dAtTheEndKeepsItsLeader", "  12-D", Tail(300, {"tab 4 46 45 720"})},
        RulerCase{"dFollowedByAMarkerKeepsItsLeaderAndTheMarkerCounts", "  12,DT",
                  Tail(300, {"tab 4 46 46 720", "tab 1 0 32 864"})},
        RulerCase{"dOverrides", "  12 D$D%D(D)D*D,D.D/D:D=D;",
                  Tail(300, {"tab 4 46 36 720", "tab 4 46 37 1008", "tab 4 46 40 1296",
                             "tab 4 46 41 1584", "tab 4 46 42 1872", "tab 4 46 44 2160",
                             "tab 4 46 46 2448", "tab 4 46 47 2736", "tab 4 46 58 3024",
                             "tab 4 46 61 3312", "tab 4 46 32 3600"})}),
    [](const testing::TestParamInfo<RulerCase> &info) { return std::string(info.param.name); });

// Both 'J' and 'R' set the right margin, but 'J' switches to justified (4) from any other
// alignment, while 'R' goes back to left (1) only from justified and leaves centred (3) alone. The
// call goes out at the marker itself, before the indents: in "<TJ" the indent already uses the 'J'
// at index 6, 864 - 576 = 288.
INSTANTIATE_TEST_SUITE_P(
    Alignment, Ruler,
    testing::Values(
        RulerCase{"rightMarginAloneSendsNoIndents", "  12    R", Tail(300)},
        RulerCase{"jFrom1", "  12    J", Join({"prop 12 4 0 0"}, Tail(300)), kLeft, kJustified},
        RulerCase{"jFrom3", "  12    J", Join({"prop 12 4 0 0"}, Tail(300)), kCentred, kJustified},
        RulerCase{"jFrom4", "  12    J", Tail(300), kJustified, kJustified},
        RulerCase{"rFrom1", "  12    R", Tail(300)},
        RulerCase{"rFrom3", "  12    R", Tail(300), kCentred, kCentred},
        RulerCase{"rFrom4", "  12    R", Join({"prop 12 1 0 0"}, Tail(300)), kJustified, kLeft},
        RulerCase{"jThenR", "  12 J R", Join({"prop 12 4 0 0", "prop 12 1 0 0"}, Tail(300))},
        RulerCase{"jTwiceSendsOnce", "  12J J", Join({"prop 12 4 0 0"}, Tail(300)), kLeft,
                  kJustified},
        RulerCase{"alignmentGoesOutDuringTheScanBeforeEverythingElse", "  12<TJ",
                  Join({"prop 12 4 0 0", "prop 13 0 288 0"}, Tail(300, {"tab 1 0 32 720"})), kLeft,
                  kJustified}),
    [](const testing::TestParamInfo<RulerCase> &info) { return std::string(info.param.name); });

struct SequenceCase {
    const char *name;
    std::vector<std::string> texts;
    Calls lastCalls;  // of the last application
};

class RulerSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(RulerSequence, LaterRulersBuildOnWhatEarlierOnesLeft) {
    const SequenceCase &c = GetParam();
    RulerBench bench;
    Calls calls;
    // Each pass overwrites the result, so the earlier rulers count only through the state they
    // leave behind.
    for (const std::string &text : c.texts) calls = bench.Apply(text);
    EXPECT_EQ(calls, c.lastCalls);
}

// In the first case 'R' at index 8 sends no indents but stores 1152, so the later '<' at index 4
// gives 1152 - 576 = 576 instead of 10224. Margins and marks carry over from ruler to ruler,
// whereas the tab list is built anew each time.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RulerSequence,
    testing::Values(
        SequenceCase{"rightMarginAloneIsStoredForTheNextIndents",
                     {"  12    R", "  12<"},
                     Join({"prop 13 0 576 0"}, Tail(300))},
        SequenceCase{"unnamedPositionsKeepTheirValues",
                     {"  12L", "  12B"},
                     Join({"prop 13 576 0 576"}, Tail(300))},
        SequenceCase{"sameMarksAgainSendNoIndents", {"  12L<", "  12L<"}, Tail(300)},
        SequenceCase{"tabListStartsAfresh", {"  12TTT", "  12 V"}, Tail(300, {"tab 3 0 32 720"})},
        SequenceCase{"rulerWithoutTabsSendsAnEmptyList", {"  12TTT", "  20"}, Tail(480)}),
    [](const testing::TestParamInfo<SequenceCase> &info) { return std::string(info.param.name); });

TEST(RulerState, StoresTheSizeValueAndThePositions) {
    RulerBench bench;
    bench.Apply("  17B<L J");
    const DecoderState &s = bench.proc->state;
    // The stored value is half of what the host is sent: 12 * 17 = 204, plus 6 because 17 ends in
    // 7, makes 210, and the host gets 420.
    EXPECT_EQ(s.sizeValue, 210u);
    EXPECT_EQ(s.bMarkPos, 576u);
    EXPECT_EQ(s.ltMarkPos, 720u);
    EXPECT_EQ(s.leftMarginPos, 864u);
    // The 'J' at index 8 gives the right margin, 8 * 144 = 1152, as well as the alignment checked
    // next.
    EXPECT_EQ(s.rightMarginPos, 1152u);
    EXPECT_EQ(s.alignment, MASS11_ALIGN_JUSTIFIED);
}

}  // namespace
