// SPDX-License-Identifier: Apache-2.0
#include "model/writer_helpers.h"

#include <algorithm>
#include <cstdint>

namespace mass11 {

namespace {

// Far past any page (about 46,000 inches), and far enough inside 32 bits that
// a margin added to it stays there.
constexpr int64_t kFarthestTabOffset = int64_t{1} << 26;

}  // namespace

const char *TabKindStyleName(TabKind kind) {
    // The cases name every kind and leave out a default; the return after the switch serves the
    // left stop and keeps a result for a value outside the enumerators.
    switch (kind) {
    case TabKind::kRight: return "right";
    case TabKind::kCentred: return "center";
    case TabKind::kDecimal: return "decimal";
    case TabKind::kLeft: break;
    }
    return "left";
}

// Decodes one sequence at a time and copies it unchanged only when the whole of it checks out. The
// bytes E2 82 AC decode to 2, then 0x82, then 0x20AC, which is in range, so all three are
// appended.
std::string ValidUtf8(const std::string &bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The lead byte fixes the length. 0 marks a byte that can't start a sequence: a stray
        // continuation byte, C0 or C1 (which could only begin overlong forms), or F5 and up (past
        // U+10FFFF).
        size_t n = c < 0x80                 ? 1
                   : c >= 0xC2 && c <= 0xDF ? 2
                   : c >= 0xE0 && c <= 0xEF ? 3
                   : c >= 0xF0 && c <= 0xF4 ? 4
                                            : 0;
        // The shift leaves just the lead byte's payload bits: 5 for two bytes, 4 for three, 3 for
        // four.
        uint32_t code = n > 1 ? c & (0x7F >> n) : c;
        for (size_t k = 1; k < n && n != 0; ++k) {
            // Past the end a 0 stands in, which is no continuation byte, so a sequence cut short
            // by the end of the string fails the test below without a read out of bounds.
            const unsigned char t =
                i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0;
            if ((t & 0xC0) != 0x80)
                n = 0;
            else
                code = (code << 6) | (t & 0x3F);
        }
        // The smallest code that needs this many bytes. E0 80 80 decodes to 0, below 0x800, and is
        // refused as overlong.
        const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : n == 4 ? 0x10000 : 0;
        if (n == 0 || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            text += "\xEF\xBF\xBD";
            // Only one byte is given up, so decoding resumes at the very next one: E2 82 41
            // becomes two U+FFFD and then the letter A, which isn't swallowed by the broken
            // sequence.
            ++i;
            continue;
        }
        text.append(bytes, i, n);
        i += n;
    }
    return text;
}

std::vector<TableCell> CellsOf(const Paragraph &paragraph) {
    std::vector<TableCell> cells;
    cells.reserve(paragraph.TabCount() + 1);  // room made once
    AppendCellsOf(paragraph, cells);
    return cells;
}

void AppendCellsOf(const Paragraph &paragraph, std::vector<TableCell> &cells) {
    TableCell cell;  // the one open, until the next tab
    const std::vector<Inline> &inlines = paragraph.inlines;
    for (size_t i = 0; i < inlines.size(); ++i) {
        if (inlines[i].kind != Inline::kTab) continue;
        cell.end = i;
        cells.push_back(cell);
        cell.column = cell.column + 1;
        // The stop can only move the column forward, so columns strictly increase along the row.
        // From column 0, a tab to stop 2 opens column 3 and leaves 1 and 2 without a cell.
        if (inlines[i].stop >= 0)
            cell.column = std::max(cell.column, static_cast<size_t>(inlines[i].stop) + 1);
        cell.first = i + 1;
    }
    // The last cell is pushed even when empty, so a paragraph with n tabs gives n + 1 cells, and
    // one without inlines gives a single empty cell.
    cell.end = inlines.size();
    cells.push_back(cell);
}

std::vector<TabStop> TabTargets(const Paragraph &paragraph) {
    std::vector<TabStop> targets;
    AppendTabTargets(paragraph, targets);
    return targets;
}

