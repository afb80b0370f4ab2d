// SPDX-License-Identifier: Apache-2.0
// What cairo's PDF surface writes to and is told: the output, with the one
// mend its date needs, and the file's date and title.
#ifndef MASS11_HOST_PDF_SURFACE_H
#define MASS11_HOST_PDF_SURFACE_H

#include <cairo.h>

#include <string>
#include <string_view>
#include <unordered_set>

#include "system/output.h"

namespace mass11::pdf {

// SOURCE_DATE_EPOCH as the creation date for the metadata, so that the same
// document gives the same bytes; -1 when it is not set.
long long SourceEpoch();

// The same as cairo's date; empty when it is not set (cairo takes now).
std::string SourceDate();

// What cairo 1.16 writes, with two mends that move no offset.
// - A date that it was given is written without the D: that a PDF date
//   begins with. It writes the key and the date in two pieces; the key's
//   leading spaces make room for the two bytes.
// - A resource dictionary names a form once for every use of it, so that
//   a name may stand in it many times, which readers warn of. It writes the
//   dictionary's opening, each entry (a name and its reference) and its end
//   in pieces; an entry that stands already is written as spaces.
struct Sink {
    Output *out = nullptr;
    bool mendDate = false;
    bool keyHeld = false;  // the key was the last piece, and is not written yet
    bool inForms = false;  // within the forms of a resource dictionary
    std::unordered_set<std::string> formsNamed;  // there
    std::string entry;                           // of the forms, not written yet

    static constexpr std::string_view kKey = "   /CreationDate ";
    static constexpr std::string_view kMendedKey = "  /CreationDate";
    static constexpr std::string_view kForms = "   /XObject <<";

    void Write(std::string_view piece);
};

// cairo's write function over a Sink (the closure).
cairo_status_t WriteToOutput(void *closure, const unsigned char *data, unsigned int length);

}  // namespace mass11::pdf

#endif
