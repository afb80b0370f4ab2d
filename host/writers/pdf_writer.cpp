// SPDX-License-Identifier: Apache-2.0
// pdf: the printed page. pango lays out each paragraph of the model (line
// breaking, alignment, tab stops of every kind), cairo draws it and writes
// the PDF, each page as soon as it is full, so memory does not grow with the
// number of pages. The page is the odt writer's: letter paper (or A4) with a
// text width of 7.5 inches (or the document's widest box), one inch above and
// below; the header and footer on every page, notes in a box where they stand.
//
// The first lines wait (up to kHoldParagraphs or kHoldBytes), since a region
// may stand after the body text it heads and every page takes the width of
// the widest box held; a region that comes later serves the pages after it.
//
// With --pdfa the pages are tagged (a structure element for each paragraph)
// and go to a temporary file, which pdf_archive finishes as PDF/A-2u.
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

#include "model/writer_helpers.h"
#include "writers/pdf_archive.h"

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

// A row of at most this many tabs has its cells measured and placed by the
// model's geometry; a longer one (no ruler has so many stops) has pango's.
constexpr size_t kMeasuredTabs = 256;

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
// document gives the same bytes; -1 when it is not set.
long long SourceEpoch() {
    const char *epoch = getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr) return -1;
    char *end = nullptr;
    const long long value = strtoll(epoch, &end, 10);
    return end == epoch || *end != 0 || value < 0 ? -1 : value;
}

