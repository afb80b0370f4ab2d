// SPDX-License-Identifier: Apache-2.0
// The service's request path without its sockets: the bytes a client sends,
// read as a connection reads them (the parser's limits, the framing checks,
// what the headers alone refuse, the body limit), routed with its options,
// and answered, a conversion's result coming from a stand-in worker that
// reports every outcome. Requests pipelined in one input are read in turn
// until one closes the connection.
//
// Every answer must be one whole HTTP response and nothing more when read
// back (no header or body of the client's making can split it), carry the
// head every answer has, and have a status the service gives.
//
// Input: byte 0 chooses the settings (a token asked for or not, the body
// limit) and the stand-in's outcomes; the rest is what the client sends.
#include <stddef.h>
#include <stdint.h>

#include <boost/beast/http.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "api.h"
#include "fuzz_host.h"
#include "request_path.h"

namespace {

namespace http = boost::beast::http;
using namespace mass11::service;

// The statuses the service answers with.
bool Known(unsigned status) {
    switch (status) {
    case 200:
    case 400:
    case 401:
    case 404:
    case 405:
    case 406:
    case 413:
    case 415:
    case 422:
    case 431:
    case 500:
    case 501:
    case 503:
    case 504: return true;
    default: return false;
    }
}

// What a worker could report, drawn from the selector and the request's own bytes.
// Its messages are its own (a worker never quotes the client); its output is
// the body, whatever bytes that holds.
ConversionResult StandIn(uint8_t choice, const std::string &body) {
    ConversionResult result;
    result.outcome = static_cast<Outcome>(choice % 11);
    result.output = body;
    result.message = "the stand-in ended (" + std::to_string(body.size()) + " bytes)";
    if (result.outcome == Outcome::kNotDocument) result.verdict = "not a Mass 11 document";
    if (choice & 0x10) result.doubt = "no text in " + std::to_string(body.size()) + " bytes";
    result.lines = body.size();
    result.pages = choice >> 5;
    result.milliseconds = 1.5;
    return result;
}

// The answer as a client reads it: one response, whole, with nothing after it.
void CheckAnswer(HttpReply reply, unsigned version, bool keep) {
    const unsigned status = reply.status;
    FUZZ_CHECK(Known(status));
    std::ostringstream out;
    out << AnswerOf(std::move(reply), version, keep);
    const std::string bytes = out.str();
    http::response_parser<http::string_body> back;
    back.eager(true);
    back.body_limit(bytes.size());
    boost::beast::error_code ec;
    const size_t used = back.put(boost::asio::buffer(bytes), ec);
    FUZZ_CHECK(!ec);
    FUZZ_CHECK(back.is_done());
    FUZZ_CHECK(used == bytes.size());
    const auto &answer = back.get();
    FUZZ_CHECK(answer.result_int() == status);
    FUZZ_CHECK(answer[http::field::cache_control] == "no-store");
    FUZZ_CHECK(answer["X-Content-Type-Options"] == "nosniff");
    FUZZ_CHECK(answer.keep_alive() == keep);
    // A refusal or failure is one line of text, whatever the request held.
    if (status >= 400 && answer[http::field::content_type].starts_with("text/plain")) {
        const std::string &text = answer.body();
        FUZZ_CHECK(!text.empty() && text.find('\n') == text.size() - 1);
        FUZZ_CHECK(text.find('\r') == std::string::npos);
    }
}

// The label in the metrics and the log is one of the service's, never the request's.
bool Label(const std::string &endpoint) {
    if (endpoint.empty() || endpoint.size() > 40) return false;
    for (char c : endpoint)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_'))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t settings = data[0];
    ApiContext api;
    api.version = "mass11-filter 0.0.0";
    if (settings & 1) api.token = "T0ken";
    api.identity.name = "Mass 11";
    api.status = [] { return std::string("{\"status\":\"ok\"}\n"); };
    api.metrics = [] { return std::string("mass11_requests_total 0\n"); };
    const uint64_t maxBody = (settings & 2) ? 64 : uint64_t(32) << 20;
    const char *next = reinterpret_cast<const char *>(data + 1);
    size_t left = size - 1;
    for (int request = 0; request < 16; ++request) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(std::numeric_limits<uint64_t>::max());
        boost::beast::error_code ec;
        auto feed = [&] {
            while (!ec && !parser.is_done() && !(parser.is_header_done() && !parser.eager())) {
                if (left == 0) {
                    parser.put_eof(ec);
                    break;
                }
                const size_t used = parser.put(boost::asio::buffer(next, left), ec);
                next += used;
                left -= used;
                if (ec == http::error::need_more) {
                    if (left == 0) {
                        ec = {};
                        parser.put_eof(ec);
                    } else if (used == 0) {
                        break;  // cannot happen with the whole rest given
                    } else {
                        ec = {};
                    }
                }
            }
        };
        feed();
        if (ec || !parser.is_header_done()) {
            if (std::optional<HttpReply> refused = ReadFailure(ec, maxBody))
                CheckAnswer(std::move(*refused), 11, false);
            return 0;
        }
        const RequestHead &head = parser.get();
        const unsigned version = head.version();
        std::optional<uint64_t> length;
        if (parser.content_length()) length = *parser.content_length();
        HeaderVerdict verdict = ExamineHeaders(api, head, length, maxBody);
        FUZZ_CHECK(Label(verdict.endpoint));
        if (verdict.refusal) {
            CheckAnswer(std::move(*verdict.refusal), version, false);
            return 0;
        }
        if (verdict.tooLarge) {
            CheckAnswer(*ReadFailure(http::error::body_limit, maxBody), version, false);
            return 0;
        }
        parser.body_limit(maxBody);
        parser.eager(true);
        feed();
        if (ec || !parser.is_done()) {
            if (std::optional<HttpReply> refused = ReadFailure(ec, maxBody))
                CheckAnswer(std::move(*refused), version, false);
            return 0;
        }
        http::request<http::string_body> &whole = parser.get();
        const bool keep = whole.keep_alive();
        std::string body = whole.body();
        Plan plan = Route(api, ViewOf(whole), std::move(whole.body()));
        FUZZ_CHECK(Label(plan.endpoint) && plan.endpoint == verdict.endpoint);
        HttpReply reply =
            plan.convert ? plan.finish(StandIn(settings >> 2, body)) : std::move(plan.reply);
        CheckAnswer(std::move(reply), version, keep);
        if (!keep) return 0;
    }
    return 0;
}
