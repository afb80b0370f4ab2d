// SPDX-License-Identifier: Apache-2.0
// Setting a paragraph with pango: its frame on the page, its fonts, its tab
// stops (placed by the model's geometry), and how tall each line stands.
#ifndef MASS11_HOST_PDF_LAYOUT_H
#define MASS11_HOST_PDF_LAYOUT_H

#include <pango/pango.h>

#include <vector>

#include "writers/pdf/flat.h"
#include "writers/pdf/page.h"

namespace mass11::pdf {

// Where a paragraph (or the chunk of it being laid out) stands on the page.
struct Frame {
    double x;              // the paragraph's left edge on the page
    double width;          // its text's width
    double inset;          // how far the text stands inside the margin (notes)
    double stopShift = 0;  // how far x stands right of the margin its stops count from
    double hang = 0;       // how far the first line stands left of the others
};

// Where a line stands: its origin's x in the paragraph, its baseline
// below its top and its height.
struct Pitch {
    double x, baseline, height;
};

class Typesetter {
  public:
    explicit Typesetter(double pageLeft) : pageLeft_(pageLeft) {}
    ~Typesetter();
    Typesetter(const Typesetter &) = delete;
    Typesetter &operator=(const Typesetter &) = delete;

    // The pango context, of the thread's own font map: called once, before
    // anything is laid out.
    void Start();
    // A new layout in the context (the caller's reference).
    PangoLayout *NewLayout() const;

    // The text width of the document's pages, once decided; before, the paper's.
    void SetTextWidth(double points) { textWidth_ = points; }
    double TextWidth() const { return textWidth_ > 0 ? textWidth_ : kTextWidth; }

    Frame FrameOf(const Paragraph &paragraph, bool note) const;
    // The frame of the chunk of a paragraph that begins at begin: a hanging
    // first line (B left of L) starts left of the frame, the others at it.
    Frame ChunkFrame(Frame frame, const Paragraph &paragraph, size_t begin) const;

    // Sets the layout for the paragraph's bytes [begin, end) of flat.
    void SetUp(PangoLayout *layout, const Paragraph &paragraph, const Flat &flat, size_t begin,
               size_t end, const Frame &frame, bool grid);

    // How far right of the text's left edge a line that stays whole is drawn,
    // unwrapped, in points; 0 for any other.
    double DrawnRight(const Paragraph &paragraph, bool note);

    // The line at the iterator: a line is as tall as its fonts' line
    // height, their line gap included (as word processors set lines), below
    // the tallest ascent; an empty line as its paragraph's font.
    Pitch PitchOf(PangoLayoutIter *iter, const ParagraphStyle &style);

    // A tab's leader filling [from, to) of a line whose origin is at x on
    // the baseline: a new layout of the leader characters (the caller's
    // reference) with its top left corner at *left, *top; null when none fits.
    PangoLayout *Leader(const Paragraph &paragraph, const Flat::Tab &tab, double from, double to,
                        double x, double baseline, double *left, double *top);

  private:
    static void SetAttributes(PangoLayout *layout, const Flat &flat, size_t begin, size_t end);
    void Unwrap(PangoLayout *layout, const Paragraph &paragraph, const Flat &flat, size_t begin,
                size_t end, const Frame &frame);
    static bool LeftToRight(PangoLayout *layout);
    static double LeastNaturalWidth(PangoLayout *layout, const Paragraph &paragraph);
    double Advance(char c, const char *family, int32_t size);
    double Measure(const Paragraph &paragraph, const Flat &flat, size_t begin, size_t end,
                   char point, double *beforePoint);
    PangoTabArray *TabsOf(const Paragraph &paragraph, const Flat &flat, size_t begin, size_t end,
                          const Frame &frame);
    double BelowBaseline(PangoFont *font, int32_t size);

    double pageLeft_;
    double textWidth_ = 0;
    PangoContext *context_ = nullptr;
    PangoLayout *leaderLayout_ = nullptr;  // a leader being measured
    struct FontDepth {
        PangoFont *font;  // a reference held; null: the body font at size
        int32_t size;
        double below;
    };
    std::vector<FontDepth> depths_;
};

}  // namespace mass11::pdf

#endif
