// SPDX-License-Identifier: Apache-2.0
// html: one self-contained page that keeps the document's layout with HTML
// and CSS alone (the page allows no script and fetches nothing).
//
// Each paragraph of the model is a <p> with its alignment, margins, indent and
// size. A paragraph with tabs is built from the left: the text before each
// tab that reaches a stop stands in a box at least as wide as the stop's
// offset, so what follows starts at the stop (left), ends at it (right), has
// its decimal point at it (decimal) or is centred on it (centred); text that
// runs past a stop pushes what follows on, never over it. The gap is drawn
// with the stop's leader, ending at the text. A line that uses the line-drawing
// set is set in a monospace font whose character is one column, so that box
// corners and bars line up. Regions are <header>, <footer> (placed at the top
// and bottom of the page by the stylesheet) and notes, boxes where they stand.
#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "model/byte_blocks.h"
#include "model/document.h"
#include "model/writer_helpers.h"
#include "writers/points.h"
#include "writers/registry.h"
#include "writers/text_buffer.h"

namespace mass11 {

// Allows the page's own style and nothing else: no script, no fetch, no form.
const char kHtmlContentPolicy[] =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

namespace {

// One column of the fixed-pitch layout, 144 twips, is 7.2pt: one character of
// the monospace fonts below at 12pt (their advance is 0.6 em), the size every
// fixed-pitch run and every line on the grid is set in (kGridFontSize).
constexpr const char *kStyleSheet =
    "html{background:#e8e8e8}\n"
    "body{font:12pt/1.15 'Liberation Serif','Times New Roman',serif;color:#000;"
    "background:#fff;box-sizing:content-box;min-width:7.5in;width:max-content;min-height:9in;"
    "margin:1em auto;"
    "padding:1in .5in;display:flex;flex-direction:column}\n"
    // Lines on the grid as tall as their box-drawing characters, which so join;
    // one character a column: the monospace font at the size whose advance it is.
    "body.mono,.fx,.a11{font-family:'Liberation Mono','DejaVu Sans Mono',monospace}\n"
    "body.mono p,.fx,.a11{font-size:12pt}\n"
    "body.mono p,.fx{line-height:normal}\n"
    "header{order:-1}\n"
    "footer{order:1;margin-top:auto}\n"
    // Each text box as wide as the model's (7.5in unless the paragraph says).
    "p{margin:0;min-height:1lh;white-space:pre-wrap;width:7.5in}\n"
    // Rows and lines on the grid stay one line, as the text box holds them.
    // As wide as their text when it is drawn wider than its columns.
    ".row,.fx{white-space:pre;width:max-content;min-width:7.5in}\n"
    ".al1{text-align:left}\n"
    ".al3{text-align:center}\n"
    ".al4{text-align:justify}\n"
    ".a2{font-weight:bold}\n"
    ".a4{text-decoration:underline}\n"
    ".a5{font-style:italic}\n"
    ".a10{text-decoration:line-through}\n"
    ".a4.a10{text-decoration:underline line-through}\n"
    // A note's paragraphs are one box, each at its own margins.
    // The inset (border and padding, kNoteInset) moves the text, not its stops.
    ".note>p{border:.5pt solid #000;border-width:0 .5pt;background:#f2f2f2;"
    "padding:0 3pt;width:533pt}\n"
    ".note>.row,.note>.fx{min-width:533pt}\n"
    ".note>p:first-child{border-top-width:.5pt;padding-top:3pt}\n"
    ".note>p:last-child{border-bottom-width:.5pt;padding-bottom:3pt}\n"
    "hr.page-break{border:0;border-top:1px dashed #999;margin:.5em -.5in;height:0}\n"
    ".foot{display:none}\n"
    // The tab boxes: before the stop, the leader gap, the text placed at it.
    // The paragraph's first-line indent is inherited: it must not indent each
    // box again, nor the boxes that centre a cell (outside the tab's own).
    ".tab{display:inline-flex;align-items:baseline;white-space:pre}\n"
    "p span{text-indent:0}\n"
    ".tb,.ts{flex:none}\n"
    // The leader is out of the flow so that it widens nothing; it is cut at
    // the gap's left end and ends at its right end, where the text begins.
    // At least a space wide: text that runs past its stop pushes what follows
    // a space on (the model's CellStart).
    ".tg{flex:1 0 .25em;align-self:stretch;position:relative;overflow:hidden}\n"
    "body.mono .tg,.fx .tg{flex-basis:7.2pt}\n"  // on the grid: a column
    // It is drawn as text of the tab's run (the gap takes the run's classes):
    // bold in bold, underlined or struck through with it, as every format;
    // the line unbroken by the leader's descenders ('(', '$'), as they draw it.
    ".tg::before{content:attr(data-l);position:absolute;top:0;right:0;text-decoration:inherit;"
    "text-decoration-skip-ink:none}\n"
    // The tab itself stays in the text (it is what a copy gives) but takes no room.
    ".tt{position:absolute}\n"

