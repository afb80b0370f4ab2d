// SPDX-License-Identifier: Apache-2.0
// The read cycle over whole small documents: record framing, rulers, the
// alignment restore, line breaks and the host's answer, the end of the
// document, long records, and resume points taken at every stop and restored
// into fresh instances or the same one.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "document_composer.h"
#include "line_cases.h"
#include "recording_host.h"
#include "tessik.h"
#include "test_platform.h"

namespace {

using Answer = std::function<int32_t(int)>;

// The code 133, 4, 'A' ends a line and sends no character of its own; the break 1 it causes is
// reported once, after the whole record, however many line ends the record holds.
const Bytes kLineEnd = {133, 4, 'A'};
// DecodeDocument logs this call first. The calls that a DecoderSession's host holds begin with
// kStart, so tests that compare those leave kSection out.
const Calls kSection = {"section 0 0 0"};
// The defaults each read reports before anything else, so they come again after every stop. The
// first value of prop 12 is the alignment: 1 is what the decoder goes back to after a line set to
// 3.
const Calls kStart = {"prop 12 1 0 0", "prop 13 0 0 0"};
const Calls kDocumentEnd = {"break 2", "read -1"};
// What ApplyRuler reports for the rulers used below.
const Calls kRuler12T = {"size 2 300 0 0", "prop 21 0 0 0", "tab 1 0 32 720", "prop 23 0 0 0"};
// A ruler text without a tab letter gives no tab call. Where there is one, its position is 144
// times the index of the letter: the T at 5 in "  12 T" gives 720, the V at 250 gives 36000.
const Calls kRuler10 = {"size 2 240 0 0", "prop 21 0 0 0", "prop 23 0 0 0"};
// An empty text takes 0 for both size digits: 12 x (10 x -48 - 48), twice.
const Calls kRulerEmpty = {"size 2 -12672 0 0", "prop 21 0 0 0", "prop 23 0 0 0"};
// The V is the last character a ruler text can hold. A T after it, at 251, would add a tab at 251
// x 144 = 36144, so its absence shows the cut.
const Calls kRulerV250 = {"size 2 300 0 0", "prop 21 0 0 0", "tab 3 0 32 36000", "prop 23 0 0 0"};

// A text record whose line ends.
Bytes Ended(const std::string &text) { return JoinBytes({Str(text), kLineEnd}); }

// 251 characters, the last a 'V' at index 250.
const std::string kRuler251 = "  12" + std::string(246, ' ') + "V";

// Data of a record longer than lineBuf: head first, last as the 1024th byte,
// zeros (dropped) between; after the 1024th come bytes that, read as records,
// would give many records of one 'Q' each.
Bytes LongData(size_t size, const Bytes &head, uint8_t last) {
    Bytes data(size, 0);
    std::copy(head.begin(), head.end(), data.begin());
    data[1023] = last;
    // Read as a record this is L = 2, type 1 and one character, so a decoder that went back to
    // framing at data byte 1024 would report char 81 for each group of four.
    const uint8_t pattern[] = {2, 0, 1, 'Q'};
    for (size_t i = 1024; i < size; ++i) data[i] = pattern[(i - 1024) % 4];
    return data;
}

Answer Always(int32_t answer) {
    return [answer](int) { return answer; };
}

struct DocumentCase {
    const char *name;
    Bytes document;
    Answer answer;  // to every line break; none: 0
    Calls calls;    // the whole run, "read N" after each VwStreamRead
};

// The live block count is checked after every case, so memory left behind is reported under the
// name of the case that left it.
void ExpectDocumentCases(const std::vector<DocumentCase> &cases) {
    for (const DocumentCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeDocument(c.document, c.answer), c.calls);
        EXPECT_EQ(testheap::LiveBlocks(), 0);
    }
}

