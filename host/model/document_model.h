// SPDX-License-Identifier: Apache-2.0
// The document model: the one place where the host gives the filter's reports
// their meaning. It listens to the DocumentEvents of one document and hands a
// DocumentWriter the document's structure as a stream: paragraphs with their
// resolved style and their runs, tabs and special characters; page breaks,
// regions with their roles, line ends and the end of the document. Each output
// format is a writer over it and keeps only the choices of its own format.
//
// The model holds one line at a time (a line's alignment is known only at its
// end: a centring holds for the whole line), and the first lines of a region
// until the region's role is known; never the whole document.
#ifndef MASS11_HOST_DOCUMENT_MODEL_H
#define MASS11_HOST_DOCUMENT_MODEL_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter/doubt.h"
#include "filter/events.h"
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
    // The column where the line stands after this paragraph, in the
    // fixed-pitch layout (tabs: their gaps).
    int32_t EndColumn() const;
    // A row (a line with tabs) and a fixed line are never wrapped: they stay
    // one line, as `text --layout` keeps them.
    bool StaysWhole() const { return TabCount() > 0 || IsFixedLine(); }
    // The right edge of this paragraph's text box, in twips from the ruler's
    // start: the style's rightEdge, moved right as far as a line that stays
    // whole reaches in the fixed-pitch layout, so that it holds every stop
    // the line uses and the text after the last one.
    int32_t TextRight() const;
};

// The cells of a tab-aligned line: the text before its first tab is column
// 0; the text after a tab stands in the column of the stop it reaches (stop
// i: column i + 1), or in the next column when it reaches none. Each cell
// is the inlines [first, end) of the paragraph, tabs left out.
struct TableCell {
    size_t column = 0;
    size_t first = 0, end = 0;
};
std::vector<TableCell> CellsOf(const Paragraph &paragraph);
// The same, appended to cells (a writer's buffer that serves every row).
void AppendCellsOf(const Paragraph &paragraph, std::vector<TableCell> &cells);
// The stop each tab of the paragraph goes to, in order: the ruler's stop it
// reaches; past every stop, the default left stop the model placed it at (no
// leader); where the text after a right, centred or decimal stop runs past it
// in the columns, a left stop where the columns put that text, a column after
// what precedes the tab (the stop's leader kept). Every format places a row's
// cells at these stops.
std::vector<TabStop> TabTargets(const Paragraph &paragraph);
// The same, appended to targets (a writer's buffer that serves every row).
void AppendTabTargets(const Paragraph &paragraph, std::vector<TabStop> &targets);
// Where a drawn format starts the text after a tab, in its own measure (x
// from the paragraph's margin): at, ending at, centred on or with its point
// (beforePoint into it; its width when it has none) at the stop; but never
// less than a space after the text before the tab ends (previousEnd), which
// then pushes it on (on the grid, a column: the model's own gap). The stop is
// the model's (TabTargets), found in the ruler's columns, even where drawn
// text would reach a later one first.
double CellStart(const TabStop &stop, double stopX, double width, double beforePoint,
                 double previousEnd, double space);
// The text width of every page of a document whose widest text box (the
// most of Paragraph::TextRight) is widestRight: the page's 7.5 inches, or
// more to hold that box, up to kWidestTextWidth.
int32_t DocumentTextWidth(int32_t widestRight);
// How a column of such cells aligns its text: as the stop that begins it
// (column c: stop c - 1); column 0, and a column past every stop, as a left stop.
TabKind ColumnKind(const Ruler &ruler, size_t column);

// The inlines [first, end) as text for formats without tab stops: each tab
// as spaces up to its stop (one at the least), each special as its
// character, the page break in a region as a space.
std::string SpacedText(const Paragraph &paragraph, size_t first, size_t end);
// The same, appended to text (a writer's buffer that serves every run).
void AppendSpacedText(std::string &text, const Paragraph &paragraph, size_t first, size_t end);
// The inlines [first, end) cut where their attributes change, each piece
// as its SpacedText.
struct AttributeRun {
    uint8_t attributes = 0;
    std::string text;
};
std::vector<AttributeRun> AttributeRuns(const Paragraph &paragraph, size_t first, size_t end);
// The bytes as UTF-8: each byte that is not part of a valid sequence becomes
// U+FFFD. A document's name is a file's name, any bytes, and every writer
// shows it as text (a title, metadata).
std::string ValidUtf8(const std::string &bytes);
// A region's role in lower case: "header", "footer", "note".
const char *RegionRoleName(RegionRole role);

// The line as the fixed-pitch layout shows it: each tab the gap the model
// gives it, filled with its stop's leader (one column at the least, so that
// text that overruns a stop stays apart); specials as their characters, the
// page break in a region (which breaks no page) as a space.
std::string LaidOutText(const Paragraph &paragraph);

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

