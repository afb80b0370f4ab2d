// SPDX-License-Identifier: Apache-2.0
// The document's tree, as the model hands it to every writer: paragraphs with
// their resolved style and their inlines (runs, tabs, special characters),
// the regions' roles, and the DocumentWriter interface that receives them.
// The model (document_model.h) builds it; the writers read it, and nothing
// here knows either.
#ifndef MASS11_HOST_DOCUMENT_H
#define MASS11_HOST_DOCUMENT_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mass11filter.h"

namespace mass11 {

// Every bound on what the model and its writers hold is divided by 2 to
// this power in the memory fuzz target, so that a document of a million
// reports reaches them all and any memory that still grows shows.
#ifdef MASS11_MODEL_BOUND_SHIFT
constexpr unsigned kBoundShift = MASS11_MODEL_BOUND_SHIFT;
#else
constexpr unsigned kBoundShift = 0;
#endif

enum class Alignment : uint8_t { kLeft, kCentred, kJustified };
enum class TabKind : uint8_t { kLeft, kRight, kCentred, kDecimal };
enum class RegionRole : uint8_t { kHeader, kFooter, kNote };

// Attribute bits of a run: the filter's attributes (MASS11_ATTRIBUTE_...).
enum Attribute : uint8_t {
    kBold = 1,
    kUnderline = 2,
    kItalic = 4,
    kStruck = 8,
    kFixedPitch = 16,  // also what the line-drawing set turns on
};

// The fixed-pitch measure of the ruler: one column (one character of a
// typewriter's pica pitch) is 144 twips.
constexpr int32_t kTwipsPerColumn = 144;
// The size in force when no ruler gave one: 12 points.
constexpr int32_t kDefaultFontSize = 240;
// The page's text width, 7.5 inches: where the ruler's right margin and its
// '<' mark stand when the read starts.
constexpr int32_t kPageTextWidth = 10800;
// Fixed pitch stands on the grid of columns at every size: a fixed-pitch run
// is set at the size at which the monospace font's advance is one column
// (0.6 em of 12 points is 7.2 points, 144 twips), whatever size is in force.
// Its glyphs are neither spread apart nor squeezed, so box drawing joins.
constexpr int32_t kGridFontSize = 240;
// Past a ruler's last stop, stops stand every half inch from the left margin
// (five columns), as word processors set them.
constexpr int32_t kDefaultStopColumns = 5;
// The widest text a page is widened to hold, 21 inches (a page of 22, the
// widest word processors make); a wider line wraps at it.
constexpr int32_t kWidestTextWidth = 21 * 1440;

struct TabStop {
    TabKind kind = TabKind::kLeft;
    int32_t position = 0;  // twips from the start of the ruler
    int32_t offset = 0;    // twips from the paragraph's left margin
    int32_t column = 0;    // offset in fixed-pitch columns
    char leader = ' ';     // the character that fills the gap; ' ' for none
    char decimalPoint = '.';
};

// The stops of one ruler. Paragraphs under the same ruler share one Ruler
// object, so writers may compare rulers by address.
struct Ruler {
    std::vector<TabStop> stops;
};

struct ParagraphStyle {
    Alignment alignment = Alignment::kLeft;
    int32_t leftMargin = 0;       // twips from the ruler's start, 0 or more
    int32_t firstLineIndent = 0;  // twips from the left margin (the B mark); 0 when none
    // The right edge of the text box, in twips from the ruler's start: the
    // page's text edge moved by the second value of the indents (the right
    // margin R less the '<' mark), so R itself while '<' stays where the read
    // starts it; moving R right never narrows the text. At least a column
    // right of the left margin, and no further than kWidestTextWidth (unless
    // the margin itself is). Paragraph::TextRight widens it, as far, for
    // lines that must stay whole.
    int32_t rightEdge = kPageTextWidth;
    int32_t fontSize = kDefaultFontSize;  // twips
    std::shared_ptr<const Ruler> ruler;   // never null; empty when no ruler set stops
};

// The special characters that stand in text, each with its one meaning.
enum class Special : uint8_t {
    kInsertionMark,  // shown as the '*' it is keyed with
    kNoBreakSpace,
    kSoftHyphen,
    kPageBreakInRegion,  // a page break inside a region breaks no page
};
// The character a special stands for, as UTF-8 (a space for the page break in a
// region, which breaks no page but still parts the words around it).
std::string_view SpecialText(Special special);

struct Inline {
    enum Kind : uint8_t { kText, kTab, kSpecial };
    Kind kind = kText;
    uint8_t attributes = 0;                     // Attribute bits in force
    Special special = Special::kInsertionMark;  // kSpecial
    // kText: the run's bytes in Paragraph::text (UTF-8) and Paragraph::codes
    // (the filter's code page 437 codes, one byte each).
    uint32_t textBegin = 0, textEnd = 0;
    uint32_t codeBegin = 0, codeEnd = 0;
    // kTab: the stop it reaches (an index into the ruler's stops, -1 for none,
    // when the text has passed every stop: its gap then reaches the next
    // default stop), and the gap it leaves in the fixed-pitch layout, in
    // columns, one at the least. Text after a right, centred or decimal stop
    // is placed so that it ends at, centres on or has its decimal point at the
    // stop; text that runs past a stop moves on to the next.
    int16_t stop = -1;
    bool decimalKey = false;  // keyed as the decimal tab
    int32_t columns = 0;
    // A tab that reaches a decimal stop: where the point its text aligns on
    // stands in Paragraph::text (a byte offset), -1 when that text has none
    // and so ends at the stop.
    int32_t pointAt = -1;
};

// The columns an inline takes in the fixed-pitch layout (tabs: their gap).
inline int32_t ColumnsOf(const Inline &item) {
    switch (item.kind) {
    case Inline::kText: return static_cast<int32_t>(item.codeEnd - item.codeBegin);
    case Inline::kTab: return item.columns;
    case Inline::kSpecial:
        return item.special == Special::kInsertionMark || item.special == Special::kNoBreakSpace;
    }
    return 0;
}

struct Paragraph {
    ParagraphStyle style;
    std::vector<Inline> inlines;
    // Valid during OnParagraph only (a writer that keeps a paragraph keeps a
    // StoredParagraph):
    std::string_view text;   // UTF-8 of every run, in order
    std::string_view codes;  // the same runs as the filter's codes
    // A page break or a region split the line: this paragraph does not end
    // its line (endsLine false), or continues one (continuesLine true).
    bool endsLine = true;
    bool continuesLine = false;
    // The fixed-pitch column where the paragraph starts within its line.
    int32_t startColumn = 0;

