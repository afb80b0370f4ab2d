// SPDX-License-Identifier: Apache-2.0
#include "filter/run_document.h"

#include "filter/session.h"

namespace mass11 {

namespace {

DocumentRun Failed(std::string error, uint64_t pages = 0) {
    DocumentRun run;
    run.error = std::move(error);
    run.pages = pages;
    return run;
}

DocumentRun NoSuchPage(uint32_t page, uint32_t pages) {
    return Failed("there is no page " + std::to_string(page) + " (the document has " +
                      std::to_string(pages) + ")",
                  pages);
}

// The file's size, its position kept.
uint64_t SizeOf(HostFile *file) {
    int64_t here = 0, end = 0;
    file->fileTell64(file, &here);
    if (file->fileSeek64(file, 2, 0) != 0) return 0;
    file->fileTell64(file, &end);
    file->fileSeek64(file, 0, here);
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

// The whole document: every read that returns 0 has passed a line break,
// which consumed a record, so this ends with the file.
bool RunWhole(const FilterModule &module, HostFile *file, DocumentEvents &listener) {
    FilterSession session(module, file, listener);
    if (!session.ok()) return false;
    while (session.Read() != -1) {
    }
    return true;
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
DocumentRun FindPage(const FilterModule &module, HostFile *file, DocumentEvents &listener,
                     const PageRequest &request, uint64_t fileSize, PageStart *start) {
    FilterSession before(module, file, listener);
    if (!before.ok()) return Failed("out of memory");
    before.StopEvery(request.linesPerPage);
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
    DocumentRun found;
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
DocumentRun FindPageAtBreaks(const FilterModule &module, HostFile *file, DocumentEvents &listener,
                             const PageRequest &request, uint64_t fileSize, PageStart *start) {
    FilterSession before(module, file, listener);
    if (!before.ok()) return Failed("out of memory");
    before.StopEvery(1);
    PageStart lineStart;  // the last stop: where the line being read began
    uint32_t page = 1;
    uint64_t lines = 0;  // of the current page
    for (;;) {
        const uint64_t breaks = before.pageBreaks(), lineBreaks = before.lineBreaks();
        const int16_t read = before.Read();
        const uint64_t newBreaks = before.pageBreaks() - breaks;
        for (uint64_t k = 1; k <= newBreaks; ++k) {
            if (++page == request.page) {
                *start = lineStart;
                start->breaksBefore = static_cast<uint32_t>(k);
                DocumentRun found;
                found.ok = true;
                return found;
            }
        }
        // After a page break, the rest of its line is the next page's first.
        lines = newBreaks > 0 ? 1 : lines + (before.lineBreaks() - lineBreaks);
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
            DocumentRun found;
            found.ok = true;
            return found;
        }
    }
}

DocumentRun RunPage(const FilterModule &module, HostFile *file, DocumentEvents &listener,
                    PageRequest request, uint64_t fileSize) {
    if (request.linesPerPage == 0) request.linesPerPage = 1;
    PageStart start;
    if (request.page > 1) {
        listener.OnPagesBefore();
        DocumentRun found =
            request.atPageBreaks
                ? FindPageAtBreaks(module, file, listener, request, fileSize, &start)
                : FindPage(module, file, listener, request, fileSize, &start);
        if (!found.ok) return found;
        listener.OnPageStart();
    }
    FilterSession session(module, file, listener);
    if (!session.ok()) return Failed("out of memory");
    if (request.atPageBreaks) {
        session.StopAtPageEnd(start.breaksBefore, request.linesPerPage);
        listener.OnPageBounds(start.breaksBefore);
    } else {
        session.StopEvery(request.linesPerPage);
    }
    if (!start.atDocumentStart) session.Resume(start.block);
    session.Read();
    DocumentRun run;
    run.ok = true;
    run.pages = request.page;
    return run;
}

}  // namespace

bool RecordRemains(uint64_t fileSize, uint32_t position) {
    // The read skips a pad byte at an odd position and then needs the
    // record's first length byte.
    const uint64_t lengthByte = static_cast<uint64_t>(position) + (position & 1);
    return lengthByte < fileSize;
}

DocumentRun RunDocument(const FilterModule &module, HostFile *file, DocumentEvents &listener,
                        const PageRequest &request) {
    const uint64_t fileSize = SizeOf(file);
    // Before the filter reads it: the check puts the file's position back.
    const DocumentVerdict structure = CheckDocument(file);
    DocumentRun run;
    if (request.page != 0) {
        run = RunPage(module, file, listener, request, fileSize);
        if (!run.ok) return run;
    } else if (!RunWhole(module, file, listener)) {
        return Failed("out of memory");
    }
    run.ok = true;
    listener.OnRunEnd();
    const DocumentCounts *counts = listener.Counts();
    if (counts != nullptr) run.counts = *counts;
    if (request.page == 0 && counts != nullptr)
        run.pages = counts->lines != 0 ? counts->pageBreaks + 1 : 0;
    run.structure = structure;
    run.doubt = WarningAbout(structure, request.page == 0 ? counts : nullptr, fileSize);
    return run;
}

std::string WarningAbout(const DocumentVerdict &structure, const DocumentCounts *counts,
                         uint64_t fileSize) {
    // A file whose records do not hold together is not weighed by its text.
    if (structure.kind != DocumentKind::kDocument && structure.kind != DocumentKind::kUnreadable)
        return structure.Describe();
    if (counts == nullptr) return std::string();
    const std::string doubt = DoubtAbout(*counts, fileSize);
    return doubt.empty() ? doubt : doubt + "; is it a Mass 11 document?";
}

}  // namespace mass11
