// SPDX-License-Identifier: Apache-2.0
// Embedded commands: the Mass 11 keyword list, the abbreviation rule, the
// first-match walk and the six region keywords, each row a line decoded on
// its own with the exact host calls it produces.
#include <gtest/gtest.h>
#include <string.h>

#include "line_cases.h"

namespace {

// The Mass 11 keyword list, written out in full.
const char kMass11Keywords[] =
    "BB Eb PItch CW Columns Document DAte DR FIle Font PS GF Bh EH BF EF LS Orientation Arc BOX BC "
    "EC CIRcle Line Join CI Number NS LN LF LM LR LT OF Page XY DP PL PT So Vt VERtical SCale TIme "
    "VR I1 I2 I3 I4 I5 I6 I7 I8 I9 I10 I11 I11 I12 I13 I14 I15 I16 I17 I18 I19 I20 N1 N2 N3 N4 "
    "N5 N6 N7 N8 N9 N10 N11 N12 N13 N14 N15 N16 N17 N18 N19 N20 T1s T2s T3s T4s T5s T6s T7s T8s "
    "T9s T10s T11s T12s T13s T14s T15s T16s T17s T18s T19s T20s ";

// A keyword is stored when the space behind it is read. Two spaces in a row would store an empty
// word and move each later number up by one, while a last word without its space is not stored and
// fails the check at the end.
std::vector<std::string> KeywordsOf(const char *list) {
    std::vector<std::string> words;
    std::string word;
    for (const char *c = list; *c != 0; ++c) {
        if (*c != ' ') {
            word += *c;
            continue;
        }
        words.push_back(word);
        word.clear();
    }
    EXPECT_TRUE(word.empty()) << "every keyword ends with a space";
    return words;
}

TEST(CommandKeywords, ExactlyTheMass11List) {
    EXPECT_STREQ(CommandKeywords, kMass11Keywords);
    std::vector<std::string> words = KeywordsOf(CommandKeywords);
    ASSERT_EQ(words.size(), 106u);
    // Numbers count from 0. I11 takes both 55 and 56, so I12 is 57, I20 is 65 and N1 is 66;
    // dropping the repeated entry would shift each number behind it.
    const struct {
        size_t number;
        const char *keyword;
    } numbered[] = {{0, "BB"},   {11, "GF"},  {12, "Bh"},  {13, "EH"},     {14, "BF"},
                    {15, "EF"},  {20, "BC"},  {21, "EC"},  {22, "CIRcle"}, {44, "VR"},
                    {45, "I1"},  {54, "I10"}, {55, "I11"}, {56, "I11"},    {57, "I12"},
                    {65, "I20"}, {66, "N1"},  {85, "N20"}, {86, "T1s"},    {105, "T20s"}};
    for (const auto &n : numbered) EXPECT_EQ(words[n.number], n.keyword) << n.number;
}

// A command line "<keyword=value>": what a matching region keyword sends comes
// first, then every byte of the command unchanged.
LineCase Command(const char *name, const std::string &command, Calls actions) {
    return {name, {Str(command)}, JoinCalls({actions, CharsOf(Str(command)), {"line 0"}})};
}

// This call is the same whichever keyword opens the region. Kind and pages are not part of it, so
// only the state tells a header from a footer.
const Calls kBegins = {"region+ 777 0"};
const Calls kEnds = {"region- -1"};
const Calls kNothing = {};

// Holds the state set before a command as well as the state expected after it.
struct RegionAfter {
    int16_t kind;
    int16_t pages;
};

// The row names give the kinds as numbers: 1 is the sequence, 5 the comment, 8 the header and 16
// the footer.
constexpr int16_t kNone = MASS11_REGION_NONE;
constexpr int16_t kSequence = MASS11_REGION_SEQUENCE;
constexpr int16_t kComment = MASS11_REGION_COMMENT;
constexpr int16_t kHeader = MASS11_REGION_HEADER;
constexpr int16_t kFooter = MASS11_REGION_FOOTER;

// Keywords match only in upper case and within their length limits. PItch needs at least three
// characters: PI fails, PIT matches, and PITXY matches too because its last two characters are not
// compared. BHX fails since it is longer than Bh.
TEST(EmbeddedCommand, RegionKeywords) {
    struct Row {
        LineCase line;
        RegionAfter before;  // the region open when the command comes
        // Ending keywords do not check which kind is open: EC closes a header, EH a sequence, and
        // EF sends its call with no region at all.
        RegionAfter after;
    };
    // The first digit in the value decides: for BH, 1 gives pages 3 and 2 gives pages 1, so 21
    // gives 1 and 12 gives 3. Without a digit BH still begins a region and leaves the pages alone,
    // which is why that row starts from pages 1 and not 0.
    const Row rows[] = {
        {Command("BH 1: kind 8, pages 3", "<BH=1>", kBegins), {kNone, 0}, {kHeader, 3}},
        {Command("BH 2: pages 1", "<BH=2>", kBegins), {kNone, 0}, {kHeader, 1}},
        {Command("BH 21: the first digit found decides", "<BH=21>", kBegins),
         {kNone, 0},
         {kHeader, 1}},
        {Command("BH 12: the first digit found decides", "<BH=12>", kBegins),
         {kNone, 0},
         {kHeader, 3}},
        {Command("BH X: pages as before, still begins", "<BH=X>", kBegins),
         {kNone, 1},
         {kHeader, 1}},
        {Command("BH x2: the digit need not come first", "<BH=x2>", kBegins),
         {kNone, 0},
         {kHeader, 1}},
        {Command("BH inside another region begins without ending it", "<BH=1>", kBegins),
         {kComment, 0},
         {kHeader, 3}},
        {Command("BF 12: kind 16, pages 3", "<BF=12>", kBegins), {kNone, 0}, {kFooter, 3}},
        {Command("BC 2: nothing", "<BC=2>", kNothing), {kNone, 0}, {kNone, 0}},
        {Command("BC 1: kind 5, pages 0", "<BC=1>", kBegins), {kHeader, 3}, {kComment, 0}},
        {Command("EC 2 closes a region of kind 8", "<EC=2>", kEnds), {kHeader, 3}, {kNone, 0}},
        {Command("EH 0: nothing", "<EH=0>", kNothing), {kHeader, 3}, {kHeader, 3}},
        {Command("EH 1 closes a region of kind 1", "<EH=1>", kEnds), {kSequence, 0}, {kNone, 0}},
        {Command("EF 1 with no region ends one all the same", "<EF=1>", kEnds),
         {kNone, 0},
         {kNone, 0}},
        {Command("bh in lower case matches nothing", "<bh=1>", kNothing), {kNone, 0}, {kNone, 0}},
        {Command("Bh in mixed case matches nothing", "<Bh=1>", kNothing), {kNone, 0}, {kNone, 0}},
        {Command("BHX is too long for Bh", "<BHX=1>", kNothing), {kNone, 0}, {kNone, 0}},
        {Command("B is shorter than every minimum", "<B=1>", kNothing), {kNone, 0}, {kNone, 0}},
        {Command("PI is below the minimum of PItch", "<PI=1>", kNothing), {kNone, 0}, {kNone, 0}},
        {Command("PIT matches PItch, which does nothing", "<PIT=1>", kNothing),
         {kNone, 0},
         {kNone, 0}},
        {Command("PITXY matches PItch on its first three", "<PITXY=1>", kNothing),
         {kNone, 0},
         {kNone, 0}},
        {Command("I11 matches the first I11, which does nothing", "<I11=1>", kNothing),
         {kNone, 0},
         {kNone, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line.name);
        auto session = LineSession();
        // The region must be in place before the line is decoded. A fresh session for each row
        // keeps one command's region out of the next.
        session->state().regionKind = row.before.kind;
        session->state().regionPages = row.before.pages;
        for (const Bytes &line : row.line.lines) session->DecodeLine(line);
        EXPECT_EQ(session->host.calls, row.line.calls);
        EXPECT_EQ(session->state().regionKind, row.after.kind);
        EXPECT_EQ(session->state().regionPages, row.after.pages);
    }
}

// MatchCommand on a commandBuf set by hand: the keyword length decides the
// candidates, not the characters after the keyword.
TEST(EmbeddedCommand, MatchTakesTheKeywordLengthItIsGiven) {
    struct Row {
        const char *name;
        const char *command;
        // Counts the keyword alone, without the equals sign or the value, so "BH=1" has length 2.
        uint16_t keywordLength;
        // No char entries and no line entry are expected: matching runs the command's action only
        // and does not send its text.
        Calls calls;
    };
    const Row rows[] = {
        {"BH with length 2", "BH=1", 2, kBegins},
        {"the same bytes with length 1 match nothing", "BH=1", 1, kNothing},
        {"the same bytes with length 3 match nothing", "BH=1", 3, kNothing},
        {"EC: the value is read after the keyword's length", "EC=x1", 2, kEnds},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto session = LineSession();
        // The extra byte copies the terminating zero, so the value ends there and not in older
        // buffer content. The angle brackets of a line are not part of this buffer.
        memcpy(session->state().commandBuf, row.command, strlen(row.command) + 1);
        MatchCommand(session->stream, row.keywordLength, session->proc);
        EXPECT_EQ(session->host.calls, row.calls);
    }
}

}  // namespace
