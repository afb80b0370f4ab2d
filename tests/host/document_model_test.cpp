// SPDX-License-Identifier: Apache-2.0
// The document model: a few of the filter's events in, the paragraphs, runs,
// tabs, breaks and regions a writer receives out, one row per behaviour.
#include "model/document_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filter/doubt.h"
#include "model/cp437.h"
#include "model/writer_helpers.h"

namespace {

using namespace mass11;

// Writes what the writer receives as one line of text:
//   P(attributes of the style)[flags]{ inlines } for a paragraph, where
//   flags are '~' when it does not end its
//   line, '+' when it continues one, '@' when it is all in fixed pitch and
//   '=' when it draws lines, the style shows alignment (c, j), the margins, the text
//   box's right edge (e, when not the page's) and the ruler
//   (r1, r2, ... in order of appearance) when set, and the inlines are "text" (prefixed by b u i s
//   f for its attributes), <tSTOP:COLUMNS> for a tab (<tSTOP:COLUMNS.AT> when it aligns on a
//   decimal point at byte AT), <nbsp> <shy> <ins> <ff> for specials; | a line end; PB a page break;
//   H{ F{ N{ a region, } its end.
class RecordingWriter : public DocumentWriter {
  public:
    explicit RecordingWriter(std::string &log) : log_(log) {}
    void Begin(const DocumentStart &) override { log_ += "<"; }
    void End() override { log_ += " >"; }
    void OnParagraph(const Paragraph &p) override {
        log_ += " P(";
        const ParagraphStyle &s = p.style;
        std::string style;
        if (s.alignment == Alignment::kCentred) style += " c";
        if (s.alignment == Alignment::kJustified) style += " j";
        if (s.leftMargin) style += " l" + std::to_string(s.leftMargin);
        if (s.firstLineIndent) style += " f" + std::to_string(s.firstLineIndent);
        if (p.TextRight() != kPageTextWidth) style += " e" + std::to_string(p.TextRight());
        if (s.fontSize != kDefaultFontSize) style += " s" + std::to_string(s.fontSize);
        if (!s.ruler->stops.empty()) {
            auto [at, fresh] = rulers_.emplace(s.ruler.get(), rulers_.size() + 1);
            (void)fresh;
            style += " r" + std::to_string(at->second);
        }
        log_ += style.empty() ? "" : style.substr(1);
        log_ += ")";
        if (!p.endsLine) log_ += "~";
        if (p.continuesLine) log_ += "+";
        if (p.FixedPitchOnly()) log_ += "@";
        if (p.DrawsLines()) log_ += "=";
        log_ += "{";
        for (const Inline &item : p.inlines) {
            log_ += " ";
            switch (item.kind) {
            case Inline::kText:
                for (int bit = 0; bit < 5; ++bit)
                    if (item.attributes & (1 << bit)) log_ += "buisf"[bit];
                log_ += "\"" + std::string(p.Text(item)) + "\"";
                if (p.Codes(item).size() != p.Text(item).size()) log_ += "#";
                break;
            case Inline::kTab:
                log_ += "<t" + std::to_string(item.stop) + ":" + std::to_string(item.columns);
                if (item.pointAt >= 0) log_ += "." + std::to_string(item.pointAt);
                log_ += ">";
                break;
            case Inline::kSpecial: {
                static const char *const kNames[] = {"<ins>", "<nbsp>", "<shy>", "<ff>"};
                log_ += kNames[static_cast<int>(item.special)];
                break;
            }
            }
        }
        log_ += " }";
    }
    void OnLineEnd() override { log_ += " |"; }
    void OnPageBreak() override { log_ += " PB"; }
    void OnRegionStart(RegionRole role) override {
        log_ += role == RegionRole::kHeader ? " H{" : role == RegionRole::kFooter ? " F{" : " N{";
    }
    void OnRegionEnd() override { log_ += " }"; }

