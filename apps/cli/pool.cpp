// SPDX-License-Identifier: Apache-2.0
#include "pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace mass11 {

void RunJobs(const std::function<bool(Job *)> &next, unsigned threads,
             const std::function<JobResult(const Job &)> &run,
             const std::function<void(const Job &, JobResult &)> &done,
             const std::function<void(size_t, const std::string &)> &progress) {
    // A job, with its result once finished, from the time it is taken until
    // it is handed back.
    struct Entry {
        Job job;
        JobResult result;
        bool started = false;
        bool finished = false;
    };
    std::deque<Entry> window;  // in input order; the first is the next handed back
    bool exhausted = false;
    size_t finishedCount = 0;
    std::string current;  // the input that finished last

    Job first, second;
    bool haveFirst = next(&first);
    bool haveSecond = haveFirst && next(&second);
    if (threads <= 1 || !haveSecond) {
        for (bool have = haveFirst; have;) {
            Job &job = first;
            JobResult result = run(job);
            progress(++finishedCount, job.input);
            done(job, result);
            if (haveSecond) {
                first = std::move(second);
                haveSecond = false;
            } else {
                have = next(&first);
            }
        }
        return;
    }
    window.push_back(Entry{std::move(first), {}, false, false});
    window.push_back(Entry{std::move(second), {}, false, false});

    const size_t limit = static_cast<size_t>(threads) * 4;  // jobs held at once
    std::mutex lock;
    std::condition_variable finished;  // a job finished, or the source ran out
    std::condition_variable room;      // a job was handed back
    auto worker = [&]() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            Entry *entry = nullptr;
            for (Entry &e : window)
                if (!e.started) {
                    entry = &e;
                    break;
                }
            if (entry == nullptr) {
                if (exhausted) return;
                if (window.size() >= limit) {
                    room.wait(guard);
                    continue;
                }
                Job job;
                if (!next(&job)) {
                    exhausted = true;
                    finished.notify_one();
                    room.notify_all();  // the others see it too
                    return;
                }
                window.push_back(Entry{std::move(job), {}, false, false});
                entry = &window.back();
            }
            entry->started = true;
            // A deque keeps its elements in place while others are added at
            // the back and the front is removed only once finished.
            guard.unlock();
            JobResult result = run(entry->job);
            guard.lock();
            entry->result = std::move(result);
            entry->finished = true;
            ++finishedCount;
            current = entry->job.input;
            finished.notify_one();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

    size_t shownProgress = 0;
    std::unique_lock<std::mutex> guard(lock);
    auto showProgress = [&] {
        if (finishedCount == shownProgress) return;
        shownProgress = finishedCount;
        std::string name = current;
        guard.unlock();
        progress(shownProgress, name);
        guard.lock();
    };
    for (;;) {
        finished.wait(guard, [&] {
            return finishedCount != shownProgress || (!window.empty() && window.front().finished) ||
                   (exhausted && window.empty());
        });
        showProgress();
        while (!window.empty() && window.front().finished) {
            Entry entry = std::move(window.front());
            window.pop_front();
            room.notify_one();
            guard.unlock();
            done(entry.job, entry.result);
            guard.lock();
        }
        if (exhausted && window.empty()) {
            // The last jobs may have finished while the ones before were
            // handed back: the bar still reaches its end.
            showProgress();
            break;
        }
    }
    guard.unlock();
    for (std::thread &t : pool) t.join();
}

}  // namespace mass11