// L counts the type byte and the data but not its own two bytes, and each record starts at an even
// offset. With L = 3 the record takes 500 to 504, so 505 is filler and the next begins at 506. L =
// 0 stands for 65536, which leaves 65535 data bytes.
TEST(ReadCycle, Framing) {
    // A Line after the record under test proves by its character that the framing landed on the
    // next record: 500 + 3 + 1500 is 2003, an odd offset, so the z record starts at 2004. Line
    // adds no line end, hence no break 1.
    ExpectDocumentCases({
        {"a file ending at offset 500", DocumentComposer().bytes(), nullptr,
         JoinCalls({kSection, kStart, kDocumentEnd})},
        {"a file shorter than 500 bytes", Bytes(100, 'A'), nullptr,
         JoinCalls({kSection, kStart, kDocumentEnd})},
        {"L = 4: three data bytes, the next record at 506",
         DocumentComposer().Text(Str("abc")).Line("d").bytes(), nullptr,
         JoinCalls({kSection, kStart, CharsOf(Str("abcd")), kDocumentEnd})},
        {"L = 3: the byte at 505 is skipped whatever its value",
         DocumentComposer().Text(Str("ab")).WithoutFinalPad().Raw({'Z'}).Line("d").bytes(), nullptr,
         JoinCalls({kSection, kStart, CharsOf(Str("abd")), kDocumentEnd})},
        {"a last record ending at an odd offset without a pad byte",
         DocumentComposer().Text(Str("ab")).WithoutFinalPad().bytes(), nullptr,
         JoinCalls({kSection, kStart, CharsOf(Str("ab")), kDocumentEnd})},
        {"any type but 5 is a text record",
         DocumentComposer().Record(0, Str("a")).Record(6, Str("b")).Record(255, Str("c")).bytes(),
         nullptr, JoinCalls({kSection, kStart, CharsOf(Str("abc")), kDocumentEnd})},
        {"L = 1 text record sends nothing", DocumentComposer().Text({}).Line("d").bytes(), nullptr,
         JoinCalls({kSection, kStart, {"char 100"}, kDocumentEnd})},
        {"L = 1 text record after a line set to alignment 3 sends only the restore",
         DocumentComposer().Text({133, 4, 'C'}).Text({}).bytes(), nullptr,
         JoinCalls({kSection, kStart, {"prop 12 3 0 0", "prop 12 1 0 0"}, kDocumentEnd})},
        {"a file ending after a low length byte", DocumentComposer().Raw({7}).bytes(), nullptr,
         JoinCalls({kSection, kStart, kDocumentEnd})},
        {"a file ending after a low length byte, after alignment 3: only the restore",
         DocumentComposer().Text({133, 4, 'C'}).Raw({7}).bytes(), nullptr,
         JoinCalls({kSection, kStart, {"prop 12 3 0 0", "prop 12 1 0 0"}, kDocumentEnd})},
        {"a record cut inside its data: the missing bytes read as 255, dropped",
         DocumentComposer().Line("a").Raw({10, 0, 1, 'x', 'y'}).bytes(), nullptr,
         JoinCalls({kSection, kStart, {"char 97", "char 120", "char 121"}, kDocumentEnd})},
        {"L = 0: 1024 of 65535 data bytes decoded, the rest passed over",
         DocumentComposer().RecordWithLength(0, 1, LongData(65535, {'a'}, 'e')).Line("z").bytes(),
         nullptr, JoinCalls({kSection, kStart, {"char 97", "char 101", "char 122"}, kDocumentEnd})},
        {"1500 data bytes: the next record where the framing puts it; a region in it reports "
         "the record's end",
         DocumentComposer().Text(LongData(1500, {129, 4, 'F'}, 'e')).Line("z").bytes(), nullptr,
         JoinCalls({kSection,
                    kStart,
                    {"region+ 2003 0", "char 101", "char 122", "region- -1"},
                    kDocumentEnd})},
    });
}