  private:
    std::string &log_;
    std::map<const Ruler *, size_t> rulers_;
};

using Event = std::function<void(DocumentModel &)>;

Event Text(const std::string &text) {
    return [text](DocumentModel &m) {
        for (unsigned char c : text) m.OnChar(c);
    };
}
Event Special(uint16_t code) {
    return [code](DocumentModel &m) { m.OnSpecialChar(code); };
}
const Event kTab = Special(MASS11_SPECIAL_TAB);
const Event kPageBreak = Special(MASS11_SPECIAL_PAGE_BREAK);
Event Attribute(int32_t number, bool on) {
    return [=](DocumentModel &m) { m.OnProperty(MASS11_PROPERTY_ATTRIBUTE, number, on, 0); };
}
Event Align(int32_t alignment) {
    return [=](DocumentModel &m) { m.OnProperty(MASS11_PROPERTY_ALIGNMENT, alignment, 0, 0); };
}
Event Indents(int32_t bMark, int32_t right, int32_t left) {
    return [=](DocumentModel &m) { m.OnProperty(MASS11_PROPERTY_INDENTS, bMark, right, left); };
}
// Tab stops as (type, leader, column from the ruler's start).
Event Stops(std::vector<std::array<int32_t, 3>> stops) {
    return [stops](DocumentModel &m) {
        m.OnProperty(MASS11_PROPERTY_TABS_BEGIN, 0, 0, 0);
        for (const auto &s : stops)
            m.OnTabStop(TabStopRecord{s[0], s[0] == MASS11_TAB_DECIMAL ? '.' : 0, s[1],
                                      s[2] * kTwipsPerColumn});
        m.OnProperty(MASS11_PROPERTY_TABS_END, 0, 0, 0);
    };
}
Event Size(int32_t twips) {
    return [=](DocumentModel &m) { m.OnSizeProperty(2 * twips); };
}
const Event kLineEnd = [](DocumentModel &m) { m.OnBreak(MASS11_BREAK_LINE); };
const Event kDocumentEnd = [](DocumentModel &m) { m.OnBreak(MASS11_BREAK_DOCUMENT); };
const Event kRegion = [](DocumentModel &m) { m.OnRegionBegin(MASS11_REGION_CODE, 0); };
const Event kRegionEnd = [](DocumentModel &m) { m.OnRegionEnd(MASS11_REGION_CODE); };
const Event kPagesBefore = [](DocumentModel &m) { m.OnPagesBefore(); };
const Event kPageStart = [](DocumentModel &m) { m.OnPageStart(); };

std::string Written(const std::vector<Event> &events,
                    CommandText commands = CommandText::kLeftOut) {
    std::string log;
    DocumentModel model(std::make_unique<RecordingWriter>(log), "", commands);
    for (const Event &e : events) e(model);
    model.OnRunEnd();
    return log;
}

struct Case {
    const char *name;
    std::vector<Event> events;
    std::string written;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class DocumentModelCases : public ::testing::TestWithParam<Case> {};

TEST_P(DocumentModelCases, WriterReceivesTheStructure) {
    EXPECT_EQ(Written(GetParam().events), GetParam().written);
}

const Case kCases[] = {
    {"emptyLineIsAnEmptyParagraph",
     {kLineEnd, Text("a"), kLineEnd, kLineEnd, kDocumentEnd},
     "< P(){ } | P(){ \"a\" } | P(){ } | >"},
    {"centringHoldsForItsWholeLineAndEndsWithIt",
     {Text("ab"), Align(MASS11_ALIGN_CENTRED), Text("cd"), Align(MASS11_ALIGN_LEFT), Text("ef"),
      kLineEnd, Text("g"), kLineEnd, kDocumentEnd},
     "< P(c){ \"abcdef\" } | P(){ \"g\" } | >"},
    {"justifiedAndIndentsAsReported",
     {Indents(720, 288, 288), Align(MASS11_ALIGN_JUSTIFIED), Text("x"), kLineEnd,
      Indents(0, -5, -5), Text("y"), kLineEnd},
     "< P(j l288 f432 e11088){ \"x\" } | P(j e10795){ \"y\" } | >"},
    // The second value is R less the '<' mark: with '<' where the read starts
    // it, the right edge is R. A row reaches past it rather than wrap; prose
    // does not.
    {"theTextBoxEndsAtTheRightMarginAndHoldsTheRow",
     {Indents(0, 2160, 6 * kTwipsPerColumn),
      Stops({{1, ' ', 24}, {1, ' ', 44}, {4, ' ', 58}, {1, ' ', 76}}),
      Text("a"),
      kTab,
      Text("b"),
      kTab,
      Text("c"),
      kTab,
      Text("1.5"),
      kTab,
      Text("e"),
      kLineEnd,
      Indents(0, -2160, 0),
      Text("prose"),
      kLineEnd,
      Text("x"),
      kTab,
      kTab,
      kTab,
      kTab,
      Text("end"),
      kLineEnd},
     "< P(l864 e12960 r1){ \"a\" <t0:17> \"b\" <t1:19> \"c\" <t2:12.4> \"1.5\" <t3:16> \"e\" } | "
     "P(e8640 r2){ \"prose\" } | P(e11376 r2){ \"x\" <t0:23> <t1:20> <t2:14> <t3:18> \"end\" } | "
     ">"},
    {"attributesSpanLineBreaks",
     {Attribute(MASS11_ATTRIBUTE_BOLD, true), Text("a"), kLineEnd, Text("b"),
      Attribute(MASS11_ATTRIBUTE_ITALIC, true), Text("c"), Attribute(MASS11_ATTRIBUTE_BOLD, false),
      Attribute(MASS11_ATTRIBUTE_ITALIC, false), Text("d"), kLineEnd},
     "< P(){ b\"a\" } | P(){ b\"b\" bi\"c\" \"d\" } | >"},
    {"aFixedPitchRunIsNoFixedLine",
     {Text("a"), Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, true), Text("b"), kLineEnd,
      Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, false), Text("c"), kLineEnd},
     "< P(){ \"a\" f\"b\" } | P(){ \"c\" } | >"},
    {"unknownAttributesAndRepeatsChangeNoRun",
     {Text("a"), Attribute(7, true), Attribute(MASS11_ATTRIBUTE_UNDERLINE, false), Text("b"),
      kLineEnd},
     "< P(){ \"ab\" } | >"},
    {"tabStopsReplacedMidDocument",
     {Stops({{1, '.', 10}}), Text("a"), kTab, Text("b"), kLineEnd, Stops({{2, ' ', 20}}), Text("a"),
      kTab, Text("bc"), kLineEnd, Text("z"), kLineEnd},
     "< P(r1){ \"a\" <t0:9> \"b\" } | P(r2){ \"a\" <t0:17> \"bc\" } | P(r2){ \"z\" } | >"},
    {"everyKindOfStopAndTextPastThem",
     {Stops({{1, ' ', 4}, {3, ' ', 12}, {4, '_', 20}}), kTab, Text("ab"), kTab, Text("wxyz"), kTab,
      Text("12.5"), kTab, Text("end"), kLineEnd},
     "< P(r1){ <t0:4> \"ab\" <t1:4> \"wxyz\" <t2:4.8> \"12.5\" <t-1:3> \"end\" } | >"},
    {"decimalPointFoundPastOtherRunsAndWideCharacters",
     {Stops({{4, ' ', 10}, {4, ' ', 20}}), Text("a"), kTab, Text("\x9c"),
      Attribute(MASS11_ATTRIBUTE_BOLD, true), Text("3.5"), Attribute(MASS11_ATTRIBUTE_BOLD, false),
      kTab, Text("75"), kLineEnd},
     "< P(r1){ \"a\" <t0:7.4> \"\xC2\xA3\"# b\"3.5\" <t1:6> \"75\" } | >"},
    {"stopsCountFromTheLeftMarginAndThoseBeforeItAreDropped",
     {Indents(0, 0, 4 * kTwipsPerColumn), Stops({{1, ' ', 2}, {1, ' ', 10}}), kTab, Text("a"),
      kLineEnd},
     "< P(l576 r1){ <t0:6> \"a\" } | >"},
    {"specialCharactersEachWithItsMeaning",
     {Text("a"), Special(MASS11_SPECIAL_INSERTION_MARK), Special(MASS11_SPECIAL_NO_BREAK_SPACE),
      Special(MASS11_SPECIAL_SOFT_HYPHEN), Special(MASS11_SPECIAL_DECIMAL_TAB), Special(2),
      Text("\x81"), kLineEnd},
     "< P(){ \"a\" <ins> <nbsp> <shy> <t-1:2> \"\xC3\xBC\"# } | >"},
    {"pageBreakInsideAParagraphSplitsIt",
     {Align(MASS11_ALIGN_CENTRED), Text("ab"), kPageBreak, Text("cd"), kLineEnd,
      Align(MASS11_ALIGN_LEFT), Text("e"), kLineEnd},
     "< P(c)~{ \"ab\" } PB P(c)+{ \"cd\" } | P(){ \"e\" } | >"},
    {"pageBreakAloneOnItsLineLeavesAnEmptyParagraph",
     {kPageBreak, kLineEnd, Text("ab"), kPageBreak, kLineEnd},
     "< PB P(){ } | P()~{ \"ab\" } PB | >"},
    {"aRunOfPageBreaksIsOne",
     {Text("a"), kPageBreak, kPageBreak, kPageBreak, kPageBreak, Text("b"), kLineEnd, kPageBreak,
      kPageBreak, kLineEnd},
     "< P()~{ \"a\" } PB P()+{ \"b\" } | PB P(){ } | >"},
    {"anEmptyRegionIsNotWritten",
     {Text("a"), kRegion, kRegionEnd, kRegion, kRegionEnd, kRegion, kRegionEnd, Text("b"),
      kLineEnd},
     "< P()~{ \"a\" } P()+{ \"b\" } | >"},
    {"regionSplitsItsLineAndHasItsRole",
     {Text("ab"), kRegion, Text("<BH=1>x"), kLineEnd, kRegionEnd, Text("cd"), kLineEnd},
     "< P()~{ \"ab\" } H{ P()+{ \"x\" } | } P(){ \"cd\" } | >"},
    {"regionOpenedBeforeAnotherClosesEndsIt",
     {kRegion, Text("<BF=1>f"), kLineEnd, kRegion, Text(" note"), kLineEnd, kRegionEnd,
      kDocumentEnd},
     "< F{ P(){ \"f\" } | } N{ P(){ \" note\" } | } >"},
    {"aSecondHeaderIsANote",
     {kRegion, Text("<BH=1>a"), kRegionEnd, kRegion, Text("<BH=2>b"), kRegionEnd, kDocumentEnd},
     "< H{ P()~{ \"a\" } } N{ P()~+{ \"b\" } } | >"},
    {"roleWaitsForTheRegionsFirstCharacters",
     {kRegion, kLineEnd, Text("  <B"), kLineEnd, Text("F=3>"), kLineEnd, kRegionEnd},
     "< F{ | P(){ \"  <B\" } | P(){ \"F=3>\" } | } >"},
    {"pageBreakInARegionBreaksNoPage",
     {kRegion, Text("n"), kPageBreak, Text("o"), kLineEnd, kRegionEnd},
     "< N{ P(){ \"n\" <ff> \"o\" } | } >"},
    {"endOfTheDocumentInsideARegion",
     {kRegion, Text("<BH=1>h"), kDocumentEnd},
     "< H{ P(){ \"h\" } | } >"},
    // Embedded commands are the document's codes: they leave the text, take
    // no column, and still give the region its role. What the filter would
    // not take for one stays.
    {"commandsLeaveTheTextAndTakeNoColumn",
     {Stops({{1, ' ', 10}}), Text("<XY=1>ab"), kTab, Text("c<LS=2>d<x=\x81>"), kLineEnd,
      Text("<LONGER=" + std::string(32, 'v') + ">z"), kLineEnd},
     "< P(r1){ \"ab\" <t0:8> \"cd\" } | P(r1){ \"z\" } | >"},
    {"whatIsNoCommandStays",
     {Text("a<b>c <=1> < .=1> <x"), Attribute(MASS11_ATTRIBUTE_BOLD, true), Text("=1>"), kLineEnd,
      Text("<LONGER=" + std::string(33, 'v') + ">"), kLineEnd},
     "< P(){ \"a<b>c <=1> < .=1> <x\" b\"=1>\" } | P(){ b\"<LONGER=" + std::string(33, 'v') +
         ">\" } | >"},
    {"aLineOfCommandsAloneIsEmptyAndARegionsRestNone",
     {kRegion, Text("<BH=1>"), kLineEnd, Text("head"), kLineEnd, kRegionEnd, Text("<EH=1>"),
      kLineEnd, Text("<XY=2>"), kLineEnd, kDocumentEnd},
     "< H{ | P(){ \"head\" } | } | P(){ } | >"},
    {"eventsThatStopShortKeepTheOpenLine",
     {Text("a"), kLineEnd, Size(200), Text("b")},
     "< P(){ \"a\" } | P(s200){ \"b\" } | >"},
    {"sizesOutOfRangeKeepTheOneInForce",
     {Size(40), Text("a"), kLineEnd, Size(2000), Text("b"), kLineEnd},
     "< P(){ \"a\" } | P(){ \"b\" } | >"},
    {"quietPagesLeaveTheirRegionOpenWithItsRole",
     {kPagesBefore, Text("skipped"), kLineEnd, kRegion, Text("<BH=1>h"), kLineEnd, kPageStart,
      Text("x"), kLineEnd, kRegionEnd, kDocumentEnd},
     "< H{ P(){ \"x\" } | } >"},
    {"fixedPitchAndLineDrawingAreNoted",
     {Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, true), Text("ab"), kTab, kLineEnd, Text("\xC4\xB3"),
      Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, false), Text("x"), kLineEnd, Text("\xDB"), kLineEnd,
      Text("\xAF\xE0"), kLineEnd},
     "< P()@{ f\"ab\" <t-1:3> } | P()={ f\"\xE2\x94\x80\xE2\x94\x82\"# \"x\" } | "
     "P()={ \"\xE2\x96\x88\"# } | P(){ \"\xC2\xBB\xCE\xB1\"# } | >"},
    {"quietPagesLeaveNoLayoutBehind",
     {kPagesBefore, Attribute(MASS11_ATTRIBUTE_BOLD, true), Align(MASS11_ALIGN_CENTRED),
      Indents(0, 0, 288), Stops({{1, ' ', 9}}), Text("skipped"), kLineEnd, kPageStart, Text("x"),
      kTab, kLineEnd},
     "< P(){ \"x\" <t-1:4> } | >"},
};