    // Decimal: the point and what follows stand past the box's end, and a
    // hidden copy keeps their room after it.
    ".tpt{display:inline-block;width:0}\n"
    ".room{visibility:hidden}\n"
    // Centred: half the text's width (a hidden copy at half size) stands before
    // the stop and half after it; the text itself is drawn centred on it.
    ".half{display:inline-block;zoom:.5;height:0;overflow:hidden;visibility:hidden}\n"
    ".tcv{display:inline-block;width:0;white-space:pre}\n"
    ".tcv>span{display:inline-block;transform:translateX(-50%)}\n"
    "@page{size:letter;margin:1in .5in}\n"
    // Printed, the page is a table whose header and footer groups Chromium
    // repeats on every page, as the odt's header and footer serve every page,
    // wherever the document opened them.
    "@media print{html{background:none}"
    "body{display:table;width:100%;min-height:0;margin:0;padding:0}"
    "header{display:table-header-group;break-inside:avoid}"
    "footer{display:table-footer-group;break-inside:avoid}"
    // On the last page the footer group follows the body: it keeps only the
    // room, and a fixed copy (which Chromium draws on every page) stands at
    // the foot of each page.
    "footer:has(+.foot){visibility:hidden}"
    ".foot{display:block;position:fixed;bottom:0;left:0}"
    "hr.page-break{break-before:page;border:0;margin:0}}\n";

// A note's paragraph text stands inside its border and padding (3.5pt); its
// tab stops still count from the paragraph's margin, as in a word processor.
constexpr int32_t kNoteInset = 70;

// The page's class for each attribute bit of the model, in the order of the
// bits: bold, underline, italic, struck, fixed pitch. The names are those the
// style sheet above gives them (they keep the numbers the pages have always
// had); the same holds for the alignments' classes below.
constexpr const char *kAttributeClasses[] = {"a2", "a4", "a5", "a10", "a11"};

// The entity that stands for a character in text and attribute values, or
// null for a character that stands for itself.
const char *EntityOf(char c) {
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
    }
}

// Which of eight bytes may be one of the five: " & ' are 0x22 to 0x27 with
// three harmless others, < > 0x3C to 0x3E with '='; the bytes from 0x80 up
// (UTF-8 of other characters) are none of them.
uint64_t MayNeedEntity(uint64_t eight) {
    const uint64_t low = eight & ~kHighBits;
    return (BytesFrom(low, 0x22, 0x27) | BytesFrom(low, 0x3C, 0x3E)) & ~eight;
}

// The text between the characters that need an entity is appended a stretch
// at a time, and looked through eight bytes at a time: most text has none.
// to: a std::string or a TextBuffer.
template <typename Text>
void AppendEscaped(Text &to, std::string_view text) {
    size_t plain = 0;
    ForEachMarked<true>(text, MayNeedEntity, [&](size_t i) {
        const char *entity = EntityOf(text[i]);
        if (entity == nullptr) return;
        to.append(text, plain, i - plain);
        to += entity;
        plain = i + 1;
    });
    to.append(text, plain, std::string_view::npos);
}

const char *TabKindClass(TabKind kind) {
    switch (kind) {
    case TabKind::kRight: return "tr";
    case TabKind::kCentred: return "tc";
    case TabKind::kDecimal: return "td";
    case TabKind::kLeft: break;
    }
    return "tl";
}

const char *AlignmentClass(Alignment alignment) {
    switch (alignment) {
    case Alignment::kCentred: return "al3";
    case Alignment::kJustified: return "al4";
    case Alignment::kLeft: break;
    }
    return "al1";
}

// The span that opens a run of each set of attributes, made once.
// For each of the 32 sets of attribute bits: start, the set's classes (a
// space before each, but none right after the start's opening quote), end.
std::array<std::string, 32> AttributeClassSets(std::string_view start, std::string_view end) {
    std::array<std::string, 32> made;
    for (unsigned set = 0; set < made.size(); ++set) {
        std::string &tag = made[set];
        tag = start;
        for (int i = 0; i < 5; ++i) {
            if ((set & (1u << i)) == 0) continue;
            if (tag.back() != '"') tag += ' ';
            tag += kAttributeClasses[i];
        }
        tag += end;
    }
    return made;
}

void OpenSpan(TextBuffer &html, uint8_t attributes) {
    static const std::array<std::string, 32> spans = AttributeClassSets("<span class=\"", "\">");
    html += spans[attributes & 31];
}

// The inlines [begin, end) of a paragraph (no tabs among them) with their
// attributes, keeping only the text bytes in [from, to), appended to html.
void AppendRuns(TextBuffer &html, const Paragraph &paragraph, size_t begin, size_t end,
                uint32_t from = 0, uint32_t to = UINT32_MAX) {
    uint8_t span = 0;
    for (size_t i = begin; i < end; ++i) {
        const Inline &item = paragraph.inlines[i];
        std::string_view text;
        if (item.kind == Inline::kText) {
            const uint32_t b = item.textBegin > from ? item.textBegin : from;
            const uint32_t e = item.textEnd < to ? item.textEnd : to;
            if (b >= e) continue;
            text = std::string_view(paragraph.text).substr(b, e - b);
        }
        if (item.attributes != span) {
            if (span != 0) html += "</span>";
            span = item.attributes;
            if (span != 0) OpenSpan(html, span);
        }
        if (item.kind == Inline::kText) {
            AppendEscaped(html, text);
        } else if (item.special == Special::kNoBreakSpace) {
            html += "&nbsp;";
        } else if (item.special == Special::kSoftHyphen) {
            html += "&shy;";
        } else if (item.special == Special::kPageBreakInRegion) {
            html += ' ';  // breaks no page, but still parts the words around it
        } else {
            html += SpecialText(item.special);
        }
    }
    if (span != 0) html += "</span>";
}

// The inline where a decimal tab's text reaches its point: the text run
// holding that byte, or the end of the segment when none does.
size_t PointInline(const Paragraph &paragraph, size_t begin, size_t end, int32_t pointAt) {
    for (size_t i = begin; i < end; ++i) {
        const Inline &item = paragraph.inlines[i];
        if (item.kind == Inline::kText && pointAt >= 0 &&
            static_cast<uint32_t>(pointAt) < item.textEnd &&
            static_cast<uint32_t>(pointAt) >= item.textBegin)
            return i;
    }
    return end;
}

class HtmlWriter : public DocumentWriter {
  public:
    HtmlWriter(Output &out, const RenderOptions &options)
        : out_(out), title_(options.title), mono_(options.Value("font") == "mono") {}

