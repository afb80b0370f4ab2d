// pdf: the printed page. pango lays out each paragraph of the model (line
// breaking, alignment, tab stops of every kind), cairo draws it and writes
// the PDF, each page as soon as it is full, so memory does not grow with the
// number of pages. The page is the odt writer's: letter paper (or A4) with a
// text width of 7.5 inches, one inch above and below; the header and footer
// on every page, notes in a box where they stand.
//
// The first lines wait (up to kHoldParagraphs or kHoldBytes) until both the
// header and the footer have come, since a region may stand after the body
// text it heads; a region that comes later serves the pages after it.
#include "writers/pdf_writer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mass11 {

namespace {

// --- the page ---

struct Paper {
    double width, height;  // points
};
constexpr Paper kLetter = {612, 792};
constexpr Paper kA4 = {595.2756, 841.8898};
// The 10800 twips that a read starts with as the right margin, counted like
// the ruler from its start; the page's left margin on letter paper is half
// an inch. On A4 the same text width stands in the middle.
constexpr double kTextWidth = 540;
constexpr double kTopMargin = 72, kBottomMargin = 72;

constexpr const char *kBodyFamily = "Liberation Serif";
// Liberation Mono has the line-drawing set, and at the model's grid size
// (kGridFontSize) one character is one 144-twip column, so fixed pitch keeps
// its grid whatever the ruler's size.
constexpr const char *kMonoFamily = "Liberation Mono";
constexpr double kColumn = kTwipsPerColumn / 20.0;

// A note stands in a box as in the odt writer: a 0.5pt border and 0.04in of
// padding, on a light grey ground.
constexpr double kNoteBorder = 0.5, kNotePadding = 2.88;
constexpr double kNoteInset = kNoteBorder + kNotePadding;

// Stops past the ruler's last one: every half inch, as word processors set them.
constexpr int32_t kDefaultStopTwips = 720;

// A page is widened to hold a line that stays whole, up to this many times
// the paper's width; a longer line is wrapped after all.
constexpr double kWidestPage = 4;

// How much of the document may wait for its header and footer.
constexpr size_t kHoldParagraphs = 2048;
constexpr size_t kHoldBytes = 1 << 20;
// How much of a header or footer is kept: more than a page could show.
constexpr size_t kRegionParagraphs = 256;
constexpr size_t kRegionBytes = 1 << 16;
// A paragraph is laid out in pieces of at most this many bytes, so that a
// line that never ends costs pango no more memory than a page of text.
constexpr size_t kChunkBytes = 16384;

double Points(int32_t twips) { return twips / 20.0; }
int PangoUnits(double points) { return static_cast<int>(points * PANGO_SCALE + 0.5); }

// The file name as UTF-8: bytes that are not become U+FFFD.
std::string ValidUtf8(const std::string &bytes) {
    std::string text;
    const char *end = nullptr;
    const char *at = bytes.c_str();
    const char *stop = at + bytes.size();
    while (at < stop) {
        if (g_utf8_validate(at, stop - at, &end)) {
            text.append(at, stop);
            break;
        }
        text.append(at, end);
        text += "\xEF\xBF\xBD";
        at = end + 1;
        while (at < stop && (static_cast<unsigned char>(*at) & 0xC0) == 0x80) ++at;
    }
    return text;
}

// SOURCE_DATE_EPOCH as the creation date for the metadata, so that the same
// document gives the same bytes; empty when it is not set (cairo takes now).
std::string SourceDate() {
    const char *epoch = getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr) return std::string();
    char *end = nullptr;
    const long long value = strtoll(epoch, &end, 10);
    if (end == epoch || *end != 0 || value < 0) return std::string();
    const time_t when = static_cast<time_t>(value);
    struct tm utc;
    if (gmtime_r(&when, &utc) == nullptr) return std::string();
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// cairo 1.16 writes a date that it was given without the D: that a PDF date
// begins with. It writes the key and the date in two pieces; the key's
// leading spaces make room for the two bytes, so that no offset moves.
struct Sink {
    Output *out = nullptr;
    bool mendDate = false;
    bool keyHeld = false;  // the key was the last piece, and is not written yet

    static constexpr std::string_view kKey = "   /CreationDate ";
    static constexpr std::string_view kMendedKey = "  /CreationDate";

