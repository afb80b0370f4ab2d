// SPDX-License-Identifier: Apache-2.0
// The model's byte-level fast path: a run's UTF-8 made from its codes, eight
// printable ASCII codes at a time, and their characters that show text
// counted on the way.
#ifndef MASS11_HOST_RUN_TEXT_H
#define MASS11_HOST_RUN_TEXT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>

#include "filter/doubt.h"
#include "model/byte_blocks.h"
#include "model/cp437.h"

static_assert(sizeof(mass11::Utf8Char) == 4 && offsetof(mass11::Utf8Char, length) == 3,
              "a character's bytes and their length fit one 32-bit word, length last");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the length is the word's top byte");

namespace mass11 {

// Each code's UTF-8 as a word: its bytes, their count in bits 24 and 25, and
// in bit 31 whether it shows text; one load gives the character path all three.
constexpr uint32_t kShowsBit = uint32_t{1} << 31;
inline const uint32_t *CharWords() {
    static const std::array<uint32_t, 256> words = [] {
        std::array<uint32_t, 256> built{};
        for (unsigned code = 0; code < 256; ++code) {
            uint32_t word;
            memcpy(&word, &kCp437Utf8[code], sizeof word);
            built[code] = word | (ShowsText(code) ? kShowsBit : 0);
        }
        return built;
    }();
    return words.data();
}

// Whether eight codes are all printable ASCII (32 to 126), and so their own
// UTF-8: adding 1 to a code from 127 up sets its high bit (or it had it), and
// adding 96 to one below 32 leaves it clear. A byte can carry into the next
// only when the first test fails anyway.
inline bool ArePrintableAscii(uint64_t codes) {
    return (((codes | (codes + kEveryByte)) | ~(codes + 0x60 * kEveryByte)) & kHighBits) == 0;
}

// Of eight printable ASCII codes, those that show text (all but the spaces),
// as a 1 in their byte: adding 95 sets the high bit of every code from 33 up.
inline uint64_t NonSpaceOnes(uint64_t codes) {
    return ((codes + 0x5F * kEveryByte) & kHighBits) >> 7;
}

// The sum of a word's eight bytes, each at most 255.
inline uint64_t ByteSum(uint64_t lanes) {
    lanes = (lanes & 0x00FF00FF00FF00FFu) + ((lanes >> 8) & 0x00FF00FF00FF00FFu);
    return (lanes * 0x0001000100010001u) >> 48;
}

// The last left (fewer than eight) codes at code as a block of eight, the
// rest spaces: read whole, from the code store's spare bytes after its room.
inline uint64_t TailBlock(const char *code, size_t left) {
    const uint64_t mine = ~uint64_t{0} >> (64 - 8 * left);
    uint64_t eight;
    memcpy(&eight, code, sizeof eight);
    return (eight & mine) | (0x20 * kEveryByte & ~mine);
}

// The characters that show text among blocks of eight printable ASCII
// codes, a count a byte lane: the lanes are summed before any can pass 255.
struct ShownLanes {
    static constexpr size_t kBlocks = 255;
    uint64_t lanes = 0;
    size_t room = kBlocks;  // blocks the lanes may still take
    uint64_t Take() {
        const uint64_t sum = ByteSum(lanes);
        lanes = 0;
        room = kBlocks;
        return sum;
    }
};

// How many of the codes [code, end), from the first, are known to be
// printable ASCII, and so their own UTF-8: all of them, or up to the block
// of eight where another code stands. Their characters that show text are
// added to shown. Read eight at a time, the last few with the spaces after
// them (the code store keeps kSpareCodes bytes after its room).
inline size_t PrintableAsciiPrefix(const char *const begin, const char *const end,
                                   uint64_t &shown) {
    ShownLanes ascii;
    uint64_t count = 0, eight;
    const char *code = begin;
    while (end - code >= 8) {
        const size_t blocks = std::min(static_cast<size_t>(end - code) / 8, ascii.room);
        const char *const stop = code + 8 * blocks;
        for (; code != stop; code += 8) {
            memcpy(&eight, code, sizeof eight);
            if (!ArePrintableAscii(eight)) {
                shown += count + ascii.Take();
                return static_cast<size_t>(code - begin);
            }
            ascii.lanes += NonSpaceOnes(eight);
        }
        count += ascii.Take();
    }
    if (code != end) {
        const size_t left = static_cast<size_t>(end - code);
        eight = TailBlock(code, left);
        if (ArePrintableAscii(eight)) {
            count += ByteSum(NonSpaceOnes(eight));
            code = end;
        }
    }
    shown += count;
    return static_cast<size_t>(code - begin);
}

// The UTF-8 of the codes [code, end) at the end of the text, and their
// characters that show text counted, for MakeText. Printable ASCII, most of
// any text, goes eight codes at a time, the last few of a run too (read with
// the spaces after them: the code store keeps kSpareCodes bytes after its
// room, the text store room for the eight bytes stored). Any other code
// takes its table word, stored whole (the next one overwrites what is not
// its own).
inline __attribute__((always_inline)) char *MakeRunText(const uint32_t *words, const char *code,
                                                        const char *end, char *text,
                                                        uint64_t &shown, ShownLanes &ascii) {
    const auto one = [&](char c) {
        const uint32_t word = words[static_cast<unsigned char>(c)];
        memcpy(text, &word, sizeof word);
        text += (word >> 24) & 3;
        shown += word >> 31;
    };
    uint64_t eight;
    while (end - code >= 8) {
        if (ascii.room == 0) shown += ascii.Take();
        const size_t blocks = std::min(static_cast<size_t>(end - code) / 8, ascii.room);
        const char *const first = code, *const stop = code + 8 * blocks;
        for (; code != stop; code += 8, text += 8) {
            memcpy(&eight, code, sizeof eight);
            if (!ArePrintableAscii(eight)) break;
            memcpy(text, &eight, sizeof eight);
            ascii.lanes += NonSpaceOnes(eight);
        }
        ascii.room -= static_cast<size_t>(code - first) / 8;
        if (code == stop) continue;
        for (int i = 0; i < 8; ++i) one(code[i]);
        code += 8;
    }
    if (code != end) {
        const size_t left = static_cast<size_t>(end - code);
        eight = TailBlock(code, left);
        if (ArePrintableAscii(eight)) {
            if (ascii.room == 0) shown += ascii.Take();
            memcpy(text, &eight, sizeof eight);
            text += left;
            ascii.lanes += NonSpaceOnes(eight);
            --ascii.room;
        } else {
            for (; code != end; ++code) one(*code);
        }
    }
    return text;
}

}  // namespace mass11

#endif