    void Begin(const DocumentStart &) override {
        std::string head =
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
        head += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
        head += kHtmlContentPolicy;
        head += "\">\n<title>";
        AppendEscaped(head, title_.empty() ? std::string("Mass 11 document") : title_);
        head += "</title>\n<style>\n";
        head += kStyleSheet;
        head += "</style>\n</head>\n";
        head += mono_ ? "<body class=\"mono\">\n" : "<body>\n";
        out_.Write(head);
    }

    void End() override {
        // Printed, the page is as wide as the widest text box needs (as the
        // pdf's and the odt's), so that no line is cut or shrunk.
        std::string end;
        const int32_t width = DocumentTextWidth(widestRight_);
        if (width > kPageTextWidth) {
            end += "<style>@page{size:";
            AppendPoints(end, width + 2 * 720);
            end += " 11in}</style>\n";
        }
        end += "</body>\n</html>\n";
        html_ += end;
        out_.Write(html_);
        html_.clear();
    }

    // The paragraphs are built in one buffer that serves them all, and handed
    // on when it holds kHandOnBytes: the output takes so much without a copy
    // of its own, where a paragraph at a time would be copied.
    void OnParagraph(const Paragraph &paragraph) override {
        // The facts asked more than once, each found once: the tabs, the box's edge.
        std::vector<size_t> &tabs = tabs_;
        tabs.clear();
        for (size_t i = 0; i < paragraph.inlines.size(); ++i)
            if (paragraph.inlines[i].kind == Inline::kTab) tabs.push_back(i);
        const int32_t right = paragraph.TextRight();
        widestRight_ = std::max(widestRight_, right);
        TextBuffer &html = html_;
        const size_t start = html.size();
        OpenParagraph(html, paragraph, right);
        AppendContent(html, paragraph, inNote_ ? kNoteInset : 0);
        html += "</p>\n";
        if (inFooter_) {
            const size_t length = html.size() - start;
            if (footCopy_.size() + length > kFootCopyBytes) footCopyLost_ = true;
            if (!footCopyLost_) footCopy_ += html.view().substr(start);
        }
        if (html.size() >= kHandOnBytes) {
            out_.Write(html);
            html.clear();
        }
    }

