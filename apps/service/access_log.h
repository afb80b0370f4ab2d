// SPDX-License-Identifier: Apache-2.0
// The access log: one JSON object per request on standard output, whole lines
// only, whatever the threads that write them.
#ifndef MASS11_SERVICE_ACCESS_LOG_H
#define MASS11_SERVICE_ACCESS_LOG_H

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace mass11::service {

class AccessLog {
  public:
    void Write(const nlohmann::ordered_json &line);

  private:
    std::mutex mutex_;
};

// Now, in UTC to the millisecond: "2027-01-04T21:30:00.123Z".
std::string Timestamp();

}  // namespace mass11::service

#endif
