// SPDX-License-Identifier: Apache-2.0
#include "writers/pdf/marks.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "writers/pdf/page.h"

namespace mass11::pdf {

namespace {

// pango gives a tab, a soft hyphen where no line breaks, and the space
// where a line is wrapped no glyph; cairo then writes their text as a
// marked span, at whose end poppler (which many readers build on) stops
// reading the paragraph's text. In a tagged file each gets a blank glyph
// of its own instead, drawn with the advance it had: the space the
// font's space; a tab, then a soft hyphen, the first blanks the font has
// of characters that our text never holds (kStandIns). Each glyph then
// stands for one text throughout the font, and needs no span.
void ShowBlanks(PangoLayoutLine *line) {
    static constexpr hb_codepoint_t kStandIns[] = {0x200B, 0x2007, 0x2002, 0x2003, 0x2004,
                                                   0x2005, 0x2006, 0x2008, 0x2009, 0x200A};
    static constexpr gunichar kInvisible[] = {'\t', 0x00AD};  // in the order they take them
    const char *text = pango_layout_get_text(line->layout);
    for (GSList *run = line->runs; run != nullptr; run = run->next) {
        const PangoGlyphItem *item = static_cast<const PangoGlyphItem *>(run->data);
        hb_font_t *font = pango_font_get_hb_font(item->item->analysis.font);
        PangoGlyphString *glyphs = item->glyphs;
        for (int i = 0; i < glyphs->num_glyphs; ++i) {
            if (glyphs->glyphs[i].glyph != PANGO_GLYPH_EMPTY) continue;
            const gunichar c = g_utf8_get_char(text + item->item->offset + glyphs->log_clusters[i]);
            hb_codepoint_t blank = 0;
            if (c == ' ') {
                if (hb_font_get_nominal_glyph(font, ' ', &blank)) glyphs->glyphs[i].glyph = blank;
                continue;
            }
            size_t want =
                static_cast<size_t>(std::find(std::begin(kInvisible), std::end(kInvisible), c) -
                                    std::begin(kInvisible));
            if (want == std::size(kInvisible)) continue;
            for (hb_codepoint_t standIn : kStandIns) {
                if (!hb_font_get_nominal_glyph(font, standIn, &blank)) continue;
                if (want == 0) {
                    glyphs->glyphs[i].glyph = blank;
                    break;
                }
                --want;
            }
        }
    }
}

}  // namespace

PageMarks::~PageMarks() { Clear(); }

void PageMarks::Line(PangoLayoutLine *line, double x, double y) {
    if (tagged_) ShowBlanks(line);
    marks_.push_back([line, x, y](cairo_t *cr) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout_line(cr, line);
    });
}

