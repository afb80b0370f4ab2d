// SPDX-License-Identifier: Apache-2.0
// The framing of a request, checked once its headers are in and before any
// handler sees it: where its body ends (Transfer-Encoding, Content-Length) and
// whom it is for (Host). A request whose end two readers could place apart is
// answered and its connection closed, never read on: a proxy in front of the
// service and the service must agree on where the next request begins.
#ifndef MASS11_SERVICE_FRAMING_H
#define MASS11_SERVICE_FRAMING_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api.h"

namespace mass11::service {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// version: 10 or 11. Nothing when the framing can be trusted; otherwise the
// answer (400, or 501 for a transfer coding not served), after which the
// connection is closed.
std::optional<HttpReply> CheckFraming(unsigned version, const HeaderFields &fields);

}  // namespace mass11::service

#endif
