// SPDX-License-Identifier: Apache-2.0
#include "writers/measure.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "writers/pdf/page.h"

namespace mass11 {

using pdf::kBodyFamily;
using pdf::PangoUnits;
using pdf::Points;

namespace {

// How many measured pieces of rows are kept, and their bytes.
constexpr size_t kMeasuredPieces = 16384;
constexpr size_t kMeasuredBytes = 1 << 20;

// A row of at most this many tabs has its cells measured and placed by the
// model's geometry; a longer one (no ruler has so many stops) has pango's.
constexpr size_t kMeasuredTabs = 256;

// Less than this past where its stop puts it, a cell is not pushed: the
// rounding of a stop to twips.
constexpr double kPushed = 0.05;

// cairo keeps one font face for a font file and its options, and with it
// its scaled fonts, their glyph caches and the lock of each, for the whole
// process: threads that set documents at once would take the same lock for
// every glyph they measure, draw or embed, and wait on each other most of
// the time. A variation on an axis that no font has changes no glyph, yet
// is part of that key: with the thread's own number in it, each thread has
// faces of its own. A thread holds the lowest number free while it lives,
// so there are never more faces than threads at once.
constexpr const char *kThreadAxis = "Xthr";

class ThreadNumber {
  public:
    ThreadNumber() {
        std::lock_guard<std::mutex> guard(Lock());
        std::vector<bool> &taken = Taken();
        number_ = static_cast<size_t>(std::find(taken.begin(), taken.end(), false) - taken.begin());
        if (number_ == taken.size()) taken.push_back(false);
        taken[number_] = true;
        variations_ = std::string(kThreadAxis) + "=" + std::to_string(number_);
    }
    ~ThreadNumber() {
        std::lock_guard<std::mutex> guard(Lock());
        Taken()[number_] = false;
    }
    ThreadNumber(const ThreadNumber &) = delete;
    ThreadNumber &operator=(const ThreadNumber &) = delete;
    const char *variations() const { return variations_.c_str(); }

  private:
    // Never destroyed: a thread may end after the statics are gone.
    static std::mutex &Lock() {
        static std::mutex *lock = new std::mutex;
        return *lock;
    }
    static std::vector<bool> &Taken() {
        static std::vector<bool> *taken = new std::vector<bool>;
        return *taken;
    }
    size_t number_;
    std::string variations_;
};

}  // namespace

const char *ThreadVariations() {
    thread_local const ThreadNumber number;
    return number.variations();
}

void SetSpanAttributes(PangoLayout *layout, const pdf::Flat &flat, size_t begin, size_t end) {
    PangoAttrList *attributes = pango_attr_list_new();
    for (const pdf::Flat::Span &span : flat.spans) {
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
            add(pango_attr_family_new(pdf::kMonoFamily));
            add(pango_attr_size_new(PangoUnits(Points(kGridFontSize))));
        }
    }
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
}

Measurer::~Measurer() {
    if (layout_ != nullptr) g_object_unref(layout_);
    if (context_ != nullptr) g_object_unref(context_);
}

PangoContext *Measurer::Context() {
    if (context_ != nullptr) return context_;
    // The default font map is the thread's own: jobs on other threads
    // never share one, and a thread's documents share its fonts.
    context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    // Every font the context loads has the thread's faces (ThreadNumber);
    // a layout's font description leaves the variations to the context's.
    PangoFontDescription *base =
        pango_font_description_copy(pango_context_get_font_description(context_));
    pango_font_description_set_variations(base, ThreadVariations());
    pango_context_set_font_description(context_, base);
    pango_font_description_free(base);
    // Points are the unit, and glyphs stand where their advances put
    // them: no hinting moves them to a device's pixels.
    pango_cairo_context_set_resolution(context_, 72);
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context_, FALSE);
    layout_ = pango_layout_new(context_);
    return context_;
}

double Measurer::Advance(char c, const char *family, int32_t size) {
    for (const KnownAdvance &known : advances_)
        if (known.c == c && known.family == family && known.size == size) return known.twips;
    Context();
    PangoFontDescription *font = pango_font_description_new();
    pango_font_description_set_family_static(font, family);
    pango_font_description_set_size(font, PangoUnits(Points(size)));
    pango_layout_set_font_description(layout_, font);
    pango_font_description_free(font);
    pango_layout_set_attributes(layout_, nullptr);
    pango_layout_set_text(layout_, &c, 1);
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    const double twips = 20.0 * logical.width / PANGO_SCALE;
    if (advances_.size() >= 64) advances_.clear();
    advances_.push_back(KnownAdvance{c, family, size, twips});
    return twips;
}