INSTANTIATE_TEST_SUITE_P(Events, DocumentModelCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Kept, the commands are text as the filter reported it, columns and all;
// they give the region its role all the same.
// A line that never ends comes in pieces, each starting where the last
// ended: a piece of a line millions of columns long reaches past what 32 bits
// of twips hold, and its text box ends at the widest text there is, not at
// a negative width.
// A piece of such a line that starts at column start and holds one tab of 8 columns.
Paragraph PieceWithATab(int32_t start) {
    Paragraph piece;
    piece.style.leftMargin = 1440;
    piece.style.rightEdge = kPageTextWidth;
    piece.startColumn = start;
    Inline tab;
    tab.kind = Inline::kTab;
    tab.columns = 8;
    piece.inlines.push_back(tab);
    return piece;
}

TEST(DocumentModel, TheTextBoxOfALineMillionsOfColumnsLongIsTheWidest) {
    for (int32_t start : {0, 1000, 14'913'331, 20'000'000, INT32_MAX / 2}) {
        const Paragraph piece = PieceWithATab(start);
        const int64_t reach = 1440 + (int64_t{start} + 8) * kTwipsPerColumn;
        EXPECT_EQ(piece.TextRight(),
                  std::max<int64_t>(kPageTextWidth, std::min<int64_t>(reach, kWidestTextWidth)))
            << start;
    }
}

// So far out, a tab past every stop still goes right of the text before it.
TEST(DocumentModel, ATabPastEveryStopOfALineMillionsOfColumnsLongStaysRightOfIt) {
    for (int32_t start : {0, 1000, 14'913'170, 20'000'000, INT32_MAX / 2}) {
        const Paragraph piece = PieceWithATab(start);
        std::vector<TabStop> targets;
        AppendTabTargets(piece, targets);
        ASSERT_EQ(targets.size(), 1u) << start;
        EXPECT_GT(targets[0].offset, 0) << start;
        EXPECT_GT(targets[0].position, targets[0].offset) << start;
        EXPECT_EQ(targets[0].offset,
                  std::min<int64_t>((int64_t{start} + 8) * kTwipsPerColumn, int64_t{1} << 26))
            << start;
    }
}

TEST(DocumentModel, KeptCommandsAreEveryCharacterReported) {
    EXPECT_EQ(Written({Stops({{1, ' ', 10}}), Text("<XY=1>ab"), kTab, Text("c"), kLineEnd, kRegion,
                       Text("<BF=1>f"), kLineEnd, kDocumentEnd},
                      CommandText::kKept),
              "< P(r1){ \"<XY=1>ab\" <t0:2> \"c\" } | F{ P(r1){ \"<BF=1>f\" } | } >");
}

// A line that never ends (a damaged file) comes in bounded pieces that
// together hold all of it.
TEST(DocumentModel, ALineThatNeverEndsComesInBoundedPieces) {
    struct Counter : DocumentWriter {
        size_t paragraphs = 0, largest = 0, bytes = 0, lineEnds = 0;
        void OnParagraph(const Paragraph &p) override {
            ++paragraphs;
            largest = std::max(largest, p.text.size());
            bytes += p.text.size();
        }
        void OnLineEnd() override { ++lineEnds; }
    };
    auto writer = std::make_unique<Counter>();
    Counter &counter = *writer;
    DocumentModel model(std::move(writer));
    const size_t kChars = 5u << 20;
    for (size_t i = 0; i < kChars; ++i) model.OnChar('a' + i % 26);
    model.OnBreak(MASS11_BREAK_LINE);
    model.OnRunEnd();
    EXPECT_EQ(counter.bytes, kChars);
    EXPECT_GT(counter.paragraphs, 4u);
    EXPECT_LE(counter.largest, (1u << 20) + 1);
    EXPECT_EQ(counter.lineEnds, 1u);
}

// A line of any one construct (tabs, specials, attribute changes, text)
// comes in pieces of at most 8,192 inlines and 65,536 codes, and none of
// it is lost: the writers, which work a paragraph at once, stay bounded.
TEST(DocumentModel, ALineOfAnyShapeComesInBoundedPieces) {
    struct Counter : DocumentWriter {
        size_t inlines = 0, largestInlines = 0, largestCodes = 0;
        void OnParagraph(const Paragraph &p) override {
            inlines += p.inlines.size();
            largestInlines = std::max(largestInlines, p.inlines.size());
            largestCodes = std::max(largestCodes, p.codes.size());
        }
    };
    const struct {
        const char *name;
        Event unit;
        size_t inlinesEach;  // the inlines one unit adds
    } shapes[] = {
        {"tabs", kTab, 1},
        {"no-break spaces", Special(MASS11_SPECIAL_NO_BREAK_SPACE), 1},
        {"attribute changes",
         [](DocumentModel &m) {
             m.OnProperty(MASS11_PROPERTY_ATTRIBUTE, MASS11_ATTRIBUTE_BOLD, 1, 0);
             m.OnChar('a');
             m.OnProperty(MASS11_PROPERTY_ATTRIBUTE, MASS11_ATTRIBUTE_BOLD, 0, 0);
             m.OnChar('b');
         },
         2},
        {"text", Text("abcdefgh"), 0},
    };
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.name);
        auto writer = std::make_unique<Counter>();
        Counter &counter = *writer;
        DocumentModel model(std::move(writer));
        const size_t kUnits = 100000;
        for (size_t i = 0; i < kUnits; ++i) shape.unit(model);
        model.OnBreak(MASS11_BREAK_LINE);
        model.OnRunEnd();
        EXPECT_LE(counter.largestInlines, 8192u);
        EXPECT_LE(counter.largestCodes, 65536u);
        if (shape.inlinesEach != 0) {
            EXPECT_GE(counter.inlines, kUnits * shape.inlinesEach);
        }
    }
}

