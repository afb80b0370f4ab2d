// SPDX-License-Identifier: Apache-2.0
// Whether a conversion's result looks like a document. The format has no
// signature, so any file decodes; a file that is not a document gives no text,
// or a little text scattered over many bytes, or text in which no line ends
// but the last. The rule reads only counts that a conversion gathers as it goes.
#ifndef MASS11_HOST_DOUBT_H
#define MASS11_HOST_DOUBT_H

#include <stdint.h>

#include <string>

namespace mass11 {

struct DocumentCounts {
    // Characters that show text: every code but 0, the controls (1 to 31,
    // 127, shown as the code page's graphics) and the space.
    uint64_t text = 0;
    uint64_t lines = 0;       // lines of text, an unfinished last one included
    uint64_t pageBreaks = 0;  // special character 4
};

inline bool ShowsText(unsigned code) { return code > 32 && code != 127; }

// Empty when the result looks like a document; otherwise why it is doubtful,
// in a few words for a warning. inputBytes: the size of the file.
std::string DoubtAbout(const DocumentCounts &counts, uint64_t inputBytes);

}  // namespace mass11

#endif
