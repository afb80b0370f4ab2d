// SPDX-License-Identifier: Apache-2.0
// mass11 serve: the conversion service. Its options (added to the command by
// AddServeOptions) and the one call that runs it until SIGTERM.
#ifndef MASS11_SERVICE_SERVICE_H
#define MASS11_SERVICE_SERVICE_H

#include <stdint.h>

#include <string>

namespace CLI {
class App;
}

namespace mass11::service {

struct ServiceSettings {
    std::string listen = "127.0.0.1:9998";
    std::string tokenFile;
    std::string module;
    unsigned workers = 0;  // 0: the number of processors
    unsigned queue = 64;
    uint64_t maxBody = uint64_t(32) << 20;
    uint64_t workerMemory = uint64_t(1) << 30;
    double readTimeout = 30;
    double idleTimeout = 15;
    double conversionTimeout = 60;
    double requestTimeout = 90;  // first byte to last answer byte, the queue included
    unsigned maxConnections = 256;
    unsigned maxPerAddress = 64;  // open connections from one client address
    double headerTimeout = 5;     // from a request's first byte to its headers' end
    double drainSeconds = 10;
    int workerFd = -1;  // set only in a worker process
};

void AddServeOptions(CLI::App *command, ServiceSettings &settings);
// The exit status: 0 after a drain, 1 when the service could not start, 2 for
// settings that cannot be served.
int Serve(const ServiceSettings &settings, const std::string &version);

}  // namespace mass11::service

#endif
