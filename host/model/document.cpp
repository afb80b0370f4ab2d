// SPDX-License-Identifier: Apache-2.0
#include "model/document.h"

#include <string.h>

#include <algorithm>

#include "model/byte_blocks.h"

namespace mass11 {

std::string_view SpecialText(Special special) {
    switch (special) {
    case Special::kInsertionMark: return "*";
    case Special::kNoBreakSpace: return "\xC2\xA0";
    case Special::kSoftHyphen: return "\xC2\xAD";
    case Special::kPageBreakInRegion: return " ";
    }
    return std::string_view();
}

bool Paragraph::FixedPitchOnly() const {
    for (const Inline &item : inlines)
        if ((item.attributes & kFixedPitch) == 0) return false;
    return !inlines.empty();
}

bool Paragraph::DrawsLines() const {
    const auto draws = [](char code) {
        const unsigned char c = static_cast<unsigned char>(code);
        return c >= 0xB0 && c <= 0xDF;
    };
    // Every such code has its high bit set: eight codes without one are passed
    // at once, as most text is.
    size_t i = 0;
    for (; i + 8 <= codes.size(); i += 8) {
        uint64_t eight;
        memcpy(&eight, codes.data() + i, sizeof eight);
        if ((eight & kHighBits) == 0) continue;
        for (size_t k = i; k < i + 8; ++k)
            if (draws(codes[k])) return true;
    }
    for (; i < codes.size(); ++i)
        if (draws(codes[i])) return true;
    return false;
}

size_t Paragraph::TabCount() const {
    size_t tabs = 0;
    for (const Inline &item : inlines) tabs += item.kind == Inline::kTab;
    return tabs;
}

bool Paragraph::HasTab() const {
    for (const Inline &item : inlines)
        if (item.kind == Inline::kTab) return true;
    return false;
}

int32_t Paragraph::EndColumn() const {
    int32_t column = startColumn;
    for (const Inline &item : inlines) column += ColumnsOf(item);
    return column;
}

int32_t Paragraph::TextRight() const {
    if (!StaysWhole()) return style.rightEdge;
    // In 64 bits: a line of millions of columns reaches past what 32 bits of
    // twips hold; its box then ends at the widest text there is.
    const int64_t reach = style.leftMargin + int64_t{EndColumn()} * kTwipsPerColumn;
    return static_cast<int32_t>(
        std::max<int64_t>(style.rightEdge, std::min<int64_t>(reach, kWidestTextWidth)));
}

}  // namespace mass11