    void OnPageBreak() override { html_ += "<hr class=\"page-break\">\n"; }
    void OnRegionStart(RegionRole role) override {
        inNote_ = role == RegionRole::kNote;
        inFooter_ = role == RegionRole::kFooter;
        footCopy_.clear();
        footCopyLost_ = false;
        region_ = role == RegionRole::kHeader   ? "header"
                  : role == RegionRole::kFooter ? "footer"
                                                : "aside";
        html_ += role == RegionRole::kNote ? std::string("<aside class=\"note\">\n")
                                           : "<" + region_ + ">\n";
    }
    void OnRegionEnd() override {
        inNote_ = false;
        html_ += "</" + region_ + ">\n";
        if (inFooter_ && !footCopyLost_ && !footCopy_.empty()) {
            // The printed copy (see the style sheet); a longer footer keeps
            // its one place, after the body on the last page.
            html_ += "<div class=\"foot\" aria-hidden=\"true\">\n";
            html_ += footCopy_;
            html_ += "</div>\n";
        }
        inFooter_ = false;
        footCopy_.clear();
    }

  private:
    // A paragraph's opening tag is the same for every paragraph of the same
    // style, text box, kind of line and place (in a note or not): the latest
    // are kept in a small table, one place each, so that memory stays flat.
    // Each keeps its ruler alive, so that the ruler's address stays its own.
    struct Opening {
        bool made = false;
        Alignment alignment = Alignment::kLeft;
        bool grid = false, row = false, note = false;
        int32_t leftMargin = 0, indent = 0, right = 0, fontSize = 0;
        std::shared_ptr<const Ruler> ruler;
        std::string tag;
    };
    static constexpr size_t kOpenings = 16;

    // right: the paragraph's TextRight.
    void OpenParagraph(TextBuffer &html, const Paragraph &paragraph, int32_t right) {
        const ParagraphStyle &style = paragraph.style;
        const bool grid = paragraph.IsFixedLine(), row = !tabs_.empty();
        Opening &o = openings_[(static_cast<uint32_t>(right) / kTwipsPerColumn +
                                static_cast<uint32_t>(style.leftMargin) / kTwipsPerColumn) %
                               kOpenings];
        if (!o.made || o.alignment != style.alignment || o.grid != grid || o.row != row ||
            o.note != inNote_ || o.leftMargin != style.leftMargin ||
            o.indent != style.firstLineIndent || o.right != right || o.fontSize != style.fontSize ||
            o.ruler != style.ruler) {
            o.tag.clear();
            MakeOpening(o.tag, paragraph, right, grid);
            o.made = true;
            o.alignment = style.alignment;
            o.grid = grid;
            o.row = row;
            o.note = inNote_;
            o.leftMargin = style.leftMargin;
            o.indent = style.firstLineIndent;
            o.right = right;
            o.fontSize = style.fontSize;
            o.ruler = style.ruler;
        }
        html += o.tag;
    }

