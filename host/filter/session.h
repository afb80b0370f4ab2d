// SPDX-License-Identifier: Apache-2.0
// One document in one filter instance: the instance and its stream, the
// output routines turned into DocumentEvents calls, the entries that read,
// stop and resume. Running a whole document, with its pages, is
// run_document.h's.
#ifndef MASS11_HOST_FILTER_SESSION_H
#define MASS11_HOST_FILTER_SESSION_H

#include <stdint.h>

#include <string>

#include "filter/events.h"
#include "filter/module.h"
#include "mass11filter.h"

namespace mass11 {

// One document in one filter instance, from VwAllocProc to VwFreeProc. Nothing
// is shared between sessions, so sessions may run on several threads at once.
class FilterSession {
  public:
    // Allocates the instance, wraps the file and installs the routines; then
    // opens the document and announces its section.
    FilterSession(const FilterModule &module, HostFile *file, DocumentEvents &events);
    ~FilterSession();
    FilterSession(const FilterSession &) = delete;
    FilterSession &operator=(const FilterSession &) = delete;

    bool ok() const { return proc_ != nullptr && stream_ != nullptr; }

    // One VwStreamRead: 0 after a stop at a line end, -1 at the end.
    int16_t Read();
    // VwStreamTell then VwGetData: the resume point after a stop.
    SaveBlock Tell();
    // VwSetData then VwStreamSeek: go back to a resume point.
    void Resume(const SaveBlock &block);

    // Answer 1 to every line break once this many lines have gone by since the
    // last stop (0: never ask for a stop).
    void StopEvery(uint32_t lines) { linesPerStop_ = lines; }
    uint32_t linesSinceStop() const { return linesSinceStop_; }
    // One page of a run that follows the page breaks: it begins after the
    // read's first breaksBefore page breaks and ends with the next one, or
    // after linesPerPage lines of its own; the read stops at the end of the
    // line where it ends.
    void StopAtPageEnd(uint32_t breaksBefore, uint32_t linesPerPage) {
        pageBreaksBefore_ = breaksBefore;
        linesPerStop_ = linesPerPage;
        pageMode_ = true;
    }

    // What the session has seen, for paging: the line breaks, and the page
    // breaks outside regions (a page break inside a region breaks no page).
    uint64_t lineBreaks() const { return lineBreaks_; }
    uint64_t pageBreaks() const { return pageBreaks_; }

    // Used by the output routines.
    DocumentEvents &events() { return events_; }
    int32_t AnswerBreak(uint16_t kind, int32_t rendererAnswer);
    void SawSpecial(uint16_t code) {
        if (code == MASS11_SPECIAL_PAGE_BREAK && !inRegion_) ++pageBreaks_;
    }
    void SawRegion(bool begins) { inRegion_ = begins; }

  private:
    void Install(int16_t id, void *routine);

    const FilterEntries &vw_;
    DocumentEvents &events_;
    FilterProc *proc_ = nullptr;
    FilterStream *stream_ = nullptr;
    uint32_t linesPerStop_ = 0;
    uint32_t linesSinceStop_ = 0;
    uint64_t lineBreaks_ = 0, pageBreaks_ = 0;
    bool inRegion_ = false;
    bool pageMode_ = false;  // StopAtPageEnd
    uint32_t pageBreaksBefore_ = 0;
};

// Events that go nowhere (the pages counted, the identification asked).
class NullEvents : public DocumentEvents {
  public:
    void OnChar(uint16_t) override {}
};

// The filter's identification, as it gives it when it opens a document.
FilterInfo IdentificationOf(const FilterModule &module);

}  // namespace mass11

#endif
