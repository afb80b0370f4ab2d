// SPDX-License-Identifier: Apache-2.0
#include "formats.h"

#include <stdlib.h>

namespace mass11::service {

namespace {

// Checks one query parameter against its format's option and rewrites it into the form the
// renderer reads, and maps a renderer's file extension to a media type. CheckOption switches on
// the option's kind and answers with an empty string for success or a short reason for refusal;
// flags and sizes are rewritten in place, while numbers and choices keep the client's spelling.
// Digits lets strtoull run without overflow: it allows at most 19 digits, and 9999999999999999999
// still fits in 64 bits.
bool Digits(const std::string &text) {
    return !text.empty() && text.size() <= 19 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string CheckOption(const FormatOption &option, std::string *value) {
    switch (option.kind) {
    case FormatOption::kFlag:
        // A parameter given with no value counts as on, so "" becomes "1"; off is then stored as
        // the empty string.
        if (value->empty() || *value == "1" || *value == "true") {
            *value = "1";
            return std::string();
        }
        if (*value == "0" || *value == "false") {
            value->clear();
            return std::string();
        }
        return "takes 1, true, 0 or false";
    case FormatOption::kNumber:
        if (Digits(*value)) {
            const uint64_t number = strtoull(value->c_str(), nullptr, 10);
            if (number >= option.least && number <= option.most) return std::string();
        }
        return "takes a number from " + std::to_string(option.least) + " to " +
               std::to_string(option.most);
    case FormatOption::kChoice: {
        std::string list;
        for (const std::string &choice : option.choices) {
            if (*value == choice) return std::string();
            // The list is built while searching, so by the time no choice has matched it names
            // them all for the refusal.
            list += (list.empty() ? "" : ", ") + choice;
        }
        return "takes one of " + list;
    }
    case FormatOption::kSize: {
        // 512K, 64M, 2G or bytes, as the command takes them.
        std::string digits = *value;
        uint64_t unit = 1;
        if (!digits.empty()) {
            switch (digits.back()) {
            case 'K':
            case 'k': unit = uint64_t(1) << 10; break;
            case 'M':
            case 'm': unit = uint64_t(1) << 20; break;
            case 'G':
            case 'g': unit = uint64_t(1) << 30; break;
            default: break;
            }
            // The suffix goes before Digits sees the text; a lone "K" leaves nothing and is
            // refused.
            if (unit != 1) digits.pop_back();
        }
        // Checked before it is multiplied: a size never wraps round to a small one.
        constexpr uint64_t kLargest = uint64_t(1) << 60;
        if (Digits(digits)) {
            const uint64_t number = strtoull(digits.c_str(), nullptr, 10);
            // "512K" gives 512 * 1024 = 524288. With G the limit is 2^60 / 2^30 = 1073741824, the
            // figure named in the refusal.
            if (number >= 1 && number <= kLargest / unit) {
                *value = std::to_string(number * unit);
                return std::string();
            }
        }
        return "takes a size from 1 byte to 1073741824G: bytes, or a number with K, M or G";
    }
    }
    return "is not known";
}

std::string MediaTypeOf(const RendererInfo &renderer) {
    static const std::pair<const char *, const char *> kTypes[] = {
        {".txt", "text/plain; charset=UTF-8"},
        {".html", "text/html; charset=UTF-8"},
        {".md", "text/markdown; charset=UTF-8"},
        {".json", "application/json"},
        {".jsonl", "application/jsonl"},
        {".odt", "application/vnd.oasis.opendocument.text"},
        {".pdf", "application/pdf"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".epub", "application/epub+zip"},
    };
    for (const auto &[extension, type] : kTypes)
        if (renderer.extension == extension) return type;
    // An extension missing from the table is served as plain bytes.
    return "application/octet-stream";
}

}  // namespace mass11::service
