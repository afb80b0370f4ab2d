// SPDX-License-Identifier: Apache-2.0
// Control sequences: the control byte's skip, literal and attribute rules,
// the character-set selections, the operand table and ResetAttributes, each
// row a line decoded on its own with the exact host calls it produces.
#include <gtest/gtest.h>

#include "line_cases.h"

namespace {

// Checks the decoder from outside, through the host calls a byte line gives, and from inside,
// through the state it leaves. Each row works on a session of its own, so attributes, character
// set, region and alignment carry over only within a row. Some tests set or read the state around
// DecodeLine, because an open region's pages, a saved alignment or a deselected table show in no
// call. The last test goes past the line walk and calls ApplyControlSequence itself to see the
// cursor and the result.
const Calls kLineGoesOn = {"line 0"};
const Calls kLineEnds = {"line 1"};

// The control byte is read as bits: 1, 2, 8 and 16 switch attributes and 4 takes the next byte as
// operand, so 13 = 8 + 4 + 1 switches attributes 2 and 10 and then runs the operand. The values
// 52, 254 and 255 are taken whole instead: 52 contains 16, yet its rows show no attribute 11.
TEST(ControlByte, EachRuleInOrder) {
    // A set is chosen by the whole value, not by a bit: 68 is 64 + 4 and 112 is 64 + 48, and
    // neither selects one. 48 does, and because it contains 16 it switches attribute 11 on as
    // well.
    ExpectLineCases({
        {"control 0 sends nothing and consumes nothing", {{133, 0, 'x'}}, {"char 120", "line 0"}},
        {"control 5 with operand A: attribute 2 on, the line ends",
         {{133, 5, 'A', 'x'}},
         {"prop 8 2 1 0", "char 120", "line 1"}},
        {"control 5 after 129: the attribute goes off again before the walk goes on",
         {{129, 5, 'A', 'x'}},
         {"prop 8 2 1 0", "prop 8 2 0 0", "char 120", "line 1"}},
        {"control 48: attribute 11 on, then table 2",
         {{133, 48, 'a'}},
         {"prop 8 11 1 0", "char 205", "line 0"}},
        {"control 64 selects table 1 and sends nothing",
         {{133, 64, 'B', 'A'}},
         {"char 236", "char 32", "line 0"}},
        {"control 128 selects table 3", {{133, 128, 'a'}}, {"char 160", "line 0"}},
        {"control 112 is not 48 or 64: attribute 11 only, no set",
         {{133, 112, 'B'}},
         {"prop 8 11 1 0", "char 66", "line 0"}},
        {"control 68 reads an operand and selects no set",
         {{133, 68, 'B', 'B'}},
         {"special 4", "char 66", "line 0"}},
        {"control 52 sends 129 literally, which starts nothing",
         {{133, 52, 129, 'x'}},
         {"char 129", "char 120", "line 0"}},
        {"control 52 sends its byte untranslated under a set",
         {{133, 64, 133, 52, 'B'}},
         {"char 66", "line 0"}},
        {"control 255 after 129 consumes only the first of three spaces",
         {{129, 255, ' ', ' ', ' ', 'x'}},
         {"char 32", "char 32", "char 120", "line 0"}},
        {"control 254 after 129 consumes one byte", {{129, 254, 'x', 'y'}}, {"char 121", "line 0"}},
        {"control 254 after 133 consumes both spaces and the x",
         {{133, 254, ' ', ' ', 'x', 'y'}},
         {"char 121", "line 0"}},
        {"control 254 after 133 with no space consumes the x alone",
         {{133, 254, 'x', 'y'}},
         {"char 121", "line 0"}},
        {"control 255 after 141 consumes spaces like 133",
         {{141, 'z', 255, ' ', 'x', 'y'}},
         {"char 121", "line 0"}},
        {"a skipped run ends with its first other byte, even an introducing byte",
         {{133, 255, ' ', 133, 4, 'A', 'y'}},
         {"char 32", "char 65", "char 121", "line 0"}},
        {"bits 1, 2, 8, 16 switch attributes 2, 4, 10, 11 in that order",
         {{133, 27, 'x'}},
         {"prop 8 2 1 0", "prop 8 4 1 0", "prop 8 10 1 0", "prop 8 11 1 0", "char 120", "line 0"}},
        {"after 129 they go off in the same order before the walk goes on",
         {{129, 27, 'x'}},
         {"prop 8 2 1 0", "prop 8 4 1 0", "prop 8 10 1 0", "prop 8 11 1 0", "prop 8 2 0 0",
          "prop 8 4 0 0", "prop 8 10 0 0", "prop 8 11 0 0", "char 120", "line 0"}},
        {"an attribute already on is not reported again",
         {{133, 1, 133, 3, 'x'}},
         {"prop 8 2 1 0", "prop 8 4 1 0", "char 120", "line 0"}},
        {"attributes go on before the operand acts",
         {{133, 13, 'T'}},
         {"prop 8 2 1 0", "prop 8 10 1 0", "special 1", "line 0"}},
    });
}

// Control 4 has only the operand bit, so the calls of a row are the operand's own. The 'x' behind
// it proves that exactly one byte is consumed and that the walk goes on, even after 32 and 65,
// which end the line.
TEST(ControlByte, OperandTable) {
    struct Row {
        uint8_t operand;
        Calls calls;
        // True when DecodeLine must report the end of the line; the two operands that do so send
        // nothing themselves.
        bool ends;
    };
    const Row rows[] = {
        {3, {"char 32", "char 32"}, false},
        {4, {"char 32"}, false},
        {32, {}, true},
        {65, {}, true},
        {34, {"prop 8 5 1 0"}, false},
        {42, {"special 3"}, false},
        {45, {"special 7"}, false},
        {66, {"special 4"}, false},
        {80, {"special 4"}, false},
        {67, {"prop 12 3 0 0"}, false},
        {68, {"special 9"}, false},
        {69, {"region- -1"}, false},
        {70, {"region+ 777 0"}, false},
        {84, {"special 1"}, false},
        {126, {"special 6"}, false},
        {35, {"char 35"}, false},
        {97, {"char 97"}, false},
        {200, {"char 200"}, false},
        {0, {"char 0"}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("operand " + std::to_string(row.operand));
        // Operands leave state behind, so rows must not share a session: a second 34 would switch
        // attribute 5 off and a second 67 would send nothing.
        auto session = LineSession();
        session->DecodeLine({133, 4, row.operand, 'x'});
        EXPECT_EQ(session->host.calls,
                  JoinCalls({row.calls, {"char 120"}, row.ends ? kLineEnds : kLineGoesOn}));
    }
}

// Operand 34 is a toggle kept in the state. Were its flag cleared by byte 131, the second 34 would
// find it off and send prop 8 5 1 0 again instead of prop 8 5 0 0.
TEST(ControlByte, OperandsThatKeepState) {
    auto sessions = ExpectLineCases({
        {"operand 34 twice: attribute 5 on, then off; a reset between leaves it on",
         {{133, 4, '"', 131, 129, 4, '"'}},
         {"prop 8 5 1 0", "prop 8 5 0 0", "line 0"}},
        {"operand 34 survives ResetAttributes",
         {{133, 4, '"', 131, 139}},
         {"prop 8 5 1 0", "line 0"}},
        {"operand 69 with no region open ends one all the same",
         {{133, 4, 'E'}},
         {"region- -1", "line 0"}},
        {"operand 70 twice: two beginnings, no end between",
         {{133, 4, 'F', 133, 4, 'F'}},
         {"region+ 777 0", "region+ 777 0", "line 0"}},
        {"operands 97 and 200 go out untranslated under a set",
         {{133, 64, 133, 4, 'a', 133, 4, 200, 'B'}},
         {"char 97", "char 200", "char 236", "line 0"}},
    });
    // The index is the row's place in the table above, counted from 0, so a row inserted in front
    // shifts these checks.
    EXPECT_EQ(sessions[1]->state().attrFlags[kAttrItalic], 1);
    EXPECT_EQ(sessions[2]->state().regionKind, MASS11_REGION_NONE);
    EXPECT_EQ(sessions[3]->state().regionKind, MASS11_REGION_SEQUENCE);
    EXPECT_EQ(sessions[3]->state().regionPages, 0);
}

TEST(ControlByte, RegionOperandsOverAnOpenRegion) {
    struct Row {
        const char *name;
        uint8_t operand;
        const char *call;
        int16_t kindAfter;
    };
    const Row rows[] = {
        {"70 opens kind 1 with pages 0 over a paged region", 'F', "region+ 777 0",
         MASS11_REGION_SEQUENCE},
        {"69 closes any region and clears its pages", 'E', "region- -1", MASS11_REGION_NONE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto session = LineSession();
        // Set by hand, since operand 70 opens a region with pages 0 only. Starting from 3 makes a
        // missing clear visible.
        session->state().regionKind = MASS11_REGION_FOOTER;
        session->state().regionPages = 3;
        session->DecodeLine({133, 4, row.operand});
        EXPECT_EQ(session->host.calls, Calls({row.call, "line 0"}));
        EXPECT_EQ(session->state().regionKind, row.kindAfter);
        EXPECT_EQ(session->state().regionPages, 0);
    }
}

// The first 'C' saves the justified alignment and centres. The second sends nothing and must not
// save again, or savedAlignment would become centred and the justified value would be lost.
TEST(ControlByte, Operand67TwiceKeepsTheFirstSavedAlignment) {
    auto session = LineSession();
    session->state().alignment = MASS11_ALIGN_JUSTIFIED;  // as after a ruler's 'J'
    session->DecodeLine({133, 4, 'C', 'x', 133, 4, 'C'});
    EXPECT_EQ(session->host.calls, Calls({"prop 12 3 0 0", "char 120", "line 0"}));
    EXPECT_EQ(session->state().alignment, MASS11_ALIGN_CENTRED);
    EXPECT_EQ(session->state().savedAlignment, MASS11_ALIGN_JUSTIFIED);
}

// The mode, not the table pointer, decides whether bytes are translated: 'B' is 236 under table 1
// but goes out as 66 here, although charTable still points to that table.
TEST(ResetAttributes, WithNothingOnDeselectsSilentlyAndKeepsTheTable) {
    auto session = LineSession();
    session->DecodeLine({133, 64, 131, 'B'});
    EXPECT_EQ(session->host.calls, Calls({"char 66", "line 0"}));
    EXPECT_EQ(session->state().charSetMode, 0);
    EXPECT_EQ(session->state().charTable, CharSetTable1);
}

TEST(ResetAttributes, ByteOf139ActsAs131) {
    // Only the attribute makes a call when it goes off. That the set is out shows in the 66, which
    // would be 236 under table 1.
    ExpectLineCases({
        {"139 switches the attribute off and the set out",
         {{133, 1, 133, 64, 139, 'B'}},
         {"prop 8 2 1 0", "prop 8 2 0 0", "char 66", "line 0"}},
    });
}

TEST(ControlByte, DirectCallAdvancesTheCursorPastWhatItConsumes) {
    struct Row {
        const char *name;
        Bytes line;  // the bytes after the control byte
        uint16_t control;
        // Decides how much a skip takes: one byte after 129, but the whole run of spaces and the
        // byte behind it after 133 or 141.
        uint16_t introducer;
        uint16_t cursorAfter;
        int16_t result;
    };
    // In the last row the two spaces fill indexes 0 and 1, and the zero stored behind them counts
    // as the byte that ends the run. The cursor therefore comes to 3, one more than lineLength.
    const Row rows[] = {
        {"no operand", {'x'}, 0, 133, 0, 0},
        {"one operand", {'A', 'x'}, 4, 133, 1, 1},
        {"literal", {'x', 'y'}, 52, 129, 1, 0},
        {"skip after 129", {' ', ' ', 'x'}, 255, 129, 1, 0},
        {"skip after 133", {' ', ' ', 'x', 'y'}, 254, 133, 3, 0},
        {"skip stops at the stored bytes' end", {' ', ' '}, 254, 141, 3, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto session = LineSession();
        DecoderState &state = session->state();
        memcpy(state.lineBuf, row.line.data(), row.line.size());
        // The zero follows the stored bytes directly; without it a skip could run on into whatever
        // the buffer held before.
        state.lineBuf[row.line.size()] = 0;
        state.lineLength = static_cast<uint16_t>(row.line.size());
        // Zero is the byte after the control byte, as the control byte itself is passed as a value
        // and is not in the buffer.
        uint16_t cursor = 0;
        EXPECT_EQ(ApplyControlSequence(session->stream, cursor, row.control, row.introducer,
                                       session->proc),
                  row.result);
        EXPECT_EQ(cursor, row.cursorAfter);
    }
}

}  // namespace
