// SPDX-License-Identifier: Apache-2.0
// IBM PC code page 437: the character codes the filter reports. All 256 codes
// map to Unicode, the graphic characters below 32 and at 127 included, as the
// character tables use them (0x14 pilcrow, 0x18 to 0x1B arrows).
#ifndef MASS11_HOST_CP437_H
#define MASS11_HOST_CP437_H

#include <stddef.h>
#include <stdint.h>

#include <array>

namespace mass11 {

// Code 0 maps to a space: the code page shows it blank, and a NUL byte would
// make text and HTML output unusable.
char32_t Cp437ToUnicode(uint8_t code);

// The UTF-8 form of a code: 1 to 3 bytes.
struct Utf8Char {
    char bytes[3];
    uint8_t length;
};
extern const std::array<Utf8Char, 256> kCp437Utf8;

}  // namespace mass11

#endif
