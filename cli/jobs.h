// Converting the command's inputs: one job per input, run on several threads,
// results handed back in input order whatever the number of threads. The jobs
// come from a source one at a time, and only a few more than the threads are
// held at once, so a batch of any length takes the memory of a few jobs.
#ifndef MASS11_CLI_JOBS_H
#define MASS11_CLI_JOBS_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "filter/convert.h"
#include "filter/module.h"
#include "writers/renderers.h"

namespace mass11 {

// A file as the system knows it, whatever the spelling of its path.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity &other) const {
        return device == other.device && inode == other.inode;
    }
};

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
    // The output mirrors a walked folder: the folders above it are made.
    bool makeFolders = false;
};

enum class JobStatus { kConverted, kWarned, kFailed, kSkipped };

struct JobResult {
    JobStatus status = JobStatus::kFailed;
    std::string message;  // what went wrong or is doubtful, naming the path
    std::string text;     // the output, when kept in memory for standard output
    uint64_t inputBytes = 0;
    uint64_t outputBytes = 0;
    uint64_t lines = 0;  // lines that ended
    uint64_t pages = 0;  // page breaks plus one; the page asked for with --page
    double milliseconds = 0;
};

struct JobSettings {
    const FilterModule *module = nullptr;
    const RendererInfo *renderer = nullptr;
    RenderOptions options;
    PageRequest page;
    unsigned width = 0;  // text: wrap lines at this many columns (0: never)
    // The only job, with its output to standard output: stream it there
    // directly rather than through memory.
    bool streamToStandardOutput = false;
    bool strict = false;        // a doubtful result fails
    bool skipExisting = false;  // an existing output is left and the input skipped
    bool noClobber = false;     // an existing output is never replaced
    bool force = false;         // -o FILE may replace a file without the extension
    // The name of the run's input that is this file, or empty; called only
    // for outputs that exist already.
    std::function<std::string(const FileIdentity &)> inputNamed;
};

JobResult RunJob(const Job &job, const JobSettings &settings);

// Takes jobs from next() until it answers false, runs them on up to `threads`
// threads, and calls done(job, result) on the calling thread in the order the
// jobs came; progress(finished, current) as jobs finish. next() is called
// under a lock, from any of the threads.
void RunJobs(const std::function<bool(Job *)> &next, const JobSettings &settings, unsigned threads,
             const std::function<void(const Job &, JobResult &)> &done,
             const std::function<void(size_t, const std::string &)> &progress);

}  // namespace mass11

#endif