// The blocks a format without tab stops gets: what BlockGatherer hands on
// for the events, as T (table), F (fixed pitch) or P with the number of lines.
std::string Gathered(const std::vector<Event> &events) {
    struct GatheringWriter : DocumentWriter {
        std::string log;
        BlockGatherer gatherer{
            [this](BlockGatherer::Kind kind, const std::vector<StoredParagraph> &p) {
                log += std::string(log.empty() ? "" : " ") + "PTF"[kind] + std::to_string(p.size());
            }};
        void OnParagraph(const Paragraph &p) override { gatherer.Add(p); }
        void OnPageBreak() override { gatherer.Flush(); }
        void OnRegionStart(RegionRole) override { gatherer.Flush(); }
        void OnRegionEnd() override { gatherer.Flush(); }
        void End() override { gatherer.Flush(); }
    };
    auto writer = std::make_unique<GatheringWriter>();
    GatheringWriter &gathering = *writer;
    DocumentModel model(std::move(writer));
    for (const Event &e : events) e(model);
    model.OnRunEnd();
    return gathering.log;
}

TEST(BlockGatherer, TablesAndFixedPitchBlocksByTheirRule) {
    const Event stops = Stops({{1, ' ', 8}, {2, ' ', 16}});
    const std::vector<Event> tabbed = {Text("a"), kTab, Text("b"), kLineEnd};
    const std::vector<Event> twoTabs = {Text("a"), kTab, Text("b"), kTab, Text("c"), kLineEnd};
    const std::vector<Event> fixed = {Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, true), Text("x  y"),
                                      Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, false), kLineEnd};
    auto join = [](std::vector<std::vector<Event>> parts) {
        std::vector<Event> all;
        for (auto &part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct {
        const char *name;
        std::vector<Event> events;
        const char *blocks;
    } cases[] = {
        {"two tabbed lines under one ruler", join({{stops}, tabbed, tabbed}), "T2"},
        {"one tabbed line", join({{stops}, tabbed, {Text("plain"), kLineEnd}}), "P1 P1"},
        {"another number of tabs", join({{stops}, tabbed, twoTabs, twoTabs}), "P1 T2"},
        {"a new ruler, even with the same stops", join({{stops}, tabbed, {stops}, tabbed}),
         "P1 P1"},
        {"an empty line ends a table", join({{stops}, tabbed, tabbed, {kLineEnd}, tabbed, tabbed}),
         "T2 P1 T2"},
        {"a page break ends a table", join({{stops}, tabbed, {kPageBreak}, tabbed}), "P1 P1"},
        {"a region ends a table", join({{stops}, tabbed, {kRegion}, tabbed, {kRegionEnd}}),
         "P1 P1"},
        {"fixed-pitch lines are one block", join({fixed, fixed, fixed, tabbed}), "F3 P1"},
    };
    for (const auto &c : cases) EXPECT_EQ(Gathered(c.events), c.blocks) << c.name;
}

// The room of paragraphs handed on serves the next ones: each block still
// holds exactly its own lines' text, codes and inlines, whether they are
// longer or shorter than those before them.
TEST(BlockGatherer, EachBlockHoldsItsOwnLines) {
    struct TextWriter : DocumentWriter {
        std::string log;
        BlockGatherer gatherer{
            [this](BlockGatherer::Kind kind, const std::vector<StoredParagraph> &held) {
                log += "PTF"[kind];
                for (const StoredParagraph &p : held)
                    log += "[" + std::string(p.get().text) + "|" + std::string(p.get().codes) +
                           "|" + std::to_string(p.get().inlines.size()) + "]";
                log += ' ';
            }};
        void OnParagraph(const Paragraph &p) override { gatherer.Add(p); }
        void OnPageBreak() override { gatherer.Flush(); }
        void End() override { gatherer.Flush(); }
    };
    const Event stops = Stops({{1, ' ', 8}, {2, ' ', 16}});
    std::vector<Event> events = {stops};
    for (const char *first : {"a long first cell of text", "b", "c", "dd"}) {
        events.insert(events.end(), {Text(first), kTab, Text("x"), kLineEnd});
        events.insert(events.end(), {Text(first), kTab, Text("y"), kLineEnd});
        events.push_back(kPageBreak);
    }
    events.insert(events.end(), {Text("plain"), kLineEnd});
    auto writer = std::make_unique<TextWriter>();
    TextWriter &gathering = *writer;
    DocumentModel model(std::move(writer));
    for (const Event &e : events) e(model);
    model.OnRunEnd();
    EXPECT_EQ(gathering.log,
              "T[a long first cell of textx|a long first cell of textx|3]"
              "[a long first cell of texty|a long first cell of texty|3] "
              "T[bx|bx|3][by|by|3] T[cx|cx|3][cy|cy|3] T[ddx|ddx|3][ddy|ddy|3] "
              "P[plain|plain|1] ");
}

TEST(BlockGatherer, ALongRunIsHandedOnInBoundedBlocks) {
    std::vector<Event> events = {Stops({{1, ' ', 8}})};
    const size_t lines = BlockGatherer::kMaxBlockParagraphs + 2;
    for (size_t i = 0; i < lines; ++i) events.insert(events.end(), {Text("a"), kTab, kLineEnd});
    EXPECT_EQ(Gathered(events), "T" + std::to_string(BlockGatherer::kMaxBlockParagraphs) + " T2");
}

TEST(TableCells, TextStandsInTheColumnOfTheStopItsTabReaches) {
    std::vector<Paragraph> received;
    struct Keeper : DocumentWriter {
        std::vector<Paragraph> *into;
        void OnParagraph(const Paragraph &p) override { into->push_back(p); }
    };
    auto writer = std::make_unique<Keeper>();
    writer->into = &received;
    DocumentModel model(std::move(writer));
    // Stops at columns 4, 8 and 12; the first cell's text runs past the first two.
    for (const Event &e : {Stops({{1, ' ', 4}, {1, ' ', 8}, {1, ' ', 12}}), Text("abcdefghij"),
                           kTab, Text("x"), kTab, kTab, Text("y"), kLineEnd})
        e(model);
    model.OnRunEnd();
    ASSERT_EQ(received.size(), 1u);
    std::vector<std::array<size_t, 3>> cells;
    for (const TableCell &cell : CellsOf(received[0]))
        cells.push_back({cell.column, cell.first, cell.end});
    const std::vector<std::array<size_t, 3>> expected = {
        {0, 0, 1}, {3, 2, 3}, {4, 4, 4}, {5, 5, 6}};
    EXPECT_EQ(cells, expected);
    EXPECT_EQ(LaidOutText(received[0]), "abcdefghij  x       y");  // past every stop: to column 20
}

TEST(TableCells, LaidOutTextKeepsTextThatOverrunsAStopApart) {
    std::string laidOut;
    struct Keeper : DocumentWriter {
        std::string *into;
        void OnParagraph(const Paragraph &p) override { *into = LaidOutText(p); }
    };
    auto writer = std::make_unique<Keeper>();
    writer->into = &laidOut;
    DocumentModel model(std::move(writer));
    // A right stop at column 3: "wider" ends past it, so its gap is none.
    for (const Event &e : {Stops({{2, ' ', 3}}), Text("ab"), kTab, Text("wider"), kLineEnd})
        e(model);
    model.OnRunEnd();
    EXPECT_EQ(laidOut, "ab wider");
}

// Runs of printable ASCII take a faster way to UTF-8 than the other codes:
// every code, at every offset among them, comes out as the code page gives it
// and is counted as showing text or not as its own.
TEST(DocumentModel, EveryCodeBecomesItsUnicodeWhereverItStands) {
    struct Texts : DocumentWriter {
        std::string text, codes;
        void OnParagraph(const Paragraph &p) override {
            text += p.text;
            codes += p.codes;
        }
    };
    for (int offset = 0; offset < 9; ++offset) {
        auto writer = std::make_unique<Texts>();
        Texts &got = *writer;
        // Some of the codes make embedded commands: kept, as reported.
        DocumentModel model(std::move(writer), "", CommandText::kKept);
        std::string codes, expected;
        uint64_t shown = 0;
        for (int code = 0; code < 256; ++code) {
            // Each code between printable runs of different lengths, some
            // with spaces.
            for (int i = 0; i < offset + code % 11; ++i)
                codes += static_cast<char>(i % 3 == 1 ? ' ' : 'a' + i);
            codes += static_cast<char>(code);
        }
        for (unsigned char c : codes) {
            model.OnChar(c);
            expected.append(kCp437Utf8[c].bytes, kCp437Utf8[c].length);
            shown += ShowsText(c);
        }
        model.OnBreak(MASS11_BREAK_LINE);
        model.OnRunEnd();
        EXPECT_EQ(got.codes, codes) << offset;
        EXPECT_EQ(got.text, expected) << offset;
        EXPECT_EQ(model.Counts()->text, shown) << offset;
    }
}

}  // namespace

