// SPDX-License-Identifier: Apache-2.0
// Line decoding: the byte classes, the embedded-command scan, the four
// introducing bytes with the character after a sequence, and sequences cut
// off by the end of the stored bytes, where nothing an earlier and longer
// record left in lineBuf may be read.
#include <gtest/gtest.h>
#include <string.h>

#include "document_composer.h"
#include "line_cases.h"
#include "recording_host.h"

namespace {

// These tests decode stored text lines and compare the full ordered list of host calls with the
// expected one, so an extra, absent or misplaced call fails. In the table tests a row holds a
// name, the lines to decode in turn and the calls they must give; a row's lines share one session,
// so a selected set or leftover buffer bytes can reach the next line. Each decoded line closes
// with a "line" call, whose number is 1 when a line end was flagged and 0 otherwise. Two tests
// drive a session directly, and the last sends whole records through a composed document.
TEST(TextLine, ByteClasses) {
    // Dropping 126 and 127 depends on the stored byte, not on what a table yields: under table 1
    // the 'H' of "<BH=1>" goes out as character 126. That row also shows that a selected set turns
    // the command scan off, since its eight text bytes give eight characters and no region call.
    ExpectLineCases({
        {"printable bytes go out unchanged", {Str("AB")}, {"char 65", "char 66", "line 0"}},
        {"126 and 127 are dropped, with or without a set",
         {{126, 127, 133, 64, 126, 127}},
         {"line 0"}},
        {"3 sends two spaces, 4 one", {{3, 4}}, {"char 32", "char 32", "char 32", "line 0"}},
        {"no stored bytes: nothing", {{}}, {"line 0"}},
        {"table 1: B as 236, A as a space, '<' as 243 with no command scan",
         {JoinBytes({{133, 64}, Str("BA<BH=1>")})},
         {"char 236", "char 32", "char 243", "char 236", "char 126", "char 32", "char 32",
          "char 242", "line 0"}},
        {"two line ends in one line: one flag, and the walk goes on",
         {{133, 4, 'A', 'x', 133, 4, ' ', 'y'}},
         {"char 120", "char 121", "line 1"}},
    });
}

// Under each set every printable byte, '<' included, goes out through the
// set's table, however long the run and wherever it ends: at a byte that
// is not printable (126 is dropped, 131 ends the set) or at the line's end.
TEST(TextLine, EveryPrintableByteGoesThroughTheSetInForce) {
    const struct {
        uint8_t control;
        const uint8_t *table;
    } sets[] = {{64, CharSetTable1}, {48, CharSetTable2}, {128, CharSetTable3}};
    for (const auto &set : sets) {
        for (bool endsTheLine : {false, true}) {
            Bytes line = {133, set.control};
            Calls expected;
            if (set.control == 48) expected.push_back("prop 8 11 1 0");
            for (int repeat = 0; repeat < 2; ++repeat) {
                for (int b = 32; b <= 125; ++b) {
                    line.push_back(static_cast<uint8_t>(b));
                    const uint8_t entry = set.table[b - 30];
                    expected.push_back("char " + std::to_string(entry != 0 ? entry : 32));
                }
                if (repeat == 0) line.push_back(126);
            }
            if (!endsTheLine) {
                line.insert(line.end(), {131, 'x'});
                if (set.control == 48) expected.push_back("prop 8 11 0 0");
                expected.push_back("char 120");
            }
            expected.push_back("line 0");
            auto session = LineSession();
            session->DecodeLine(line);
            EXPECT_EQ(session->host.calls, expected) << "set " << int{set.control};
        }
    }
}

// Covers byte values 0 to 255 except '<' and the control bytes listed below. Byte 0 is among them,
// so a 0 inside the stored bytes must not end the line: {0, 'x'} still sends 120.
TEST(TextLine, EveryByteWithoutMeaningIsDropped) {
    for (int b = 0; b < 256; ++b) {
        // The range stops at 125 because 126 and 127 are dropped although they follow the
        // printable bytes.
        bool printable = b >= 32 && b <= 125;
        bool meaningful = printable || b == 3 || b == 4 || b == 129 || b == 131 || b == 133 ||
                          b == 137 || b == 139 || b == 141;
        if (meaningful && (!printable || b == '<')) continue;  // tables of their own
        // A new session for each byte keeps recorded calls and decoder state from one value out of
        // the next.
        auto session = LineSession();
        // The 'x' proves that the walk goes on and that a dropped byte does not take the byte
        // after it: 200 gives only 120, while 65 gives 65 and then 120.
        Bytes line = {static_cast<uint8_t>(b), 'x'};
        session->DecodeLine(line);
        Calls sent = printable ? CharsOf(line) : Calls{"char 120"};
        EXPECT_EQ(session->host.calls, JoinCalls({sent, {"line 0"}})) << "byte " << b;
    }
}

TEST(TextLine, EmbeddedCommandScan) {
    // "<BH=1" fills positions 0 to 4, so 35 more bytes put '>' at 40. The fill byte 4 is below '0'
    // and stays out of the value, yet it shows which path ran: inside a command it goes out as 4,
    // outside one as a space.
    const Bytes fill40 = Bytes(35, 4);  // '>' at 40 after "<BH=1"
    const Bytes fill41 = Bytes(36, 4);  // '>' at 41
    // A command sends its own bytes as well as acting, so a region call is the only sign of a
    // match in most rows. In the last row the first line leaves '>' at position 6, while the
    // second stores five bytes and ends at 5; a scan bounded only by the 40 positions would find
    // the old '>' and report a command.
    ExpectLineCases({
        {"a command: MatchCommand acts first, then every byte, then the walk goes on",
         {Str("<EH=1>x")},
         JoinCalls({{"region- -1"}, CharsOf(Str("<EH=1>x")), {"line 0"}})},
        {"spaces inside stay out of the keyword and go out unchanged",
         {Str("<E H= 1>")},
         JoinCalls({{"region- -1"}, CharsOf(Str("<E H= 1>")), {"line 0"}})},
        {"bytes below '0' inside a command go out unchanged, not as spaces",
         {{'<', 'B', 3, 'H', '=', '1', '>'}},
         JoinCalls({{"region+ 777 0"}, CharsOf({'<', 'B', 3, 'H', '=', '1', '>'}), {"line 0"}})},
        {"no '=': no command", {Str("<BH1>x")}, JoinCalls({CharsOf(Str("<BH1>x")), {"line 0"}})},
        {"keyword length 0: no command, the bytes after '<' are classified",
         {{'<', 3, '=', '1', '>'}},
         {"char 60", "char 32", "char 32", "char 61", "char 49", "char 62", "line 0"}},
        {"'>' 40 positions after '<': a command",
         {JoinBytes({Str("<BH=1"), fill40, Str(">")})},
         JoinCalls({{"region+ 777 0"},
                    CharsOf(JoinBytes({Str("<BH=1"), fill40, Str(">")})),
                    {"line 0"}})},
        {"'>' 41 positions after '<': no command",
         {JoinBytes({Str("<BH=1"), fill41, Str(">")})},
         JoinCalls({CharsOf(Str("<BH=1")), Calls(36, "char 32"), {"char 62", "line 0"}})},
        {"two '=': the last one splits, so the keyword is BH=x",
         {Str("<BH=x=1>")},
         JoinCalls({CharsOf(Str("<BH=x=1>")), {"line 0"}})},
        {"a 129 inside a command is a character",
         {{'<', 'B', 'H', '=', '1', 129, '>'}},
         JoinCalls({{"region+ 777 0"}, CharsOf({'<', 'B', 'H', '=', '1', 129, '>'}), {"line 0"}})},
        {"the first '>' ends the command",
         {Str("<BH=1>>")},
         JoinCalls({{"region+ 777 0"}, CharsOf(Str("<BH=1>>")), {"line 0"}})},
        {"no '>' among the stored bytes: no command, though an earlier line left one after them",
         {Str("<BH=1x>"), Str("<BH=1")},
         JoinCalls({{"region+ 777 0"},
                    CharsOf(Str("<BH=1x>")),
                    {"line 0"},
                    CharsOf(Str("<BH=1")),
                    {"line 0"}})},
    });
}

// Checks the text the scan builds rather than the calls it causes, so keywords that match nothing
// can be tested too. In "<A.B,=-1/>" the bytes '.', ',', '-' and '/' are 46, 44, 45 and 47, all
// below '0' at 48, which leaves "AB=1". The longest row has '<' at 0, 38 letters, '=' at 39 and
// '>' at 40, the last position accepted.
TEST(TextLine, CommandBufferHoldsKeywordEqualsValue) {
    struct Row {
        const char *name;
        std::string line;
        // Null marks the row whose expected text is built in the loop; a pointer into a temporary
        // string would dangle.
        const char *command;
    };
    const Row rows[] = {
        {"plain", "<EH=1>", "EH=1"},
        {"spaces left out", "<E H= 1>", "EH=1"},
        {"two '=' kept in order", "<A=B=C>", "A=B=C"},
        {"punctuation below '0' left out", "<A.B,=-1/>", "AB=1"},
        {"'0' itself is kept, in the keyword and in the value", "<I10=0/0>", "I10=00"},
        {"39 characters at the most", "<" + std::string(38, 'K') + "=>", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto session = LineSession();
        session->DecodeLine(Str(row.line));
        // The text is read up to its first 0, so the comparison also requires the buffer to be
        // terminated right after the value.
        const char *held = reinterpret_cast<const char *>(session->state().commandBuf);
        std::string expected = row.command ? row.command : std::string(38, 'K') + "=";
        EXPECT_EQ(std::string(held), expected);
    }
}

// A set chosen by 133 or 141 stays on, whereas 129 and 137 apply one to the next character and
// then turn it off. In {133, 64, 129, 0, 'B', 'B'} the first 'B' becomes 236 through table 1 and
// the second goes out as 66. 137 and 141 have their control byte two positions on, after a byte
// that is passed over.
TEST(TextLine, SequencesAndTheCharacterAfterThem) {
    ExpectLineCases({
        {"129 64 B: table 1 for one character, then the set is off",
         {{129, 64, 'B', 'B'}},
         {"char 236", "char 66", "line 0"}},
        {"129 64 126: the table's entry for 126", {{129, 64, 126}}, {"char 25", "line 0"}},
        {"129 64 10: the 10 is dropped, then the reset",
         {{129, 64, 10, 'B'}},
         {"char 66", "line 0"}},
        {"129 with a set already selected: the character after goes through it",
         {{133, 64, 129, 0, 'B', 'B'}},
         {"char 236", "char 66", "line 0"}},
        {"129 with no set: the walk goes on at the cursor",
         {{129, 1, 'B'}},
         {"prop 8 2 1 0", "prop 8 2 0 0", "char 66", "line 0"}},
        {"137 x 128 30: table 3's entry for 30", {{137, 'x', 128, 30}}, {"char 158", "line 0"}},
        {"137 x 64 B: below 128, nothing for the sequence, then B plain",
         {{137, 'x', 64, 'B'}},
         {"char 66", "line 0"}},
        {"137 with control 192 under table 1: the character after goes through table 3",
         {{133, 64, 137, 0, 192, 'a', 'a'}},
         {"char 160", "char 97", "line 0"}},
        {"137 passes over the byte after it, even an introducing byte",
         {{137, 133, 4, 'A'}},
         {"line 1"}},
        {"141 passes over the byte after it and leaves the set on",
         {{141, 129, 64, 'B', 'B'}},
         {"char 236", "char 236", "line 0"}},
        {"133 48 a: attribute 11, table 2, and the set lasts into the next line",
         {{133, 48, 'a'}, {'a'}},
         {"prop 8 11 1 0", "char 205", "line 0", "char 205", "line 0"}},
        {"a line end early in the line does not end the walk",
         {{133, 4, ' ', 'x'}},
         {"char 120", "line 1"}},
    });
}

// The 0 after the stored bytes may be consumed as an operand or character, but positions beyond it
// must count as 0. In {133, 64, 129, 52} that 0 is at 4 and is sent as character 0; the character
// after would be at 5, where a stale 'B' would show up as 236 through table 1.
TEST(TextLine, SequencesCutOffByTheEndOfTheStoredBytes) {
    // Every byte of lineBuf past a line's 0 is stale 'B' here, which any read
    // of it would show.
    ExpectLineCases({
        {"129 last: control byte 0", {{129}}, {"line 0"}},
        {"133 last: control byte 0", {{133}}, {"line 0"}},
        {"137 last: control byte past the end reads 0", {{137}}, {"line 0"}},
        {"137 second to last: control byte 0", {{137, 'x'}}, {"line 0"}},
        {"141 last: control byte past the end reads 0", {{141}}, {"line 0"}},
        {"141 second to last: control byte 0", {{141, 'x'}}, {"line 0"}},
        {"52 last: sends character 0", {{133, 52}}, {"char 0", "line 0"}},
        {"operand last: operand 0 sends character 0", {{133, 4}}, {"char 0", "line 0"}},
        {"129 4 last: operand 0", {{129, 4}}, {"char 0", "line 0"}},
        {"129 64 last: the character after is the 0, dropped", {{129, 64}}, {"line 0"}},
        {"137 x 128 last: the character after is the 0, dropped", {{137, 'x', 128}}, {"line 0"}},
        {"129 52 last under a set: the character after falls past the end, dropped",
         {{133, 64, 129, 52}},
         {"char 0", "line 0"}},
        {"129 255 last under a set: the skip takes the 0, the character after reads 0",
         {{133, 64, 129, 255}},
         {"line 0"}},
        {"129 4 last under a set: operand 0, the character after reads 0",
         {{133, 64, 129, 4}},
         {"char 0", "line 0"}},
        {"137 x 132 last under a set: operand 0, the character after reads 0",
         {{133, 64, 137, 'x', 132}},
         {"char 0", "line 0"}},
        {"a run of skipped spaces stops at the 0", {{133, 254, ' ', ' '}}, {"line 0"}},
        {"a skip last takes the 0", {{133, 255}}, {"line 0"}},
    });
}

// The same through whole documents: a short record after a longer one.
TEST(TextLine, ShortRecordAfterALongerOneReadsNothingStale) {
    DocumentComposer doc;
    doc.Text({'a', 'a', 128, 'a', 'a', 'B'});  // leaves 128 at 2 and 'B' at 5
    // Four bytes put the closing 0 at 4, so position 5 still holds the first record's 'B'.
    doc.Text({133, 64, 129, 52});              // character after at 5
    // The only stored byte is at 0 and its closing 0 at 1, so the control byte falls on a position
    // that earlier records filled.
    doc.Text({141});                           // control byte at 2
    // "break 2" directly after "char 0" shows that neither the character after the 129 sequence
    // nor the lone 141 sent anything.
    Calls expected = {"section 0 0 0", "prop 12 1 0 0", "prop 13 0 0 0", "char 97",
                      "char 97",       "char 97",       "char 97",       "char 66",
                      "char 0",        "break 2",       "read -1"};
    EXPECT_EQ(DecodeDocument(doc.bytes()), expected);
}

}  // namespace
