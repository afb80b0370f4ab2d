// SPDX-License-Identifier: Apache-2.0
#include "filter/run_document.h"

#include "filter/document_format.h"
#include "filter/session.h"

namespace mass11 {

namespace {

// A run that failed as its page did (the error, and the pages there are).
DocumentRun Failed(const PageRun &page) {
    DocumentRun run;
    run.error = page.error;
    run.pages = page.pages;
    return run;
}

// The file's size, its position kept.
uint64_t SizeOf(HostFile *file) {
    int64_t here = 0, end = 0;
    file->fileTell64(file, &here);
    if (file->fileSeek64(file, kSeekFromEnd, 0) != 0) return 0;
    file->fileTell64(file, &end);
    file->fileSeek64(file, kSeekFromStart, here);
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

// The whole document: every read that returns 0 has passed a line break,
// which consumed a record, so this ends with the file.
bool RunWhole(const FilterModule &module, HostFile *file, RunListener &listener) {
    FilterSession session(module, file, listener, listener.Calls());
    if (!session.ok()) return false;
    while (session.Read() != -1) {
    }
    return true;
}

}  // namespace

DocumentRun RunDocument(const FilterModule &module, HostFile *file, RunListener &listener,
                        const PageRequest &request) {
    const uint64_t fileSize = SizeOf(file);
    // Before the filter reads it: the check puts the file's position back.
    const DocumentVerdict structure = CheckDocument(file);
    DocumentRun run;
    if (request.page != 0) {
        const PageRun page = RunPage(module, file, listener, request, fileSize);
        if (!page.ok) return Failed(page);
        run.pages = page.pages;
    } else if (!RunWhole(module, file, listener)) {
        return Failed(PageRun{false, "out of memory", 0});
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
