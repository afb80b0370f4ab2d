// SPDX-License-Identifier: Apache-2.0
#include "filter/doubt.h"

#include "filter/document_format.h"

namespace mass11 {

namespace {

// A record holds at most kStoredDataBytes after its framing (kLongestRecord
// in all): past two of them, a document has had room to end a line before
// its last.
// Documents are mostly text: the samples give one text character per 1 to 3
// bytes of records, executables and libraries one per 50 to 200.
constexpr uint64_t kBytesPerTextCharacter = 32;
// Below this the proportion says little.
constexpr uint64_t kSmallestWeighed = 4096;

}  // namespace

std::string DoubtAbout(const DocumentCounts &counts, uint64_t inputBytes) {
    const uint64_t text = counts.text;
    const uint64_t records = inputBytes > kHeaderBytes ? inputBytes - kHeaderBytes : 0;
    if (text == 0) {
        if (inputBytes <= kHeaderBytes)
            return "no text: the file is not longer than a document's 500-byte header";
        return "no text, only spaces and control characters";
    }
    if (counts.lines <= 1 && records > 2 * kLongestRecord)
        return "a single line in " + std::to_string(records) + " bytes";
    if (records >= kSmallestWeighed && text * kBytesPerTextCharacter < records)
        return "only " + std::to_string(text) + " characters of text in " +
               std::to_string(records) + " bytes";
    return std::string();
}

}  // namespace mass11