// The rows of a table: two or more consecutive whole lines with tabs (not
// fixed lines) under the same ruler (the same Ruler object) with the same
// number of tabs. Any other line between them (an empty one) ends the table.
// Whether the paragraph is such a row (tabs: its TabCount, counted once):
bool IsTableRow(const Paragraph &paragraph, size_t tabs);
// Whether a row (with rowTabs tabs) goes on the table whose first row had
// ruler and tabs.
inline bool SameTable(const Ruler *ruler, size_t tabs, const Paragraph &row, size_t rowTabs) {
    return row.style.ruler.get() == ruler && rowTabs == tabs;
}

// Gathers a writer's paragraphs into the blocks of formats that have no tab
// stops: the rows of a table (IsTableRow, SameTable) are a table, one column per stop;
// consecutive lines that keep their columns are one fixed-pitch block; any
// other paragraph is a block of its own. A writer calls Flush at each page
// break, region start and end, and at the end. A run is held only up to
// kMaxBlockParagraphs lines or kMaxBlockBytes (text, codes and inlines): then what is held is
// handed on and the next lines start a new block.
class BlockGatherer {
  public:
    enum Kind : uint8_t { kParagraph, kTable, kFixed };
    using Sink = std::function<void(Kind kind, const std::vector<StoredParagraph> &paragraphs)>;
    static constexpr size_t kMaxBlockParagraphs = size_t{512} >> kBoundShift;
    static constexpr size_t kMaxBlockBytes = size_t{1 << 20} >> kBoundShift;

    explicit BlockGatherer(Sink sink) : sink_(std::move(sink)) {}
    void Add(const Paragraph &paragraph);
    void Flush();

  private:
    // tabs: the paragraph's TabCount, counted once.
    static Kind KindOf(const Paragraph &paragraph, size_t tabs);
    static size_t Weight(const Paragraph &paragraph);  // the bytes a held copy takes
    bool Continues(Kind kind, const Paragraph &paragraph, size_t tabs) const;

    Sink sink_;
    Kind kind_ = kParagraph;
    std::vector<StoredParagraph> held_;
    size_t heldBytes_ = 0;
    size_t heldTabs_ = 0;  // the first held paragraph's TabCount
    // Held paragraphs handed on, whose room serves the next ones, up to
    // kMaxBlockBytes of it in all.
    std::vector<StoredParagraph> spare_;
    size_t spareRoom_ = 0;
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

// The model as the filter's listener: it feeds its writer, and counts what
// it was shown.
// Embedded commands (<BH=1>, <EF=1>, ...) are the document's codes, not its
// text: by default they leave it (they still give regions their roles);
// kept, the text is every character the filter reported.
enum class CommandText : uint8_t { kLeftOut, kKept };

class DocumentModel : public DocumentEvents {
  public:
    // title: the document's name, for the writer's DocumentStart.
    // commands: whether embedded commands stay in the text (CommandText).
    explicit DocumentModel(std::unique_ptr<DocumentWriter> writer, std::string title = "",
                           CommandText commands = CommandText::kLeftOut);
    ~DocumentModel() override;

    void OnChar(uint16_t code) override;
    OutCharFn DirectCharRoutine() const override { return DirectChar; }
    void OnSpecialChar(uint16_t code) override;
    void OnProperty(int32_t selector, int32_t a, int32_t b, int32_t c) override;
    void OnTabStop(const TabStopRecord &stop) override;
    void OnSizeProperty(int32_t twiceSize) override;
    void OnRegionBegin(uint32_t code, uint32_t position) override;
    void OnRegionEnd(uint32_t code) override;
    int32_t OnBreak(uint16_t kind) override;
    void OnDocumentInfo(const FilterInfo &info) override;
    void OnPagesBefore() override { quiet_ = true; }
    void OnPageStart() override;
    void OnPageBounds(uint32_t breaksBefore) override;
    void OnRunEnd() override;
    const DocumentCounts *Counts() const override { return &counts_; }
    // Whether what the filter reports now belongs to the page asked for (or to
    // the document, when no page was asked for).
    bool Visible() const { return !quiet_; }

    DocumentWriter &writer() { return *writer_; }

