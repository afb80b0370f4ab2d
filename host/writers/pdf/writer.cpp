// SPDX-License-Identifier: Apache-2.0
// pdf: the printed page. pango lays out each paragraph of the model (line
// breaking, alignment, tab stops of every kind: layout.cpp), cairo draws it
// (marks.cpp) and writes the PDF (surface.cpp), each page as soon as it is
// full, so memory does not grow with the number of pages. The page is the
// odt writer's (page.h); the header and footer on every page, notes in a box
// where they stand.
//
// The first lines wait (up to kHoldParagraphs or kHoldBytes), since a region
// may stand after the body text it heads and every page takes the width of
// the widest box held; a region that comes later serves the pages after it.
//
// With --pdfa the pages are tagged (a structure element for each paragraph)
// and go to a temporary file, which archive.cpp finishes as PDF/A-2u.
#include "writers/pdf/writer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/writer_helpers.h"
#include "writers/pdf/archive.h"
#include "writers/pdf/flat.h"
#include "writers/pdf/layout.h"
#include "writers/pdf/marks.h"
#include "writers/pdf/page.h"
#include "writers/pdf/surface.h"

namespace mass11 {

namespace {

using namespace pdf;

// How much of the document may wait for its header and footer.
constexpr size_t kHoldParagraphs = 2048;
constexpr size_t kHoldBytes = 1 << 20;
// How much of a header or footer is kept: more than a page could show.
constexpr size_t kRegionParagraphs = 256;
constexpr size_t kRegionBytes = 1 << 16;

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
        : out_(out),
          title_(ValidUtf8(options.title)),
          paper_(options.Value("paper") == "a4" ? kA4 : kLetter),
          pageLeft_((paper_.width - kTextWidth) / 2),
          archival_(options.Flag("pdfa")),
          typesetter_(pageLeft_),
          marks_(archival_) {
        language_ = options.Value("lang").empty() ? "en" : options.Value("lang");
    }

    ~PdfWriter() override {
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
        typesetter_.Start();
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
        EndTable();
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
        typesetter_.ForgetNaturals();
        held_.clear();
        heldBytes_ = 0;
    }

