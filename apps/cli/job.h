// SPDX-License-Identifier: Apache-2.0
// One input of a run converted: its file read, its output checked, written
// and committed, its result and counts for the messages and the report.
#ifndef MASS11_CLI_JOB_H
#define MASS11_CLI_JOB_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "filter/module.h"
#include "filter/run_document.h"
#include "output_safety.h"
#include "system/folders.h"
#include "writers/registry.h"

namespace mass11 {

struct Job {
    std::string input;       // a path, or "-" for standard input
    std::string outputPath;  // empty: the result goes to standard output
    // Decided before the job runs: it is not converted, and fails (refusal)
    // or is skipped (note) with this message.
    std::string refusal;
    std::string note;
    // The output was named with -o FILE: an existing file there is replaced
    // only when it carries the format's extension (or with --force).
    bool namedOutput = false;
    // Found in a folder: opened relative to the folder the walk held, by its
    // name there (a link only when followLink, and then only to the file
    // expected), never again by its path.
    std::shared_ptr<const HeldFolder> folder;
    std::string name;
    bool followLink = false;
    FileIdentity expected;
    // The output mirrors a walked folder: the folders above it, below the
    // output folder, are made.
    bool makeFolders = false;
};

enum class JobStatus { kConverted, kWarned, kFailed, kSkipped };

struct JobResult {
    JobStatus status = JobStatus::kFailed;
    std::string message;  // what went wrong or is doubtful, naming the path
    std::string text;     // the output, when kept in memory for standard output
    uint64_t inputBytes = 0;
    uint64_t outputBytes = 0;
    uint64_t lines = 0;  // lines of text, an unfinished last one included
    uint64_t pages = 0;  // page breaks plus one; the page asked for with --page
    double milliseconds = 0;
    // Finished after an interruption began, which cut it short: neither
    // recorded nor said.
    bool cutShort = false;
};

struct JobSettings {
    const FilterModule *module = nullptr;
    const RendererInfo *renderer = nullptr;
    RenderOptions options;
    PageRequest page;
    // The only job, with its output to standard output: stream it there
    // directly rather than through memory.
    bool streamToStandardOutput = false;
    bool strict = false;                  // a doubtful result fails
    uint64_t maxInputBytes = UINT64_MAX;  // a larger input (or stream) fails
    ReplaceRules replace;                 // what may become of an output that exists already
    FileIdentity report;                  // the run's report, never an input (0: none)
    std::string outputFolder;             // -o DIR: mirrored folders are made only below it
    // Called once for each job, on its thread, the moment it is finished: for
    // an output file, in one KeptTogether scope with its commit, so that an
    // interruption leaves no complete output unrecorded. Not called for a job
    // that finishes after an interruption began, unless its output was
    // committed before: the interruption's note counts what was called.
    std::function<void(const Job &, const JobResult &)> finished;
    // The result is kept in memory for standard output: the caller records
    // it, once written there (an input whose text did not arrive is failed),
    // and finished is not called.
    bool recordedByCaller = false;
};

// Never throws: an input that cannot be converted (out of memory, say) fails
// alone.
JobResult RunJob(const Job &job, const JobSettings &settings);

}  // namespace mass11

#endif
