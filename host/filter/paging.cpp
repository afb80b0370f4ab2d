// SPDX-License-Identifier: Apache-2.0
#include "filter/paging.h"

namespace mass11 {

namespace {

PageRun PageFailed(std::string error, uint64_t pages = 0) {
    PageRun run;
    run.error = std::move(error);
    run.pages = pages;
    return run;
}

PageRun NoSuchPage(uint32_t page, uint32_t pages) {
    return PageFailed("there is no page " + std::to_string(page) + " (the document has " +
                          std::to_string(pages) + ")",
                      pages);
}

// Where a page begins: at the document's start or at a resume point (the
// start of a line), and after that many of the read's page breaks.
struct PageStart {
    bool atDocumentStart = true;
    SaveBlock block{};
    uint32_t breaksBefore = 0;
};

// The pages before the one asked for, decoded once to find its start; a page
// ends after linesPerPage lines and exists when a record remains after the
// stop before it.
PageRun FindPage(const FilterModule &module, HostFile *file, RunListener &listener,
                 const PageRequest &request, uint64_t fileSize, PageStart *start) {
    FilterSession before(module, file, listener, listener.Calls());
    if (!before.ok()) return PageFailed("out of memory");
    PageStops stops;
    stops.StopEvery(request.linesPerPage);
    before.StopWith(&stops);
    for (uint32_t page = 1; page <= request.page; ++page) {
        if (page > 1) {
            start->atDocumentStart = false;
            start->block = before.Tell();
            if (!RecordRemains(fileSize, start->block.savedPosition))
                return NoSuchPage(request.page, page - 1);
        }
        if (page == request.page) break;
        if (before.Read() == -1) return NoSuchPage(request.page, page);
    }
    PageRun found;
    found.ok = true;
    return found;
}

// The pages before the one asked for, decoded once to find its start. A page
// ends with a page break outside regions (the rest of its line begins the
// next) or after linesPerPage lines of its own, at a line end where the
// filter stops (none inside a region it keeps together). The read stops at
// every line end it can, so that the start of the line a page break is in is
// known. A page exists when a record remains after the stop before it, or
// when a page break began it.
PageRun FindPageAtBreaks(const FilterModule &module, HostFile *file, RunListener &listener,
                         const PageRequest &request, uint64_t fileSize, PageStart *start) {
    FilterSession before(module, file, listener, listener.Calls());
    if (!before.ok()) return PageFailed("out of memory");
    PageStops stops;
    stops.StopEvery(1);
    before.StopWith(&stops);
    PageStart lineStart;  // the last stop: where the line being read began
    uint32_t page = 1;
    uint64_t lines = 0;  // of the current page
    for (;;) {
        const uint64_t breaks = stops.pageBreaks(), lineBreaks = stops.lineBreaks();
        const int16_t read = before.Read();
        const uint64_t newBreaks = stops.pageBreaks() - breaks;
        for (uint64_t k = 1; k <= newBreaks; ++k) {
            if (++page == request.page) {
                *start = lineStart;
                start->breaksBefore = static_cast<uint32_t>(k);
                PageRun found;
                found.ok = true;
                return found;
            }
        }
        // After a page break, the rest of its line is the next page's first.
        lines = newBreaks > 0 ? 1 : lines + (stops.lineBreaks() - lineBreaks);
        if (read == -1) return NoSuchPage(request.page, page);
        lineStart.atDocumentStart = false;
        lineStart.block = before.Tell();
        lineStart.breaksBefore = 0;
        if (lines < request.linesPerPage) continue;
        lines = 0;
        if (!RecordRemains(fileSize, lineStart.block.savedPosition))
            return NoSuchPage(request.page, page);
        if (++page == request.page) {
            *start = lineStart;
            PageRun found;
            found.ok = true;
            return found;
        }
    }
}

}  // namespace

PageRun RunPage(const FilterModule &module, HostFile *file, RunListener &listener,
                PageRequest request, uint64_t fileSize) {
    if (request.linesPerPage == 0) request.linesPerPage = 1;
    PageStart start;
    if (request.page > 1) {
        listener.OnPagesBefore();
        PageRun found = request.atPageBreaks
                            ? FindPageAtBreaks(module, file, listener, request, fileSize, &start)
                            : FindPage(module, file, listener, request, fileSize, &start);
        if (!found.ok) return found;
        listener.OnPageStart();
    }
    FilterSession session(module, file, listener, listener.Calls());
    if (!session.ok()) return PageFailed("out of memory");
    PageStops stops;
    session.StopWith(&stops);
    if (request.atPageBreaks) {
        stops.StopAtPageEnd(start.breaksBefore, request.linesPerPage);
        listener.OnPageBounds(start.breaksBefore);
    } else {
        stops.StopEvery(request.linesPerPage);
    }
    if (!start.atDocumentStart) session.Resume(start.block);
    session.Read();
    PageRun run;
    run.ok = true;
    run.pages = request.page;
    return run;
}

bool RecordRemains(uint64_t fileSize, uint32_t position) {
    // The read skips a pad byte at an odd position and then needs the
    // record's first length byte.
    const uint64_t lengthByte = static_cast<uint64_t>(position) + (position & 1);
    return lengthByte < fileSize;
}

int32_t PageStops::AnswerBreak(uint16_t kind, int32_t rendererAnswer) {
    if (kind != MASS11_BREAK_LINE) return rendererAnswer;
    ++lineBreaks_;
    if (pageMode_) {
        // The page has ended with a page break: stop at the end of its line.
        if (pageBreaks_ > pageBreaksBefore_) return 1;
        // Lines count from the page's beginning.
        if (pageBreaks_ < pageBreaksBefore_) return rendererAnswer;
    }
    ++linesSinceStop_;
    if (linesPerStop_ != 0 && linesSinceStop_ >= linesPerStop_) return 1;
    return rendererAnswer;
}

}  // namespace mass11
