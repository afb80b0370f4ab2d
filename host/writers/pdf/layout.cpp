// SPDX-License-Identifier: Apache-2.0
#include "writers/pdf/layout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/writer_helpers.h"

namespace mass11::pdf {

Typesetter::~Typesetter() {
    ForgetLeaders();
    for (FontDepth &known : depths_)
        if (known.font != nullptr) g_object_unref(known.font);
    if (leaderLayout_ != nullptr) g_object_unref(leaderLayout_);
}

void Typesetter::Start() {
    context_ = measure_.Context();
    leaderLayout_ = pango_layout_new(context_);
}

PangoLayout *Typesetter::NewLayout() const { return pango_layout_new(context_); }

double Typesetter::DrawnRight(const Paragraph &paragraph, bool note) {
    if (!paragraph.StaysWhole()) return 0;
    const bool grid = IsGridLine(paragraph);
    const Flat flat = Flatten(paragraph, grid);
    if (flat.text.size() > kChunkBytes) return 0;
    const Frame frame = ChunkFrame(FrameOf(paragraph, note), paragraph, 0);
    PangoLayout *layout = pango_layout_new(context_);
    // Unwrapped whatever its width would be: what the width decides is not
    // needed here.
    SetUp(layout, paragraph, flat, 0, flat.text.size(), frame, grid, false);
    pango_layout_set_width(layout, -1);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const Natural natural{static_cast<double>(logical.x + logical.width) / PANGO_SCALE,
                          pango_layout_get_line_count(layout), LeftToRight(layout)};
    g_object_unref(layout);
    // The same line is drawn from the same layout unless the page's text
    // width is decided otherwise meanwhile.
    naturals_[&paragraph] = KnownNatural{frame, TextWidth(), natural};
    return frame.x - pageLeft_ + 2 * frame.inset + natural.right;
}

void Typesetter::ForgetNaturals() { naturals_.clear(); }

namespace {

LeaderFace FaceOf(const Paragraph &paragraph, const Flat::Tab &tab) {
    const bool mono = tab.columns > 0 || (tab.attributes & kFixedPitch) != 0;
    return LeaderFace{mono, (tab.attributes & kBold) != 0, (tab.attributes & kItalic) != 0,
                      mono ? kGridFontSize : paragraph.style.fontSize};
}

// The count of characters that fill from..to edge to edge: the first is cut
// where the gap begins, so that no blank stands at either end.
size_t LeaderCount(double from, double to, double width) {
    return static_cast<size_t>(std::ceil((to - from) / width - 0.001));
}

}  // namespace

void Typesetter::SetLeaderFont(const LeaderFace &face) {
    PangoFontDescription *font = pango_font_description_new();
    pango_font_description_set_family_static(font, face.mono ? kMonoFamily : kBodyFamily);
    pango_font_description_set_size(font, PangoUnits(Points(face.size)));
    if (face.bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    if (face.italic) pango_font_description_set_style(font, PANGO_STYLE_ITALIC);
    pango_layout_set_font_description(leaderLayout_, font);
    pango_font_description_free(font);
    pango_layout_set_attributes(leaderLayout_, nullptr);
}

Typesetter::LeaderSet *Typesetter::SetOf(const Paragraph &paragraph, const Flat::Tab &tab) {
    const LeaderFace face = FaceOf(paragraph, tab);
    for (LeaderSet &set : leaders_)
        if (set.leader == tab.leader && set.face == face) return &set;
    // Few leaders serve a document. The outlines that cairo has been given
    // stay with it to the end, so a document that asks for more than a few
    // has the others drawn one character at a time (LeaderOutline).
    if (leaders_.size() >= kMostLeaderSets) return nullptr;
    SetLeaderFont(face);
    pango_layout_set_text(leaderLayout_, &tab.leader, 1);
    PangoRectangle one;
    pango_layout_get_extents(leaderLayout_, nullptr, &one);
    LeaderSet set{tab.leader,
                  face,
                  static_cast<double>(one.width) / PANGO_SCALE,
                  static_cast<double>(pango_layout_get_baseline(leaderLayout_)) / PANGO_SCALE,
                  {}};
    leaders_.push_back(set);
    return &leaders_.back();
}

void Typesetter::ForgetLeaders() {
    for (LeaderSet &set : leaders_)
        for (cairo_surface_t *piece : set.pieces)
            if (piece != nullptr) cairo_surface_destroy(piece);
    leaders_.clear();
}

cairo_surface_t *Typesetter::Piece(LeaderSet &set, int k) {
    if (set.pieces[k] != nullptr) return set.pieces[k];
    SetLeaderFont(set.face);
    const std::string leaders(size_t{1} << k, set.leader);
    pango_layout_set_text(leaderLayout_, leaders.data(), static_cast<int>(leaders.size()));
    PangoRectangle ink, logical;
    pango_layout_get_extents(leaderLayout_, &ink, &logical);
    // Bounded by the outlines' ink, a point more on every side.
    const double left = std::min(ink.x, logical.x) / static_cast<double>(PANGO_SCALE) - 1;
    const double top = std::min(ink.y, logical.y) / static_cast<double>(PANGO_SCALE) - 1;
    const double right =
        std::max(ink.x + ink.width, logical.x + logical.width) / static_cast<double>(PANGO_SCALE) +
        1;
    const double bottom = std::max(ink.y + ink.height, logical.y + logical.height) /
                              static_cast<double>(PANGO_SCALE) +
                          1;
    const cairo_rectangle_t extents = {left, top, right - left, bottom - top};
    cairo_surface_t *piece = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    cairo_t *cr = cairo_create(piece);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, 0, 0);
    pango_cairo_layout_path(cr, leaderLayout_);
    cairo_fill(cr);
    cairo_destroy(cr);
    set.pieces[k] = piece;
    return piece;
}

bool Typesetter::Leader(const Paragraph &paragraph, const Flat::Tab &tab, double from, double to,
                        double x, double baseline, std::vector<LeaderPiece> *pieces) {
    pieces->clear();
    LeaderSet *set = SetOf(paragraph, tab);
    if (set == nullptr) return false;
    const double width = set->advance;
    if (width <= 0 || to <= from) return true;
    const size_t count = std::min(LeaderCount(from, to, width), (size_t{1} << kLeaderPieces) - 1);
    // Ends where the text after the tab begins; the characters stand where
    // one layout of them all would put them.
    const double left = x + to - static_cast<double>(count) * width;
    const double top = baseline - set->baseline;
    size_t placed = 0;
    for (int k = kLeaderPieces - 1; k >= 0; --k) {
        if ((count >> k & 1) == 0) continue;
        cairo_surface_t *piece = Piece(*set, k);
        pieces->push_back(
            LeaderPiece{piece, left + static_cast<double>(placed) * width, top, x + from});
        placed += size_t{1} << k;
    }
    return true;
}

PangoLayout *Typesetter::LeaderOutline(const Paragraph &paragraph, const Flat::Tab &tab,
                                       double from, double to, double x, double baseline,
                                       double *left, double *top, double *clip) {
    if (to <= from) return nullptr;
    SetLeaderFont(FaceOf(paragraph, tab));
    pango_layout_set_text(leaderLayout_, &tab.leader, 1);
    PangoRectangle one;
    pango_layout_get_extents(leaderLayout_, nullptr, &one);
    const double width = static_cast<double>(one.width) / PANGO_SCALE;
    if (width <= 0) return nullptr;
    const size_t count = LeaderCount(from, to, width);
    const std::string leaders(count, tab.leader);
    PangoLayout *leader = pango_layout_copy(leaderLayout_);
    pango_layout_set_text(leader, leaders.data(), static_cast<int>(leaders.size()));
    *left = x + to - static_cast<double>(count) * width;
    *top = baseline - static_cast<double>(pango_layout_get_baseline(leader)) / PANGO_SCALE;
    *clip = x + from;
    return leader;
}

Frame Typesetter::FrameOf(const Paragraph &paragraph, bool note) const {
    const ParagraphStyle &style = paragraph.style;
    const double inset = note ? kNoteInset : 0;
    // A margin or indent that leaves no room keeps one column of text.
    const double left = std::min(Points(style.leftMargin), kTextWidth - kColumn);
    // The model's text box, which may reach past the paper's text edge
    // (the document's pages are widened to hold it, up to kWidestTextWidth).
    const double edge = Points(paragraph.StaysWhole() ? paragraph.TextRight() : style.rightEdge);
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
Frame Typesetter::ChunkFrame(Frame frame, const Paragraph &paragraph, size_t begin) const {
    if (begin != 0 || frame.stopShift != 0) return frame;
    const double hang = -std::min(Points(paragraph.style.firstLineIndent), 0.0);
    const double room = frame.x - pageLeft_;
    frame.hang = std::min(hang, std::max(room, 0.0));
    frame.x -= frame.hang;
    frame.width += frame.hang;
    return frame;
}

void Typesetter::SetUp(PangoLayout *layout, const Paragraph &paragraph, const Flat &flat,
                       size_t begin, size_t end, const Frame &frame, bool grid, bool unwrap) {
    const ParagraphStyle &style = paragraph.style;
    const double size = Points(style.fontSize);
    PangoFontDescription *font = pango_font_description_new();
    pango_font_description_set_family_static(font, kBodyFamily);
    pango_font_description_set_size(font, PangoUnits(size));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, flat.text.data() + begin, static_cast<int>(end - begin));
    SetSpanAttributes(layout, flat, begin, end);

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
    if (unwrap) Unwrap(layout, paragraph, flat, begin, end, frame);
}

// A row or a fixed line is not wrapped: its box widens to hold it, as
// far as the document's page text reaches; one longer still is wrapped
// at the page's text edge.
void Typesetter::Unwrap(PangoLayout *layout, const Paragraph &paragraph, const Flat &flat,
                        size_t begin, size_t end, const Frame &frame) {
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
    Natural known;
    const auto held = naturals_.find(&paragraph);
    if (held != naturals_.end() && begin == 0 && end == flat.text.size() &&
        held->second.textWidth == TextWidth() && SameFrame(held->second.frame, frame)) {
        known = held->second.natural;
    } else {
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        known = Natural{static_cast<double>(logical.x + logical.width) / PANGO_SCALE,
                        pango_layout_get_line_count(layout), LeftToRight(layout)};
    }
    const double natural = known.right;
    if (frame.x + natural > reach) {
        pango_layout_set_width(layout, PangoUnits(edge));
    } else if (known.lines == 1 && known.leftToRight && style.alignment == Alignment::kLeft) {
        // Unwrapped, a left-aligned line already stands as it does at
        // any width that holds it.
    } else if (!(measurable && known.lines == 1 && known.leftToRight)) {
        // Unwrapped, a left-aligned line already stands as it does at
        // any width that holds it.
        pango_layout_set_width(layout, PangoUnits(std::max(frame.width, natural + 0.01)));
    }
}

bool Typesetter::LeftToRight(PangoLayout *layout) {
    for (GSList *line = pango_layout_get_lines_readonly(layout); line != nullptr; line = line->next)
        if (static_cast<PangoLayoutLine *>(line->data)->resolved_dir != PANGO_DIRECTION_LTR)
            return false;
    return true;
}

// Less than the width of the laid-out lines as one unwrapped line: their
// widths added up, less what a break may add to a line (a hyphen, a
// kerning or a ligature undone), two ems to be sure.
double Typesetter::LeastNaturalWidth(PangoLayout *layout, const Paragraph &paragraph) {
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

PangoTabArray *Typesetter::TabsOf(const Paragraph &paragraph, const Flat &flat, size_t begin,
                                  size_t end, const Frame &frame) {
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
    if (begin == 0 && end == flat.text.size() &&
        measure_.CellStarts(paragraph, flat, targets, frame.stopShift + frame.inset, &places_)) {
        for (const Measurer::CellPlace &place : places_) add(PANGO_TAB_LEFT, place.start, 0);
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
                measure_.Advance(stop.decimalPoint, kBodyFamily, paragraph.style.fontSize) / 40;
            add(PANGO_TAB_DECIMAL, Points(stop.offset) + half,
                static_cast<unsigned char>(stop.decimalPoint));
            break;
        }
        }
    }
    return tabs;
}

Pitch Typesetter::PitchOf(PangoLayoutIter *iter, const ParagraphStyle &style) {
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
double Typesetter::BelowBaseline(PangoFont *font, int32_t size) {
    for (const FontDepth &known : depths_)
        if (known.font == font && known.size == size) return known.below;
    PangoFontMetrics *metrics = nullptr;
    if (font != nullptr) {
        metrics = pango_font_get_metrics(font, nullptr);
    } else {
        PangoFontDescription *description = pango_font_description_new();
        pango_font_description_set_family_static(description, kBodyFamily);
        pango_font_description_set_size(description, PangoUnits(Points(size)));
        pango_font_description_set_variations(description, ThreadVariations());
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

}  // namespace mass11::pdf
