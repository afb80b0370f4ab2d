// SPDX-License-Identifier: Apache-2.0
#include "writers/pdf/surface.h"

#include <stdlib.h>
#include <time.h>

namespace mass11::pdf {

// Reads the creation date from the environment and filters the bytes that cairo writes, without
// changing their count. WriteToOutput passes each piece to Sink::Write, which recognises whole
// pieces and carries a held key or a partial entry over to the next call. An empty piece at the
// end releases either.
long long SourceEpoch() {
    const char *epoch = getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr) return -1;
    char *end = nullptr;
    const long long value = strtoll(epoch, &end, 10);
    // No digits, trailing text ("12x") or a negative number all count as not set.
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
            // 15 bytes of key plus "(D:" replace 17 and "(", so later offsets stand.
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
    if (inForms) {
        // An entry comes as " /x", "7 ", "7 0 R".
        if (!entry.empty() || piece == " /x") {
            entry += piece;
            const bool whole = entry.size() > 4 && entry.compare(entry.size() - 4, 4, " 0 R") == 0;
            // An entry that reaches 64 bytes, or meets an empty piece, goes out unfinished.
            if (!whole && entry.size() < 64 && !piece.empty()) return;
            // Blanked to its own length, again for the offsets.
            if (whole && !formsNamed.emplace(entry).second) entry.assign(entry.size(), ' ');
            out->Write(entry);
            entry.clear();
            return;
        }
        inForms = false;
        // The next dictionary may name the same forms afresh.
        formsNamed.clear();
    } else if (piece == kForms) {
        inForms = true;
    }
    if (!piece.empty()) out->Write(piece);
}

cairo_status_t WriteToOutput(void *closure, const unsigned char *data, unsigned int length) {
    Sink *sink = static_cast<Sink *>(closure);
    sink->Write(std::string_view(reinterpret_cast<const char *>(data), length));
    return sink->out->failed() ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
}

}  // namespace mass11::pdf