// A ruler record is applied at once, and after a stop the next read reports the defaults and
// applies the stored ruler again. An empty ruler is applied when its record is read, but its
// stored text starts with 0, which a later read takes as no ruler.
TEST(ReadCycle, Rulers) {
    // The ruler with its 'V' at 250 is applied by the record and again by the
    // read after the stop.
    const Calls kRuler251ThenStop = JoinCalls({kSection,
                                               kStart,
                                               kRulerV250,
                                               {"char 97", "break 1", "read 0"},
                                               kStart,
                                               kRulerV250,
                                               kDocumentEnd});
    // The cases with alignment 3 fix the order of calls: a ruler record without a J leaves the
    // alignment alone, and the restore to 1 waits for the next text record. With a J, prop 12 4
    // comes ahead of the ruler's own calls and nothing is left to restore.
    ExpectDocumentCases({
        {"L = 1 ruler record: an empty ruler is applied",
         DocumentComposer().Ruler("  12 T").Ruler("").Line("d").bytes(), nullptr,
         JoinCalls({kSection, kStart, kRuler12T, kRulerEmpty, {"char 100"}, kDocumentEnd})},
        {"after an L = 1 ruler record the next read applies no ruler",
         DocumentComposer().Ruler("  12 T").Text(Ended("a")).Ruler("").Text(Ended("b")).bytes(),
         Always(1),
         JoinCalls({kSection,
                    kStart,
                    kRuler12T,
                    {"char 97", "break 1", "read 0"},
                    kStart,
                    kRuler12T,
                    kRulerEmpty,
                    {"char 98", "break 1", "read 0"},
                    kStart,
                    kDocumentEnd})},
        {"a ruler text of 251 bytes is kept whole",
         DocumentComposer().Ruler(kRuler251).Text(Ended("a")).bytes(), Always(1),
         kRuler251ThenStop},
        {"a ruler text of 252 bytes keeps its first 251",
         DocumentComposer().Ruler(kRuler251 + "T").Text(Ended("a")).bytes(), Always(1),
         kRuler251ThenStop},
        {"a ruler holding a 0 keeps the bytes before it",
         DocumentComposer().Record(5, JoinBytes({Str("  12 T"), {0}, Str(" W")})).bytes(), nullptr,
         JoinCalls({kSection, kStart, kRuler12T, kDocumentEnd})},
        {"alignment 3, a ruler, a text record: restored when the text record begins",
         DocumentComposer().Text({133, 4, 'C', 'a'}).Ruler("  10").Line("b").bytes(), nullptr,
         JoinCalls({kSection,
                    kStart,
                    {"prop 12 3 0 0", "char 97"},
                    kRuler10,
                    {"prop 12 1 0 0", "char 98"},
                    kDocumentEnd})},
        {"alignment 3, a ruler with J, a text record: the J replaces the 3, no restore",
         DocumentComposer().Text({133, 4, 'C', 'a'}).Ruler("  10J").Line("b").bytes(), nullptr,
         JoinCalls({kSection,
                    kStart,
                    {"prop 12 3 0 0", "char 97", "prop 12 4 0 0"},
                    kRuler10,
                    {"char 98"},
                    kDocumentEnd})},
    });
}

// A break is reported when its record is finished, and the host's answer then decides whether the
// read returns 0 or goes on to the next record. Only low 16 bits equal to 1 ask for a stop, and an
// open region with pages overrides that.
TEST(ReadCycle, LineBreaksAndStops) {
    const Bytes twoLines = DocumentComposer().Text(Ended("a")).Text(Ended("b")).bytes();
    // Each stop ends a read, so kStart comes again before the next line; the last read finds no
    // record and sends only the defaults and the end.
    const Calls stopped = JoinCalls({kSection,
                                     kStart,
                                     {"char 97", "break 1", "read 0"},
                                     kStart,
                                     {"char 98", "break 1", "read 0"},
                                     kStart,
                                     kDocumentEnd});
    const Calls wentOn =
        JoinCalls({kSection, kStart, {"char 97", "break 1", "char 98", "break 1"}, kDocumentEnd});
    // -65535 is 0xFFFF0001, so its low half is 1, while that of -1 is 0xFFFF. Region marks such as
    // <BH=1> open a region and are still sent as characters. In the character set case the same B
    // is 236 with the set chosen and 66 after the stop.
    ExpectDocumentCases({
        {"two line ends in one record: one break, after the whole record",
         DocumentComposer().Text({'a', 133, 4, 'A', 'b', 133, 4, ' '}).Line("c").bytes(), nullptr,
         JoinCalls({kSection, kStart, {"char 97", "char 98", "break 1", "char 99"}, kDocumentEnd})},
        {"answer 1 with no region open stops after the line", twoLines, Always(1), stopped},
        {"answer 1 inside a region with pages 3 goes on",
         DocumentComposer().Text(Ended("<BH=1>")).Text(Ended("b")).bytes(), Always(1),
         JoinCalls({kSection,
                    kStart,
                    {"region+ 512 0"},
                    CharsOf(Str("<BH=1>")),
                    {"break 1", "char 98", "break 1", "region- -1"},
                    kDocumentEnd})},
        {"answer 1 inside a region of kind 1 stops; the region is closed at the end",
         DocumentComposer().Text(JoinBytes({{129, 4, 'F'}, kLineEnd})).Line("b").bytes(), Always(1),
         JoinCalls({kSection,
                    kStart,
                    {"region+ 509 0", "break 1", "read 0"},
                    kStart,
                    {"char 98", "region- -1"},
                    kDocumentEnd})},
        {"answer 1 inside a region of kind 5 stops",
         DocumentComposer().Text(Ended("<BC=1>")).Line("b").bytes(), Always(1),
         JoinCalls({kSection,
                    kStart,
                    {"region+ 512 0"},
                    CharsOf(Str("<BC=1>")),
                    {"break 1", "read 0"},
                    kStart,
                    {"char 98", "region- -1"},
                    kDocumentEnd})},
        {"a stop deselects the character set: every read starts without one",
         DocumentComposer().Text(JoinBytes({{133, 64}, Ended("B")})).Line("B").bytes(), Always(1),
         JoinCalls({kSection,
                    kStart,
                    {"char 236", "break 1", "read 0"},
                    kStart,
                    {"char 66"},
                    kDocumentEnd})},
        {"answer 0 goes on", twoLines, Always(0), wentOn},
        {"answer 2 goes on", twoLines, Always(2), wentOn},
        {"answer 0x10001 stops: its low 16 bits are 1", twoLines, Always(0x10001), stopped},
        {"answer 65536 goes on: its low 16 bits are 0", twoLines, Always(65536), wentOn},
        {"answer -1 goes on", twoLines, Always(-1), wentOn},
        {"answer -65535 stops: its low 16 bits are 1", twoLines, Always(-65535), stopped},
    });
}

