// SPDX-License-Identifier: Apache-2.0
// One document in one filter instance: the instance and its stream, the
// output routines turned into DocumentEvents calls, the entries that read,
// stop and resume. Running a whole document is run_document.h's, its pages
// paging.h's.
#ifndef MASS11_HOST_FILTER_SESSION_H
#define MASS11_HOST_FILTER_SESSION_H

#include <stdint.h>

#include <string>

#include "filter/events.h"
#include "filter/module.h"
#include "filter/run_listener.h"
#include "mass11filter.h"

namespace mass11 {

// What a session asks at each line break, and tells of the page breaks and
// regions it passes: where a read stops (paging's PageStops). Without one,
// the listener's answer stands.
class ReadStops {
  public:
    virtual ~ReadStops() = default;
    virtual void ReadStarts() {}
    // The answer the filter gets: the listener's, or 1 to stop after the line.
    virtual int32_t AnswerBreak(uint16_t kind, int32_t listenerAnswer) = 0;
    virtual void SawSpecial(uint16_t code) { (void)code; }
    virtual void SawRegion(bool begins) { (void)begins; }
};

// One document in one filter instance, from VwAllocProc to VwFreeProc. Nothing
// is shared between sessions, so sessions may run on several threads at once.
class FilterSession {
  public:
    // Allocates the instance, wraps the file and installs the routines; then
    // opens the document and announces its section. calls, when given, sees
    // every call between host and filter, each before its meaning reaches
    // events.
    FilterSession(const FilterModule &module, HostFile *file, DocumentEvents &events,
                  CallObserver *calls = nullptr);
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

    // Where the reads stop from now on (null: where the listener asks).
    void StopWith(ReadStops *stops) { stops_ = stops; }

    // Used by the output routines.
    DocumentEvents &events() { return events_; }
    CallObserver *calls() { return calls_; }
    int32_t AnswerBreak(uint16_t kind, int32_t listenerAnswer) {
        return stops_ != nullptr ? stops_->AnswerBreak(kind, listenerAnswer) : listenerAnswer;
    }
    void SawSpecial(uint16_t code) {
        if (stops_ != nullptr) stops_->SawSpecial(code);
    }
    void SawRegion(bool begins) {
        if (stops_ != nullptr) stops_->SawRegion(begins);
    }

  private:
    void Install(int16_t id, void *routine);
    void Entry(const char *entry, const char *argument = nullptr, int64_t value = 0) {
        if (calls_ != nullptr) calls_->OnEntryCall(entry, argument, value);
    }
    void Result(const char *entry, int32_t result) {
        if (calls_ != nullptr) calls_->OnEntryResult(entry, result);
    }

    const FilterEntries &vw_;
    DocumentEvents &events_;
    CallObserver *calls_;
    FilterProc *proc_ = nullptr;
    FilterStream *stream_ = nullptr;
    ReadStops *stops_ = nullptr;
};

// Events that go nowhere (the pages counted, the identification asked).
class NullEvents : public RunListener {
  public:
    void OnChar(uint16_t) override {}
};

// The filter's identification, as it gives it when it opens a document.
FilterInfo IdentificationOf(const FilterModule &module);

}  // namespace mass11

#endif
