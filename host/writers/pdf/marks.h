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
    // element for each paragraph of the body and the notes, or a table of
    // rows, each of cells. The header and footer stay outside the tree,
    // artifacts (Artifact), so that the tree reads as the document's text
    // once. BeginTag names an element inside the one begun last (grouping:
    // one that holds elements, not text), EndTag ends the innermost. The
    // elements that hold text are ended before a page's footer (SuspendTag)
    // and begun again below the next page's header (ResumeTag, before each
    // line), so a paragraph that goes on over a page is an element on each;
    // a grouping element goes on over the page. An element is begun with
    // its first line on a page, and so never empty.
    void BeginTag(const char *name, bool grouping = false);
    void EndTag();
    void ResumeTag();
    void SuspendTag();

    // A line of a table's row (RowLine): drawn in pieces cut at its tabs,
    // each cell in a TD of its own (tagged files only), begun with the row
    // (BeginRow) and ended with it (EndRow); a tab goes with the cell it
    // ends. A cell that goes on over a wrapped line stays one TD.
    void BeginRow();
    void RowLine(PangoLayoutLine *line, double x, double y);
    void EndRow();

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
    static constexpr int kDeepestTag = 4;  // Document's children: P, or Table > TR > TD

    bool tagged_;
    const char *tags_[kDeepestTag] = {};  // the structure elements being drawn, outermost first
    bool grouping_[kDeepestTag] = {};     // each holds elements rather than text
    int depth_ = 0;                       // how many of tags_
    int open_ = 0;                        // how many of them are begun on the open page
    std::vector<std::function<void(cairo_t *)>> marks_;  // the open page's, in order
    std::vector<PangoLayout *> layouts_;                 // a reference each, for marks_
    std::vector<cairo_surface_t *> pieces_;              // likewise
};

}  // namespace mass11::pdf

#endif