// The instance can be called again after it has returned -1. The stream stays at the end, so such
// a call reports the defaults, the stored ruler and the end once more, without the characters.
TEST(ReadCycle, ACallAfterTheEndEndsAgain) {
    DecoderSession session(DocumentComposer().Ruler("  12 T").Line("a").bytes());
    EXPECT_EQ(session.Read(), -1);
    session.host.Clear();
    EXPECT_EQ(session.Read(), -1);
    EXPECT_EQ(session.host.calls, JoinCalls({kStart, kRuler12T, kDocumentEnd}));

    // A region restored in between is closed by the next call.
    std::vector<uint8_t> block = session.TakeResumePoint();
    // The kind takes bytes 4 and 5 and the pages bytes 6 and 7, between the four-byte position and
    // the ruler text at 8. Setting one byte is enough here because no region was left open and
    // both fields are 0.
    block[4] = MASS11_REGION_SEQUENCE;  // regionKind
    VwSetData(block.data(), session.proc);
    session.host.Clear();
    EXPECT_EQ(session.Read(), -1);
    EXPECT_EQ(session.host.calls, JoinCalls({kStart, kRuler12T, {"region- -1"}, kDocumentEnd}));
}

// Closing at the end must reset the kind and the pages together: a kind left behind would send a
// second region- from the next call, and pages left behind would go out in the next resume point.
TEST(ReadCycle, TheEndClearsTheRegionItCloses) {
    DecoderSession session(DocumentComposer().Line("a").bytes());
    EXPECT_EQ(session.Read(), -1);
    // A paged region restored by the host: both its fields are cleared when
    // the end closes it, so the block holds no region and the next call has
    // nothing to close.
    std::vector<uint8_t> block = session.TakeResumePoint();
    block[4] = MASS11_REGION_HEADER;  // regionKind
    block[6] = 3;                     // regionPages
    VwSetData(block.data(), session.proc);
    session.host.Clear();
    EXPECT_EQ(session.Read(), -1);
    EXPECT_EQ(session.host.calls, JoinCalls({kStart, {"region- -1"}, kDocumentEnd}));
    block = session.TakeResumePoint();
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 4, block.begin() + 8), Bytes(4, 0));
    session.host.Clear();
    EXPECT_EQ(session.Read(), -1);
    EXPECT_EQ(session.host.calls, JoinCalls({kStart, kDocumentEnd}));
}

