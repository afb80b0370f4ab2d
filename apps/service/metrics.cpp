// SPDX-License-Identifier: Apache-2.0
#include "metrics.h"

#include <stdio.h>

namespace mass11::service {

namespace {

// Keeps the service's counters behind one mutex and writes them out as a Prometheus text page. The
// Count methods add to maps keyed by endpoint, status or cause, whose entries start from zero at
// first use; Render takes the same mutex for the whole page, so its counters belong to one moment.
// The gauges are handed in by the caller and are not covered by that lock. Number prints bucket
// bounds and sums with up to nine significant digits, so 0.0025 stays "0.0025" and 10 is "10".
std::string Number(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A counter by endpoint and status code, in the exposition format.
void RenderByEndpointAndCode(std::string &t, const char *name, const char *help,
                             const std::map<std::pair<std::string, unsigned>, uint64_t> &counts) {
    t += std::string("# HELP ") + name + " " + help + "\n";
    t += std::string("# TYPE ") + name + " counter\n";
    // Label values are written without escaping, so an endpoint must hold no quote, backslash or
    // newline. With an empty map the HELP and TYPE lines still appear.
    for (const auto &[key, count] : counts)
        t += std::string(name) + "{endpoint=\"" + key.first + "\",code=\"" +
             std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
}

}  // namespace

void Metrics::CountRequest(const std::string &endpoint, unsigned status, double seconds,
                           uint64_t bytesIn, uint64_t bytesOut, bool delivered) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Just one of the two maps takes the answer; the duration and byte totals below take both
    // kinds.
    ++(delivered ? requests_ : undelivered_)[{endpoint, status}];
    Histogram &h = durations_[endpoint];
    // Finds the first bound not below the time: 0.03 s goes to index 5 (0.05), and exactly 0.05 s
    // goes there too, as "le" includes its bound.
    size_t bucket = 0;
    while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
    // A time over 10 s fits no bucket and shows up in h.count alone.
    if (bucket < kBuckets.size()) ++h.counts[bucket];
    ++h.count;
    h.sum += seconds;
    bytesIn_ += bytesIn;
    bytesOut_ += bytesOut;
}

void Metrics::CountRestart(const std::string &cause) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++restarts_[cause];
}

void Metrics::CountRefusedConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++refused_;
}

std::string Metrics::Render(const Gauges &gauges) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string t;
    RenderByEndpointAndCode(t, "mass11_requests_total",
                            "Requests answered, by endpoint and status code.", requests_);
    RenderByEndpointAndCode(t, "mass11_undelivered_answers_total",
                            "Answers cut before they were whole (the client did not take them), "
                            "by endpoint and the status they had.",
                            undelivered_);
    t += "# HELP mass11_request_duration_seconds Time from a request's first byte to its "
         "answer.\n";
    t += "# TYPE mass11_request_duration_seconds histogram\n";
    for (const auto &[endpoint, h] : durations_) {
        const std::string label = "endpoint=\"" + endpoint + "\"";
        uint64_t below = 0;
        for (size_t i = 0; i < kBuckets.size(); ++i) {
            // The format wants cumulative buckets: stored counts 2, 0, 3 are shown as 2, 2, 5.
            below += h.counts[i];
            t += "mass11_request_duration_seconds_bucket{" + label + ",le=\"" +
                 Number(kBuckets[i]) + "\"} " + std::to_string(below) + "\n";
        }
        // Taken from h.count rather than below, so that times past the last bound are included and
        // +Inf equals the _count line.
        t += "mass11_request_duration_seconds_bucket{" + label + ",le=\"+Inf\"} " +
             std::to_string(h.count) + "\n";
        t += "mass11_request_duration_seconds_sum{" + label + "} " + Number(h.sum) + "\n";
        t += "mass11_request_duration_seconds_count{" + label + "} " + std::to_string(h.count) +
             "\n";
    }
    t += "# HELP mass11_received_bytes_total Request body bytes received.\n";
    t += "# TYPE mass11_received_bytes_total counter\n";
    t += "mass11_received_bytes_total " + std::to_string(bytesIn_) + "\n";
    t += "# HELP mass11_sent_bytes_total Response body bytes sent (taken by the kernel).\n";
    t += "# TYPE mass11_sent_bytes_total counter\n";
    t += "mass11_sent_bytes_total " + std::to_string(bytesOut_) + "\n";
    t += "# HELP mass11_worker_restarts_total Worker processes replaced, by cause.\n";
    t += "# TYPE mass11_worker_restarts_total counter\n";
    // The causes are listed here so that one that has not happened yet is shown as 0. A new cause
    // passed to CountRestart is stored but needs adding to this list to be shown.
    for (const char *cause : {"crash", "killed", "memory", "timeout", "start"}) {
        const auto found = restarts_.find(cause);
        t += std::string("mass11_worker_restarts_total{cause=\"") + cause + "\"} " +
             std::to_string(found == restarts_.end() ? 0 : found->second) + "\n";
    }
    t += "# HELP mass11_refused_connections_total Connections closed at once: too many open.\n";
    t += "# TYPE mass11_refused_connections_total counter\n";
    t += "mass11_refused_connections_total " + std::to_string(refused_) + "\n";
    t += "# HELP mass11_workers Worker processes alive.\n# TYPE mass11_workers gauge\n";
    t += "mass11_workers " + std::to_string(gauges.workers) + "\n";
    t += "# HELP mass11_workers_busy Worker processes converting.\n";
    t += "# TYPE mass11_workers_busy gauge\n";
    t += "mass11_workers_busy " + std::to_string(gauges.busy) + "\n";
    t += "# HELP mass11_queued_conversions Conversions waiting for a worker.\n";
    t += "# TYPE mass11_queued_conversions gauge\n";
    t += "mass11_queued_conversions " + std::to_string(gauges.queued) + "\n";
    t += "# HELP mass11_connections Open client connections.\n";
    t += "# TYPE mass11_connections gauge\n";
    t += "mass11_connections " + std::to_string(gauges.connections) + "\n";
    return t;
}

}  // namespace mass11::service
