// SPDX-License-Identifier: Apache-2.0
// What the writers share: a tab-aligned line's cells and the stops its tabs
// go to, its text for formats without tab stops, the fixed-pitch line, and the
// blocks (tables, fixed-pitch runs) of formats that have no tab stops.
#ifndef MASS11_HOST_WRITER_HELPERS_H
#define MASS11_HOST_WRITER_HELPERS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "model/document.h"

namespace mass11 {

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
// A stop's kind as the stylesheets and office formats name it: left, right,
// center, decimal.
const char *TabKindStyleName(TabKind kind);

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
// stops: the rows of a table (IsTableRow, SameTable) are a table, one column
// per stop;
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

}  // namespace mass11

#endif
