// SPDX-License-Identifier: Apache-2.0
#include "access_log.h"

#include <stdio.h>
#include <time.h>

namespace mass11::service {

void AccessLog::Write(const nlohmann::ordered_json &line) {
    // Text that is not UTF-8 (a target, say) is replaced, never a reason to lose the line.
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

std::string Timestamp() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc;
    gmtime_r(&now.tv_sec, &utc);
    char text[40];
    const size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    snprintf(text + n, sizeof text - n, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

}  // namespace mass11::service
