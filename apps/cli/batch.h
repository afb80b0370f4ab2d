// SPDX-License-Identifier: Apache-2.0
// A run of a converting command: its inputs turned into jobs with their
// outputs, the checks that keep every input safe, and the messages, progress,
// summary and report of the run.
#ifndef MASS11_CLI_BATCH_H
#define MASS11_CLI_BATCH_H

#include <memory>
#include <string>

#include "filter/module.h"
#include "settings.h"
#include "writers/registry.h"

namespace mass11 {

// The module at path, else as ResolveModulePath finds it; null after a
// message that says why and how to choose another.
std::unique_ptr<FilterModule> LoadModuleOrSay(const std::string &path);

// Runs the settings, which UsageMistake (plan.h) accepts; the command's exit
// status: 0, or 1 when some input or output failed.
int Convert(const RendererInfo &renderer, const Settings &settings);

}  // namespace mass11

#endif
