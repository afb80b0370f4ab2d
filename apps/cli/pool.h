// SPDX-License-Identifier: Apache-2.0
// The run's jobs on several threads: taken from a source one at a time, run,
// and handed back in the order they came whatever the number of threads. Only
// a few more jobs than threads are held at once, so a batch of any length
// takes the memory of a few jobs.
#ifndef MASS11_CLI_POOL_H
#define MASS11_CLI_POOL_H

#include <stddef.h>

#include <functional>
#include <string>

#include "job.h"

namespace mass11 {

// Takes jobs from next() until it answers false, runs each with run() on up
// to `threads` threads, and calls done(job, result) on the calling thread in
// the order the jobs came; progress(finished, current) as jobs finish. next()
// is called under a lock, from any of the threads. No thread is started for
// one job, nor for one thread.
void RunJobs(const std::function<bool(Job *)> &next, unsigned threads,
             const std::function<JobResult(const Job &)> &run,
             const std::function<void(const Job &, JobResult &)> &done,
             const std::function<void(size_t, const std::string &)> &progress);

}  // namespace mass11

#endif
