// SPDX-License-Identifier: Apache-2.0
// The open page's marks: what is drawn on it, held until the page is closed
// and then drawn straight on the PDF surface once its size is set (a
// recording in between would have cairo replay every glyph once more). Only
// one page is ever held.
#ifndef MASS11_HOST_PDF_MARKS_H
#define MASS11_HOST_PDF_MARKS_H

#include <cairo.h>
#include <pango/pango.h>

#include <functional>
#include <vector>

namespace mass11::pdf {

// A line of a layout and where its origin stands.
struct PlacedLine {
    PangoLayoutLine *line;
    double x, y;
};

class PageMarks {
  public:
    explicit PageMarks(bool tagged) : tagged_(tagged) {}
    ~PageMarks();
    PageMarks(const PageMarks &) = delete;
    PageMarks &operator=(const PageMarks &) = delete;

    // A line of a layout that the page holds (HoldLayout, or of the header
    // or footer, which stay), black, its origin at (x, y).
    void Line(PangoLayoutLine *line, double x, double y);
    // The page keeps a reference to a layout whose lines it shows.
    void HoldLayout(PangoLayout *layout);
    // A piece of a leader's outlines, its origin at (left, top); the page
    // keeps a reference to it.
    void LeaderPiece(cairo_surface_t *piece, double left, double top, double clip);
    // A leader's layout (the page takes the reference), drawn as outlines.
    void LeaderOutline(PangoLayout *leader, double left, double top, double clip);
    // The grey ground and side borders of a note's line from top to bottom;
    // with padTop, the top border of the box too.
    void NoteSide(double left, double right, double top, double bottom, double padTop);
    // The bottom of a note's box, from top.
    void NoteFoot(double left, double right, double top);

    // The structure of a tagged (--pdfa) file: the document, and in it an
    // element for each paragraph of the body and the notes. The header and
    // footer stay outside the tree, artifacts (Artifact), so that the tree
    // reads as the document's text once. An element is ended
    // before a page's footer and begun again below the next page's header,
    // so a paragraph that goes on over a page is an element on each. An
    // element is begun with its first line on a page, and so never empty.
    void BeginTag(const char *name);
    void EndTag();
    void ResumeTag();
    void SuspendTag();

    // The header or footer of a tagged file: lines of layouts that the
    // caller holds, black, as one group, which cairo writes as a form of its
    // own and the finishing step marks as an artifact (on every page, not in
    // the tree).
    void Artifact(const std::vector<PlacedLine> &lines);

    // Draws the page's marks on cr.
    void DrawOn(cairo_t *cr);
    // Forgets them, once the page is shown.
    void Clear();

  private:
    bool tagged_;
    const char *tag_ = nullptr;                          // the structure element being drawn
    bool tagOpen_ = false;                               // begun on the open page
    std::vector<std::function<void(cairo_t *)>> marks_;  // the open page's, in order
    std::vector<PangoLayout *> layouts_;                 // a reference each, for marks_
    std::vector<cairo_surface_t *> pieces_;              // likewise
};

}  // namespace mass11::pdf

#endif