    // The opening tag of a paragraph, as OpenParagraph keeps it; grid: the
    // paragraph's IsFixedLine.
    void MakeOpening(std::string &html, const Paragraph &paragraph, int32_t right, bool grid) {
        const ParagraphStyle &style = paragraph.style;
        html += "<p class=\"";
        html += AlignmentClass(style.alignment);
        if (grid) {
            html += " fx";
        } else if (!tabs_.empty()) {
            html += " row";
        }
        html += "\"";
        // The style attribute, left out when it would be empty.
        constexpr std::string_view kStyle = " style=\"";
        html += kStyle;
        const size_t css = html.size();
        const auto property = [&html](std::string_view name, int32_t twips) {
            html += name;
            AppendPoints(html, twips);
            html += ';';
        };
        // A note's box holds its hanging first line: it begins at B, its
        // padding taking the other lines to L.
        const int32_t hang =
            inNote_ ? std::min(-std::min(style.firstLineIndent, 0), style.leftMargin) : 0;
        if (style.leftMargin - hang > 0) property("margin-left:", style.leftMargin - hang);
        if (hang > 0) property("padding-left:", kNoteInset + hang);
        // The text box's own width, whatever the page's: a box wider than the
        // paper widens the page rather than wrap a line that must stay whole,
        // and a wide page never widens a narrower box.
        const int32_t inset = inNote_ ? 2 * kNoteInset : 0;
        const int32_t width = right - style.leftMargin - inset;
        if (width != kPageTextWidth - inset)  // min-width: the paragraph stays whole
            property(grid || !tabs_.empty() ? "min-width:" : "width:", width);
        if (style.firstLineIndent != 0) property("text-indent:", style.firstLineIndent);
        if (style.fontSize != kDefaultFontSize && !grid && !mono_)
            property("font-size:", style.fontSize);
        if (html.size() == css) {
            html.resize(css - kStyle.size());
        } else {
            html += '"';
        }
        if (!style.ruler->stops.empty()) html += TabsAttribute(style.ruler);
        html += ">";
    }

    // The stops as offsets from the paragraph's left edge: the same for
    // every paragraph under one ruler, so made once a ruler (which is kept
    // alive while its attribute is).
    const std::string &TabsAttribute(const std::shared_ptr<const Ruler> &ruler) {
        if (ruler == tabsRuler_) return tabsAttribute_;
        tabsRuler_ = ruler;
        std::string &html = tabsAttribute_;
        html = " data-tabs=\"";
        const std::vector<TabStop> &stops = ruler->stops;
        for (size_t i = 0; i < stops.size(); ++i) {
            if (i > 0) html += ' ';
            html += TabKindStyleName(stops[i].kind);
            html += ':';
            AppendPoints(html, stops[i].offset);
            if (stops[i].leader != ' ') {
                html += ':';
                AppendEscaped(html, std::string_view(&stops[i].leader, 1));
            }
        }
        html += '"';
        return html;
    }

    // The paragraph's inlines; with tabs, the boxes that place each segment.
    // inset: how far the paragraph's text starts inside its margin, in twips.
    // Its buffers serve every paragraph; tabs_ holds its tabs' indexes.
    void AppendContent(TextBuffer &html, const Paragraph &paragraph, int32_t inset) {
        const std::vector<size_t> &tabs = tabs_;
        const size_t count = paragraph.inlines.size();
        if (tabs.empty()) {
            AppendRuns(html, paragraph, 0, count);
            return;
        }
        // The box of each tab that reaches a stop holds all that comes before
        // it, so the boxes open here, the last tab's outermost.
        std::vector<TabStop> &targets = targets_;
        targets.clear();
        AppendTabTargets(paragraph, targets);
        UsePieces(paragraph.style, inset);
        std::vector<const StopPieces *> &pieceOf = tabPieces_;
        pieceOf.resize(tabs.size());
        for (size_t k = tabs.size(); k-- > 0;) {
            const Inline &tab = paragraph.inlines[tabs[k]];
            pieceOf[k] = PiecesOf(paragraph, tab, targets[k], inset);
            if (const StopPieces *pieces = pieceOf[k]) {
                html += pieces->open;
            } else {
                AppendOpen(html, paragraph, tab, targets[k], inset);
            }
        }
        AppendRuns(html, paragraph, 0, tabs[0]);
        for (size_t k = 0; k < tabs.size(); ++k) {
            const Inline &tab = paragraph.inlines[tabs[k]];
            const size_t begin = tabs[k] + 1;
            const size_t end = k + 1 < tabs.size() ? tabs[k + 1] : count;
            const TabStop &stop = targets[k];  // the model's: the ruler's, a default, a column
            html += "</span>";
            OpenGap(html, tab.attributes);
            if (tab.attributes & (kUnderline | kStruck)) {
                // A line through the gap needs text to draw it on.
                AppendGap(html, stop, paragraph.style, true);
            } else if (const StopPieces *pieces = pieceOf[k]) {
                html += pieces->gap;
            } else {
                AppendGap(html, stop, paragraph.style, false);
            }
            switch (stop.kind) {
            case TabKind::kLeft:
                html += "</span><span class=\"ts\">";
                AppendRuns(html, paragraph, begin, end);
                html += "</span>";
                break;
            case TabKind::kRight:
                html += "<span class=\"ts\">";
                AppendRuns(html, paragraph, begin, end);
                html += "</span></span>";
                break;
            case TabKind::kCentred: {
                TextBuffer &text = segment_;
                text.clear();
                AppendRuns(text, paragraph, begin, end);
                const auto half = [&] {
                    html += "<span class=\"half\" aria-hidden=\"true\">";
                    html += text;
                    html += "</span>";
                };
                half();
                html += "</span><span class=\"tcv\"><span class=\"ts\">";
                html += text;
                html += "</span></span>";
                half();
                break;
            }
            case TabKind::kDecimal: {
                // Up to the point inside the box, ending at the stop; the
                // point and what follows after it.
                const size_t at = PointInline(paragraph, begin, end, tab.pointAt);
                const uint32_t point = at < end ? static_cast<uint32_t>(tab.pointAt) : UINT32_MAX;
                html += "<span class=\"ts\">";
                AppendRuns(html, paragraph, begin, at + (at < end), 0, point);
                if (at < end) {
                    TextBuffer &rest = segment_;
                    rest.clear();
                    AppendRuns(rest, paragraph, at, end, point);
                    html += "<span class=\"tpt\">";
                    html += rest;
                    html += "</span></span></span><span class=\"room\" aria-hidden=\"true\">";
                    html += rest;
                    html += "</span>";
                } else {
                    html += "</span></span>";
                }
                break;
            }
            }
        }
    }