    void Write(std::string_view piece) {
        if (keyHeld) {
            keyHeld = false;
            if (piece.size() > 1 && piece[0] == '(' && piece[1] >= '0' && piece[1] <= '9') {
                static_assert(kKey.size() == kMendedKey.size() + 2, "room for D:");
                out->Write(kMendedKey);
                out->Write("(D:");
                out->Write(piece.substr(1));
                return;
            }
            out->Write(kKey);
        }
        if (mendDate && piece == kKey) {
            keyHeld = true;
            return;
        }
        if (!piece.empty()) out->Write(piece);
    }
};

cairo_status_t WriteToOutput(void *closure, const unsigned char *data, unsigned int length) {
    Sink *sink = static_cast<Sink *>(closure);
    sink->Write(std::string_view(reinterpret_cast<const char *>(data), length));
    return sink->out->failed() ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
}

// --- a paragraph as pango's text ---

// A paragraph flattened: its text as pango gets it, the attributes of each
// stretch, and where its tabs stand.
struct Flat {
    struct Span {
        size_t begin, end;
        uint8_t attributes;
    };
    struct Tab {
        size_t at;       // the tab's first byte in text
        size_t columns;  // grid lines: the spaces that stand for it; else 0 (a tab character)
        char leader;     // ' ' for none
    };
    std::string text;
    std::vector<Span> spans;
    std::vector<Tab> tabs;
};

// A grid line keeps its columns: every character, tab gaps included, on the
// 144-twip grid. Other lines are laid out in the body font, with pango's tab
// stops, and only their fixed-pitch runs in the monospace font.
bool IsGridLine(const Paragraph &paragraph) { return paragraph.IsFixedLine(); }

Flat Flatten(const Paragraph &paragraph, bool grid) {
    Flat flat;
    flat.text.reserve(paragraph.text.size() + paragraph.inlines.size());
    for (const Inline &item : paragraph.inlines) {
        const size_t begin = flat.text.size();
        switch (item.kind) {
        case Inline::kText: flat.text += paragraph.Text(item); break;
        case Inline::kTab: {
            const TabStop *stop = paragraph.StopOf(item);
            const char leader = stop != nullptr ? stop->leader : ' ';
            const size_t columns = grid ? static_cast<size_t>(std::max(item.columns, 1)) : 0;
            flat.tabs.push_back(Flat::Tab{begin, columns, leader});
            if (grid) {
                flat.text.append(columns, ' ');
            } else {
                flat.text += '\t';
            }
            break;
        }
        case Inline::kSpecial:
            flat.text += item.special == Special::kPageBreakInRegion ? std::string_view(" ")
                                                                     : SpecialText(item.special);
            break;
        }
        const size_t end = flat.text.size();
        if (end == begin) continue;
        const uint8_t attributes = item.attributes | (grid ? kFixedPitch : 0);
        if (!flat.spans.empty() && flat.spans.back().attributes == attributes &&
            flat.spans.back().end == begin) {
            flat.spans.back().end = end;
        } else {
            flat.spans.push_back(Flat::Span{begin, end, attributes});
        }
    }
    return flat;
}

// --- laid-out blocks: the header and footer, kept for every page ---

struct LaidLine {
    PangoLayoutLine *line;  // owned by its layout
    double x;               // of the line's origin, from the page's left edge
    double baseline;        // from the block's top
    double right;           // where its text ends, from the page's left edge
};

struct Block {
    std::vector<PangoLayout *> layouts;
    std::vector<LaidLine> lines;
    double height = 0;
    Block() = default;
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() {
        for (PangoLayout *layout : layouts) g_object_unref(layout);
    }
};

class PdfWriter : public DocumentWriter {
  public:
    PdfWriter(Output &out, const RenderOptions &options)
        : out_(out), title_(ValidUtf8(options.title)) {
        paper_ = options.Value("paper") == "a4" ? kA4 : kLetter;
        pageLeft_ = (paper_.width - kTextWidth) / 2;
    }

    ~PdfWriter() override {
        for (FontDepth &known : depths_)
            if (known.font != nullptr) g_object_unref(known.font);
        for (PangoLayout *layout : pageLayouts_) g_object_unref(layout);
        if (leaderLayout_ != nullptr) g_object_unref(leaderLayout_);
        if (context_ != nullptr) g_object_unref(context_);
        if (pdf_ != nullptr) cairo_destroy(pdf_);
        if (surface_ != nullptr) cairo_surface_destroy(surface_);
    }

