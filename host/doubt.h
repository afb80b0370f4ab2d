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
    uint64_t characters[256] = {};  // OutChar reports, by character code
    uint64_t asciiText = 0;         // codes 33 to 126 counted together, not in characters
    uint64_t lines = 0;             // lines of text, an unfinished last one included
    uint64_t pageBreaks = 0;        // special character 4
};

// Characters that show text: every code but 0, the controls (1 to 31, 127,
// shown as the code page's graphics) and the space.
uint64_t TextCharacters(const DocumentCounts &counts);

// The text characters beyond which a document of inputBytes bytes has enough
// text: counts past it change nothing (a counter may stop there).
uint64_t DoubtfulBelow(uint64_t inputBytes);

// Empty when the result looks like a document; otherwise why it is doubtful,
// in a few words for a warning. inputBytes: the size of the file.
std::string DoubtAbout(const DocumentCounts &counts, uint64_t inputBytes);

}  // namespace mass11

#endif
