// SPDX-License-Identifier: Apache-2.0
// How wide a row's proportional text is drawn, measured with pango in the
// pdf's fonts and sizes, and so where each cell after a tab starts: the pdf
// sets its rows from it, and the odt and docx writers give a row whose text
// runs past a stop the stops that put its cells where the pdf has them.
#ifndef MASS11_HOST_WRITERS_MEASURE_H
#define MASS11_HOST_WRITERS_MEASURE_H

#include <pango/pango.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "model/document_model.h"
#include "model/writer_helpers.h"
#include "writers/pdf/flat.h"

namespace mass11 {

// The font variations every font of this thread is asked for: faces of the
// thread's own in cairo, so that threads that set documents at once do not
// wait on each other's glyph caches.
const char *ThreadVariations();

// The paragraph's attributes on a layout of its bytes [begin, end) of flat.
void SetSpanAttributes(PangoLayout *layout, const pdf::Flat &flat, size_t begin, size_t end);

class Measurer {
  public:
    Measurer() = default;
    ~Measurer();
    Measurer(const Measurer &) = delete;
    Measurer &operator=(const Measurer &) = delete;

    // The pango context, of the thread's own font map, in points and
    // unhinted; made on first use and kept (the measurer's).
    PangoContext *Context();

    // A character's advance in twips, in a family at a size (twips).
    double Advance(char c, const char *family, int32_t size);
    // The width of the paragraph's bytes [begin, end) of flat in its size
    // and attributes (points); *beforePoint: how far into it the first
    // point stands (its width when there is none or point is 0).
    double Measure(const Paragraph &paragraph, const pdf::Flat &flat, size_t begin, size_t end,
                   char point, double *beforePoint);

    // Where the cell after a tab starts (points from the paragraph's
    // margin), where its stop alone would start it, where the drawn text
    // before the tab ends, and where the cell's own ends.
    struct CellPlace {
        double start, atStop, before, end;
    };
    // The cells after each tab of a row whose text before its first tab
    // starts at origin: each at its target (the model's, one a tab) as
    // CellStart places it in the drawn widths. False, and *places left
    // empty, for a row that is not measured: a line on the grid, one laid
    // out in pieces, one with more tabs than any ruler has stops.
    bool CellStarts(const Paragraph &paragraph, const pdf::Flat &flat,
                    const std::vector<TabStop> &targets, double origin,
                    std::vector<CellPlace> *places);

    // For the formats whose reader places cells itself: each of targets
    // (the row's, one a tab) whose cell the drawn text before it pushes on
    // past where its stop would put it becomes a left stop where the pdf
    // starts that cell, its leader kept. False (targets unchanged) when no
    // cell is pushed, or the row is not measured. shift: twips from the
    // margin to where the row's text starts; note: the row stands in a note's box.
    bool PlaceOverruns(const Paragraph &paragraph, int32_t shift, bool note,
                       std::vector<TabStop> &targets);
    // A row's stops in such a format, into targets (cleared first): the
    // model's targets, a decimal cell without its point at a right stop (as
    // the model has it; a word processor would align its first word), and
    // each cell that PlaceOverruns moves where the pdf starts it.
    void ReaderTargets(const Paragraph &paragraph, int32_t shift, bool note,
                       std::vector<TabStop> &targets);
    // How far right of the page's text margin a row is drawn (twips), from
    // its first-line indent, as the pdf draws it when it widens its pages to
    // hold it; 0 for a row that is not measured.
    int32_t DrawnRight(const Paragraph &paragraph, bool note);
    // The cells of the row PlaceOverruns last had, one a tab; none when it
    // was not measured.
    const std::vector<CellPlace> &Places() const { return places_; }

  private:
    PangoContext *context_ = nullptr;
    PangoLayout *layout_ = nullptr;  // a character being measured
    struct KnownAdvance {
        char c;
        const char *family;  // one of the constants
        int32_t size;
        double twips;
    };
    std::vector<KnownAdvance> advances_;
    struct Measured {
        double width, beforePoint;
    };
    std::unordered_map<std::string, Measured> measured_;  // by key_
    size_t measuredBytes_ = 0;
    std::string key_;                // the piece being measured: size, point, spans, text
    std::vector<CellPlace> places_;  // PlaceOverruns' buffer
    std::vector<TabStop> targets_;   // DrawnRight's buffer
    std::vector<CellPlace> drawn_;   // DrawnRight's buffer
};

}  // namespace mass11

#endif
