// SPDX-License-Identifier: Apache-2.0
// The request path apart from the sockets: what a request's headers decide
// (its framing, then what they alone refuse, then its size), the answer to a
// request that cannot be read, and the head every answer has. A connection
// runs it over its socket; the fuzz target over bytes, with a stand-in worker.
#ifndef MASS11_SERVICE_REQUEST_PATH_H
#define MASS11_SERVICE_REQUEST_PATH_H

#include <stdint.h>

#include <boost/beast/http.hpp>
#include <optional>
#include <string>

#include "api.h"

namespace mass11::service {

using RequestHead = boost::beast::http::request_header<>;
using Answer = boost::beast::http::response<boost::beast::http::string_body>;

// A request line that is longer than this, or headers that are, get 431.
constexpr uint32_t kHeaderLimit = 16 * 1024;

// The request as the router reads it; bodyRead false: its headers alone.
RequestView ViewOf(const RequestHead &head, bool bodyRead = true);

struct HeaderVerdict {
    std::string endpoint = "unread";   // the label in the metrics and the log
    std::optional<HttpReply> refusal;  // answered at once; the connection closes after it
    bool tooLarge = false;             // its Content-Length is past the body limit: 413
    bool convert = false;              // a conversion, once its body is read
};

// Where the body ends and whom it is for first, then what the headers alone
// refuse (no token, no such resource, a method or an Accept not served, a bad
// parameter), then the announced length: all before a byte of the body.
HeaderVerdict ExamineHeaders(const ApiContext &api, const RequestHead &head,
                             std::optional<uint64_t> contentLength, uint64_t maxBody);

// The answer to a request the parser gave up on; nothing when the peer went
// away in the middle of it (or stopped sending: no one is left to answer).
std::optional<HttpReply> ReadFailure(boost::beast::error_code ec, uint64_t maxBody);

// An answer with the head every answer has: its type, nosniff, no-store, its
// length counted from its body.
Answer AnswerOf(HttpReply reply, unsigned version, bool keepAlive);

// The whole 503 written to a connection over the caps, as one string.
const std::string &TooManyConnections();

}  // namespace mass11::service

#endif