    std::string_view Text(const Inline &run) const {
        return text.substr(run.textBegin, run.textEnd - run.textBegin);
    }
    std::string_view Codes(const Inline &run) const {
        return codes.substr(run.codeBegin, run.codeEnd - run.codeBegin);
    }
    // Null for no stop, and for an index the paragraph's ruler lacks (its
    // tab reached a stop of a ruler that a new one replaced before the
    // paragraph ended).
    const TabStop *StopOf(const Inline &tab) const {
        const std::vector<TabStop> &stops = style.ruler->stops;
        return tab.stop < 0 || static_cast<size_t>(tab.stop) >= stops.size()
                   ? nullptr
                   : &stops[static_cast<size_t>(tab.stop)];
    }
    bool empty() const { return inlines.empty(); }
    // Facts that writers ask (the text path pays nothing for them): whether
    // the paragraph is set entirely in fixed pitch (every run, tab and
    // special), whether it draws with the box-drawing and block characters
    // (codes 0xB0 to 0xDF, what the line-drawing set gives). Either makes it
    // a fixed line, set on the grid as a whole: every character one column
    // of kGridFontSize monospace, so that box corners and bars line up from
    // line to line. A fixed-pitch word in proportional text is a fixed-pitch
    // run and no more.
    bool FixedPitchOnly() const;
    bool DrawsLines() const;
    bool IsFixedLine() const { return FixedPitchOnly() || DrawsLines(); }
    size_t TabCount() const;
    bool HasTab() const;  // TabCount() > 0, found at the first tab
    // The column where the line stands after this paragraph, in the
    // fixed-pitch layout (tabs: their gaps).
    int32_t EndColumn() const;
    // A row (a line with tabs) and a fixed line are never wrapped: they stay
    // one line, as `text --layout` keeps them.
    bool StaysWhole() const { return HasTab() || IsFixedLine(); }
    // The right edge of this paragraph's text box, in twips from the ruler's
    // start: the style's rightEdge, moved right as far as a line that stays
    // whole reaches in the fixed-pitch layout, so that it holds every stop
    // the line uses and the text after the last one.
    int32_t TextRight() const;
};

// A paragraph with its own copy of its text, for writers that keep
// paragraphs after OnParagraph returns.
class StoredParagraph {
  public:
    explicit StoredParagraph(const Paragraph &p) : paragraph_(p), text_(p.text), codes_(p.codes) {
        Point();
    }
    StoredParagraph(const StoredParagraph &other)
        : paragraph_(other.paragraph_), text_(other.text_), codes_(other.codes_) {
        Point();
    }
    StoredParagraph &operator=(const StoredParagraph &other) {
        paragraph_ = other.paragraph_;
        text_ = other.text_;
        codes_ = other.codes_;
        Point();
        return *this;
    }
    StoredParagraph(StoredParagraph &&other) noexcept
        : paragraph_(std::move(other.paragraph_)),
          text_(std::move(other.text_)),
          codes_(std::move(other.codes_)) {
        Point();
    }
    // Holds p instead, in the room this one has.
    void Assign(const Paragraph &p) {
        paragraph_ = p;
        text_.assign(p.text);
        codes_.assign(p.codes);
        Point();
    }
    // The bytes of room it holds.
    size_t Room() const {
        return text_.capacity() + codes_.capacity() +
               paragraph_.inlines.capacity() * sizeof(Inline);
    }
    const Paragraph &get() const { return paragraph_; }

  private:
    void Point() {
        paragraph_.text = text_;
        paragraph_.codes = codes_;
    }
    Paragraph paragraph_;
    std::string text_, codes_;
};

struct DocumentStart {
    std::string title;  // the document's name
    FilterInfo info{};  // the filter's identification, from VwStreamOpen
};

// A writer receives, in order: Begin; then any sequence of paragraphs, line
// ends, page breaks and regions; then End. Regions do not nest; every
// paragraph between RegionStart and RegionEnd belongs to the region.
class DocumentWriter {
  public:
    virtual ~DocumentWriter() = default;
    virtual void Begin(const DocumentStart &start) { (void)start; }
    virtual void OnParagraph(const Paragraph &paragraph) = 0;
    // The document's line ends here (after its last paragraph). Writers that
    // keep the document's lines (text) use it; paragraphs are enough for others.
    virtual void OnLineEnd() {}
    // Between paragraphs, outside regions.
    virtual void OnPageBreak() {}
    virtual void OnRegionStart(RegionRole role) { (void)role; }
    virtual void OnRegionEnd() {}
    virtual void End() {}
};

}  // namespace mass11

#endif
