// Converting the command's inputs: one job per input, run on several threads,
// results handed back in input order whatever the number of threads.
#ifndef MASS11_CLI_JOBS_H
#define MASS11_CLI_JOBS_H

#include <functional>
#include <string>
#include <vector>

#include "convert.h"
#include "module.h"
#include "renderers.h"

namespace mass11 {

struct Job {
    std::string input;       // a path, or "-" for standard input
    std::string outputPath;  // empty: the result goes to standard output
};

struct JobResult {
    bool ok = false;
    std::string message;  // what went wrong, naming the path
    std::string text;     // the output, when kept in memory for standard output
};

struct JobSettings {
    const FilterModule *module = nullptr;
    const RendererInfo *renderer = nullptr;
    RenderOptions options;
    PageRequest page;
    // The only job, with its output to standard output: stream it there
    // directly rather than through memory.
    bool streamToStandardOutput = false;
};

JobResult RunJob(const Job &job, const JobSettings &settings);

// Runs every job on up to `threads` threads and calls done(i, result) on the
// calling thread, for i = 0, 1, 2... in order; progress(finished) after each
// job that finishes.
void RunJobs(const std::vector<Job> &jobs, const JobSettings &settings, unsigned threads,
             const std::function<void(size_t, JobResult &)> &done,
             const std::function<void(size_t)> &progress);

}  // namespace mass11

#endif
