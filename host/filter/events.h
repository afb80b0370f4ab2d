// SPDX-License-Identifier: Apache-2.0
// The reference host's view of a document: one virtual method per output
// routine the filter calls, with the routine's own arguments, and the few
// events of the run around them (its end, the pages before a page). The
// document model (model/document_model.h) and the trace listen to these; the
// session (session.h) turns the filter's calls into them and nothing else.
#ifndef MASS11_HOST_EVENTS_H
#define MASS11_HOST_EVENTS_H

#include <stdint.h>

#include "filter/doubt.h"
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

class DocumentEvents {
  public:
    virtual ~DocumentEvents() = default;

    virtual void OnSectionStart() {}
    // A character code 0 to 255 (IBM PC code page 437).
    virtual void OnChar(uint16_t code) = 0;
    // 1, 3, 4, 6, 7 or 9 (see the meaning table, docs/meaning.md).
    virtual void OnSpecialChar(uint16_t code) { (void)code; }
    // selector 8: attribute number, 1 on / 0 off; 12: alignment; 13: indents
    // (B mark, right margin - '<' mark, left margin, twips); 21/23: the ruler's
    // tab stops begin / end.
    virtual void OnProperty(int32_t selector, int32_t a, int32_t b, int32_t c) {
        (void)selector, (void)a, (void)b, (void)c;
    }
    virtual void OnTabStop(const TabStopRecord &stop) { (void)stop; }
    virtual void OnSizeProperty(int32_t twiceSize) { (void)twiceSize; }
    virtual void OnRegionBegin(uint32_t code, uint32_t position) { (void)code, (void)position; }
    virtual void OnRegionEnd(uint32_t code) { (void)code; }
    // kind 1: a line ends; the answer 1 asks the filter to stop after it.
    // kind 2: the document ends (the answer is not read).
    virtual int32_t OnBreak(uint16_t kind) {
        (void)kind;
        return 0;
    }
    // The result of each entry the host called (for the trace).
    virtual void OnEntryResult(const char *entry, int32_t result) { (void)entry, (void)result; }

    // An entry without a result; argument names its one value of interest
    // (VwSetSoRtn: "id"), or is null.
    virtual void OnEntryCall(const char *entry, const char *argument, int64_t value) {
        (void)entry, (void)argument, (void)value;
    }
    // What VwStreamOpen filled in.
    virtual void OnDocumentInfo(const FilterInfo &info) { (void)info; }
    // A listener that answers true receives every routine call through
    // OnRoutineCall as well as through the method above that carries its
    // meaning (asked once per document). answer is what the host returned to
    // the filter.
    virtual bool WantsRoutineCalls() const { return false; }
    // A listener may take OutChar calls straight from the filter, without the
    // adaptor in between: the routine is installed as OutChar and receives
    // this DocumentEvents object as its userData. Null: OnChar is called.
    virtual OutCharFn DirectCharRoutine() const { return nullptr; }
    virtual void OnRoutineCall(const RoutineCall &call, int32_t answer) {
        (void)call, (void)answer;
    }

    // --- the run (run_document.h) and its pages (paging.h) ---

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
};

}  // namespace mass11

#endif
