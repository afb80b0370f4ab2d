// Running one document: the one function that the command, the viewer, the
// service, the Python module and the tests call. It runs the filter over the
// file into a listener (a format's renderer, the trace, or events that go
// nowhere), with its pages when one is asked for, ends the run, and weighs
// what the listener counted with the doubt rule.
#ifndef MASS11_HOST_FILTER_RUN_DOCUMENT_H
#define MASS11_HOST_FILTER_RUN_DOCUMENT_H

#include <stdint.h>

#include <string>

#include "filter/doubt.h"
#include "filter/events.h"
#include "filter/module.h"
#include "mass11filter.h"

namespace mass11 {

struct PageRequest {
    uint32_t page = 0;           // 1-based; 0 runs the whole document
    uint32_t linesPerPage = 60;  // a page ends after this many line breaks
};

struct DocumentRun {
    bool ok = false;
    std::string error;      // why not ok (the caller adds the file's name)
    DocumentCounts counts;  // what the listener was shown: the page, or the whole document
    // The page asked for; without one, page breaks plus one (0 for a
    // document without a line). After "there is no page", the pages there are.
    uint64_t pages = 0;
    // Why the whole document does not look like one, in a few words; empty
    // when it does, and for a page (a part of a document, not a file).
    std::string doubt;
};

// With a page request, the pages before it are decoded once, between
// OnPagesBefore and OnPageStart, and the page itself in a fresh instance from
// the resume point taken at its start. The listener's OnRunEnd is called when
// the run succeeded.
DocumentRun RunDocument(const FilterModule &module, HostFile *file, DocumentEvents &listener,
                        const PageRequest &request = PageRequest());

}  // namespace mass11

#endif
