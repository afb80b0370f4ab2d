// SPDX-License-Identifier: Apache-2.0
#include "writers/pdf/flat.h"

#include <algorithm>
#include <string_view>

namespace mass11::pdf {

// Joins a paragraph's inlines, in order, into one string, and records beside it the byte ranges
// that share attributes and where each tab begins.
Flat Flatten(const Paragraph &paragraph, bool grid) {
    Flat flat;
    flat.text.reserve(paragraph.text.size() + paragraph.inlines.size());
    for (const Inline &item : paragraph.inlines) {
        const size_t begin = flat.text.size();
        switch (item.kind) {
        case Inline::kText: flat.text += paragraph.Text(item); break;
        case Inline::kTab: {
            const TabStop *stop = paragraph.StopOf(item);
            const char leader = stop != nullptr ? stop->leader : ' ';
            // A grid tab fills at least one column, so a count of 0 or less still leaves a space;
            // without the grid, 0 is recorded and one '\t' stands in the text.
            const size_t columns = grid ? static_cast<size_t>(std::max(item.columns, 1)) : 0;
            flat.tabs.push_back(Flat::Tab{begin, columns, leader, item.attributes});
            if (grid) {
                flat.text.append(columns, ' ');
            } else {
                flat.text += '\t';
            }
            break;
        }
        case Inline::kSpecial:
            flat.text += item.special == Special::kPageBreakInRegion ? std::string_view(" ")
                                                                     : SpecialText(item.special);
            break;
        }
        const size_t end = flat.text.size();
        // An inline that added no bytes gets no span, so no span is empty.
        if (end == begin) continue;
        const uint8_t attributes = item.attributes | (grid ? kFixedPitch : 0);
        // Neighbours with equal attributes share a span: "ab" then "cd" give 0 to 4, not 0 to 2
        // and 2 to 4.
        if (!flat.spans.empty() && flat.spans.back().attributes == attributes &&
            flat.spans.back().end == begin) {
            flat.spans.back().end = end;
        } else {
            flat.spans.push_back(Flat::Span{begin, end, attributes});
        }
    }
    return flat;
}

}  // namespace mass11::pdf