// One pass over the inlines. A tab to a right, centred or decimal stop
// goes to the stop when the text after it, as the model's columns place it,
// ends at, centres on or has its point at the stop with a column to spare
// before it; text that does not is set a column after what precedes the tab
// instead. Its target waits, as that, until the text after it is measured.
void AppendTabTargets(const Paragraph &paragraph, std::vector<TabStop> &targets) {
    // The one tab whose text is still being measured: the column where the text before it ended,
    // the width gathered since, and the columns before the decimal point, -1 until one is found.
    // The target is kept as an index because later additions to targets may move its elements.
    struct Waiting {
        bool active = false;
        size_t target = 0;
        const TabStop *stop = nullptr;
        int32_t column = 0, width = 0, before = -1;
    } waiting;
    // Runs at the next tab and at the end of the paragraph, when the waiting text's width is
    // complete.
    const auto settle = [&] {
        if (!waiting.active) return;
        waiting.active = false;
        const TabStop &stop = *waiting.stop;
        const int32_t before = waiting.before >= 0              ? waiting.before
                               : stop.kind == TabKind::kCentred ? waiting.width / 2
                                                                : waiting.width;
        // With the tab at column 10 and a right stop at 30, 19 columns of text leave a gap of 1
        // and the stop is taken; 20 leave none, and the left stop already stored stays.
        if (stop.column - before - waiting.column >= 1) targets[waiting.target] = stop;
    };
    int32_t column = paragraph.startColumn;
    for (const Inline &item : paragraph.inlines) {
        if (item.kind == Inline::kTab) {
            settle();
            const TabStop *stop = paragraph.StopOf(item);
            if (stop != nullptr && stop->kind == TabKind::kLeft) {
                targets.push_back(*stop);
            } else {
                // Past every stop, or text that runs past its stop in the
                // columns: a left stop where the columns put the text.
                TabStop &target = targets.emplace_back();
                target.column = column + item.columns;
                // In 64 bits, held to kFarthestTabOffset: a line of millions
                // of columns reaches past what 32 bits of twips hold.
                target.offset = static_cast<int32_t>(std::min<int64_t>(
                    int64_t{target.column} * kTwipsPerColumn, kFarthestTabOffset));
                target.position = paragraph.style.leftMargin + target.offset;
                if (stop != nullptr) {
                    target.leader = stop->leader;
                    waiting = Waiting{true, targets.size() - 1, stop, column, 0, -1};
                }
            }
            // The running column follows the model's own tab widths whichever target is chosen, so
            // settling a tab later never shifts the ones after it.
            column += item.columns;
            continue;
        }
        const int32_t columns = ColumnsOf(item);
        if (waiting.active) {
            // Only the first point counts, and it may stand in a later text inline than the first:
            // the width gathered so far is added to its place in this one. For 12.50 right after
            // the tab, 2 columns come before the point.
            if (waiting.stop->kind == TabKind::kDecimal && waiting.before < 0 &&
                item.kind == Inline::kText) {
                const size_t point = paragraph.Codes(item).find(waiting.stop->decimalPoint);
                if (point != std::string_view::npos)
                    waiting.before = waiting.width + static_cast<int32_t>(point);
            }
            waiting.width += columns;
        }
        column += columns;
    }
    settle();
}

double CellStart(const TabStop &stop, double stopX, double width, double beforePoint,
                 double previousEnd, double space) {
    double start = stopX;
    switch (stop.kind) {
    case TabKind::kLeft: break;
    case TabKind::kRight: start = stopX - width; break;
    case TabKind::kCentred: start = stopX - width / 2; break;
    case TabKind::kDecimal: start = stopX - beforePoint; break;
    }
    // With a right stop at 300, a width of 80, the previous text ending at 230 and a space of 10,
    // the stop asks for 220 but the text starts at 240.
    return std::max(start, previousEnd + space);
}

int32_t DocumentTextWidth(int32_t widestRight) {
    return std::clamp(widestRight, kPageTextWidth, kWidestTextWidth);
}

TabKind ColumnKind(const Ruler &ruler, size_t column) {
    // Column 0 is tested first because the index is unsigned and column - 1 would wrap. With three
    // stops, columns 1 to 3 take stops 0 to 2, and column 4 counts as left.
    return column > 0 && column <= ruler.stops.size() ? ruler.stops[column - 1].kind
                                                      : TabKind::kLeft;
}

std::vector<AttributeRun> AttributeRuns(const Paragraph &paragraph, size_t first, size_t end) {
    std::vector<AttributeRun> runs;
    // The test keeps the unsigned difference from wrapping when end lies before first; such a
    // range gives no runs.
    runs.reserve(end > first ? end - first : 0);  // at most one a run
    size_t i = first;
    while (i < end) {
        const uint8_t attributes = paragraph.inlines[i].attributes;
        const size_t start = i;
        while (i < end && paragraph.inlines[i].attributes == attributes) ++i;
        runs.push_back(AttributeRun{attributes, SpacedText(paragraph, start, i)});
    }
    return runs;
}

std::string SpacedText(const Paragraph &paragraph, size_t first, size_t end) {
    std::string text;
    AppendSpacedText(text, paragraph, first, end);
    return text;
}

