// SPDX-License-Identifier: Apache-2.0
// A run planned once from the settings, before anything is read or written:
// every usage mistake found in one place, where each input's output goes, how
// the inputs are found, and what each job is given.
#ifndef MASS11_CLI_PLAN_H
#define MASS11_CLI_PLAN_H

#include <string>

#include "inputs.h"
#include "job.h"
#include "output_safety.h"
#include "settings.h"
#include "writers/registry.h"

namespace mass11 {

// Empty when the settings can be run; otherwise the mistake, which the
// command says with the usage line (exit status 2).
std::string UsageMistake(const RendererInfo &renderer, const Settings &settings);

struct RunPlan {
    const RendererInfo *renderer = nullptr;
    std::string output;             // -o PATH; empty for standard output or --beside
    bool toFolder = false;          // one output per input in the folder output
    bool beside = false;            // each output next to its input
    bool toStandardOutput = false;  // results in order on standard output
    bool several = false;           // more than one input, or a folder walked
    InputOptions inputs;
    JobSettings job;  // all but the module, which the run loads
    unsigned threads = 1;
};

// Plans a run of settings that UsageMistake accepts; false after a message
// when the --files-from list cannot be read.
bool PlanRun(const RendererInfo &renderer, const Settings &settings, RunPlan *plan);

// The plan's inputs one at a time, each with its output decided: named with
// -o, in the output folder (a walked folder's tree mirrored there), or beside
// the input; two inputs with one output are refused here.
class JobSource {
  public:
    // plan: kept by the caller while the source is used.
    explicit JobSource(const RunPlan &plan) : plan_(plan), source_(plan.inputs) {}
    bool Next(Job *job);
    // Before the first job: the report's file is no input's output.
    void ClaimReport(const std::string &report) { claims_.ClaimReport(report); }

  private:
    const RunPlan &plan_;
    InputSource source_;
    OutputClaims claims_;
};

}  // namespace mass11

#endif
