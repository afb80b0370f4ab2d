// SPDX-License-Identifier: Apache-2.0
// What a run reports to besides the document's events: a RunListener hears
// the run around them (the pages before a page, the page's bounds, the end,
// what it counted), and may hand the session a CallObserver, which sees every
// call between host and filter as it was made (the trace).
#ifndef MASS11_HOST_RUN_LISTENER_H
#define MASS11_HOST_RUN_LISTENER_H

#include <stdint.h>

#include "filter/doubt.h"
#include "filter/events.h"
#include "mass11filter.h"

namespace mass11 {

// One output routine call with every argument it carried, for renderers that
// show the calls themselves rather than their meaning (the trace).
struct RoutineCall {
    int16_t id;
    const char *name;
    int argCount;  // arguments before userPointer and userData
    const char *argNames[4];
    int64_t args[4];               // each as the routine's parameter type gives it
    const TabStopRecord *tabStop;  // OutTabStop only, else null
    void *userPointer;
    void *userData;
};

// Watches the calls between host and filter, handed to the session: each
// entry the host called, with its result, and each output routine call with
// the answer the host gave the filter. The session then installs routines
// that report every call here and then its meaning to the listener.
class CallObserver {
  public:
    virtual ~CallObserver() = default;
    // An entry without a result; argument names its one value of interest
    // (VwSetSoRtn: "id"), or is null.
    virtual void OnEntryCall(const char *entry, const char *argument, int64_t value) {
        (void)entry, (void)argument, (void)value;
    }
    virtual void OnEntryResult(const char *entry, int32_t result) { (void)entry, (void)result; }
    virtual void OnRoutineCall(const RoutineCall &call, int32_t answer) {
        (void)call, (void)answer;
    }
};

// The listener of one run (run_document.h): the document's events, and the
// run around them.
class RunListener : public DocumentEvents {
  public:
    // Paging: the pages before the one asked for come between these two, so
    // that a listener that keeps state across lines (the model: an open region
    // and its role) begins the page in the state they left. Nothing of them is
    // written or counted. After OnPageStart the filter reports its layout again.
    virtual void OnPagesBefore() {}
    virtual void OnPageStart() {}
    // The page asked for begins after the read's first breaksBefore page
    // breaks outside regions (they, and what comes before them, are the page
    // before's) and ends with the next one, which it still writes; nothing
    // else is written. Told before the page's read begins.
    virtual void OnPageBounds(uint32_t breaksBefore) { (void)breaksBefore; }
    // The run is over: what the events left open (a line that did not end,
    // when a page stops short of the document's end) is finished.
    virtual void OnRunEnd() {}
    // What the listener counted of what it was shown, for the doubt rule and
    // the report; null for a listener that does not count.
    virtual const DocumentCounts *Counts() const { return nullptr; }
    // Who watches the calls themselves, handed to every session of the run;
    // null: nobody.
    virtual CallObserver *Calls() { return nullptr; }
};

}  // namespace mass11

#endif
