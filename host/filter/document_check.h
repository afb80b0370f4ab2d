// SPDX-License-Identifier: Apache-2.0
// Whether a file is a Mass 11 document, from its structure alone. The header
// says nothing, so the check walks the records after it as the filter frames
// them: each length must fit the file, each type must be one that documents
// use (text or ruler), and text records must decode mostly to text. Anything
// else decodes too, to garbage; this is how the host tells the two apart
// before it converts, without the module.
#ifndef MASS11_HOST_DOCUMENT_CHECK_H
#define MASS11_HOST_DOCUMENT_CHECK_H

#include <stdint.h>

#include <string>

#include "mass11filter.h"

namespace mass11 {

// The media type the host gives documents. The format has no registered type;
// unregistered types stay in the x- tree, as the desktop's own database does.
inline constexpr const char *kDocumentMediaType = "application/x-mass11";
// What a file that is not a document is, for all the check knows.
inline constexpr const char *kUnknownMediaType = "application/octet-stream";

// The check reads at most this much from the start of a file: documents of
// the format's day fit whole in it (they were written to floppy disks), so
// their end, a cut or anything appended is weighed too; a larger file is
// judged by its first mebibyte, in a millisecond or so and a buffer of 64 KiB.
inline constexpr uint64_t kCheckedBytes = uint64_t{1} << 20;

enum class DocumentKind {
    kDocument,     // the records hold together and carry text
    kDamaged,      // a document up to goodBytes, then bytes that are not records
    kNotDocument,  // not a Mass 11 document
    kUnreadable,   // the file could not be read: no verdict
};

struct DocumentVerdict {
    DocumentKind kind = DocumentKind::kUnreadable;
    std::string reason;      // empty for a document; otherwise why, in a few words
    uint64_t goodBytes = 0;  // damaged: offset of the first byte that is not a record
    uint64_t records = 0;    // records walked
    uint64_t bytesRead = 0;  // bytes read from the file (at most kCheckedBytes)
    bool wholeFile = false;  // the walk reached the end of the file

    bool IsDocument() const { return kind == DocumentKind::kDocument; }
    // Damaged documents are still of the format; the others are not.
    const char *MediaType() const {
        return kind == DocumentKind::kDocument || kind == DocumentKind::kDamaged
                   ? kDocumentMediaType
                   : kUnknownMediaType;
    }
    // The verdict in words: "a Mass 11 document", "not a Mass 11 document: ...",
    // "a Mass 11 document, damaged after byte N: ...".
    std::string Describe() const;
};

// Walks the records of file from its start through its own operations, and
// puts the file's position back where it was. Bounded: at most kCheckedBytes
// read, through one buffer of 64 KiB.
DocumentVerdict CheckDocument(HostFile *file);

}  // namespace mass11

#endif
