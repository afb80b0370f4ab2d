// SPDX-License-Identifier: Apache-2.0
// The three character tables by what each is for. Every entry is a code page
// 437 character, read here through iconv's CP437 (below 32 iconv gives control
// characters where the code page draws signs; the few of those the tables use
// are named below), and must be of the kinds its table holds: table 1 Greek
// letters, mathematical signs, arrows and single-line box pieces; table 2
// single- and double-line box drawing; table 3 accented Latin letters,
// currency and other Western European signs. A wrong digit in a table lands,
// nearly always, on a character of another kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "decoder.h"

#if __has_include(<iconv.h>)
#include <iconv.h>
#define MASS11_HAVE_ICONV 1
#endif

namespace {

// The code page's signs below 32 that the tables use: iconv reads these
// positions as control characters.
char32_t DrawnBelow32(uint8_t code) {
    switch (code) {
    case 0x14: return U'\u00B6';  // pilcrow
    case 0x15: return U'\u00A7';  // section sign
    case 0x18: return U'\u2191';  // arrows: up, down, right, left
    case 0x19: return U'\u2193';
    case 0x1A: return U'\u2192';
    case 0x1B: return U'\u2190';
    default: return 0;
    }
}

#ifdef MASS11_HAVE_ICONV
// One code page 437 code as the Unicode character iconv makes of it; 0 when
// iconv gives anything but exactly one character.
char32_t FromCp437(uint8_t code) {
    if (code < 0x20) return DrawnBelow32(code);
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    char in[1] = {static_cast<char>(code)};
    unsigned char out[8] = {};
    char *inp = in;
    char *outp = reinterpret_cast<char *>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    size_t done = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1) || inLeft != 0 || sizeof out - outLeft != 4) return 0;
    return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}
#endif

bool Between(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

bool IsAsciiSign(char32_t c) {
    return Between(c, 0x21, 0x2F) || Between(c, 0x3A, 0x40) || Between(c, 0x5B, 0x60) ||
           Between(c, 0x7B, 0x7E);
}

// Code page 437 has no beta and no mu of their own: its sharp s and micro
// sign stand for them.
bool IsGreek(char32_t c) { return Between(c, 0x0391, 0x03C9) || c == 0xDF || c == 0xB5; }

bool IsMathSign(char32_t c) {
    return Between(c, 0x2200, 0x22FF) ||                        // mathematical operators
           c == 0x2310 || c == 0x2320 || c == 0x2321 ||         // reversed not, integral halves
           c == 0xB1 || c == 0xF7 || c == 0xAC || c == 0xB0 ||  // plus-minus, division, not, degree
           c == 0x0192 || IsAsciiSign(c);                       // function sign; < > [ ] / \ ~
}

bool IsArrow(char32_t c) { return Between(c, 0x2190, 0x21FF); }

bool IsSingleLineBoxPiece(char32_t c) {
    // The light lines, corners, tees and cross.
    const char32_t pieces[] = {0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518,
                               0x251C, 0x2524, 0x252C, 0x2534, 0x253C};
    return std::find(std::begin(pieces), std::end(pieces), c) != std::end(pieces);
}

bool IsBoxDrawing(char32_t c) { return Between(c, 0x2500, 0x259F); }  // with the blocks

// What box drawing is eked out with: diagonals and dotted or tripled lines.
bool IsLineSign(char32_t c) {
    return c == '/' || c == '\\' || c == 0xB7 || c == 0x2219 || c == 0x2261;
}

bool IsAccentedLatinLetter(char32_t c) {
    return (Between(c, 0xC0, 0xFF) && c != 0xD7 && c != 0xF7) || Between(c, 0x0100, 0x017F);
}

bool IsCurrency(char32_t c) {
    return c == 0xA2 || c == 0xA3 || c == 0xA5 || c == 0x0192 || Between(c, 0x20A0, 0x20CF);
}

bool IsWesternSign(char32_t c) { return Between(c, 0xA1, 0xBF); }  // inverted marks, guillemets...

// Table 3 also holds four signs of other kinds: a full block, a box corner, a
// reversed not sign and a triple bar.
bool IsTable3Extra(char32_t c) { return c == 0x2588 || c == 0x2518 || c == 0x2310 || c == 0x2261; }

struct Kind {
    const char *name;
    bool (*holds)(char32_t);
};

struct TableCase {
    const char *name;
    const uint8_t *table;
    std::vector<Kind> kinds;  // every entry is of one of them; each occurs at least once
};

const TableCase kTables[] = {
    {"table1",
     CharSetTable1,
     {{"Greek letter", IsGreek},
      {"mathematical sign", IsMathSign},
      {"arrow", IsArrow},
      {"single-line box piece", IsSingleLineBoxPiece},
      {"pilcrow", [](char32_t c) { return c == 0xB6; }}}},
    {"table2", CharSetTable2, {{"box drawing", IsBoxDrawing}, {"line sign", IsLineSign}}},
    {"table3",
     CharSetTable3,
     {{"accented Latin letter", IsAccentedLatinLetter},
      {"currency sign", IsCurrency},
      {"Western European sign", IsWesternSign},
      {"named extra", IsTable3Extra}}},
};

TEST(CharSetTables, EveryEntryIsACharacterOfItsTablesKinds) {
#ifndef MASS11_HAVE_ICONV
    GTEST_SKIP() << "no iconv here to read code page 437 with";
#else
    for (const TableCase &t : kTables) {
        SCOPED_TRACE(t.name);
        std::vector<int> seen(t.kinds.size(), 0);
        for (uint16_t code = kCharSetFirstCode; code < kCharSetFirstCode + kCharSetEntries;
             ++code) {
            const uint8_t entry = t.table[code - kCharSetFirstCode];
            if (entry == 0) continue;  // no character: a space is sent
            const char32_t c = FromCp437(entry);
            ASSERT_NE(c, 0u) << "code " << code << ": entry " << int(entry)
                             << " is no character of code page 437";
            bool placed = false;
            for (size_t k = 0; k < t.kinds.size(); ++k) {
                if (!t.kinds[k].holds(c)) continue;
                placed = true;
                ++seen[k];
            }
            EXPECT_TRUE(placed) << "code " << code << ": entry " << int(entry) << " is U+"
                                << std::hex << uint32_t(c) << ", of none of the table's kinds";
        }
        for (size_t k = 0; k < t.kinds.size(); ++k)
            EXPECT_GT(seen[k], 0) << "no " << t.kinds[k].name;
    }
#endif
}

// What plain bytes give already is never a set's: no entry is a letter,
// digit or space of ASCII, or a control character the code page does not
// draw as a sign.
TEST(CharSetTables, NoEntryIsPlainText) {
    for (const TableCase &t : kTables) {
        SCOPED_TRACE(t.name);
        for (uint16_t i = 0; i < kCharSetEntries; ++i) {
            const uint8_t entry = t.table[i];
            if (entry == 0) continue;
            const bool plain = (entry >= '0' && entry <= '9') || (entry >= 'A' && entry <= 'Z') ||
                               (entry >= 'a' && entry <= 'z') || entry == ' ' || entry == 0x7F;
            EXPECT_FALSE(plain) << "code " << kCharSetFirstCode + i;
            if (entry < 0x20) {
                EXPECT_NE(DrawnBelow32(entry), 0u) << "code " << kCharSetFirstCode + i;
            }
        }
    }
}

}  // namespace