    void Draw(const Item &item) {
        // A page break and a note's start and end end a table (as they end
        // the tables of the formats without tab stops).
        if (item.kind != Item::kParagraph) EndTable();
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
            if (archival_) return DrawTagged(item);
            DrawParagraph(item.paragraph->get(), false);
            break;
        }
        }
    }

    // --- tables (tagged files) ---

    // Rows of a table (IsTableRow, SameTable) are tagged Table > TR > TD.
    // The first row waits for the next paragraph, which tells whether it
    // begins a table.
    void DrawTagged(const Item &item) {
        const Paragraph &paragraph = item.paragraph->get();
        const size_t tabs = paragraph.TabCount();
        const bool row = IsTableRow(paragraph, tabs);
        if (row && tableRuler_ && SameTable(tableRuler_.get(), tableTabs_, paragraph, tabs)) {
            if (firstRow_) {
                marks_.BeginTag("Table", true);
                DrawParagraph(firstRow_->paragraph->get(), true);
                firstRow_.reset();
            }
            return DrawParagraph(paragraph, true);
        }
        EndTable();
        if (!row) return DrawParagraph(paragraph, false);
        firstRow_.emplace(item);
        tableRuler_ = paragraph.style.ruler;
        tableTabs_ = tabs;
    }
    // The table's end, or the row that began none as a paragraph.
    void EndTable() {
        if (!tableRuler_) return;
        if (firstRow_) {
            DrawParagraph(firstRow_->paragraph->get(), false);
            firstRow_.reset();
        } else {
            marks_.EndTag();
        }
        tableRuler_.reset();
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
                drawn = std::max(drawn, typesetter_.DrawnRight(item.paragraph->get(), item.note));
        const int64_t widest =
            std::max<int64_t>(widestRight_, static_cast<int64_t>(20 * drawn + 1));
        textWidth_ =
            Points(DocumentTextWidth(static_cast<int32_t>(std::min<int64_t>(widest, INT32_MAX))));
        pageWidth_ = paper_.width + textWidth_ - kTextWidth;
        typesetter_.SetTextWidth(textWidth_);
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
        // A tagged file's header is drawn last, with the footer: cairo 1.16
        // loses the Document element when a group comes first in the file.
        if (pageHeader_ && !archival_) DrawBlock(*pageHeader_, kTopMargin);
    }
    void ClosePage() {
        if (!pageOpen_) OpenPage();
        marks_.SuspendTag();
        if (pageHeader_ && archival_) DrawBlock(*pageHeader_, kTopMargin);
        if (pageFooter_) DrawBlock(*pageFooter_, bottom_);
        cairo_pdf_surface_set_size(surface_, pageWidth_, paper_.height);
        // Begun once the first page has its size: cairo 1.16 forgets a
        // structure begun before.
        if (archival_ && !documentTagged_) cairo_tag_begin(pdf_, "Document", "");
        documentTagged_ = true;
        marks_.DrawOn(pdf_);
        cairo_show_page(pdf_);
        marks_.Clear();
        pageOpen_ = false;
    }
    void DrawBlock(const Block &block, double top) {
        if (archival_) {
            std::vector<PlacedLine> lines;
            for (const LaidLine &line : block.lines)
                lines.push_back({line.line, line.x, top + line.baseline});
            return marks_.Artifact(lines);
        }
        for (const LaidLine &line : block.lines) {
            marks_.Line(line.line, line.x, top + line.baseline);
        }
    }

    // --- paragraphs ---

    // A row of a table (tagged files) is a TR, each of its cells a TD.
    void DrawParagraph(const Paragraph &paragraph, bool row) {
        const bool grid = IsGridLine(paragraph);
        const Flat flat = Flatten(paragraph, grid);
        const Frame frame = typesetter_.FrameOf(paragraph, inNote_);
        if (row) {
            marks_.BeginRow();
        } else {
            marks_.BeginTag("P");
        }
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
            PangoLayout *layout = typesetter_.NewLayout();
            const Frame chunk = typesetter_.ChunkFrame(frame, paragraph, begin);
            typesetter_.SetUp(layout, paragraph, flat, begin, end, chunk, grid);
            PlaceLines(layout, paragraph, flat, begin, end, chunk, row);
            g_object_unref(layout);
            begin = end;
        } while (begin < flat.text.size());
        if (row) {
            marks_.EndRow();
        } else {
            marks_.EndTag();
        }
    }

    void PlaceLines(PangoLayout *layout, const Paragraph &paragraph, const Flat &flat, size_t begin,
                    size_t end, const Frame &frame, bool row) {
        PangoLayoutIter *iter = pango_layout_get_iter(layout);
        int lineIndex = 0;
        do {
            const Pitch pitch = typesetter_.PitchOf(iter, paragraph.style);
            const double height = pitch.height, baseline = pitch.baseline;
            const double padTop = inNote_ && noteTopPending_ ? kNoteInset : 0;
            if (!pageOpen_) OpenPage();
            if (linesOnPage_ > 0 && y_ + padTop + height > bottom_ + 0.01) {
                ClosePage();
                OpenPage();
            }
            const double textX = frame.x + frame.inset;
            marks_.ResumeTag();
            if (inNote_) NoteGround(frame, padTop, height);
            y_ += padTop;
            marks_.HoldLayout(layout);
            PangoLayoutLine *line = pango_layout_iter_get_line_readonly(iter);
            if (row) {
                marks_.RowLine(line, textX + pitch.x, y_ + baseline);
            } else {
                marks_.Line(line, textX + pitch.x, y_ + baseline);
            }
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
        if (!typesetter_.Leader(paragraph, tab, from, to, x, baseline, &leaderPieces_)) {
            double left = 0, top = 0, clip = 0;
            PangoLayout *leader = typesetter_.LeaderOutline(paragraph, tab, from, to, x, baseline,
                                                            &left, &top, &clip);
            if (leader != nullptr) marks_.LeaderOutline(leader, left, top, clip);
            return;
        }
        for (const Typesetter::LeaderPiece &piece : leaderPieces_)
            marks_.LeaderPiece(piece.outline, piece.left, piece.top, piece.clip);
    }

    // The grey ground and side borders of a note's line; the top border and
    // padding before its first line.
    void NoteGround(const Frame &frame, double padTop, double height) {
        const double left = frame.x, right = frame.x + frame.width + 2 * frame.inset;
        marks_.NoteSide(left, right, y_, y_ + padTop + height, padTop);
        noteTopPending_ = false;
        noteLeft_ = left;
        noteRight_ = right;
    }
    void CloseNoteBox() {
        if (!pageOpen_) return;
        marks_.NoteFoot(noteLeft_, noteRight_, y_);
        y_ += kNoteInset;
    }

    // The header's or footer's paragraphs, laid out once for every page.
    std::unique_ptr<Block> LayBlock(const std::vector<StoredParagraph> &paragraphs) {
        auto block = std::make_unique<Block>();
        for (const StoredParagraph &stored : paragraphs) {
            const Paragraph &paragraph = stored.get();
            const bool grid = IsGridLine(paragraph);
            const Flat flat = Flatten(paragraph, grid);
            const Frame frame =
                typesetter_.ChunkFrame(typesetter_.FrameOf(paragraph, false), paragraph, 0);
            PangoLayout *layout = typesetter_.NewLayout();
            block->layouts.push_back(layout);
            typesetter_.SetUp(layout, paragraph, flat, 0, std::min(flat.text.size(), kChunkBytes),
                              frame, grid);
            PangoLayoutIter *iter = pango_layout_get_iter(layout);
            do {
                const Pitch pitch = typesetter_.PitchOf(iter, paragraph.style);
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

    bool archival_;  // --pdfa: PDF/A-2u, tagged
    Typesetter typesetter_;
    PageMarks marks_;
    std::vector<Typesetter::LeaderPiece> leaderPieces_;  // a leader's, reused
    std::string language_;
    std::unique_ptr<TemporaryOutput> drawn_;  // --pdfa: cairo's file, before qpdf finishes it
    bool documentTagged_ = false;             // the Document element is begun
    // The table being drawn (tagged files): its rows' ruler and tab count,
    // null when none; its first row while it waits for a second.
    std::shared_ptr<const Ruler> tableRuler_;
    size_t tableTabs_ = 0;
    std::optional<Item> firstRow_;

    Sink sink_;
    cairo_surface_t *surface_ = nullptr;
    cairo_t *pdf_ = nullptr;                // on the PDF surface
    int32_t widestRight_ = kPageTextWidth;  // the widest text box held before the first page
    double pageWidth_ = 0, textWidth_ = 0;  // every page's, points; 0 until the first

    // What comes in.
    Place place_ = kBody;
    std::vector<StoredParagraph> region_;  // the header's or footer's paragraphs so far
    size_t regionBytes_ = 0;
    std::deque<Item> held_;
    size_t heldBytes_ = 0;
    bool released_ = false;
    bool headerSeen_ = false, footerSeen_ = false;
    std::unique_ptr<Block> header_, footer_;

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