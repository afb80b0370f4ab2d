// SPDX-License-Identifier: Apache-2.0
// Twips written as points, as printf's "%gpt" of twips / 20 writes them
// (the digits the value needs, no trailing zeros), by integer arithmetic:
// a twip is a twentieth of a point, so the fraction is at most two digits.
// Text: a std::string or a TextBuffer.
#ifndef MASS11_HOST_POINTS_H
#define MASS11_HOST_POINTS_H

#include <stdint.h>
#include <stdio.h>

#include <charconv>

namespace mass11 {

template <typename Text>
void AppendPoints(Text &to, int32_t twips) {
    // Beyond 9,999.95 points "%g" keeps six digits or turns to an exponent:
    // such values (a line that never ends) take printf itself.
    if (twips <= -200000 || twips >= 200000) {
        char text[32];
        const int n = snprintf(text, sizeof text, "%gpt", twips / 20.0);
        to.append(text, static_cast<size_t>(n));
        return;
    }
    char text[16] = {};
    char *at = text;
    if (twips < 0) *at++ = '-';
    const uint32_t magnitude = static_cast<uint32_t>(twips < 0 ? -twips : twips);
    at = std::to_chars(at, text + sizeof text, magnitude / 20).ptr;
    const uint32_t hundredths = magnitude % 20 * 5;
    if (hundredths != 0) {
        *at++ = '.';
        *at++ = static_cast<char>('0' + hundredths / 10);
        if (hundredths % 10 != 0) *at++ = static_cast<char>('0' + hundredths % 10);
    }
    *at++ = 'p';
    *at++ = 't';
    // The whole buffer in one move of a fixed size, then cut back to the
    // number: cheaper than a copy of the number's own length.
    const size_t size = to.size();
    to.append(text, sizeof text);
    to.resize(size + static_cast<size_t>(at - text));
}

}  // namespace mass11

#endif
