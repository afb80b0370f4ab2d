// SPDX-License-Identifier: Apache-2.0
// The supervisor: a fixed number of worker processes, started before the
// service listens, each driven by one thread of its own that hands it one
// conversion at a time from a bounded queue. A worker that crashes, is killed,
// passes its memory limit or its deadline is replaced, its request answered
// with the reason, and the restart counted by cause.
#ifndef MASS11_SERVICE_WORKER_POOL_H
#define MASS11_SERVICE_WORKER_POOL_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "metrics.h"
#include "wire.h"

namespace mass11::service {

struct PoolSettings {
    unsigned workers = 1;
    size_t queueLength = 64;                    // conversions waiting beyond the busy workers
    std::chrono::milliseconds deadline{60000};  // per conversion, the transfers included
    uint64_t memoryBytes = 0;                   // each worker's address-space limit
    std::string module;                         // as given to the service
    uint64_t maxBody = 0;                       // the largest document a job carries
};

struct WorkerState {
    pid_t pid;
    bool busy;
};

class WorkerPool {
  public:
    using Done = std::function<void(ConversionResult)>;

    WorkerPool(PoolSettings settings, Metrics &metrics);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Starts every worker and waits for each to load the module; false with a
    // message when one cannot.
    bool Start(std::string *error);
    // Queues a conversion; done is called once, on a pool thread, with its
    // result. False, and done never called, when the queue is full or the pool
    // is stopping.
    // The conversion is not started after deadline (the request's own, from
    // its first byte), nor once *abandoned is set; running, it is cut there.
    bool Submit(ConversionJob job, Done done, Clock::time_point deadline,
                std::shared_ptr<std::atomic<bool>> abandoned);
    // No new jobs; waits for queued and running ones (up to until), then ends
    // every worker.
    void Stop(Clock::time_point until);

    const FilterIdentity &identity() const { return identity_; }
    // Start failed because a worker could not load the module (a setting's fault).
    bool moduleRefused() const { return moduleRefused_; }
    // Conversions that may be running or waiting at once.
    size_t Capacity() const { return settings_.workers + settings_.queueLength; }
    std::vector<WorkerState> Workers() const;
    void Fill(Gauges *gauges) const;

  private:
    struct Worker {
        pid_t pid = -1;  // also its process group's id
        int fd = -1;
        std::string folder;  // its TMPDIR, inside folder_
    };
    struct Pending {
        ConversionJob job;
        Done done;
        Clock::time_point deadline = Clock::time_point::max();
        std::shared_ptr<std::atomic<bool>> abandoned;
    };
    // A slot's thread while it waits: a job handed to it, or the pool
    // stopping, wakes it alone.
    struct Waiting {
        std::condition_variable wake;
        std::optional<Pending> handed;
        bool idle = false;  // on idle_
    };
    bool Spawn(Worker *worker, std::string *error);
    // Waits for a dead or killed worker and names the cause of its end.
    std::string Reap(Worker *worker, bool killedHere);
    bool Healthy(const Worker &worker);
    void Serve(size_t slot);
    ConversionResult Run(size_t slot, const ConversionJob &job, Clock::time_point requestDeadline);
    void Replace(size_t slot, const std::string &cause);

    PoolSettings settings_;
    Metrics &metrics_;
    std::string executable_;
    FilterIdentity identity_;
    mutable std::mutex mutex_;
    std::condition_variable drained_;  // stopping: a job has finished
    std::deque<Pending> queue_;        // jobs that found no thread idle
    // Idle slots, the one idle last on top: a job goes to the thread and the
    // worker that ran the one before, whose caches are warm, and a load that
    // needs fewer workers than there are leaves the rest asleep.
    std::vector<size_t> idle_;
    std::vector<Worker> workers_;  // one per slot; written only by its slot's thread once started
    std::vector<bool> busy_;
    std::unique_ptr<Waiting[]> waiting_;  // one per slot
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    std::string folder_;          // the service's temporary folder (0700)
    bool moduleRefused_ = false;  // a worker could not load the module
};

}  // namespace mass11::service

#endif
