// SPDX-License-Identifier: Apache-2.0
// Running one document: the one function that the command, the viewer, the
// service, the Python module and the tests call. It runs the filter over the
// file into a listener (a format's renderer, the trace, or events that go
// nowhere), with its pages when one is asked for, ends the run, and weighs
// the file's structure and what the listener counted with the doubt rule.
#ifndef MASS11_HOST_FILTER_RUN_DOCUMENT_H
#define MASS11_HOST_FILTER_RUN_DOCUMENT_H

#include <stdint.h>

#include <string>

#include "filter/document_check.h"
#include "filter/doubt.h"
#include "filter/module.h"
#include "filter/paging.h"
#include "filter/run_listener.h"
#include "mass11filter.h"

namespace mass11 {

struct DocumentRun {
    bool ok = false;
    std::string error;      // why not ok (the caller adds the file's name)
    DocumentCounts counts;  // what the listener was shown: the page, or the whole document
    // The page asked for; without one, page breaks plus one (0 for a
    // document without a line). After "there is no page", the pages there are.
    uint64_t pages = 0;
    // What the structure of the file's records says it is (a page too is
    // read from a file that is or is not a document).
    DocumentVerdict structure;
    // Why the file does not look like a document, as a warning says it after
    // the file's name: the structure's verdict when it is not a document, else
    // the doubt rule's (never for a page, a part of a document). Empty when it
    // looks like one.
    std::string doubt;
};

// With a page request, the pages before it are decoded once, between
// OnPagesBefore and OnPageStart, and the page itself in a fresh instance from
// the resume point taken at its start. The listener's OnRunEnd is called when
// the run succeeded.
DocumentRun RunDocument(const FilterModule &module, HostFile *file, RunListener &listener,
                        const PageRequest &request = PageRequest());

// The warning a run of the file gives (DocumentRun::doubt): the structure's
// verdict when it is not a document, else the doubt rule's over counts (null
// for a page, which is not weighed); empty when neither doubts it.
std::string WarningAbout(const DocumentVerdict &structure, const DocumentCounts *counts,
                         uint64_t fileSize);

}  // namespace mass11

#endif