namespace {

// Long paragraphs of printable ASCII over several runs are counted whole:
// eight codes at a time are counted in byte lanes that must not overflow.
TEST(DocumentModel, CountsLongRunsOfText) {
    for (size_t length : {2039, 2040, 2041, 5000, 20000})
        for (size_t spaceEvery : {3, 100000}) {
            std::string log;
            DocumentModel model(std::make_unique<RecordingWriter>(log));
            uint64_t shown = 0;
            for (size_t i = 0; i < length; ++i) {
                if (i % 700 == 699) Attribute(MASS11_ATTRIBUTE_BOLD, (i / 700) % 2 == 0)(model);
                const char c = i % spaceEvery == 2 ? ' ' : static_cast<char>('a' + i % 26);
                model.OnChar(static_cast<unsigned char>(c));
                shown += c != ' ';
            }
            model.OnBreak(MASS11_BREAK_LINE);
            model.OnRunEnd();
            EXPECT_EQ(model.Counts()->text, shown) << length << " " << spaceEvery;
        }
}

// A paragraph's text is its codes' UTF-8, run by run, and a decimal tab's
// point is the place of its '.' in that text: in a paragraph of printable
// ASCII alone (whose codes are their own UTF-8) and in one with any other
// code before, in or after the runs, at every offset of a block of eight.
TEST(DocumentModel, RunsTextAndPointsAreTheCodesUtf8InEveryParagraph) {
    struct Checker : DocumentWriter {
        size_t paragraphs = 0, points = 0;
        std::string failures;
        void OnParagraph(const Paragraph &p) override {
            ++paragraphs;
            std::string whole;
            for (const Inline &item : p.inlines) {
                if (item.kind == Inline::kTab && item.pointAt >= 0) {
                    ++points;
                    if (static_cast<size_t>(item.pointAt) >= p.text.size() ||
                        p.text[static_cast<size_t>(item.pointAt)] != '.')
                        failures += " point " + std::to_string(paragraphs);
                }
                if (item.kind != Inline::kText) continue;
                std::string utf8;
                for (unsigned char c : p.Codes(item))
                    utf8.append(kCp437Utf8[c].bytes, kCp437Utf8[c].length);
                if (p.Text(item) != utf8) failures += " run " + std::to_string(paragraphs);
                whole += utf8;
            }
            if (p.text != whole) failures += " text " + std::to_string(paragraphs);
        }
    };
    auto writer = std::make_unique<Checker>();
    Checker &got = *writer;
    DocumentModel model(std::move(writer));
    Stops({{MASS11_TAB_DECIMAL, 0, 40}})(model);
    // Each code, and none (-1: the line is printable ASCII alone), in the
    // first run, the run after the tab before its point, or after the point.
    size_t lines = 0;
    for (int code = -1; code < 256; ++code)
        for (int where = 0; where < 3; ++where)
            for (int lead = 0; lead < 9; ++lead) {
                const std::string mark = code < 0 || code == '<' || code == '.'
                                             ? std::string("k")
                                             : std::string(1, static_cast<char>(code));
                const std::string filler(static_cast<size_t>(lead), 'a');
                Text(filler + (where == 0 ? mark : "") + " b")(model);
                Attribute(MASS11_ATTRIBUTE_BOLD, true)(model);
                Text("cd")(model);
                Attribute(MASS11_ATTRIBUTE_BOLD, false)(model);
                kTab(model);
                Text(filler + (where == 1 ? mark : "") + "12.5" + (where == 2 ? mark : "") +
                     "x")(model);
                kLineEnd(model);
                ++lines;
            }
    model.OnRunEnd();
    EXPECT_EQ(got.failures, "");
    EXPECT_EQ(got.paragraphs, lines);
    EXPECT_EQ(got.points, lines);
}

// A paragraph draws lines when any of its codes is a box-drawing or block
// character (0xB0 to 0xDF), wherever it stands among the others.
// A ruler that replaces another before the line ends: each tab's stop, as
// the paragraph gives it, is one of the paragraph's ruler, or none (a tab
// that reached the old ruler's second stop must not point past the new one's
// only stop). Several shapes: fewer stops, none, a decimal stop pending.
TEST(Paragraph, ATabsStopIsOfItsParagraphsRuler) {
    class StopChecker : public DocumentWriter {
      public:
        explicit StopChecker(std::string &faults) : faults_(faults) {}
        void OnParagraph(const Paragraph &p) override {
            const std::vector<TabStop> &stops = p.style.ruler->stops;
            for (const Inline &item : p.inlines) {
                if (item.kind != Inline::kTab) continue;
                const TabStop *stop = p.StopOf(item);
                if (stop != nullptr &&
                    (stops.empty() || stop < stops.data() || stop >= stops.data() + stops.size()))
                    faults_ += "a stop past the ruler; ";
            }
        }

      private:
        std::string &faults_;
    };
    const std::vector<std::vector<std::array<int32_t, 3>>> replacements = {
        {{MASS11_TAB_LEFT, ' ', 30}}, {}, {{MASS11_TAB_DECIMAL, ' ', 40}}};
    for (int32_t kind : {MASS11_TAB_LEFT, MASS11_TAB_RIGHT, MASS11_TAB_DECIMAL}) {
        for (const auto &replacement : replacements) {
            std::string faults;
            DocumentModel model(std::make_unique<StopChecker>(faults), "");
            for (const Event &e : std::vector<Event>{
                     Stops({{MASS11_TAB_LEFT, ' ', 10}, {kind, ' ', 20}}), Text("twelve chars"),
                     kTab, Text("1.5"), Stops(replacement), Text("b"), kLineEnd, kDocumentEnd})
                e(model);
            model.OnRunEnd();
            EXPECT_EQ(faults, "") << "second stop " << kind << ", then " << replacement.size()
                                  << " stops";
        }
    }
}

TEST(Paragraph, DrawsLinesWithAnyBoxCodeAtAnyOffset) {
    for (int code = 0; code < 256; ++code) {
        for (size_t offset = 0; offset < 18; ++offset) {
            std::string codes(offset, 'a');
            codes += static_cast<char>(code);
            // Upper-half codes that draw nothing, after it and in its eight.
            codes += std::string(offset % 5, '\x82') + '\xE0';
            Paragraph p;
            p.codes = codes;
            EXPECT_EQ(p.DrawsLines(), code >= 0xB0 && code <= 0xDF) << code << " at " << offset;
        }
    }
}

}  // namespace

