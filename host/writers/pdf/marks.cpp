// SPDX-License-Identifier: Apache-2.0
#include "writers/pdf/marks.h"

#include <pango/pangocairo.h>

#include "writers/pdf/page.h"

namespace mass11::pdf {

PageMarks::~PageMarks() { Clear(); }

void PageMarks::Line(PangoLayoutLine *line, double x, double y) {
    marks_.push_back([line, x, y](cairo_t *cr) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout_line(cr, line);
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

void PageMarks::BeginTag(const char *name) {
    if (tagged_) tag_ = name;
}

void PageMarks::EndTag() {
    SuspendTag();
    tag_ = nullptr;
}

void PageMarks::ResumeTag() {
    if (tag_ == nullptr || tagOpen_) return;
    marks_.push_back([name = tag_](cairo_t *cr) { cairo_tag_begin(cr, name, ""); });
    tagOpen_ = true;
}

void PageMarks::SuspendTag() {
    if (!tagOpen_) return;
    marks_.push_back([name = tag_](cairo_t *cr) { cairo_tag_end(cr, name); });
    tagOpen_ = false;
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
