// SPDX-License-Identifier: Apache-2.0
#include "writers/pdf/surface.h"

#include <glib.h>
#include <stdlib.h>
#include <time.h>

namespace mass11::pdf {

std::string ValidUtf8(const std::string &bytes) {
    std::string text;
    const char *end = nullptr;
    const char *at = bytes.c_str();
    const char *stop = at + bytes.size();
    while (at < stop) {
        if (g_utf8_validate(at, stop - at, &end)) {
            text.append(at, stop);
            break;
        }
        text.append(at, end);
        text += "\xEF\xBF\xBD";
        at = end + 1;
        while (at < stop && (static_cast<unsigned char>(*at) & 0xC0) == 0x80) ++at;
    }
    return text;
}

long long SourceEpoch() {
    const char *epoch = getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr) return -1;
    char *end = nullptr;
    const long long value = strtoll(epoch, &end, 10);
    return end == epoch || *end != 0 || value < 0 ? -1 : value;
}

std::string SourceDate() {
    const long long value = SourceEpoch();
    if (value < 0) return std::string();
    const time_t when = static_cast<time_t>(value);
    struct tm utc;
    if (gmtime_r(&when, &utc) == nullptr) return std::string();
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void Sink::Write(std::string_view piece) {
    if (keyHeld) {
        keyHeld = false;
        if (piece.size() > 1 && piece[0] == '(' && piece[1] >= '0' && piece[1] <= '9') {
            static_assert(kKey.size() == kMendedKey.size() + 2, "room for D:");
            out->Write(kMendedKey);
            out->Write("(D:");
            out->Write(piece.substr(1));
            return;
        }
        out->Write(kKey);
    }
    if (mendDate && piece == kKey) {
        keyHeld = true;
        return;
    }
    if (!piece.empty()) out->Write(piece);
}

cairo_status_t WriteToOutput(void *closure, const unsigned char *data, unsigned int length) {
    Sink *sink = static_cast<Sink *>(closure);
    sink->Write(std::string_view(reinterpret_cast<const char *>(data), length));
    return sink->out->failed() ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
}

}  // namespace mass11::pdf