    // The box that places the text before a tab, ending at its target stop.
    template <typename Text>
    static void AppendOpen(Text &html, const Paragraph &paragraph, const Inline &tab,
                           const TabStop &stop, int32_t inset) {
        html += "<span class=\"tab ";
        html += TabKindClass(stop.kind);
        html += "\" data-stop=\"";
        char number[8];
        const char *end = std::to_chars(number, number + sizeof number, int{tab.stop}).ptr;
        html.append(number, static_cast<size_t>(end - number));
        // A stop other than the ruler's (a default, or the column text
        // that runs past its stop stands at) is named: a left one there.
        if (!IsRulerStop(paragraph, tab, stop)) {
            html += "\" data-at=\"";
            AppendPoints(html, stop.offset);
        }
        html += "\" style=\"min-width:";
        AppendPoints(html, stop.offset - paragraph.style.firstLineIndent - inset);
        html += "\"><span class=\"tb\">";
    }

    // Whether a tab's target is the ruler's own stop.
    static bool IsRulerStop(const Paragraph &paragraph, const Inline &tab, const TabStop &stop) {
        const TabStop *ruler = paragraph.StopOf(tab);
        return ruler && ruler->offset == stop.offset && ruler->kind == stop.kind;
    }

    // What a tab to the ruler's own stop writes is the same in every
    // paragraph under one ruler, indent, size and inset: the box that places
    // the text before it, and the gap. Made once for each; the ruler is kept
    // alive while its pieces are. A tab to another target (a default stop,
    // or the column that text run past its stop stands at) writes the same
    // for the same stop index, kind, offset and leader: those are kept in a
    // small table of the latest, one place each, so that memory stays flat.
    struct StopPieces {
        std::string open, gap;  // open is empty until made
        // For another target: what it was made for, and under which pieces.
        uint64_t made = 0;
        int16_t stop = 0;
        TabKind kind = TabKind::kLeft;
        char leader = ' ';
        int32_t offset = 0;
    };
    static constexpr size_t kOtherPieces = 64;
    // The pieces made so far serve this paragraph, or are dropped.
    void UsePieces(const ParagraphStyle &style, int32_t inset) {
        if (style.ruler == piecesRuler_ && style.firstLineIndent == piecesIndent_ &&
            style.fontSize == piecesSize_ && inset == piecesInset_)
            return;
        piecesRuler_ = style.ruler;
        piecesIndent_ = style.firstLineIndent;
        piecesSize_ = style.fontSize;
        piecesInset_ = inset;
        pieces_.assign(style.ruler->stops.size(), StopPieces());
        ++piecesMade_;  // what the table of other targets holds is for others
    }
    // After UsePieces for the paragraph.
    const StopPieces *PiecesOf(const Paragraph &paragraph, const Inline &tab, const TabStop &target,
                               int32_t inset) {
        const ParagraphStyle &style = paragraph.style;
        if (!IsRulerStop(paragraph, tab, target)) {
            const size_t place =
                static_cast<size_t>(target.offset / kTwipsPerColumn + 7 * (tab.stop + 1)) %
                kOtherPieces;
            if (otherPieces_.empty()) otherPieces_.resize(kOtherPieces);  // made when first needed
            StopPieces &other = otherPieces_[place];
            if (other.made != piecesMade_ || other.stop != tab.stop || other.kind != target.kind ||
                other.leader != target.leader || other.offset != target.offset) {
                other.open.clear();
                other.gap.clear();
                AppendOpen(other.open, paragraph, tab, target, inset);
                AppendGap(other.gap, target, style, false);
                other.made = piecesMade_;
                other.stop = tab.stop;
                other.kind = target.kind;
                other.leader = target.leader;
                other.offset = target.offset;
            }
            return &other;
        }
        StopPieces &pieces = pieces_[static_cast<size_t>(tab.stop)];
        if (pieces.open.empty()) {
            AppendOpen(pieces.open, paragraph, tab, target, inset);
            AppendGap(pieces.gap, target, style, false);
        }
        return &pieces;
    }

