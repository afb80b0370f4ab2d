// SPDX-License-Identifier: Apache-2.0
// The printed page's measures, shared by the pdf writer's parts. The page is
// the odt writer's: letter paper (or A4) with a text width of 7.5 inches (or
// the document's widest box), one inch above and below.
#ifndef MASS11_HOST_PDF_PAGE_H
#define MASS11_HOST_PDF_PAGE_H

#include <pango/pango.h>
#include <stdint.h>

#include "model/document_model.h"

namespace mass11::pdf {

struct Paper {
    double width, height;  // points
};
constexpr Paper kLetter = {612, 792};
constexpr Paper kA4 = {595.2756, 841.8898};
// The 10800 twips that a read starts with as the right margin, counted like
// the ruler from its start; the page's left margin on letter paper is half
// an inch. On A4 the same text width stands in the middle.
constexpr double kTextWidth = 540;
constexpr double kTopMargin = 72, kBottomMargin = 72;

constexpr const char *kBodyFamily = "Liberation Serif";
// Liberation Mono has the line-drawing set, and at the model's grid size
// (kGridFontSize) one character is one 144-twip column, so fixed pitch keeps
// its grid whatever the ruler's size.
constexpr const char *kMonoFamily = "Liberation Mono";
constexpr double kColumn = kTwipsPerColumn / 20.0;

// A note stands in a box as in the odt writer: a 0.5pt border and 0.04in of
// padding, on a light grey ground.
constexpr double kNoteBorder = 0.5, kNotePadding = 2.88;
constexpr double kNoteInset = kNoteBorder + kNotePadding;

// A paragraph is laid out in pieces of at most this many bytes, so that a
// line that never ends costs pango no more memory than a page of text.
constexpr size_t kChunkBytes = 16384;

inline double Points(int32_t twips) { return twips / 20.0; }
inline int PangoUnits(double points) { return static_cast<int>(points * PANGO_SCALE + 0.5); }

}  // namespace mass11::pdf

#endif
