// SPDX-License-Identifier: Apache-2.0
// What the service counts, for GET /metrics in the Prometheus text format:
// requests by endpoint and status, their durations, bytes in and out, worker
// restarts by cause, connections refused. Safe to call from any thread.
#ifndef MASS11_SERVICE_METRICS_H
#define MASS11_SERVICE_METRICS_H

#include <stdint.h>

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace mass11::service {

// What changes from moment to moment, read when the page is asked for.
struct Gauges {
    unsigned workers = 0;    // worker processes alive
    unsigned busy = 0;       // of them, converting
    size_t queued = 0;       // conversions waiting for a worker
    size_t connections = 0;  // open client connections
};

class Metrics {
  public:
    // endpoint is one of the service's fixed labels, never a path from a request.
    // delivered false: the answer's connection failed before it was whole; it
    // is counted apart, with the bytes that did go.
    void CountRequest(const std::string &endpoint, unsigned status, double seconds,
                      uint64_t bytesIn, uint64_t bytesOut, bool delivered = true);
    // crash, killed, memory, timeout, start
    void CountRestart(const std::string &cause);
    void CountRefusedConnection();
    std::string Render(const Gauges &gauges) const;

    static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                        0.1,   0.25,   0.5,   1,    2.5,   10};

  private:
    struct Histogram {
        std::array<uint64_t, kBuckets.size()> counts{};  // not cumulative; summed when shown
        uint64_t count = 0;
        double sum = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, unsigned>, uint64_t> requests_;
    std::map<std::pair<std::string, unsigned>, uint64_t> undelivered_;
    std::map<std::string, Histogram> durations_;
    std::map<std::string, uint64_t> restarts_;
    uint64_t bytesIn_ = 0, bytesOut_ = 0, refused_ = 0;
};

}  // namespace mass11::service

#endif