double Measurer::Measure(const Paragraph &paragraph, const pdf::Flat &flat, size_t begin,
                         size_t end, char point, double *beforePoint) {
    // Rows repeat their cells' words and figures: each distinct piece, in
    // its size, attributes and point, is shaped once.
    const size_t at = point != 0 ? flat.text.find(point, begin) : std::string::npos;
    std::string &key = key_;
    key.clear();
    const int32_t size = paragraph.style.fontSize;
    key.append(reinterpret_cast<const char *>(&size), sizeof size);
    key += point != 0 && at < end ? point : '\0';
    for (const pdf::Flat::Span &span : flat.spans) {
        if (span.end <= begin || span.begin >= end) continue;
        const uint32_t bounds[2] = {static_cast<uint32_t>(std::max(span.begin, begin) - begin),
                                    static_cast<uint32_t>(std::min(span.end, end) - begin)};
        key.append(reinterpret_cast<const char *>(bounds), sizeof bounds);
        key += static_cast<char>(span.attributes);
    }
    key += '\0';
    key.append(flat.text, begin, end - begin);
    if (const auto known = measured_.find(key); known != measured_.end()) {
        *beforePoint = known->second.beforePoint;
        return known->second.width;
    }
    PangoLayout *layout = pango_layout_new(Context());
    PangoFontDescription *font = pango_font_description_new();
    pango_font_description_set_family_static(font, kBodyFamily);
    pango_font_description_set_size(font, PangoUnits(Points(size)));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, flat.text.data() + begin, static_cast<int>(end - begin));
    SetSpanAttributes(layout, flat, begin, end);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double width = static_cast<double>(logical.width) / PANGO_SCALE;
    *beforePoint = width;
    if (point != 0 && at < end) {
        PangoRectangle pos;
        pango_layout_index_to_pos(layout, static_cast<int>(at - begin), &pos);
        *beforePoint = static_cast<double>(pos.x) / PANGO_SCALE;
    }
    g_object_unref(layout);
    // Memory stays flat: the pieces are forgotten when they grow past a bound.
    measuredBytes_ += key.size();
    if (measured_.size() >= kMeasuredPieces || measuredBytes_ > kMeasuredBytes) {
        measured_.clear();
        measuredBytes_ = key.size();
    }
    measured_.emplace(key, Measured{width, *beforePoint});
    return width;
}

bool Measurer::CellStarts(const Paragraph &paragraph, const pdf::Flat &flat,
                          const std::vector<TabStop> &targets, double origin,
                          std::vector<CellPlace> *places) {
    places->clear();
    const size_t count = std::min(targets.size(), flat.tabs.size());
    if (pdf::IsGridLine(paragraph) || flat.tabs.empty() || flat.text.size() > pdf::kChunkBytes ||
        count > kMeasuredTabs)
        return false;
    const double space = Advance(' ', kBodyFamily, paragraph.style.fontSize) / 20;
    double unused = 0;
    double previousEnd = origin + Measure(paragraph, flat, 0, flat.tabs[0].at, 0, &unused);
    for (size_t k = 0; k < count; ++k) {
        const size_t from = flat.tabs[k].at + 1;
        const size_t to = k + 1 < flat.tabs.size() ? flat.tabs[k + 1].at : flat.text.size();
        const TabStop &stop = targets[k];
        double beforePoint = 0;
        const char point = stop.kind == TabKind::kDecimal ? stop.decimalPoint : 0;
        const double width = Measure(paragraph, flat, from, to, point, &beforePoint);
        const double start =
            CellStart(stop, Points(stop.offset), width, beforePoint, previousEnd, space);
        places->push_back(
            CellPlace{start, CellStart(stop, Points(stop.offset), width, beforePoint, -HUGE_VAL, 0),
                      previousEnd, start + width});
        previousEnd = start + width;
    }
    return true;
}

int32_t Measurer::DrawnRight(const Paragraph &paragraph, bool note) {
    if (paragraph.TabCount() == 0 || paragraph.IsFixedLine()) return 0;
    const int32_t shift = std::max(paragraph.style.firstLineIndent, -paragraph.style.leftMargin);
    targets_.clear();
    AppendTabTargets(paragraph, targets_);
    const pdf::Flat flat = pdf::Flatten(paragraph, false);
    const double inset = note ? pdf::kNoteInset : 0;
    if (!CellStarts(paragraph, flat, targets_, Points(shift) + inset, &drawn_)) return 0;
    double right = 0;
    for (const CellPlace &place : drawn_) right = std::max(right, place.end);
    return static_cast<int32_t>(
        std::min(20 * (Points(paragraph.style.leftMargin) + right + inset) + 1, 1e9));
}

void Measurer::ReaderTargets(const Paragraph &paragraph, int32_t shift, bool note,
                             std::vector<TabStop> &targets) {
    targets.clear();
    AppendTabTargets(paragraph, targets);
    size_t k = 0;
    for (const Inline &item : paragraph.inlines)
        if (item.kind == Inline::kTab) {
            if (targets[k].kind == TabKind::kDecimal && item.pointAt < 0)
                targets[k].kind = TabKind::kRight;
            ++k;
        }
    PlaceOverruns(paragraph, shift, note, targets);
}

bool Measurer::PlaceOverruns(const Paragraph &paragraph, int32_t shift, bool note,
                             std::vector<TabStop> &targets) {
    places_.clear();
    if (paragraph.IsFixedLine()) return false;
    const pdf::Flat flat = pdf::Flatten(paragraph, false);
    // The row's first cell starts where the pdf's does: at its indent, and
    // inside a note's box.
    const double origin = Points(shift) + (note ? pdf::kNoteInset : 0);
    if (!CellStarts(paragraph, flat, targets, origin, &places_)) return false;
    bool pushed = false;
    for (size_t k = 0; k < places_.size(); ++k) {
        if (places_[k].start <= places_[k].atStop + kPushed) continue;
        pushed = true;
        TabStop &target = targets[k];
        target.kind = TabKind::kLeft;
        target.offset = static_cast<int32_t>(std::lround(places_[k].start * 20));
        target.position = paragraph.style.leftMargin + target.offset;
    }
    return pushed;
}

}  // namespace mass11