    void Begin(const DocumentStart &) override {
        const std::string date = SourceDate();
        sink_.out = &out_;
        sink_.mendDate = !date.empty();
        surface_ =
            cairo_pdf_surface_create_for_stream(WriteToOutput, &sink_, paper_.width, paper_.height);
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title_.c_str());
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "mass11 pdf");
        if (!date.empty())
            cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
        pdf_ = cairo_create(surface_);
        // The default font map is the thread's own: jobs on other threads
        // never share one, and a thread's documents share its fonts.
        context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
        // Points are the unit, and glyphs stand where their advances put
        // them: no hinting moves them to a device's pixels.
        pango_cairo_context_set_resolution(context_, 72);
        cairo_font_options_t *options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context_, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(context_, FALSE);
        leaderLayout_ = pango_layout_new(context_);
    }

    void OnParagraph(const Paragraph &paragraph) override {
        if (place_ == kHeader || place_ == kFooter) {
            if (region_.size() < kRegionParagraphs && regionBytes_ < kRegionBytes) {
                region_.emplace_back(paragraph);
                regionBytes_ += paragraph.text.size();
            }
            return;
        }
        Item item;
        item.kind = Item::kParagraph;
        item.note = place_ == kNote;
        heldBytes_ += paragraph.text.size();
        item.paragraph.emplace(paragraph);
        Hold(std::move(item));
    }
    void OnPageBreak() override { Hold(Marker(Item::kPageBreak)); }
    void OnRegionStart(RegionRole role) override {
        place_ = role == RegionRole::kHeader   ? kHeader
                 : role == RegionRole::kFooter ? kFooter
                                               : kNote;
        if (place_ == kNote) Hold(Marker(Item::kNoteStart));
    }
    void OnRegionEnd() override {
        if (place_ == kHeader || place_ == kFooter) {
            // A document has one header and one footer (the model makes any
            // further region a note); pages already opened keep theirs.
            std::unique_ptr<Block> &block = place_ == kHeader ? header_ : footer_;
            if (!block) block = LayBlock(region_);
            region_.clear();
            regionBytes_ = 0;
            (place_ == kHeader ? headerSeen_ : footerSeen_) = true;
            if (headerSeen_ && footerSeen_) Release();
        } else {
            Hold(Marker(Item::kNoteEnd));
        }
        place_ = kBody;
    }

    void End() override {
        if (place_ == kHeader || place_ == kFooter) OnRegionEnd();
        Release();
        if (!pageOpen_) OpenPage();
        ClosePage();
        cairo_destroy(pdf_);
        pdf_ = nullptr;
        cairo_surface_finish(surface_);
        sink_.Write(std::string_view());  // a key held to the end is written as it came
        const cairo_status_t status = cairo_surface_status(surface_);
        if (status != CAIRO_STATUS_SUCCESS && !out_.failed())
            out_.Fail(std::string("cannot write the PDF: ") + cairo_status_to_string(status));
    }

  private:
    enum Place : uint8_t { kBody, kNote, kHeader, kFooter };
    struct Item {
        enum Kind : uint8_t { kParagraph, kPageBreak, kNoteStart, kNoteEnd } kind;
        bool note = false;
        std::optional<StoredParagraph> paragraph;
    };
    static Item Marker(Item::Kind kind) {
        Item item;
        item.kind = kind;
        return item;
    }

    void Hold(Item item) {
        if (released_) return Draw(item);
        held_.push_back(std::move(item));
        if (held_.size() >= kHoldParagraphs || heldBytes_ >= kHoldBytes) Release();
    }
    void Release() {
        released_ = true;
        for (const Item &item : held_) Draw(item);
        held_.clear();
        heldBytes_ = 0;
    }

    void Draw(const Item &item) {
        switch (item.kind) {
        case Item::kPageBreak: breakPending_ = true; break;
        case Item::kNoteStart:
            inNote_ = true;
            noteTopPending_ = true;
            break;
        case Item::kNoteEnd:
            if (inNote_ && !noteTopPending_) CloseNoteBox();
            inNote_ = false;
            noteTopPending_ = false;
            break;
        case Item::kParagraph: {
            // A page break waits for the body's next paragraph (as in the odt
            // writer); the document's first page needs none.
            if (!item.note && breakPending_) {
                breakPending_ = false;
                if (anythingPlaced_) ClosePage();
            }
            DrawParagraph(item.paragraph->get());
            break;
        }
        }
    }

    // --- pages ---

    // A page's marks are held until it is closed: a line that stays whole
    // may reach past the paper's edge, and the page is then widened to hold
    // it (as the odt writer widens its page), which must be known before
    // the page itself is begun. They are then drawn straight on the PDF
    // surface: a recording in between would have cairo replay every glyph
    // once more. Only one page is ever held.
    void OpenPage() {
        pageOpen_ = true;
        pageRight_ = pageLeft_ + kTextWidth;
        pageHeader_ = header_.get();
        pageFooter_ = footer_.get();
        top_ = kTopMargin + (pageHeader_ ? pageHeader_->height : 0);
        bottom_ = paper_.height - kBottomMargin - (pageFooter_ ? pageFooter_->height : 0);
        y_ = top_;
        linesOnPage_ = 0;
        if (pageHeader_) DrawBlock(*pageHeader_, kTopMargin);
    }
    void ClosePage() {
        if (!pageOpen_) OpenPage();
        if (pageFooter_) DrawBlock(*pageFooter_, bottom_);
        const double width = std::max(paper_.width, pageRight_ + pageLeft_);
        cairo_pdf_surface_set_size(surface_, width, paper_.height);
        for (const std::function<void(cairo_t *)> &mark : marks_) mark(pdf_);
        cairo_show_page(pdf_);
        marks_.clear();
        for (PangoLayout *layout : pageLayouts_) g_object_unref(layout);
        pageLayouts_.clear();
        pageOpen_ = false;
    }
    // A line of a layout that the page holds (or of the header or footer,
    // which stay), black, its origin at (x, y).
    void MarkLine(PangoLayoutLine *line, double x, double y) {
        marks_.push_back([line, x, y](cairo_t *cr) {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, x, y);
            pango_cairo_show_layout_line(cr, line);
        });
    }
    // The page keeps a reference to a layout whose lines it shows.
    void HoldLayout(PangoLayout *layout) {
        if (!pageLayouts_.empty() && pageLayouts_.back() == layout) return;
        pageLayouts_.push_back(static_cast<PangoLayout *>(g_object_ref(layout)));
    }
    void DrawBlock(const Block &block, double top) {
        for (const LaidLine &line : block.lines) {
            MarkLine(line.line, line.x, top + line.baseline);
            pageRight_ = std::max(pageRight_, line.right);
        }
    }

    // --- paragraphs ---

    struct Frame {
        double x;      // the paragraph's left edge on the page
        double width;  // its text's width
        double inset;  // how far the text stands inside the margin (notes)
    };
    Frame FrameOf(const Paragraph &paragraph, bool note) const {
        const ParagraphStyle &style = paragraph.style;
        const double inset = note ? kNoteInset : 0;
        // A margin or indent that leaves no room keeps one column of text.
        const double left = std::min(Points(style.leftMargin), kTextWidth - kColumn);
        // The model's text box, which may reach past the page's text edge
        // (the page is widened to hold it, up to kWidestPage papers).
        const double edge =
            Points(paragraph.StaysWhole() ? paragraph.TextRight() : style.rightEdge);
        const double right = std::min(edge, kWidestPage * paper_.width - 2 * pageLeft_);
        const double width = std::max(right - left - 2 * inset, kColumn);
        return Frame{pageLeft_ + left, width, inset};
    }

    // Sets the layout for the paragraph's bytes [begin, end) of flat.
    void SetUp(PangoLayout *layout, const Paragraph &paragraph, const Flat &flat, size_t begin,
               size_t end, const Frame &frame, bool grid) {
        const ParagraphStyle &style = paragraph.style;
        const double size = Points(style.fontSize);
        PangoFontDescription *font = pango_font_description_new();
        pango_font_description_set_family_static(font, kBodyFamily);
        pango_font_description_set_size(font, PangoUnits(size));
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_text(layout, flat.text.data() + begin, static_cast<int>(end - begin));

        PangoAttrList *attributes = pango_attr_list_new();
        for (const Flat::Span &span : flat.spans) {
            if (span.end <= begin || span.begin >= end) continue;
            const guint from = static_cast<guint>(std::max(span.begin, begin) - begin);
            const guint to = static_cast<guint>(std::min(span.end, end) - begin);
            auto add = [&](PangoAttribute *attribute) {
                attribute->start_index = from;
                attribute->end_index = to;
                pango_attr_list_insert(attributes, attribute);
            };
            if (span.attributes & kBold) add(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
            if (span.attributes & kItalic) add(pango_attr_style_new(PANGO_STYLE_ITALIC));
            if (span.attributes & kUnderline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
            if (span.attributes & kStruck) add(pango_attr_strikethrough_new(TRUE));
            if (span.attributes & kFixedPitch) {
                add(pango_attr_family_new(kMonoFamily));
                add(pango_attr_size_new(PangoUnits(Points(kGridFontSize))));
            }
        }
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);

        const double indent = begin == 0 ? std::clamp(Points(style.firstLineIndent),
                                                      -(frame.x - pageLeft_), frame.width - kColumn)
                                         : 0;
        pango_layout_set_indent(layout, PangoUnits(indent));
        pango_layout_set_alignment(
            layout, style.alignment == Alignment::kCentred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
        pango_layout_set_justify(layout, style.alignment == Alignment::kJustified);
        pango_layout_set_tabs(layout, nullptr);
        if (!grid && !flat.tabs.empty()) {
            PangoTabArray *tabs = TabsOf(paragraph, frame.inset);
            pango_layout_set_tabs(layout, tabs);
            pango_tab_array_free(tabs);
        }
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if (!paragraph.StaysWhole()) {
            pango_layout_set_width(layout, PangoUnits(frame.width));
            return;
        }
        // A row or a fixed line is not wrapped: its box widens to hold it,
        // and the page with it (up to kWidestPage papers; one longer still
        // is wrapped at the page's text edge).
        const double reach = kWidestPage * paper_.width - pageLeft_;  // from the page's left edge
        const double edge = std::max(
            std::min(frame.width, pageLeft_ + kTextWidth - frame.x - 2 * frame.inset), kColumn);
        // Each layout costs a shaping of the whole line, so the line is laid
        // out at the text edge first: one line there is the line at any
        // width that holds it, and lines that add up to more than the reach
        // are the wrapped line. Only a line between the two is laid out
        // unwrapped to measure it. Centred or right-to-left lines stand where
        // the width puts them, and tabs on wrapped lines stand elsewhere, so
        // those are always measured.
        const std::string_view text(flat.text.data() + begin, end - begin);
        const bool measurable =
            style.alignment != Alignment::kCentred && text.find('\t') == std::string_view::npos;
        if (measurable) {
            pango_layout_set_width(layout, PangoUnits(edge));
            if (LeftToRight(layout)) {
                if (pango_layout_get_line_count(layout) == 1) return;
                if (frame.x + LeastNaturalWidth(layout, paragraph) > reach) return;
            }
        }
        pango_layout_set_width(layout, -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        const double natural = static_cast<double>(logical.x + logical.width) / PANGO_SCALE;
        if (frame.x + natural > reach) {
            pango_layout_set_width(layout, PangoUnits(edge));
        } else if (!(measurable && pango_layout_get_line_count(layout) == 1 &&
                     LeftToRight(layout))) {
            // Unwrapped, a left-aligned line already stands as it does at
            // any width that holds it.
            pango_layout_set_width(layout, PangoUnits(std::max(frame.width, natural + 0.01)));
        }
    }

    static bool LeftToRight(PangoLayout *layout) {
        for (GSList *line = pango_layout_get_lines_readonly(layout); line != nullptr;
             line = line->next)
            if (static_cast<PangoLayoutLine *>(line->data)->resolved_dir != PANGO_DIRECTION_LTR)
                return false;
        return true;
    }

    // Less than the width of the laid-out lines as one unwrapped line: their
    // widths added up, less what a break may add to a line (a hyphen, a
    // kerning or a ligature undone), two ems to be sure.
    static double LeastNaturalWidth(PangoLayout *layout, const Paragraph &paragraph) {
        const double em = std::max(Points(paragraph.style.fontSize), Points(kGridFontSize));
        double sum = 0;
        for (GSList *line = pango_layout_get_lines_readonly(layout); line != nullptr;
             line = line->next) {
            PangoRectangle logical;
            pango_layout_line_get_extents(static_cast<PangoLayoutLine *>(line->data), nullptr,
                                          &logical);
            sum += static_cast<double>(logical.width) / PANGO_SCALE - 2 * em;
        }
        return sum;
    }

    // A character's advance in twips, in a family at a size (twips).
    double Advance(char c, const char *family, int32_t size) {
        PangoFontDescription *font = pango_font_description_new();
        pango_font_description_set_family_static(font, family);
        pango_font_description_set_size(font, PangoUnits(Points(size)));
        pango_layout_set_font_description(leaderLayout_, font);
        pango_font_description_free(font);
        pango_layout_set_attributes(leaderLayout_, nullptr);
        pango_layout_set_text(leaderLayout_, &c, 1);
        PangoRectangle logical;
        pango_layout_get_extents(leaderLayout_, nullptr, &logical);
        return 20.0 * logical.width / PANGO_SCALE;
    }

    // The ruler's stops as pango's, counted from the paragraph's margin, and
    // the default stops after them. pango centres a decimal point on its
    // stop; the point starts at the stop, as in the fixed-pitch layout and
    // the other writers.
    PangoTabArray *TabsOf(const Paragraph &paragraph, double inset) {
        const ParagraphStyle &style = paragraph.style;
        const std::vector<TabStop> &stops = style.ruler->stops;
        // The decimal stops whose text has a point (text without one ends
        // at its stop).
        std::vector<bool> pointed(stops.size());
        for (const Inline &item : paragraph.inlines)
            if (item.kind == Inline::kTab && paragraph.StopOf(item) != nullptr &&
                item.pointAt >= 0)
                pointed[static_cast<size_t>(item.stop)] = true;
        size_t i = 0;
        PangoTabArray *tabs = pango_tab_array_new(0, FALSE);
        int index = 0;
        int32_t last = 0;
        auto add = [&](PangoTabAlign align, int32_t twips, gunichar point) {
            const double at = Points(twips) - inset;
            if (at <= 0) return;
            pango_tab_array_resize(tabs, index + 1);
            pango_tab_array_set_tab(tabs, index, align, PangoUnits(at));
            if (point != 0) pango_tab_array_set_decimal_point(tabs, index, point);
            ++index;
        };
        for (; i < stops.size(); ++i) {
            const TabStop &stop = stops[i];
            if (stop.offset > 4 * 20 * kTextWidth) break;  // no page reaches it
            switch (stop.kind) {
            case TabKind::kLeft: add(PANGO_TAB_LEFT, stop.offset, 0); break;
            case TabKind::kRight: add(PANGO_TAB_RIGHT, stop.offset, 0); break;
            case TabKind::kCentred: add(PANGO_TAB_CENTER, stop.offset, 0); break;
            case TabKind::kDecimal: {
                const double half =
                    pointed[i] ? Advance(stop.decimalPoint, kBodyFamily, style.fontSize) / 2 : 0;
                add(PANGO_TAB_DECIMAL, stop.offset + static_cast<int32_t>(half),
                    static_cast<unsigned char>(stop.decimalPoint));
                break;
            }
            }
            last = stop.offset;
        }
        const int32_t reach = static_cast<int32_t>(20 * 2 * kTextWidth);
        for (int32_t at = (last / kDefaultStopTwips + 1) * kDefaultStopTwips; at < reach;
             at += kDefaultStopTwips)
            add(PANGO_TAB_LEFT, at, 0);
        return tabs;
    }

    // Where a line stands: its origin's x in the paragraph, its baseline
    // below its top and its height. A line is as tall as its fonts' line
    // height, their line gap included (as word processors set lines), below
    // the tallest ascent; an empty line as its paragraph's font.
    struct Pitch {
        double x, baseline, height;
        double width;  // of the line's text
    };
    Pitch PitchOf(PangoLayoutIter *iter, const ParagraphStyle &style) {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        Pitch pitch;
        pitch.x = static_cast<double>(logical.x) / PANGO_SCALE;
        pitch.width = static_cast<double>(logical.width) / PANGO_SCALE;
        pitch.baseline =
            static_cast<double>(pango_layout_iter_get_baseline(iter) - logical.y) / PANGO_SCALE;
        double below = 0;
        bool anyRun = false;
        for (GSList *run = pango_layout_iter_get_line_readonly(iter)->runs; run != nullptr;
             run = run->next) {
            const PangoGlyphItem *item = static_cast<const PangoGlyphItem *>(run->data);
            below = std::max(below, BelowBaseline(item->item->analysis.font, 0));
            anyRun = true;
        }
        if (!anyRun) below = BelowBaseline(nullptr, style.fontSize);
        pitch.height =
            std::max(pitch.baseline + below, static_cast<double>(logical.height) / PANGO_SCALE);
        return pitch;
    }

    // A font's line height less its ascent, in points; for a null font, the
    // body font's at size (twips).
    double BelowBaseline(PangoFont *font, int32_t size) {
        for (const FontDepth &known : depths_)
            if (known.font == font && known.size == size) return known.below;
        PangoFontMetrics *metrics = nullptr;
        if (font != nullptr) {
            metrics = pango_font_get_metrics(font, nullptr);
        } else {
            PangoFontDescription *description = pango_font_description_new();
            pango_font_description_set_family_static(description, kBodyFamily);
            pango_font_description_set_size(description, PangoUnits(Points(size)));
            metrics = pango_context_get_metrics(context_, description, nullptr);
            pango_font_description_free(description);
        }
        const double below = static_cast<double>(pango_font_metrics_get_height(metrics) -
                                                 pango_font_metrics_get_ascent(metrics)) /
                             PANGO_SCALE;
        pango_font_metrics_unref(metrics);
        // Few fonts serve a document; the list is kept short whatever it asks.
        if (depths_.size() >= 64) {
            for (FontDepth &known : depths_)
                if (known.font != nullptr) g_object_unref(known.font);
            depths_.clear();
        }
        if (font != nullptr) g_object_ref(font);
        depths_.push_back(FontDepth{font, size, below});
        return below;
    }

    void DrawParagraph(const Paragraph &paragraph) {
        const bool grid = IsGridLine(paragraph);
        const Flat flat = Flatten(paragraph, grid);
        const Frame frame = FrameOf(paragraph, inNote_);
        size_t begin = 0;
        do {
            size_t end = std::min(flat.text.size(), begin + kChunkBytes);
            if (end < flat.text.size()) {
                const size_t space = flat.text.rfind(' ', end - 1);
                if (space != std::string::npos && space > begin + kChunkBytes / 2) end = space + 1;
                while (end > begin + 1 &&
                       (static_cast<unsigned char>(flat.text[end]) & 0xC0) == 0x80)
                    --end;
            }
            // A layout of its own, since the page may still hold the last.
            PangoLayout *layout = pango_layout_new(context_);
            SetUp(layout, paragraph, flat, begin, end, frame, grid);
            PlaceLines(layout, paragraph, flat, begin, end, frame);
            g_object_unref(layout);
            begin = end;
        } while (begin < flat.text.size());
    }

    void PlaceLines(PangoLayout *layout, const Paragraph &paragraph, const Flat &flat, size_t begin,
                    size_t end, const Frame &frame) {
        PangoLayoutIter *iter = pango_layout_get_iter(layout);
        int lineIndex = 0;
        do {
            const Pitch pitch = PitchOf(iter, paragraph.style);
            const double height = pitch.height, baseline = pitch.baseline;
            const double padTop = inNote_ && noteTopPending_ ? kNoteInset : 0;
            if (!pageOpen_) OpenPage();
            if (linesOnPage_ > 0 && y_ + padTop + height > bottom_ + 0.01) {
                ClosePage();
                OpenPage();
            }
            const double textX = frame.x + frame.inset;
            if (inNote_) NoteGround(frame, padTop, height);
            y_ += padTop;
            HoldLayout(layout);
            MarkLine(pango_layout_iter_get_line_readonly(iter), textX + pitch.x, y_ + baseline);
            pageRight_ = std::max(pageRight_, textX + pitch.x + pitch.width);
            DrawLeaders(layout, paragraph, flat, begin, end, lineIndex, textX, y_ + baseline);
            y_ += height;
            ++linesOnPage_;
            ++lineIndex;
            anythingPlaced_ = true;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
    }

    // The leader of each tab in the line, from the end of the text before the
    // tab to the start of the text after it, as outlines: drawn, but no text
    // that a reader of the file would take for words.
    void DrawLeaders(PangoLayout *layout, const Paragraph &paragraph, const Flat &flat,
                     size_t begin, size_t end, int line, double x, double baseline) {
        for (const Flat::Tab &tab : flat.tabs) {
            if (tab.at >= end) break;
            if (tab.leader == ' ' || tab.at < begin) continue;
            const int index = static_cast<int>(tab.at - begin);
            int tabLine = 0, unused = 0;
            pango_layout_index_to_line_x(layout, index, FALSE, &tabLine, &unused);
            if (tabLine != line) continue;
            double from = 0, to = 0;
            if (tab.columns > 0) {
                PangoRectangle first, last;
                pango_layout_index_to_pos(layout, index, &first);
                pango_layout_index_to_pos(layout, index + static_cast<int>(tab.columns) - 1, &last);
                from = static_cast<double>(first.x) / PANGO_SCALE;
                to = static_cast<double>(last.x + last.width) / PANGO_SCALE;
            } else {
                PangoRectangle pos;
                pango_layout_index_to_pos(layout, index, &pos);
                from = static_cast<double>(pos.x) / PANGO_SCALE;
                to = static_cast<double>(pos.x + pos.width) / PANGO_SCALE;
            }
            DrawLeader(paragraph, tab, from, to, x, baseline);
        }
    }

    void DrawLeader(const Paragraph &paragraph, const Flat::Tab &tab, double from, double to,
                    double x, double baseline) {
        PangoFontDescription *font = pango_font_description_new();
        const bool grid = tab.columns > 0;
        pango_font_description_set_family_static(font, grid ? kMonoFamily : kBodyFamily);
        pango_font_description_set_size(
            font, PangoUnits(grid ? Points(kGridFontSize) : Points(paragraph.style.fontSize)));
        pango_layout_set_font_description(leaderLayout_, font);
        pango_font_description_free(font);
        pango_layout_set_text(leaderLayout_, &tab.leader, 1);
        PangoRectangle one;
        pango_layout_get_extents(leaderLayout_, nullptr, &one);
        const double width = static_cast<double>(one.width) / PANGO_SCALE;
        if (width <= 0 || to - from < width) return;
        const size_t count = static_cast<size_t>((to - from) / width + 0.001);
        const std::string leaders(count, tab.leader);
        PangoLayout *leader = pango_layout_copy(leaderLayout_);
        pageLayouts_.push_back(leader);
        pango_layout_set_text(leader, leaders.data(), static_cast<int>(leaders.size()));
        // Ends where the text after the tab begins.
        const double left = x + to - static_cast<double>(count) * width;
        const double top =
            baseline - static_cast<double>(pango_layout_get_baseline(leader)) / PANGO_SCALE;
        marks_.push_back([leader, left, top](cairo_t *cr) {
            cairo_move_to(cr, left, top);
            pango_cairo_layout_path(cr, leader);
            cairo_fill(cr);
        });
    }

    // The grey ground and side borders of a note's line; the top border and
    // padding before its first line.
    void NoteGround(const Frame &frame, double padTop, double height) {
        const double left = frame.x, right = frame.x + frame.width + 2 * frame.inset;
        marks_.push_back(
            [left, right, top = y_, bottom = y_ + padTop + height, padTop](cairo_t *cr) {
                cairo_set_source_rgb(cr, 0xf2 / 255.0, 0xf2 / 255.0, 0xf2 / 255.0);
                cairo_rectangle(cr, left, top, right - left, bottom - top);
                cairo_fill(cr);
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_set_line_width(cr, kNoteBorder);
                const double half = kNoteBorder / 2;
                cairo_move_to(cr, left + half, top);
                cairo_line_to(cr, left + half, bottom);
                cairo_move_to(cr, right - half, top);
                cairo_line_to(cr, right - half, bottom);
                if (padTop > 0) {
                    cairo_move_to(cr, left, top + half);
                    cairo_line_to(cr, right, top + half);
                }
                cairo_stroke(cr);
            });
        noteTopPending_ = false;
        noteLeft_ = left;
        noteRight_ = right;
        pageRight_ = std::max(pageRight_, right);
    }
    void CloseNoteBox() {
        if (!pageOpen_) return;
        marks_.push_back([left = noteLeft_, right = noteRight_, top = y_](cairo_t *cr) {
            cairo_set_source_rgb(cr, 0xf2 / 255.0, 0xf2 / 255.0, 0xf2 / 255.0);
            cairo_rectangle(cr, left, top, right - left, kNoteInset);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_line_width(cr, kNoteBorder);
            const double half = kNoteBorder / 2;
            cairo_move_to(cr, left + half, top);
            cairo_line_to(cr, left + half, top + kNoteInset - half);
            cairo_line_to(cr, right - half, top + kNoteInset - half);
            cairo_line_to(cr, right - half, top);
            cairo_stroke(cr);
        });
        y_ += kNoteInset;
    }

    // The header's or footer's paragraphs, laid out once for every page.
    std::unique_ptr<Block> LayBlock(const std::vector<StoredParagraph> &paragraphs) {
        auto block = std::make_unique<Block>();
        for (const StoredParagraph &stored : paragraphs) {
            const Paragraph &paragraph = stored.get();
            const bool grid = IsGridLine(paragraph);
            const Flat flat = Flatten(paragraph, grid);
            const Frame frame = FrameOf(paragraph, false);
            PangoLayout *layout = pango_layout_new(context_);
            block->layouts.push_back(layout);
            SetUp(layout, paragraph, flat, 0, std::min(flat.text.size(), kChunkBytes), frame, grid);
            PangoLayoutIter *iter = pango_layout_get_iter(layout);
            do {
                const Pitch pitch = PitchOf(iter, paragraph.style);
                block->lines.push_back(LaidLine{pango_layout_iter_get_line_readonly(iter),
                                                frame.x + pitch.x, block->height + pitch.baseline,
                                                frame.x + pitch.x + pitch.width});
                block->height += pitch.height;
            } while (pango_layout_iter_next_line(iter) && block->height < 4 * kTopMargin);
            pango_layout_iter_free(iter);
            if (block->height >= 4 * kTopMargin) break;  // a region that fills the page heads none
        }
        return block;
    }

    Output &out_;
    std::string title_;
    Paper paper_;
    double pageLeft_;

    Sink sink_;
    cairo_surface_t *surface_ = nullptr;
    cairo_t *pdf_ = nullptr;                             // on the PDF surface
    std::vector<std::function<void(cairo_t *)>> marks_;  // the open page's, in order
    std::vector<PangoLayout *> pageLayouts_;             // a reference each, for marks_
    double pageRight_ = 0;                               // the right edge of what the page holds
    PangoContext *context_ = nullptr;
    PangoLayout *leaderLayout_ = nullptr;  // a leader being measured

    // What comes in.
    Place place_ = kBody;
    std::vector<StoredParagraph> region_;  // the header's or footer's paragraphs so far
    size_t regionBytes_ = 0;
    std::deque<Item> held_;
    size_t heldBytes_ = 0;
    bool released_ = false;
    bool headerSeen_ = false, footerSeen_ = false;
    std::unique_ptr<Block> header_, footer_;
    struct FontDepth {
        PangoFont *font;  // a reference held; null: the body font at size
        int32_t size;
        double below;
    };
    std::vector<FontDepth> depths_;

    // The page being drawn.
    bool pageOpen_ = false;
    const Block *pageHeader_ = nullptr;  // what this page was opened with
    const Block *pageFooter_ = nullptr;
    double top_ = 0, bottom_ = 0, y_ = 0;
    int linesOnPage_ = 0;
    bool anythingPlaced_ = false;
    bool breakPending_ = false;
    bool inNote_ = false, noteTopPending_ = false;
    double noteLeft_ = 0, noteRight_ = 0;
};

}  // namespace

std::unique_ptr<DocumentWriter> MakePdfWriter(Output &out, const RenderOptions &options) {
    return std::make_unique<PdfWriter>(out, options);
}

std::unique_ptr<Renderer> MakePdfRenderer(Output &out, const RenderOptions &options) {
    return MakeModelRenderer(out, options, MakePdfWriter);
}

}  // namespace mass11

extern "C" mass11::RendererMaker mass11_pdf_renderer() { return mass11::MakePdfRenderer; }
