// SPDX-License-Identifier: Apache-2.0
// The viewer's entries, called by the page's worker: one document held in
// memory, converted by the reference host's renderers into a buffer the
// worker reads. The host reaches the module only through its routine table,
// as every host does; here the module is linked into the same wasm file.
#include <emscripten.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "filter/document_check.h"
#include "filter/host_file.h"
#include "filter/module.h"
#include "filter/run_document.h"
#include "filter/session.h"
#include "system/output.h"
#include "writers/registry.h"

namespace {

// How often a long conversion tells the page how far it has read.
constexpr int64_t kProgressStep = 1 << 20;

// A memory file that reports how far the filter has read, so that the page
// can show progress while the worker is busy.
struct ProgressHostFile {
    mass11::MemoryHostFile memory;
    int64_t lastReport = -1;  // the position last reported
    mass11::ForwardingHostFile forward;

    ProgressHostFile(const uint8_t *bytes, size_t size);
    HostFile *host() { return forward.host(); }
};

EM_JS(void, ReportProgress, (double done, double total), {
    if (Module.onProgress) Module.onProgress(done, total);
});

ProgressHostFile::ProgressHostFile(const uint8_t *bytes, size_t size)
    : memory(bytes, size),
      forward(memory.host(), [this](HostFile *inner, void *buffer, uint32_t wanted, uint32_t *got) {
          const int32_t result = inner->fileRead(inner, buffer, wanted, got);
          // A later pass over the file (the page after the pages before it)
          // reports from its start.
          const int64_t here = memory.position;
          if (lastReport < 0 || here >= lastReport + kProgressStep || here < lastReport) {
              lastReport = here;
              ReportProgress(static_cast<double>(memory.position),
                             static_cast<double>(memory.size));
          }
          return result;
      }) {}

struct Viewer {
    std::unique_ptr<mass11::FilterModule> module;
    std::string loadError;
    // The open document's bytes, from malloc: a document too large for the
    // page's memory is refused rather than ending the module.
    std::unique_ptr<uint8_t, decltype(&free)> document{nullptr, free};
    size_t documentSize = 0;
    std::string result;   // the last conversion's output, or its error
    std::string verdict;  // the open document's verdict, for viewer_verdict()
    uint32_t pages = 0;   // pages of the last page count
};

Viewer &TheViewer() {
    static Viewer viewer;
    if (!viewer.module && viewer.loadError.empty()) {
        viewer.module = mass11::LoadFilterModule(std::string(), &viewer.loadError);
        // The command's read buffer, so that the page reads as the command does.
        mass11::SetStreamBufferKilobytes(mass11::kStreamBufferKilobytes);
    }
    return viewer;
}

}  // namespace

extern "C" {

// Room for a document of size bytes, which the worker copies in before the
// other calls; the previous document is dropped. Null when there is no room.
EMSCRIPTEN_KEEPALIVE uint8_t *viewer_document(uint32_t size) {
    Viewer &viewer = TheViewer();
    viewer.document.reset();
    viewer.documentSize = 0;
    viewer.document.reset(static_cast<uint8_t *>(malloc(size == 0 ? 1 : size)));
    if (viewer.document) viewer.documentSize = size;
    return viewer.document.get();
}

// Converts the document with the renderer named (as the command's subcommand)
// into viewer_result(): page 0 is the whole document, otherwise that page, as
// `mass11 --page N --page-lines K --page-breaks` gives it. font is the html body font ("serif" or
// "mono"). 0 when converted; otherwise 1 and viewer_result() says why.
EMSCRIPTEN_KEEPALIVE int viewer_convert(const char *rendererName, const char *title,
                                        const char *font, uint32_t page, uint32_t linesPerPage) {
    Viewer &viewer = TheViewer();
    viewer.result.clear();
    if (!viewer.module) {
        viewer.result = viewer.loadError;
        return 1;
    }
    const mass11::RendererInfo *info = mass11::FindRenderer(rendererName);
    if (info == nullptr || info->needsFile) {
        viewer.result = std::string("no such format here: ") + rendererName;
        return 1;
    }
    mass11::RenderOptions options;
    options.title = title;
    options.values["font"] = font;
    mass11::StringOutput out;
    std::unique_ptr<mass11::Renderer> renderer = info->make(out, options);
    if (out.failed()) {
        viewer.result = out.error();
        return 1;
    }
    ProgressHostFile file(viewer.document.get(), viewer.documentSize);
    mass11::PageRequest request;
    request.page = page;
    request.linesPerPage = linesPerPage;
    request.atPageBreaks = true;  // the viewer's pages follow the document's
    const mass11::DocumentRun run =
        mass11::RunDocument(*viewer.module, file.host(), *renderer, request);
    if (!run.ok) {
        viewer.result = run.error;
        return 1;
    }
    viewer.result = out.text();
    return 0;
}

// Whether the open document is a Mass 11 document, in the words of the
// command's warning: empty when it is, otherwise why not ("not a Mass 11
// document: ..."), so that the page says so before it shows the page.
EMSCRIPTEN_KEEPALIVE const char *viewer_verdict() {
    Viewer &viewer = TheViewer();
    mass11::MemoryHostFile file(viewer.document.get(), viewer.documentSize);
    const mass11::DocumentVerdict verdict = mass11::CheckDocument(file.host());
    viewer.verdict = verdict.IsDocument() ? std::string() : verdict.Describe();
    return viewer.verdict.c_str();
}

// The number of pages (each ends with a page break or after linesPerPage
// lines), found as the command finds that a page is past the end: every page
// is decoded once, without output.
EMSCRIPTEN_KEEPALIVE uint32_t viewer_page_count(uint32_t linesPerPage) {
    Viewer &viewer = TheViewer();
    if (!viewer.module) return 0;
    mass11::NullEvents nothing;
    ProgressHostFile file(viewer.document.get(), viewer.documentSize);
    mass11::PageRequest request;
    request.page = UINT32_MAX;
    request.linesPerPage = linesPerPage;
    request.atPageBreaks = true;
    return static_cast<uint32_t>(
        mass11::RunDocument(*viewer.module, file.host(), nothing, request).pages);
}

EMSCRIPTEN_KEEPALIVE const char *viewer_result() { return TheViewer().result.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t viewer_result_size() {
    return static_cast<uint32_t>(TheViewer().result.size());
}

// One line per format the page offers: name, a tab, the file extension.
EMSCRIPTEN_KEEPALIVE const char *viewer_formats() {
    static std::string formats;
    formats.clear();
    for (const mass11::RendererInfo &info : mass11::Renderers()) {
        if (info.needsFile) continue;
        formats += info.name + "\t" + info.extension + "\n";
    }
    return formats.c_str();
}

// The filter's identification, as it gives it when it opens a document, and
// its build date and time: "name\tkind\tversion\tdate\ttime".
EMSCRIPTEN_KEEPALIVE const char *viewer_identification() {
    static std::string text;
    Viewer &viewer = TheViewer();
    if (!viewer.module) return viewer.loadError.c_str();
    const FilterInfo info = mass11::IdentificationOf(*viewer.module);
    char date[13] = {0}, time[10] = {0};
    viewer.module->entries().getInfo(date, MASS11_INFO_BUILD_DATE);
    viewer.module->entries().getInfo(time, MASS11_INFO_BUILD_TIME);
    char line[160];
    snprintf(line, sizeof line, "%.*s\t%d\t0x%X\t%.12s\t%.9s",
             static_cast<int>(strnlen(info.name, sizeof info.name)), info.name, info.kind,
             static_cast<unsigned>(info.version), date, time);
    text = line;
    return text.c_str();
}

}  // extern "C"