namespace {

// What the doubt rule and the report read: characters that show text (not
// spaces, codes 0 and controls), lines with an unfinished last one, page
// breaks; nothing of quiet pages.
TEST(DocumentModel, CountsTextLinesAndPageBreaks) {
    std::string log;
    DocumentModel model(std::make_unique<RecordingWriter>(log));
    model.OnPagesBefore();
    Text("not counted")(model);
    model.OnBreak(MASS11_BREAK_LINE);
    model.OnPageStart();
    // 26 letters and 5 spaces, long enough for eight codes at a time.
    Text("abcd efgh ijkl mnop qrst uvwx yz")(model);
    model.OnBreak(MASS11_BREAK_LINE);
    Text(std::string("\x01\x7f\x00 \x81\xdb", 6))(model);  // two controls, code 0, space, two shown
    Special(MASS11_SPECIAL_PAGE_BREAK)(model);
    model.OnBreak(MASS11_BREAK_LINE);
    // One in a region breaks no page.
    kRegion(model);
    Special(MASS11_SPECIAL_PAGE_BREAK)(model);
    kRegionEnd(model);
    Text("end")(model);
    model.OnRunEnd();
    const DocumentCounts &counts = *model.Counts();
    EXPECT_EQ(counts.text, 26u + 2u + 3u);
    EXPECT_EQ(counts.lines, 3u);
    EXPECT_EQ(counts.pageBreaks, 1u);
}

}  // namespace