// The same as cairo's date; empty when it is not set (cairo takes now).
std::string SourceDate() {
    const long long value = SourceEpoch();
    if (value < 0) return std::string();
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
        archival_ = options.Flag("pdfa");
        language_ = options.Value("lang").empty() ? "en" : options.Value("lang");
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
        if (archival_) {
            // The pages go to a file that qpdf then finishes; the output
            // receives only the finished file.
            std::string why;
            drawn_ = TemporaryOutput::Create(&why);
            if (drawn_) {
                out_.CopyLimitTo(*drawn_);
                sink_.out = drawn_.get();
            } else {
                out_.Fail(why);
            }
        }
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
        if (!released_) widestRight_ = std::max(widestRight_, paragraph.TextRight());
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
        if (archival_) cairo_tag_end(pdf_, "Document");
        cairo_destroy(pdf_);
        pdf_ = nullptr;
        cairo_surface_finish(surface_);
        sink_.Write(std::string_view());  // a key held to the end is written as it came
        if (drawn_ && drawn_->failed() && !out_.failed())
            out_.Fail(drawn_->error().empty() ? "cannot write the temporary file of the PDF/A pages"
                                              : drawn_->error());
        const cairo_status_t status = cairo_surface_status(surface_);
        if (status != CAIRO_STATUS_SUCCESS && !out_.failed())
            out_.Fail(std::string("cannot write the PDF: ") + cairo_status_to_string(status));
        if (drawn_ && !out_.failed() && drawn_->Flush()) {
            // cairo's structure tree and fonts go before qpdf reads the file.
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
            const long long epoch = SourceEpoch();
            const ArchiveFacts facts{title_, "mass11 pdf", language_,
                                     epoch >= 0 ? epoch : static_cast<long long>(time(nullptr))};
            FinishArchive(drawn_->file(), facts, kSrgbProfilePath, out_);
        }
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
        DecideWidth();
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

    // A page's marks are held until it is closed, then drawn straight on the
    // PDF surface once its size is set: a recording in between would have
    // cairo replay every glyph once more. Only one page is ever held.
    // Every page of the document is as wide as the first: wide enough for the
    // widest text box of the lines held until then (most documents are held
    // whole), as the odt writer's page.
    void DecideWidth() {
        if (pageWidth_ > 0) return;
        // A row drawn wider than its columns (wide letters, a large size)
        // widens the pages too, rather than wrap.
        double drawn = 0;
        for (const Item &item : held_)
            if (item.paragraph)
                drawn = std::max(drawn, DrawnRight(item.paragraph->get(), item.note));
        const int64_t widest =
            std::max<int64_t>(widestRight_, static_cast<int64_t>(20 * drawn + 1));
        textWidth_ =
            Points(DocumentTextWidth(static_cast<int32_t>(std::min<int64_t>(widest, INT32_MAX))));
        pageWidth_ = paper_.width + textWidth_ - kTextWidth;
    }
    // How far right of the text's left edge a line that stays whole is drawn,
    // unwrapped, in points; 0 for any other.
    double DrawnRight(const Paragraph &paragraph, bool note) {
        if (!paragraph.StaysWhole()) return 0;
        const bool grid = IsGridLine(paragraph);
        const Flat flat = Flatten(paragraph, grid);
        if (flat.text.size() > kChunkBytes) return 0;
        const Frame frame = ChunkFrame(FrameOf(paragraph, note), paragraph, 0);
        PangoLayout *layout = pango_layout_new(context_);
        SetUp(layout, paragraph, flat, 0, flat.text.size(), frame, grid);
        pango_layout_set_width(layout, -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        return frame.x - pageLeft_ + 2 * frame.inset +
               static_cast<double>(logical.x + logical.width) / PANGO_SCALE;
    }
    void OpenPage() {
        DecideWidth();
        pageOpen_ = true;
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
        SuspendTag();
        if (pageFooter_) DrawBlock(*pageFooter_, bottom_);
        cairo_pdf_surface_set_size(surface_, pageWidth_, paper_.height);
        // Begun once the first page has its size: cairo 1.16 forgets a
        // structure begun before.
        if (archival_ && !documentTagged_) cairo_tag_begin(pdf_, "Document", "");
        documentTagged_ = true;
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
    // The structure of a tagged (--pdfa) file: the document, and in it an
    // element for each paragraph of the body and the notes. The header and
    // footer stay outside the tree (cairo 1.16 marks no artifacts), so
    // that the tree reads as the document's text once. An element is ended
    // before a page's footer and begun again below the next page's header,
    // so a paragraph that goes on over a page is an element on each. An
    // element is begun with its first line on a page, and so never empty.
    void BeginTag(const char *name) {
        if (archival_) tag_ = name;
    }
    void EndTag() {
        SuspendTag();
        tag_ = nullptr;
    }
    void ResumeTag() {
        if (tag_ == nullptr || tagOpen_) return;
        marks_.push_back([name = tag_](cairo_t *cr) { cairo_tag_begin(cr, name, ""); });
        tagOpen_ = true;
    }
    void SuspendTag() {
        if (!tagOpen_) return;
        marks_.push_back([name = tag_](cairo_t *cr) { cairo_tag_end(cr, name); });
        tagOpen_ = false;
    }
    // The page keeps a reference to a layout whose lines it shows.
    void HoldLayout(PangoLayout *layout) {
        if (!pageLayouts_.empty() && pageLayouts_.back() == layout) return;
        pageLayouts_.push_back(static_cast<PangoLayout *>(g_object_ref(layout)));
    }
    void DrawBlock(const Block &block, double top) {
        for (const LaidLine &line : block.lines) {
            MarkLine(line.line, line.x, top + line.baseline);
        }
    }

    // --- paragraphs ---

    struct Frame {
        double x;              // the paragraph's left edge on the page
        double width;          // its text's width
        double inset;          // how far the text stands inside the margin (notes)
        double stopShift = 0;  // how far x stands right of the margin its stops count from
        double hang = 0;       // how far the first line stands left of the others
    };
    Frame FrameOf(const Paragraph &paragraph, bool note) const {
        const ParagraphStyle &style = paragraph.style;
        const double inset = note ? kNoteInset : 0;
        // A margin or indent that leaves no room keeps one column of text.
        const double left = std::min(Points(style.leftMargin), kTextWidth - kColumn);
        // The model's text box, which may reach past the paper's text edge
        // (the document's pages are widened to hold it, up to kWidestTextWidth).
        const double edge =
            Points(paragraph.StaysWhole() ? paragraph.TextRight() : style.rightEdge);
        const double right = std::min(edge, TextWidth());
        const double width = std::max(right - left - 2 * inset, kColumn);
        Frame frame{pageLeft_ + left, width, inset};
        // A row stands as one line from its first-line indent: it is laid
        // out from there, and its stops still count from the margin.
        if (paragraph.TabCount() > 0 && !IsGridLine(paragraph)) {
            const double indent = std::max(Points(style.firstLineIndent), -left);
            frame.x += indent;
            frame.width = std::max(frame.width - indent, kColumn);
            frame.stopShift = indent;
        }
        return frame;
    }
    // The text width of the document's pages; before the first page, of the paper.
    double TextWidth() const { return pageWidth_ > 0 ? textWidth_ : kTextWidth; }
    // The frame of the chunk of a paragraph that begins at begin: a hanging
    // first line (B left of L) starts left of the frame, the others at it.
    Frame ChunkFrame(Frame frame, const Paragraph &paragraph, size_t begin) const {
        if (begin != 0 || frame.stopShift != 0) return frame;
        const double hang = -std::min(Points(paragraph.style.firstLineIndent), 0.0);
        const double room = frame.x - pageLeft_;
        frame.hang = std::min(hang, std::max(room, 0.0));
        frame.x -= frame.hang;
        frame.width += frame.hang;
        return frame;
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
        SetAttributes(layout, flat, begin, end);

        // A hanging first line: the frame begins at it, the others indented
        // to the margin. A row's frame begins at its indent already.
        double indent = -frame.hang;
        if (begin == 0 && frame.hang == 0 && frame.stopShift == 0)
            indent = std::clamp(Points(style.firstLineIndent), 0.0, frame.width - kColumn);
        pango_layout_set_indent(layout, PangoUnits(indent));
        pango_layout_set_alignment(
            layout, style.alignment == Alignment::kCentred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
        pango_layout_set_justify(layout, style.alignment == Alignment::kJustified);
        pango_layout_set_tabs(layout, nullptr);
        if (!grid && !flat.tabs.empty()) {
            PangoTabArray *tabs = TabsOf(paragraph, flat, begin, end, frame);
            pango_layout_set_tabs(layout, tabs);
            pango_tab_array_free(tabs);
        }
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if (!paragraph.StaysWhole()) {
            pango_layout_set_width(layout, PangoUnits(frame.width));
            return;
        }
        Unwrap(layout, paragraph, flat, begin, end, frame);
    }

    // The paragraph's attributes on the layout of its bytes [begin, end) of flat.
    static void SetAttributes(PangoLayout *layout, const Flat &flat, size_t begin, size_t end) {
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
    }

    // A row or a fixed line is not wrapped: its box widens to hold it, as
    // far as the document's page text reaches; one longer still is wrapped
    // at the page's text edge.
    void Unwrap(PangoLayout *layout, const Paragraph &paragraph, const Flat &flat, size_t begin,
                size_t end, const Frame &frame) {
        const ParagraphStyle &style = paragraph.style;
        const double reach = pageLeft_ + TextWidth();  // from the page's left edge
        const double edge = std::max(
            std::min(frame.width, pageLeft_ + TextWidth() - frame.x - 2 * frame.inset), kColumn);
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
        } else if (pango_layout_get_line_count(layout) == 1 && LeftToRight(layout) &&
                   style.alignment == Alignment::kLeft) {
            // Unwrapped, a left-aligned line already stands as it does at
            // any width that holds it.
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

    // The width of the bytes [begin, end) of flat as the paragraph sets
    // them, and where in them the first `point` stands (-1: none).
    double Measure(const Paragraph &paragraph, const Flat &flat, size_t begin, size_t end,
                   char point, double *beforePoint) {
        PangoLayout *layout = pango_layout_new(context_);
        PangoFontDescription *font = pango_font_description_new();
        pango_font_description_set_family_static(font, kBodyFamily);
        pango_font_description_set_size(font, PangoUnits(Points(paragraph.style.fontSize)));
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_text(layout, flat.text.data() + begin, static_cast<int>(end - begin));
        SetAttributes(layout, flat, begin, end);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        const double width = static_cast<double>(logical.width) / PANGO_SCALE;
        *beforePoint = width;
        const size_t at = flat.text.find(point, begin);
        if (point != 0 && at < end) {
            PangoRectangle pos;
            pango_layout_index_to_pos(layout, static_cast<int>(at - begin), &pos);
            *beforePoint = static_cast<double>(pos.x) / PANGO_SCALE;
        }
        g_object_unref(layout);
        return width;
    }

    // The row's tabs as pango's left stops, each where the model's geometry
    // starts the text after it (CellStart: at its target stop, pushed on by
    // text that runs past it), measured in the paragraph's fonts; counted
    // from where the frame's text begins. A line too long to measure (more
    // than kMeasuredTabs tabs, or in pieces) has the targets themselves,
    // right, centred and decimal ones as pango places them.
    PangoTabArray *TabsOf(const Paragraph &paragraph, const Flat &flat, size_t begin, size_t end,
                          const Frame &frame) {
        const std::vector<TabStop> targets = TabTargets(paragraph);
        PangoTabArray *tabs = pango_tab_array_new(0, FALSE);
        int index = 0;
        double last = 0;
        auto add = [&](PangoTabAlign align, double points, gunichar point) {
            const double at = points - frame.stopShift - frame.inset;
            if (at <= last) return;
            last = at;
            pango_tab_array_resize(tabs, index + 1);
            pango_tab_array_set_tab(tabs, index, align, PangoUnits(at));
            if (point != 0) pango_tab_array_set_decimal_point(tabs, index, point);
            ++index;
        };
        const size_t count = std::min(targets.size(), flat.tabs.size());
        if (begin == 0 && end == flat.text.size() && count <= kMeasuredTabs) {
            const double space = Advance(' ', kBodyFamily, paragraph.style.fontSize) / 20;
            double unused = 0;
            double previousEnd = frame.stopShift + frame.inset +
                                 Measure(paragraph, flat, 0, flat.tabs[0].at, 0, &unused);
            for (size_t k = 0; k < count; ++k) {
                const size_t from = flat.tabs[k].at + 1;
                const size_t to = k + 1 < flat.tabs.size() ? flat.tabs[k + 1].at : flat.text.size();
                const TabStop &stop = targets[k];
                double beforePoint = 0;
                const char point = stop.kind == TabKind::kDecimal ? stop.decimalPoint : 0;
                const double width = Measure(paragraph, flat, from, to, point, &beforePoint);
                const double start =
                    CellStart(stop, Points(stop.offset), width, beforePoint, previousEnd, space);
                add(PANGO_TAB_LEFT, start, 0);
                previousEnd = start + width;
            }
            return tabs;
        }
        for (size_t k = 0; k < targets.size(); ++k) {
            const TabStop &stop = targets[k];
            if (stop.offset > 20 * TextWidth()) break;  // no page reaches it
            switch (stop.kind) {
            case TabKind::kLeft: add(PANGO_TAB_LEFT, Points(stop.offset), 0); break;
            case TabKind::kRight: add(PANGO_TAB_RIGHT, Points(stop.offset), 0); break;
            case TabKind::kCentred: add(PANGO_TAB_CENTER, Points(stop.offset), 0); break;
            case TabKind::kDecimal: {
                // pango centres a decimal point on its stop; the point starts at it.
                const double half =
                    Advance(stop.decimalPoint, kBodyFamily, paragraph.style.fontSize) / 40;
                add(PANGO_TAB_DECIMAL, Points(stop.offset) + half,
                    static_cast<unsigned char>(stop.decimalPoint));
                break;
            }
            }
        }
        return tabs;
    }

    // Where a line stands: its origin's x in the paragraph, its baseline
    // below its top and its height. A line is as tall as its fonts' line
    // height, their line gap included (as word processors set lines), below
    // the tallest ascent; an empty line as its paragraph's font.
    struct Pitch {
        double x, baseline, height;
    };
    Pitch PitchOf(PangoLayoutIter *iter, const ParagraphStyle &style) {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        Pitch pitch;
        pitch.x = static_cast<double>(logical.x) / PANGO_SCALE;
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
        BeginTag("P");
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
            const Frame chunk = ChunkFrame(frame, paragraph, begin);
            SetUp(layout, paragraph, flat, begin, end, chunk, grid);
            PlaceLines(layout, paragraph, flat, begin, end, chunk);
            g_object_unref(layout);
            begin = end;
        } while (begin < flat.text.size());
        EndTag();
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
            ResumeTag();
            if (inNote_) NoteGround(frame, padTop, height);
            y_ += padTop;
            HoldLayout(layout);
            MarkLine(pango_layout_iter_get_line_readonly(iter), textX + pitch.x, y_ + baseline);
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
            const Frame frame = ChunkFrame(FrameOf(paragraph, false), paragraph, 0);
            PangoLayout *layout = pango_layout_new(context_);
            block->layouts.push_back(layout);
            SetUp(layout, paragraph, flat, 0, std::min(flat.text.size(), kChunkBytes), frame, grid);
            PangoLayoutIter *iter = pango_layout_get_iter(layout);
            do {
                const Pitch pitch = PitchOf(iter, paragraph.style);
                block->lines.push_back(LaidLine{pango_layout_iter_get_line_readonly(iter),
                                                frame.x + pitch.x, block->height + pitch.baseline});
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

    bool archival_ = false;  // --pdfa: PDF/A-2u, tagged
    std::string language_;
    std::unique_ptr<TemporaryOutput> drawn_;  // --pdfa: cairo's file, before qpdf finishes it
    const char *tag_ = nullptr;               // the structure element being drawn
    bool tagOpen_ = false;                    // begun on the open page
    bool documentTagged_ = false;             // the Document element is begun

    Sink sink_;
    cairo_surface_t *surface_ = nullptr;
    cairo_t *pdf_ = nullptr;                             // on the PDF surface
    std::vector<std::function<void(cairo_t *)>> marks_;  // the open page's, in order
    std::vector<PangoLayout *> pageLayouts_;             // a reference each, for marks_
    int32_t widestRight_ = kPageTextWidth;  // the widest text box held before the first page
    double pageWidth_ = 0, textWidth_ = 0;  // every page's, points; 0 until the first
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
