// What an interrupted run of several inputs says before it ends: the progress
// line taken off the terminal, then one line, "mass11: interrupted after N of
// M; rerun with --skip-existing to finish". The counts live in atomics and the
// line is written with write(2), so the signal handler can say it.
#ifndef MASS11_HOST_INTERRUPTION_NOTE_H
#define MASS11_HOST_INTERRUPTION_NOTE_H

#include <stdint.h>

namespace mass11 {

// From now on an interruption says the line. total: the inputs of the run (0:
// not known); clearLine: a progress line may stand on standard error;
// resumable: the outputs are files, which --skip-existing leaves.
void PlanInterruptionNote(uint64_t total, bool clearLine, bool resumable);

// One more input is finished (converted, warned about, skipped or failed).
void NoteInputFinished();

// Writes the line, if one was planned; async-signal-safe. The platform's
// interruption handler calls it after the temporary files are gone.
void WriteInterruptionNote();

}  // namespace mass11

#endif
