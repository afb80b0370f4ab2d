// SPDX-License-Identifier: Apache-2.0
#include "messages.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <iostream>

namespace mass11 {

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string &text, size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    unsigned min = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, min = 0x10000;
    else
        return 0;
    if (i + n > text.size()) return 0;
    unsigned code = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const unsigned char t = static_cast<unsigned char>(text[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        code = (code << 6) | (t & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

void Octal(std::string &to, unsigned char c) {
    to += '\\';
    to += static_cast<char>('0' + (c >> 6));
    to += static_cast<char>('0' + ((c >> 3) & 7));
    to += static_cast<char>('0' + (c & 7));
}

}  // namespace

std::string TerminalSafe(const std::string &text) {
    std::string safe;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = Utf8Length(text, i);
        if (n == 1 && c >= 0x20 && c != 0x7F) {
            safe += text[i++];
            continue;
        }
        // U+0080 to U+009F: the C1 controls, CSI among them.
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (n > 1 && !c1) {
            safe.append(text, i, n);
            i += n;
            continue;
        }
        for (size_t k = 0; k < (n == 0 ? 1 : n); ++k, ++i) {
            const unsigned char b = static_cast<unsigned char>(text[i]);
            switch (b) {
            case '\a': safe += "\\a"; break;
            case '\b': safe += "\\b"; break;
            case '\t': safe += "\\t"; break;
            case '\n': safe += "\\n"; break;
            case '\v': safe += "\\v"; break;
            case '\f': safe += "\\f"; break;
            case '\r': safe += "\\r"; break;
            default: Octal(safe, b); break;
            }
        }
    }
    return safe;
}

std::string Utf8Escaped(const std::string &bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8Length(bytes, i);
        if (n > 0) {
            text.append(bytes, i, n);
            i += n;
            continue;
        }
        static const char kHex[] = "0123456789ABCDEF";
        const unsigned char b = static_cast<unsigned char>(bytes[i++]);
        text += "\\x";
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

std::string Base64(const std::string &bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        text += kDigits[(group >> 18) & 63];
        text += kDigits[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return text;
}

namespace {
std::atomic<bool> messageLost{false};
}  // namespace

void Message(const std::string &text) {
    if (fprintf(stderr, "mass11: %s\n", TerminalSafe(text).c_str()) < 0 || fflush(stderr) != 0)
        messageLost.store(true);
}

bool MessagesLost() { return messageLost.load() || ferror(stderr) != 0; }

int FinishStandardStreams(int status, int failed) {
    // The option library's help and version go through std::cout, which
    // writes through stdout's buffer.
    std::cout.flush();
    const bool flushed = fflush(stdout) == 0;
    const int why = errno;
    if (!flushed || ferror(stdout) != 0 || !std::cout.good()) {
        Message(std::string("cannot write standard output: ") +
                (flushed ? "a write failed" : strerror(why)));
        if (status == 0) status = failed;
    }
    if (status == 0 && MessagesLost()) status = failed;
    return status;
}

}  // namespace mass11
