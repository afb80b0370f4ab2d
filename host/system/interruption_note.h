// SPDX-License-Identifier: Apache-2.0
// What an interrupted run of several inputs says before it ends: the progress
// line taken off the terminal, then one line, "mass11: interrupted after N of
// M; rerun with --skip-existing to finish". N is the number of inputs the
// report records: the two are kept in step against the interruption.
#ifndef MASS11_HOST_INTERRUPTION_NOTE_H
#define MASS11_HOST_INTERRUPTION_NOTE_H

#include <stdint.h>

#include <functional>

namespace mass11 {

// From now on an interruption says the line. total: the inputs of the run (0:
// not known); clearLine: a progress line may stand on standard error;
// resumable: the outputs are files, which --skip-existing leaves.
void PlanInterruptionNote(uint64_t total, bool clearLine, bool resumable);

// One more input is finished (converted, warned about, skipped or failed):
// record (its line in the report) runs and the input is counted, as one step
// that the interruption waits out. Once the interruption has begun, neither
// happens and the answer is false: an input finishing then was cut short by
// it, and the note has the last word. committed: the input's output was
// committed in a KeptTogether scope still open, before the interruption began;
// it is recorded whatever.
bool RecordFinishedInput(bool committed, const std::function<void()> &record);

// Writes the line, if one was planned, with no allocation and no lock. The
// platform's interruption thread calls it after the temporary files are gone.
void WriteInterruptionNote();

}  // namespace mass11

#endif