// A failed host read gives -1 for the byte, the same as the end of the file. When that byte is the
// first of a record the document ends normally, so the z, which the file does hold, is not
// reported.
TEST(ReadCycle, AFailedHostReadAtARecordBoundaryEndsTheDocument) {
    // The first record fills the 2048-byte buffer exactly, so the second
    // refill is due at the low length byte of the record at 2548.
    DecoderSession session(DocumentComposer().Text(LongData(2045, {}, 'e')).Line("z").bytes());
    // 3 bytes of length and type plus 2045 of data are 2048, and the record ends at 500 + 2048 =
    // 2548 with no filler, so host read 2 is due exactly at the next record.
    session.file.failReadNumber = 2;
    EXPECT_EQ(session.Read(), -1);
    EXPECT_EQ(session.host.calls, JoinCalls({kStart, {"char 101"}, kDocumentEnd}));
}

// The ruler text begins at byte 8 of the save block, after the position and the two region fields,
// and runs to the block's end.
std::string RulerTextOf(const std::vector<uint8_t> &block) {
    return std::string(block.begin() + 8, block.end());
}

// The stored text is at most 251 bytes with a 0 behind them. Storing a ruler writes just its bytes
// and that 0, so what an earlier, longer ruler left further on stays and is handed out with the
// block.
TEST(ReadCycle, RulerTextInTheSaveBlock) {
    struct Row {
        const char *name;
        Bytes document;
        std::string rulerText;  // all 252 bytes as VwGetData hands them out
    };
    const std::string zeros(252, '\0');
    // In the shorter-ruler case, "  10" and its 0 cover indexes 0 to 4 of a 12-byte text, so the
    // T's at 5 to 11 remain. In the last case L is 0x012C = 300, so 299 data bytes are due and 6
    // are present; the text kept is those 6 and 245 of the missing ones, 251 in all.
    const Row rows[] = {
        {"251 bytes and the 0", DocumentComposer().Ruler(kRuler251).bytes(),
         kRuler251 + std::string(1, '\0')},
        {"of 252 bytes the first 251 and the 0", DocumentComposer().Ruler(kRuler251 + "T").bytes(),
         kRuler251 + std::string(1, '\0')},
        {"the bytes before a 0 in the record",
         DocumentComposer().Record(5, JoinBytes({Str("  12 T"), {0}, Str(" W")})).bytes(),
         std::string("  12 T") + zeros.substr(6)},
        {"a shorter ruler leaves the longer one's bytes after its 0",
         DocumentComposer().Ruler("  12TTTTTTTT").Ruler("  10").bytes(),
         std::string("  10") + std::string(1, '\0') + "TTTTTTT" + zeros.substr(12)},
        {"an empty ruler writes only its 0", DocumentComposer().Ruler("  12T").Ruler("").bytes(),
         std::string(1, '\0') + " 12T" + zeros.substr(5)},
        {"a ruler record cut short: 255 for each missing byte, the first 251 kept",
         DocumentComposer().Raw({0x2C, 0x01, 5, ' ', ' ', '1', '2', ' ', 'T'}).bytes(),
         std::string("  12 T") + std::string(245, '\xFF') + std::string(1, '\0')},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DecoderSession session(row.document);
        EXPECT_EQ(session.Read(), -1);
        EXPECT_EQ(RulerTextOf(session.TakeResumePoint()), row.rulerText);
    }
}

// Only 1024 data bytes are decoded, which puts the stream at 500 + 3 + 1024 = 1527. The rest has
// to be passed over before the read returns, or the saved position would lie inside the record and
// the resumed read would take its data for records.
TEST(ReadCycle, StopAfterALongRecordLeavesTheStreamAtItsEnd) {
    Bytes data = LongData(1500, kLineEnd, 'e');
    DecoderSession session(DocumentComposer().Text(data).Line("z").bytes(), Always(1));
    EXPECT_EQ(session.Read(), 0);
    std::vector<uint8_t> block = session.TakeResumePoint();
    uint32_t saved = 0;
    memcpy(&saved, block.data(), sizeof saved);
    // The record has an odd length, so the filler at 2003 is still unread, and the read that
    // follows has to skip it to reach the z at 2004.
    EXPECT_EQ(saved, 2003u);  // record at 500: 2 length bytes, type, 1500 data bytes
}