    // The gap's span, with the classes of the run the tab stands in; its
    // attributes and content follow (AppendGap).
    static void OpenGap(TextBuffer &html, uint8_t attributes) {
        static const std::array<std::string, 32> gaps =
            AttributeClassSets("<span class=\"tg", "\"");
        html += gaps[attributes & 31];
    }

    // The gap before the stop, filled with its leader, which ends at the
    // text; without one, with no-break spaces where a line is drawn through it.
    template <typename Text>
    static void AppendGap(Text &html, const TabStop &stop, const ParagraphStyle &style,
                          bool lined) {
        if (stop.leader == ' ' && !lined) {
            html += "><span class=\"tt\">\t</span></span>";
            return;
        }
        // Enough leader characters for the whole gap at a quarter of an em
        // each; no gap is wider than the widest text box, however far out
        // its stop stands (a tab of a line millions of columns long).
        const int32_t quarterEm = style.fontSize / 4 > 0 ? style.fontSize / 4 : 1;
        const int32_t span =
            std::min(stop.offset - (style.firstLineIndent < 0 ? style.firstLineIndent : 0),
                     kWidestTextWidth);
        const size_t count = static_cast<size_t>(span / quarterEm + 2);
        html += " data-l=\"";
        const char *entity = stop.leader == ' ' ? "&#160;" : EntityOf(stop.leader);
        if (entity == nullptr) {
            html.append(count, stop.leader);
        } else {
            for (size_t i = 0; i < count; ++i) html += entity;
        }
        html += "\"><span class=\"tt\">\t</span></span>";
    }

    Output &out_;
    std::string title_;
    bool mono_;
    std::string region_ = "aside";
    bool inNote_ = false;
    // The footer's paragraphs as written, for its printed copy, up to
    // kFootCopyBytes (lost, and not written, past it).
    static constexpr size_t kFootCopyBytes = 64 * 1024;
    bool inFooter_ = false, footCopyLost_ = false;
    std::string footCopy_;
    int32_t widestRight_ = kPageTextWidth;
    // Buffers that serve every paragraph: the page's text not yet handed on,
    // the indexes of a paragraph's tabs and their targets, a segment written
    // more than once.
    static constexpr size_t kHandOnBytes = size_t{1} << 16;
    TextBuffer html_, segment_;
    std::vector<size_t> tabs_;
    std::vector<TabStop> targets_;               // the stop each tab goes to (TabTargets)
    std::vector<const StopPieces *> tabPieces_;  // each tab's, null when written as it comes
    std::shared_ptr<const Ruler> tabsRuler_;     // whose attribute tabsAttribute_ is
    std::string tabsAttribute_;
    // The ruler stops' pieces, for this ruler, indent, size and inset.
    std::vector<StopPieces> pieces_;
    std::vector<Opening> openings_ = std::vector<Opening>(kOpenings);
    std::vector<StopPieces> otherPieces_;  // kOtherPieces of them, for other targets
    uint64_t piecesMade_ =
        1;  // counts the pieces_ made, one a change of ruler, indent, size or inset
    std::shared_ptr<const Ruler> piecesRuler_;
    int32_t piecesIndent_ = 0, piecesSize_ = 0, piecesInset_ = 0;
};

}  // namespace

std::unique_ptr<DocumentWriter> MakeHtmlWriter(Output &out, const RenderOptions &options) {
    return std::make_unique<HtmlWriter>(out, options);
}

}  // namespace mass11
