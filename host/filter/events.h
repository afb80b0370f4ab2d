// SPDX-License-Identifier: Apache-2.0
// The reference host's view of a document: one virtual method per output
// routine the filter calls, with the routine's own arguments, and the
// filter's identification of it; the document's events and nothing else.
// The document model (model/document_model.h) listens to them; the session
// (session.h) turns the filter's calls into them. The run around them (its
// pages, its end, its counts, the calls themselves) is run_listener.h's.
#ifndef MASS11_HOST_EVENTS_H
#define MASS11_HOST_EVENTS_H

#include <stdint.h>

#include "mass11filter.h"

namespace mass11 {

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
    // What VwStreamOpen filled in.
    virtual void OnDocumentInfo(const FilterInfo &info) { (void)info; }
    // A listener may take OutChar calls straight from the filter, without the
    // adaptor in between: the routine is installed as OutChar and receives
    // this DocumentEvents object as its userData. Null: OnChar is called.
    virtual OutCharFn DirectCharRoutine() const { return nullptr; }
};

}  // namespace mass11

#endif