// Option 111 for the life of a test: the stream buffer in KB.
struct BufferSizeOption {
    // The option is global and a stream takes its buffer size when it is created, so this object
    // must exist before the DecoderSession it is meant for.
    explicit BufferSizeOption(uint32_t kilobytes) {
        UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, &kilobytes, sizeof kilobytes);
    }
    ~BufferSizeOption() { UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, nullptr, 0); }
};

// What the host file sees when the document's records are read one byte at
// a time through the stream, from the open to the first end of the file.
std::vector<std::string> ByteByByteLog(const Bytes &document) {
    DecoderSession reader(document);
    while (StreamReadByte(reader.stream) >= 0) {
    }
    return reader.file.log;
}

// Passing over the tail of a long record may not save host calls: the refills must have the same
// sizes and order as if each byte had been fetched.
TEST(ReadCycle, PassingOverLongRecordsReadsTheHostFileAsByteByByteReadingWould) {
    BufferSizeOption oneKilobyte(1);
    struct Row {
        const char *name;
        Bytes document;
    };
    // With 4000 data bytes the tail passed over is 1527 to 4502, and refills of 1024 bytes from
    // 500 on are due at 2548 and 3572, both inside it.
    const Row rows[] = {
        {"1500 data bytes", DocumentComposer().Text(LongData(1500, {}, 'e')).Line("z").bytes()},
        {"4000 data bytes: refills inside the part passed over",
         DocumentComposer().Text(LongData(4000, {}, 'e')).Line("z").Line("y").bytes()},
        {"L = 0",
         DocumentComposer().RecordWithLength(0, 1, LongData(65535, {}, 'e')).Line("z").bytes()},
        {"several long records", DocumentComposer()
                                     .Text(LongData(3000, {}, 'e'))
                                     .Text(LongData(2049, {}, 'f'))
                                     .Text(LongData(1025, {}, 'g'))
                                     .bytes()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DecoderSession session(row.document);
        EXPECT_EQ(session.Read(), -1);
        std::vector<std::string> expected = ByteByByteLog(row.document);
        EXPECT_EQ(session.file.log, expected);
        // Guards the test itself: a refill logs at least info, tell and read, so more than 8
        // entries mean several refills, and the 1024 below shows that the option reached the
        // stream, whose default is 2048.
        EXPECT_GT(expected.size(), 8u);
        EXPECT_EQ(expected[3], "read 1024 1024");
    }
}

TEST(ReadCycle, AReadAllocatesNothing) {
    Bytes document = DocumentComposer()
                         .Ruler("  12 L T R")
                         .Text(Ended("<BH=1>head"))
                         .Text(JoinBytes({{133, 48, 'a', 129, 4, 'F'}, Ended("x")}))
                         .Text(LongData(3000, kLineEnd, 'e'))
                         .Line("end")
                         .bytes();
    DecoderSession session(document, Always(1));
    // Taken after the session is built, so what setting it up allocates is not counted; the reads
    // themselves, with their stops, must get by without any more.
    long before = testheap::Allocations();
    while (session.Read() == 0) {
    }
    EXPECT_EQ(testheap::Allocations(), before);
}

// --- Stop at every line and resume in a fresh instance ---------------------

struct Segment {
    std::vector<uint8_t> resumedFrom;  // empty for the first read
    Calls calls;
};

// Reads the document answering 1 to every line break; after each stop takes a
// resume point and goes on from it, either in a new instance over a new
// stream of the same bytes, as a host that closed the document in between
// would, or in the same instance after moving its stream back.
std::vector<Segment> ReadStoppingAtEveryLine(const Bytes &document, bool freshInstance) {
    std::vector<Segment> segments;
    std::vector<uint8_t> block;
    auto session = std::make_unique<DecoderSession>(document, Always(1));
    // The limit ends the loop if a resume point fails to move forward, which would otherwise
    // repeat the same line for ever.
    for (int guard = 0; guard < 1000; ++guard) {
        if (!block.empty()) {
            if (freshInstance) session = std::make_unique<DecoderSession>(document, Always(1));
            session->host.Clear();
            session->Resume(block);
        }
        int16_t result = session->Read();
        // Stored before block is overwritten below, so each segment pairs its calls with the point
        // that read started from. The last read, returning -1, is included.
        segments.push_back({block, session->host.calls});
        if (result != 0) break;
        block = session->TakeResumePoint();
    }
    return segments;
}

// The reports a read starts with: the defaults, then the ruler the resume
// point carries, as a document holding only that ruler reports it.
Calls StartReports(const std::vector<uint8_t> &block) {
    if (block.empty() || block[8] == 0) return kStart;
    // Ends at the first 0, so bytes left from a longer ruler are not taken in; there is a 0 within
    // the 252 bytes because at most 251 are text.
    std::string ruler(reinterpret_cast<const char *>(block.data() + 8));
    Calls alone = DecodeDocument(DocumentComposer().Ruler(ruler).bytes());
    return Calls(alone.begin() + 1, alone.end() - 2);  // without section, break 2, read -1
}

// Reads each document once without stops and once stopping at every line it can, then joins the
// pieces. With the start reports of every read and the read 0 results taken out, both must give
// the same calls.
TEST(ReadCycle, ResumingAtEveryLineContinuesAsAStraightRead) {
    // The documents keep to what a stop preserves: no character set, attribute
    // 5 or alignment 3 lasts across a line break, and every ruler names the
    // margins an earlier one set (each read starts from the defaults).
    struct Row {
        const char *name;
        Bytes document;
    };
    const Row rows[] = {
        {"rulers, regions of kind 1 and 5, character sets across records",
         DocumentComposer()
             .Ruler("  12 L T,T R")
             .Text(Ended("Hello"))
             .Text({133, 48, 'a'})
             .Text(JoinBytes({{'a', 131, 'b'}, kLineEnd}))
             .Text(JoinBytes({{129, 4, 'F'}, Ended("in")}))
             .Ruler("  10  L  T  J")
             .Text(Ended("still"))
             .Text(JoinBytes({{133, 4, 'E'}, Ended("out")}))
             .Text(Ended("<BC=1>note"))
             .Text(JoinBytes({{133, 128, 'x', 139}, kLineEnd}))
             .Ruler("  20 L  R")
             .Line("last")
             .bytes()},
        {"a paged region without stops, attributes within lines",
         DocumentComposer()
             .Text(Ended("<BH=1>head"))
             .Text(JoinBytes({{129, 27, 'h', 133, 4, '"', 'q', 133, 4, '"'}, kLineEnd}))
             .Text(Ended("<EH=1>"))
             .Text(JoinBytes({{133, 4, 'C'}, Str("centred")}))
             .Text(Ended("body"))
             .Text(Ended("<BF=2>foot"))
             .Text(Ended("<EF=1>"))
             .bytes()},
        {"long records, one with a region and a line end",
         DocumentComposer()
             .Text(LongData(1500, JoinBytes({{129, 4, 'F'}, kLineEnd}), 'e'))
             .Text(Ended("after"))
             .RecordWithLength(0, 1, LongData(65535, kLineEnd, 'f'))
             .Text(JoinBytes({{133, 4, 'E'}, Ended("z")}))
             .Line("tail")
             .bytes()},
        {"a ruler of 252 bytes in force across stops",
         DocumentComposer().Ruler(kRuler251 + "T").Text(Ended("a")).Text(Ended("b")).bytes()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DecoderSession straight(row.document);
        EXPECT_EQ(straight.Read(), -1);
        Calls expected(straight.host.calls.begin() + kStart.size(), straight.host.calls.end());

        // A fresh instance knows only what the block carries; the reused one still has the state
        // of the last read, which must not change the result.
        for (bool freshInstance : {true, false}) {
            SCOPED_TRACE(freshInstance ? "resumed in fresh instances" : "resumed in one instance");
            std::vector<Segment> segments = ReadStoppingAtEveryLine(row.document, freshInstance);
            EXPECT_GT(segments.size(), 2u);
            Calls resumed;
            for (const Segment &segment : segments) {
                Calls start = StartReports(segment.resumedFrom);
                // Guards the iterator arithmetic below, which needs at least start.size() calls.
                ASSERT_GE(segment.calls.size(), start.size());
                EXPECT_EQ(Calls(segment.calls.begin(), segment.calls.begin() + start.size()),
                          start);
                resumed.insert(resumed.end(), segment.calls.begin() + start.size(),
                               segment.calls.end());
                // A stop's return value has no counterpart in the straight read; the final read -1
                // has one and stays.
                if (resumed.back() == "read 0") resumed.pop_back();
            }
            EXPECT_EQ(resumed, expected);
        }
    }
}

}  // namespace
