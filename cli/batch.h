// A run of a converting command: its inputs turned into jobs with their
// outputs, the checks that keep every input safe, and the messages, progress,
// summary and report of the run.
#ifndef MASS11_CLI_BATCH_H
#define MASS11_CLI_BATCH_H

#include "settings.h"
#include "writers/renderers.h"

namespace mass11 {

// The command's exit status: 0, 1 (some input or output failed) or 2.
int Convert(const RendererInfo &renderer, Settings settings);

}  // namespace mass11

#endif
