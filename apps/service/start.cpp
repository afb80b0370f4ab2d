// SPDX-License-Identifier: Apache-2.0
// mass11 serve starts: its flags checked, its limits fitted to the
// descriptors it may hold, its workers started, then the server run until it
// drains. The same program, started by the pool, is a worker.
#include <sys/resource.h>
#include <unistd.h>

#include "options.h"
#include "server.h"
#include "service.h"
#include "worker.h"
#include "worker_pool.h"

namespace mass11::service {

int Serve(const ServiceSettings &settings, const std::string &version) {
    if (settings.workerFd >= 0) {
        WorkerSettings worker;
        worker.fd = settings.workerFd;
        worker.module = settings.module;
        worker.memoryBytes = settings.workerMemory;
        return RunWorker(worker);
    }
    tcp::endpoint at;
    std::string error;
    if (!ParseListen(settings.listen, &at, &error)) {
        Message(error);
        return 2;
    }
    ApiContext api;
    api.version = "mass11-filter " + version;
    api.testFaults = TestFaultsArmed();
    if (!settings.tokenFile.empty() && !ReadToken(settings.tokenFile, &api.token, &error)) {
        Message(error);
        return 2;
    }
    if (!at.address().is_loopback() && api.token.empty()) {
        Message("--listen " + settings.listen +
                " is reachable from other machines: give --token-file FILE");
        return 2;
    }
    // Below this a worker cannot even load the module and its libraries (0: no limit).
    constexpr uint64_t kLeastWorkerMemory = uint64_t(64) << 20;
    if (settings.workerMemory != 0 && settings.workerMemory < kLeastWorkerMemory) {
        Message("--worker-memory " + std::to_string(settings.workerMemory) + ": give at least 64M");
        return 2;
    }
    if (settings.maxBody == 0) {
        Message("--max-body 0: give at least 1 byte");
        return 2;
    }
    if (api.testFaults)
        Message(std::string(kTestFaultVariable) +
                "=1: the fault hook for tests is armed; never in production");
    signal(SIGPIPE, SIG_IGN);
    // Each connection takes a descriptor; the soft limit often allows only 1024.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    PoolSettings pool;
    pool.workers = settings.workers != 0 ? settings.workers
                                         : static_cast<unsigned>(processors > 0 ? processors : 1);
    pool.queueLength = settings.queue;
    pool.deadline = Milliseconds(settings.conversionTimeout);
    pool.memoryBytes = settings.workerMemory;
    pool.module = settings.module;
    pool.maxBody = settings.maxBody;
    // The descriptors: the connections get what the workers, the listener,
    // the lingering refusals and the service's own files leave of the limit.
    ServiceSettings fitted = settings;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const uint64_t reserve = kOwnDescriptors + kRefusalsLingering + 3 * uint64_t(pool.workers);
        if (files.rlim_cur <= reserve) {
            Message("the descriptor limit (" + std::to_string(files.rlim_cur) +
                    ") leaves no room " + "for connections beside " + std::to_string(pool.workers) +
                    " workers: raise it (ulimit -n) or give fewer --workers");
            return 2;
        }
        if (files.rlim_cur - reserve < fitted.maxConnections) {
            fitted.maxConnections = static_cast<unsigned>(files.rlim_cur - reserve);
            Message("--max-connections lowered to " + std::to_string(fitted.maxConnections) +
                    ": the descriptor limit is " + std::to_string(files.rlim_cur));
        }
    }
    Metrics metrics;
    WorkerPool workers(pool, metrics);
    if (!workers.Start(&error)) {
        Message(error);
        workers.Stop(Clock::now());
        return workers.moduleRefused() ? 2 : 1;
    }
    api.identity = workers.identity();
    int status = 0;
    {
        Server server(fitted, api, workers, metrics);
        if (!server.Listen(at, &error)) {
            Message(error);
            status = 1;
        } else {
            Message("listening on " + server.ListeningOn() + " with " +
                    std::to_string(pool.workers) + " workers");
            const unsigned threads = static_cast<unsigned>(processors >= 8   ? 4
                                                           : processors >= 2 ? 2
                                                                             : 1);
            server.Run(threads);
        }
        // Every answer has gone or been given up: the workers end before the
        // connections that would take their results.
        workers.Stop(Clock::now());
    }
    if (status == 0) Message("stopped");
    return status;
}

}  // namespace mass11::service
