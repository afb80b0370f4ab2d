// SPDX-License-Identifier: Apache-2.0
// Running documents for Python: a whole conversion into one result, and a
// document streamed item by item from a thread of its own. Both run without
// the GIL; a fault of the module ends the run, not the interpreter.
#ifndef MASS11_PYTHON_RUN_H
#define MASS11_PYTHON_RUN_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filter/document_check.h"
#include "filter/doubt.h"
#include "filter/run_document.h"
#include "model/document.h"
#include "model/writer_helpers.h"
#include "source.h"
#include "writers/registry.h"

namespace mass11::python {

struct Request {
    const RendererInfo *renderer = nullptr;
    RenderOptions options;
    PageRequest page;
};

// How a run ended.
struct Outcome {
    enum Kind : uint8_t { kDone, kFailed, kNoSuchPage, kModuleFault, kReadFailed };
    Kind kind = kDone;
    std::string message;  // why not done
    DocumentCounts counts;
    uint64_t pages = 0;
    std::string doubt;          // why the result does not look like a document; empty when it does
    DocumentVerdict structure;  // what the file's records say it is
};

class SignalWatch;

// Converts the whole document, or the page asked for, into out, as the
// command does: its output limit, its doubt verdict. With signals, the
// reading ends once a signal's handler has raised (the caller raises it).
Outcome ConvertInto(const FilterModule &module, Source &source, const Request &request, Output &out,
                    SignalWatch *signals = nullptr);
// The same for a format that is written to a real file (odt, pdf, ...): the
// file's bytes into *output.
Outcome Convert(const FilterModule &module, Source &source, const Request &request,
                std::string *output, SignalWatch *signals = nullptr);

// One thing a streamed document hands out, in the document's order.
struct StreamItem {
    enum Kind : uint8_t { kParagraph, kPageBreak, kPageEnd };
    Kind kind = kParagraph;
    // kParagraph: in a region of that role, or in the body.
    bool inRegion = false;
    RegionRole role = RegionRole::kNote;
    std::shared_ptr<const StoredParagraph> paragraph;
    // kPageEnd: the page that ends, counted from 1, and with pageText its text.
    uint32_t page = 0;
    std::string text;
};

// A document read on a thread of its own into a bounded queue, so that
// memory stays flat whatever the document's size: the filter waits in its
// routine while the queue is full. Pages end where convert's paging ends them.
class DocumentStream {
  public:
    // pageText: each kPageEnd carries the page as the text format gives it
    // with textOptions (and the embedded commands as they say).
    DocumentStream(const FilterModule &module, std::unique_ptr<Source> source, uint32_t pageLines,
                   bool pageText, const RenderOptions &textOptions);
    ~DocumentStream();  // with the GIL held: the source lets go of Python objects

    // Without the GIL: the next items, at most max; empty after the last,
    // or once a signal's handler has raised while it waited.
    std::vector<StreamItem> Next(size_t max, SignalWatch *signals = nullptr);
    // Without the GIL: the filter's identification, once the document is open.
    FilterInfo Info();
    // Without the GIL: stops the reading and waits for the thread; from any
    // thread, more than one at a time.
    void Close();
    // In a process forked from the one that made it: its thread is not
    // there, and its lock may be held for ever. Nothing of it is to be used
    // then, nor destroyed.
    bool Inherited() const;
    // After the last item: how the run ended.
    Outcome outcome();
    Source &source() { return *source_; }

  private:
    class Writer;
    void Work();
    void Push(StreamItem item);
    void Finish(const Outcome &outcome);

    const FilterModule &module_;
    std::unique_ptr<Source> source_;
    const uint32_t pageLines_;
    const bool pageText_;
    const RenderOptions textOptions_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::mutex joining_;  // one Close waits for the thread, others for it
    const long owner_;    // the process that made it
    std::deque<StreamItem> queue_;
    size_t queuedBytes_ = 0;
    bool cancelled_ = false;
    std::atomic<bool> stopped_{false};  // Close: the filter's reads find the end
    bool opened_ = false;
    bool finished_ = false;
    FilterInfo info_{};
    Outcome outcome_;
    std::thread thread_;
};

}  // namespace mass11::python

#endif
