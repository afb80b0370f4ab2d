// SPDX-License-Identifier: Apache-2.0
// The service's interface, apart from the network: a request (method, target,
// headers, body) becomes either an answer at once or a conversion and the way
// its result is answered. The text-extraction interface that search and
// archive systems call (/tika, /rmeta, /meta, /detect/stream, /version) and
// our own /convert/{format}, /status and /metrics.
#ifndef MASS11_SERVICE_API_H
#define MASS11_SERVICE_API_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "wire.h"

namespace mass11::service {

struct HttpReply {
    unsigned status = 200;
    std::string contentType = "text/plain; charset=UTF-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beside the ones every answer has
};

struct RequestView {
    std::string method;  // "PUT"
    std::string target;  // "/convert/text?page=2"
    // A header's value, empty when the request has none.
    std::function<std::string(const std::string &name)> header;
    // false: only the headers are in (the body is not read yet), to learn
    // whether they alone refuse the request.
    bool bodyRead = true;
};

struct Plan {
    std::string endpoint;  // the label in the metrics and the log: fixed, never from the request
    bool convert = false;  // false: reply is the answer
    HttpReply reply;
    ConversionJob job;  // convert: this conversion, then finish(result) is the answer
    std::function<HttpReply(const ConversionResult &)> finish;
};

struct ApiContext {
    std::string version;  // "mass11-filter 1.0.0"
    std::string token;    // empty: no token is asked for
    bool testFaults = false;
    FilterIdentity identity;
    std::function<std::string()> status;   // the body of GET /status
    std::function<std::string()> metrics;  // the body of GET /metrics
};

Plan Route(const ApiContext &context, const RequestView &request, std::string body);

// Parts of a request, exposed for their tests.
std::string FileNameOf(const std::string &disposition);
// A multipart/form-data upload's file (RFC 7578): the first part with a file
// name, else the first part; its bytes and its name. False when the body
// holds no part.
bool FormFile(const std::string &body, const std::string &boundary, std::string *file,
              std::string *name);
// The boundary of a multipart/form-data Content-Type; empty: not one.
std::string FormBoundary(const std::string &contentType);
// The media ranges of an Accept header without their parameters, the most
// wanted (q) first; those refused (q=0) last, as "-type".
std::vector<std::string> MediaRanges(const std::string &accept);
// Whether type is acceptable: some range takes it and none refuses it.
bool Admits(const std::vector<std::string> &ranges, const std::string &type);

}  // namespace mass11::service

#endif
