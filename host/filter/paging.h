// SPDX-License-Identifier: Apache-2.0
// Paging, in one place: the page asked for (PageRequest); finding where it
// begins, by reading the pages before it once (RunPage); the session's
// answer to each line break, which stops the read where a page ends
// (PageStops); and the listener's gate, which lets through only what belongs
// to the page (PageGate).
#ifndef MASS11_HOST_FILTER_PAGING_H
#define MASS11_HOST_FILTER_PAGING_H

#include <stdint.h>

#include <string>

#include "filter/defaults.h"
#include "filter/module.h"
#include "filter/run_listener.h"
#include "filter/session.h"
#include "mass11filter.h"

namespace mass11 {

struct PageRequest {
    uint32_t page = 0;                             // 1-based; 0 runs the whole document
    uint32_t linesPerPage = kDefaultLinesPerPage;  // a page ends after this many line breaks
    // A page also ends with each page break outside regions, the rest of its
    // line beginning the next, so that lines per page split only what lies
    // between two breaks (the viewer's pages).
    bool atPageBreaks = false;
};

// The page's run: ok, or why not (the caller adds the file's name); the page
// asked for, or after "there is no page", the pages there are.
struct PageRun {
    bool ok = false;
    std::string error;
    uint64_t pages = 0;
};

// The pages before the one asked for are decoded once, between the
// listener's OnPagesBefore and OnPageStart, and the page itself in a fresh
// instance from the resume point taken at its start.
PageRun RunPage(const FilterModule &module, HostFile *file, RunListener &listener,
                PageRequest request, uint64_t fileSize);

// Whether a record can begin at or after position, the resume point of a stop
// in a file of fileSize bytes: whether another page follows the stop.
bool RecordRemains(uint64_t fileSize, uint32_t position);

// The session's answer to each line break: the listener's, unless the page
// or the stretch between stops has ended, when it asks the filter to stop
// after the line. It counts the line breaks and the page breaks outside
// regions (a page break inside a region breaks no page).
class PageStops : public ReadStops {
  public:
    // Answer 1 to every line break once this many lines have gone by since the
    // last stop (0: never ask for a stop).
    void StopEvery(uint32_t lines) { linesPerStop_ = lines; }
    // One page of a run that follows the page breaks: it begins after the
    // read's first breaksBefore page breaks and ends with the next one, or
    // after linesPerPage lines of its own; the read stops at the end of the
    // line where it ends.
    void StopAtPageEnd(uint32_t breaksBefore, uint32_t linesPerPage) {
        pageBreaksBefore_ = breaksBefore;
        linesPerStop_ = linesPerPage;
        pageMode_ = true;
    }
    void ReadStarts() override { linesSinceStop_ = 0; }
    uint32_t linesSinceStop() const { return linesSinceStop_; }
    uint64_t lineBreaks() const { return lineBreaks_; }
    uint64_t pageBreaks() const { return pageBreaks_; }

    int32_t AnswerBreak(uint16_t kind, int32_t rendererAnswer) override;
    void SawSpecial(uint16_t code) override {
        if (code == MASS11_SPECIAL_PAGE_BREAK && !inRegion_) ++pageBreaks_;
    }
    void SawRegion(bool begins) override { inRegion_ = begins; }

  private:
    uint32_t linesPerStop_ = 0;
    uint32_t linesSinceStop_ = 0;
    uint64_t lineBreaks_ = 0, pageBreaks_ = 0;
    bool inRegion_ = false;
    bool pageMode_ = false;  // StopAtPageEnd
    uint32_t pageBreaksBefore_ = 0;
};

// A listener's one gate: whether what the filter reports now belongs to the
// page asked for (or to the document, when no page was asked for). Closed
// over the pages before the page (between OnPagesBefore and OnPageStart);
// with the page's bounds, closed over the page breaks of the page before that
// its read begins with, and again after the page's own page break.
class PageGate {
  public:
    bool Visible() const { return visible_; }
    void PagesBefore() { visible_ = false; }
    // The page begins (OnPageStart).
    void Open() { visible_ = true; }
    void Bounds(uint32_t breaksBefore) {
        bounded_ = true;
        breaksToSkip_ = breaksBefore;
        if (breaksBefore > 0) visible_ = false;
    }
    // A page break outside regions: true when it is one of the page before's
    // (after the last of them the page begins); false when it is the page's
    // own, which ends a bounded page once it is written (PageBreakWritten).
    bool PassesPageBreak() {
        if (breaksToSkip_ == 0) return false;
        if (--breaksToSkip_ == 0) visible_ = true;
        return true;
    }
    void PageBreakWritten() {
        if (bounded_) visible_ = false;
    }

  private:
    bool visible_ = true;
    bool bounded_ = false;       // a page asked for, which ends with its page break
    uint32_t breaksToSkip_ = 0;  // page breaks of the page before, to pass first
};

}  // namespace mass11

#endif
