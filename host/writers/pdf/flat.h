// SPDX-License-Identifier: Apache-2.0
// A paragraph of the model flattened into the text that pango lays out.
#ifndef MASS11_HOST_PDF_FLAT_H
#define MASS11_HOST_PDF_FLAT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "model/document_model.h"

namespace mass11::pdf {

// A paragraph flattened: its text as pango gets it, the attributes of each
// stretch, and where its tabs stand.
struct Flat {
    struct Span {
        size_t begin, end;
        uint8_t attributes;
    };
    struct Tab {
        size_t at;           // the tab's first byte in text
        size_t columns;      // grid lines: the spaces that stand for it; else 0 (a tab character)
        char leader;         // ' ' for none
        uint8_t attributes;  // of the run it stands in, which its leader is drawn as
    };
    std::string text;
    std::vector<Span> spans;
    std::vector<Tab> tabs;
};

// A grid line keeps its columns: every character, tab gaps included, on the
// 144-twip grid. Other lines are laid out in the body font, with pango's tab
// stops, and only their fixed-pitch runs in the monospace font.
inline bool IsGridLine(const Paragraph &paragraph) { return paragraph.IsFixedLine(); }

Flat Flatten(const Paragraph &paragraph, bool grid);

}  // namespace mass11::pdf

#endif
