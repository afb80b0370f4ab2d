// SPDX-License-Identifier: Apache-2.0
// Setting a paragraph with pango: its frame on the page, its fonts, its tab
// stops (placed by the model's geometry), and how tall each line stands.
#ifndef MASS11_HOST_PDF_LAYOUT_H
#define MASS11_HOST_PDF_LAYOUT_H

#include <cairo.h>
#include <pango/pango.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "writers/measure.h"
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

// A leader of up to 2^kLeaderPieces - 1 characters is drawn in pieces; no
// page is so wide.
constexpr int kLeaderPieces = 16;
// How many leaders (a character, a font, a size) a document keeps pieces of.
constexpr size_t kMostLeaderSets = 16;

// What a leader is drawn in: the text of the tab's run (its weight, slant and
// fixed pitch).
struct LeaderFace {
    bool mono, bold, italic;
    int32_t size;  // twips
    bool operator==(const LeaderFace &other) const {
        return mono == other.mono && bold == other.bold && italic == other.italic &&
               size == other.size;
    }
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

    // Sets the layout for the paragraph's bytes [begin, end) of flat; a line
    // that stays whole is left without its width unless unwrap.
    void SetUp(PangoLayout *layout, const Paragraph &paragraph, const Flat &flat, size_t begin,
               size_t end, const Frame &frame, bool grid, bool unwrap = true);

    // How far right of the text's left edge a line that stays whole is drawn,
    // unwrapped, in points; 0 for any other. What is measured is kept for
    // the paragraph's drawing, until ForgetNaturals (call before the
    // paragraph is gone).
    double DrawnRight(const Paragraph &paragraph, bool note);
    void ForgetNaturals();

    // The line at the iterator: a line is as tall as its fonts' line
    // height, their line gap included (as word processors set lines), below
    // the tallest ascent; an empty line as its paragraph's font.
    Pitch PitchOf(PangoLayoutIter *iter, const ParagraphStyle &style);

    // A tab's leader filling [from, to) of a line whose origin is at x on
    // the baseline: as many of its character as fit, ending at to. Its
    // outlines (drawn, but no text that a reader of the file would take for
    // words) come in pieces of 1, 2, 4, ... characters, each drawn once for
    // the document and placed wherever a leader takes it, so that a leader
    // costs the file a few references rather than a path for each character.
    struct LeaderPiece {
        cairo_surface_t *outline;  // the typesetter's; its origin at its layout's top left
        double left, top;
        double clip;  // nothing is drawn left of it: the gap's start
    };
    // The pieces of the leader into *pieces (cleared first); none when no
    // character fits. False when the document has asked for more leaders
    // (characters, fonts and sizes) than are kept: LeaderOutline draws it.
    bool Leader(const Paragraph &paragraph, const Flat::Tab &tab, double from, double to, double x,
                double baseline, std::vector<LeaderPiece> *pieces);
    // The same leader as a new layout of its characters (the caller's
    // reference) with its top left corner at *left, *top; null when none fits.
    PangoLayout *LeaderOutline(const Paragraph &paragraph, const Flat::Tab &tab, double from,
                               double to, double x, double baseline, double *left, double *top,
                               double *clip);

  private:
    void Unwrap(PangoLayout *layout, const Paragraph &paragraph, const Flat &flat, size_t begin,
                size_t end, const Frame &frame);
    static bool LeftToRight(PangoLayout *layout);
    static double LeastNaturalWidth(PangoLayout *layout, const Paragraph &paragraph);
    PangoTabArray *TabsOf(const Paragraph &paragraph, const Flat &flat, size_t begin, size_t end,
                          const Frame &frame);
    double BelowBaseline(PangoFont *font, int32_t size);
    // A line's layout unwrapped: how far right it reaches (points), its
    // lines, and whether each runs left to right.
    struct Natural {
        double right;
        int lines;
        bool leftToRight;
    };
    struct KnownNatural {
        Frame frame;
        double textWidth;
        Natural natural;
    };
    static bool SameFrame(const Frame &a, const Frame &b) {
        return a.x == b.x && a.width == b.width && a.inset == b.inset &&
               a.stopShift == b.stopShift && a.hang == b.hang;
    }
    std::unordered_map<const Paragraph *, KnownNatural> naturals_;

    double pageLeft_;
    double textWidth_ = 0;
    Measurer measure_;                         // the rows' cells, in the writers' one measure
    std::vector<Measurer::CellPlace> places_;  // a row's, a buffer that serves every row
    PangoContext *context_ = nullptr;          // the measurer's
    PangoLayout *leaderLayout_ = nullptr;      // a leader being measured
    // A leader character in a family at a size, and its pieces, made as
    // they are first asked for.
    struct LeaderSet {
        char leader;
        LeaderFace face;
        double advance, baseline;                // points
        cairo_surface_t *pieces[kLeaderPieces];  // null until made
    };
    LeaderSet *SetOf(const Paragraph &paragraph, const Flat::Tab &tab);
    void SetLeaderFont(const LeaderFace &face);
    cairo_surface_t *Piece(LeaderSet &set, int k);
    void ForgetLeaders();
    std::vector<LeaderSet> leaders_;
    struct FontDepth {
        PangoFont *font;  // a reference held; null: the body font at size
        int32_t size;
        double below;
    };
    std::vector<FontDepth> depths_;
};

}  // namespace mass11::pdf

#endif