  private:
    static int32_t DirectChar(uint16_t code, void *, void *events);
    char *AppendChar(uint16_t code);
    char *AppendCharSlowly(uint16_t code);
    size_t CodesUsed() const { return static_cast<size_t>(codeNext_ - codeStore_.data()); }
    size_t TextUsed() const { return static_cast<size_t>(textNext_ - textStore_.data()); }
    // At most three bytes of UTF-8 a code, and the five that the last eight
    // stored may take beyond them.
    static size_t TextRoomFor(size_t codes) { return codes * 3 + 8; }
    // Read after the codes when a run's last ones are taken eight at a time.
    static constexpr size_t kSpareCodes = 8;
    void OpenRun();
    void CloseRun();
    // The closed run's commands: their keywords tell an open region its
    // role; unless they are kept, they leave the run (and take no column).
    void TakeCommands(Inline &run);
    void CutCommands(Inline &run, size_t from);
    bool OpenEmpty() const {
        return CodesUsed() == 0 && open_.inlines.size() == (runOpen_ ? 1u : 0u);
    }
    bool LineHasContent() const { return lineHasContent_ || CodesUsed() != 0; }
    void MakeText();
    void PlacePoints();
    // Splits the line when its paragraph holds the most inlines it may.
    void BoundInlines();
    size_t AddInline(Inline item);
    void SettlePendingTab();
    void ResolveTab(bool decimalKey);
    void RebuildRuler();
    // Hands on the open paragraph (when it has content, or always) and
    // starts the next one.
    void EndParagraph(bool endsLine);
    void SplitLine(bool emptyRestIsNone);
    void StartDocument();
    void CloseRegion();
    // Output, through the region's held lines while its role is open.
    void Emit(const Paragraph &paragraph);
    void EmitLineEnd();
    void DecideRole(RegionRole role);
    void FeedRole(std::string_view codes);
    void FeedRole(const Inline &item);

    std::unique_ptr<DocumentWriter> writer_;
    DocumentStart start_;
    DocumentCounts counts_;  // the pages before the one asked for are not counted
    bool started_ = false;
    bool quiet_ = false;         // the pages before the one asked for: follow, write nothing
    bool pageBounded_ = false;   // a page asked for, which ends with its page break
    uint32_t breaksToSkip_ = 0;  // page breaks of the page before, to pass first
    bool keepCommands_ = false;  // embedded commands stay in the text, as reported

    // The layout in force.
    uint8_t attributes_ = 0;
    int32_t alignment_ = MASS11_ALIGN_LEFT;
    int32_t bMark_ = 0, rightIndent_ = 0, leftMargin_ = 0;
    int32_t fontSize_ = kDefaultFontSize;
    std::vector<TabStopRecord> incomingStops_;  // between the tab-stop properties
    std::vector<TabStopRecord> rulerStops_;     // the ruler's, as reported
    std::shared_ptr<const Ruler> ruler_;        // for rulerStops_ and leftMargin_
    bool rulerStale_ = true;

    // The open line and its open paragraph, whose runs' codes and UTF-8 are
    // kept here until the paragraph is handed on.
    // The codes come in as they arrive; the UTF-8 of the closed runs only.
    Paragraph open_;
    // No byte is used before it is written (those past a run's end that a
    // read of eight takes are masked off): room made for them is not cleared
    // first, which a model per document would do for 16 KiB each time.
    template <typename T>
    struct UnclearedAllocator : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = UnclearedAllocator<U>;
        };
        template <typename U>
        void construct(U *at) noexcept {
            ::new (static_cast<void *>(at)) U;
        }
    };
    std::vector<char, UnclearedAllocator<char>> codeStore_, textStore_;
    char *codeNext_ = nullptr;
    char *textNext_ = nullptr;
    // A code's UTF-8, its length and whether it shows text; the table is
    // taken once here, so that making a run's text never asks for it again.
    const uint32_t *charWords_ = nullptr;
    uint64_t shownInParagraph_ = 0;  // its closed runs' characters that show text
    char *fastEnd_ = nullptr;        // a character goes straight in while codeNext_ < fastEnd_
    bool runOpen_ = false;
    bool pointsToPlace_ = false;  // a decimal tab's point awaits its place in the text
    bool centredInLine_ = false;
    bool lineSplit_ = false;       // a page break or region ended a paragraph of this line
    bool lineHasContent_ = false;  // anything but a line end since the last one
    bool pageBlank_ = false;       // a page break was written, and nothing since
    int32_t column_ = 0;           // fixed-pitch column in the line
    struct PendingTab {
        bool active = false;
        size_t inlineIndex = 0;
        int32_t stopColumn = 0;
        int32_t startColumn = 0;
        TabKind kind = TabKind::kLeft;
        char decimalPoint = '.';
    } pendingTab_;

    // Regions.
    bool inRegion_ = false;
    bool roleKnown_ = false;
    RegionRole role_ = RegionRole::kNote;
    bool headerSeen_ = false, footerSeen_ = false;
    struct RoleScan {
        bool inCommand = false;
        std::string keyword;
    } roleScan_;
    struct Held {
        bool lineEnd = false;
        StoredParagraph paragraph;
    };
    std::deque<Held> held_;  // the region's output while its role is open
};

}  // namespace mass11

#endif
