// SPDX-License-Identifier: Apache-2.0
// A worker process: converts the documents its supervisor sends over one
// socket, one at a time, under a memory limit. It is this program started
// again (mass11 serve --worker-fd N), so it begins with one thread and a clean
// heap; whatever a document does to it ends with it.
#ifndef MASS11_SERVICE_WORKER_H
#define MASS11_SERVICE_WORKER_H

#include <stdint.h>

#include <string>

namespace mass11::service {

// The exit status of a worker whose allocation failed at its memory limit.
constexpr int kExitOutOfMemory = 86;
// The exit status of a worker that could not load the module.
constexpr int kExitNoModule = 87;

// The environment variable that arms the fault hook, for tests only: with it
// set to 1 in the service's environment, a request's X-Mass11-Test-Fault
// header (crash, hang, memory) makes its worker fail that way. Without it the
// header is ignored, in the service and again in the worker.
constexpr const char *kTestFaultVariable = "MASS11_SERVE_TEST_FAULTS";
bool TestFaultsArmed();

struct WorkerSettings {
    int fd = -1;               // the socket to the supervisor
    std::string module;        // the module's path, as given to the service
    uint64_t memoryBytes = 0;  // address-space limit (0: none)
};

// Runs until the supervisor closes the socket; the process's exit status.
int RunWorker(const WorkerSettings &settings);

}  // namespace mass11::service

#endif
