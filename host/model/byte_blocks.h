// SPDX-License-Identifier: Apache-2.0
// Looking through text eight bytes at a time for the few characters a
// format must write otherwise: a block that holds none of them is passed over
// whole, as most text is.
#ifndef MASS11_HOST_BYTE_BLOCKS_H
#define MASS11_HOST_BYTE_BLOCKS_H

#include <stdint.h>
#include <string.h>

#include <string_view>

namespace mass11 {

constexpr uint64_t kEveryByte = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

// The high bit of each byte of eight that is from first to last (both below
// 0x80). low is the eight with their high bits cleared, so that no byte
// carries into the next: adding 0x80 - first sets the high bit from first up.
constexpr uint64_t BytesFrom(uint64_t low, uint64_t first, uint64_t last) {
    return (low + (0x80 - first) * kEveryByte) & ~(low + (0x7F - last) * kEveryByte) & kHighBits;
}

// The n bytes at data (1 to 7) as the low bytes of a word, the rest zero:
// two reads of four that overlap, or the bytes one by one when fewer.
inline uint64_t FewBytes(const char *data, size_t n) {
    if (n >= 4) {
        uint32_t first, last;
        memcpy(&first, data, sizeof first);
        memcpy(&last, data + n - 4, sizeof last);
        return first | uint64_t{last} << (8 * (n - 4));
    }
    uint64_t few = static_cast<unsigned char>(data[0]);
    if (n > 1) few |= uint64_t{static_cast<unsigned char>(data[1])} << 8;
    if (n > 2) few |= uint64_t{static_cast<unsigned char>(data[2])} << 16;
    return few;
}

// Calls one(i), in order, for the index of every byte of text that marks
// flags: marks gives, for eight bytes, the high bit of each that may need
// acting on (a block with none is passed over whole, as most text is). The
// last bytes, fewer than eight, are each handed to one; or, with
// kTailAsBlock (where marks costs less than a few calls of one), read as a
// block with zeros after them, of which only their own marks are taken.
template <bool kTailAsBlock = false, typename Marks, typename One>
void ForEachMarked(std::string_view text, Marks marks, One one) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte is the lowest");
    size_t i = 0;
    const auto each = [&](uint64_t marked) {
        for (; marked != 0; marked &= marked - 1)
            one(i + static_cast<size_t>(__builtin_ctzll(marked)) / 8);
    };
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t eight;
        memcpy(&eight, text.data() + i, sizeof eight);
        each(marks(eight));
    }
    if constexpr (kTailAsBlock) {
        if (i == text.size()) return;
        const size_t left = text.size() - i;
        each(marks(FewBytes(text.data() + i, left)) & (~uint64_t{0} >> (64 - 8 * left)));
    } else {
        for (; i < text.size(); ++i) one(i);
    }
}

}  // namespace mass11

#endif