void PageMarks::Artifact(const std::vector<PlacedLine> &lines) {
    for (const PlacedLine &placed : lines)
        if (tagged_) ShowBlanks(placed.line);
    marks_.push_back([lines](cairo_t *cr) {
        // A group, not one picture for every page: cairo 1.16 leaks the
        // copy it takes of a recording shown on a PDF page.
        cairo_push_group(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (const PlacedLine &placed : lines) {
            cairo_move_to(cr, placed.x, placed.y);
            pango_cairo_show_layout_line(cr, placed.line);
        }
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
    });
}

void PageMarks::HoldLayout(PangoLayout *layout) {
    if (!layouts_.empty() && layouts_.back() == layout) return;
    layouts_.push_back(static_cast<PangoLayout *>(g_object_ref(layout)));
}

// A leader's first character is cut where its gap begins.
static void ClipLeftOf(cairo_t *cr, double clip) {
    cairo_save(cr);
    cairo_rectangle(cr, clip, -1e6, 2e6, 2e6);
    cairo_clip(cr);
}

void PageMarks::LeaderPiece(cairo_surface_t *piece, double left, double top, double clip) {
    if (pieces_.empty() || pieces_.back() != piece)
        pieces_.push_back(cairo_surface_reference(piece));
    marks_.push_back([piece, left, top, clip](cairo_t *cr) {
        const bool cut = left < clip;
        if (cut) ClipLeftOf(cr, clip);
        cairo_set_source_surface(cr, piece, left, top);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        if (cut) cairo_restore(cr);
    });
}

void PageMarks::LeaderOutline(PangoLayout *leader, double left, double top, double clip) {
    layouts_.push_back(leader);
    marks_.push_back([leader, left, top, clip](cairo_t *cr) {
        ClipLeftOf(cr, clip);
        cairo_move_to(cr, left, top);
        pango_cairo_layout_path(cr, leader);
        cairo_fill(cr);
        cairo_restore(cr);
    });
}

void PageMarks::NoteSide(double left, double right, double top, double bottom, double padTop) {
    marks_.push_back([left, right, top, bottom, padTop](cairo_t *cr) {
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
}

void PageMarks::NoteFoot(double left, double right, double top) {
    marks_.push_back([left, right, top](cairo_t *cr) {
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
}

void PageMarks::BeginTag(const char *name, bool grouping) {
    if (!tagged_ || depth_ == kDeepestTag) return;
    tags_[depth_] = name;
    grouping_[depth_++] = grouping;
}

void PageMarks::EndTag() {
    if (depth_ == 0) return;
    if (open_ == depth_) {
        marks_.push_back([name = tags_[depth_ - 1]](cairo_t *cr) { cairo_tag_end(cr, name); });
        --open_;
    }
    --depth_;
}

void PageMarks::ResumeTag() {
    for (; open_ < depth_; ++open_)
        marks_.push_back([name = tags_[open_]](cairo_t *cr) { cairo_tag_begin(cr, name, ""); });
}

void PageMarks::SuspendTag() {
    // cairo marks what is drawn as the innermost element's; those that hold
    // other elements (a table, its row) go on over the page.
    for (; open_ > 0 && !grouping_[open_ - 1]; --open_)
        marks_.push_back([name = tags_[open_ - 1]](cairo_t *cr) { cairo_tag_end(cr, name); });
}

void PageMarks::BeginRow() {
    BeginTag("TR", true);
    BeginTag("TD");
}

void PageMarks::EndRow() {
    ResumeTag();  // an empty last cell (the row ends with a tab) is a TD too
    EndTag();
    EndTag();
}

namespace {

// Whether a run of a row's line is its tab (pango gives a tab a run of its own).
bool IsTabRun(PangoLayoutLine *line, const PangoGlyphItem *run) {
    return run->item->length == 1 && pango_layout_get_text(line->layout)[run->item->offset] == '\t';
}

}  // namespace

void PageMarks::RowLine(PangoLayoutLine *line, double x, double y) {
    if (!tagged_) return Line(line, x, y);
    ShowBlanks(line);
    // The pieces: [first, last] of the line's runs, each ending at a tab or
    // at the line's end, and where each piece begins.
    struct Piece {
        GSList *first, *last;
        double x;
        bool endsCell;
    };
    std::vector<Piece> pieces;
    double at = x;
    for (GSList *run = line->runs; run != nullptr; run = run->next) {
        const PangoGlyphItem *item = static_cast<const PangoGlyphItem *>(run->data);
        if (pieces.empty() || pieces.back().endsCell) pieces.push_back(Piece{run, run, at, false});
        pieces.back().last = run;
        pieces.back().endsCell = IsTabRun(line, item);
        at += static_cast<double>(pango_glyph_string_get_width(item->glyphs)) / PANGO_SCALE;
    }
    for (const Piece &piece : pieces) {
        ResumeTag();
        marks_.push_back([line, piece, y](cairo_t *cr) {
            // pango draws a line's runs in turn, each with its underline and
            // strike: the line is shown with the piece's runs alone, and
            // then has them all again.
            GSList *const runs = line->runs, *const after = piece.last->next;
            line->runs = piece.first;
            piece.last->next = nullptr;
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, piece.x, y);
            pango_cairo_show_layout_line(cr, line);
            piece.last->next = after;
            line->runs = runs;
        });
        if (!piece.endsCell) continue;
        EndTag();
        BeginTag("TD");
    }
}

void PageMarks::DrawOn(cairo_t *cr) {
    for (const std::function<void(cairo_t *)> &mark : marks_) mark(cr);
}

void PageMarks::Clear() {
    marks_.clear();
    for (PangoLayout *layout : layouts_) g_object_unref(layout);
    layouts_.clear();
    for (cairo_surface_t *piece : pieces_) cairo_surface_destroy(piece);
    pieces_.clear();
}

}  // namespace mass11::pdf