void AppendSpacedText(std::string &text, const Paragraph &paragraph, size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) {
        const Inline &item = paragraph.inlines[i];
        switch (item.kind) {
        case Inline::kText: text += paragraph.Text(item); break;
        // The floor of 1 also keeps a zero or negative width from turning into a huge unsigned
        // count.
        case Inline::kTab: text.append(static_cast<size_t>(std::max(item.columns, 1)), ' '); break;
        case Inline::kSpecial:
            text += item.special == Special::kPageBreakInRegion ? std::string_view(" ")
                                                                : SpecialText(item.special);
            break;
        }
    }
}

const char *RegionRoleName(RegionRole role) {
    switch (role) {
    case RegionRole::kHeader: return "header";
    case RegionRole::kFooter: return "footer";
    case RegionRole::kNote: break;
    }
    return "note";
}

std::string LaidOutText(const Paragraph &paragraph) {
    std::string text;
    for (const Inline &item : paragraph.inlines) {
        switch (item.kind) {
        case Inline::kText: text += paragraph.Text(item); break;
        case Inline::kTab: {
            const TabStop *stop = paragraph.StopOf(item);
            text.append(static_cast<size_t>(std::max(item.columns, 1)),
                        stop != nullptr ? stop->leader : ' ');
            break;
        }
        case Inline::kSpecial:
            text += item.special == Special::kPageBreakInRegion ? std::string_view(" ")
                                                                : SpecialText(item.special);
            break;
        }
    }
    return text;
}

bool IsTableRow(const Paragraph &paragraph, size_t tabs) {
    return tabs > 0 && paragraph.endsLine && !paragraph.continuesLine && !paragraph.IsFixedLine();
}

BlockGatherer::Kind BlockGatherer::KindOf(const Paragraph &paragraph, size_t tabs) {
    if (paragraph.IsFixedLine()) return kFixed;
    if (IsTableRow(paragraph, tabs)) return kTable;
    return kParagraph;
}

bool BlockGatherer::Continues(Kind kind, const Paragraph &paragraph, size_t tabs) const {
    // The limits matter only once something is held, so a paragraph that is by itself over
    // kMaxBlockBytes is still taken, alone in its block.
    if (held_.empty() || kind != kind_ || held_.size() >= kMaxBlockParagraphs ||
        heldBytes_ + Weight(paragraph) > kMaxBlockBytes)
        return false;
    if (kind == kFixed) return true;
    const Paragraph &first = held_.front().get();
    // Rows are compared with the first one held, not the previous one. A plain paragraph never
    // continues a block.
    return kind == kTable && SameTable(first.style.ruler.get(), heldTabs_, paragraph, tabs);
}

size_t BlockGatherer::Weight(const Paragraph &paragraph) {
    return paragraph.text.size() + paragraph.codes.size() +
           paragraph.inlines.size() * sizeof(Inline);
}

void BlockGatherer::Add(const Paragraph &paragraph) {
    const size_t tabs = paragraph.TabCount();
    const Kind kind = KindOf(paragraph, tabs);
    // Must come before kind_ and heldTabs_ change: Flush hands on the held block under its old
    // kind, and Continues compares with the old first row.
    if (!Continues(kind, paragraph, tabs)) Flush();
    if (held_.empty()) heldTabs_ = tabs;
    kind_ = kind;
    if (spare_.empty()) {
        held_.emplace_back(paragraph);
    } else {
        // The room is taken off while the spare still has the size it was counted with, before the
        // move and before Assign may change it.
        spareRoom_ -= spare_.back().Room();
        held_.push_back(std::move(spare_.back()));
        spare_.pop_back();
        held_.back().Assign(paragraph);
    }
    heldBytes_ += Weight(paragraph);
    // A plain paragraph is handed on at once, so between calls only table rows or fixed lines are
    // held.
    if (kind == kParagraph) Flush();
}

void BlockGatherer::Flush() {
    if (held_.empty()) return;
    // A single tabbed line is no table.
    sink_(kind_ == kTable && held_.size() < 2 ? kParagraph : kind_, held_);
    // Runs after the sink returns, since it moves the paragraphs out of the vector the sink was
    // given; a sink that needs them longer must copy them.
    for (StoredParagraph &handed : held_) {
        const size_t room = handed.Room();
        // One too large for the remaining room is dropped with the clear below, while smaller ones
        // after it may still be kept.
        if (spareRoom_ + room > kMaxBlockBytes) continue;
        spareRoom_ += room;
        spare_.push_back(std::move(handed));
    }
    held_.clear();
    heldBytes_ = 0;
}

}  // namespace mass11
