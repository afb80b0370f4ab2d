// SPDX-License-Identifier: Apache-2.0
#include "request_path.h"

#include <sstream>

#include "framing.h"

namespace mass11::service {

namespace http = boost::beast::http;

// Carries a request from its parsed headers to a verdict, and a reply to the HTTP message that is
// sent. ExamineHeaders checks the framing, then routes the headers without a body, and fills a
// HeaderVerdict for the caller to act on. ReadFailure and AnswerOf cover the requests that fail in
// the parser and the common head of the answers. The view made here looks headers up in head by
// reference, so it must not outlive it.
RequestView ViewOf(const RequestHead &head, bool bodyRead) {
    return RequestView{std::string(head.method_string()), std::string(head.target()),
                       [&head](const std::string &name) {
                           const auto found = head.find(name);
                           // A header that is absent and one that is empty look the same to the
                           // router.
                           return found == head.end() ? std::string() : std::string(found->value());
                       },
                       bodyRead};
}

HeaderVerdict ExamineHeaders(const ApiContext &api, const RequestHead &head,
                             std::optional<uint64_t> contentLength, uint64_t maxBody) {
    HeaderVerdict verdict;
    // A request whose framing two readers could take apart is answered and
    // the connection closed, so that no second request is read out of its body.
    HeaderFields fields;
    for (const auto &field : head)
        fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    if (std::optional<HttpReply> refused = CheckFraming(head.version(), fields)) {
        verdict.refusal = std::move(refused);
        return verdict;
    }
    // A client without the token cannot make the service take 32 MiB.
    Plan early = Route(api, ViewOf(head, false), std::string());
    // Set before the refusal is decided, so that a refused request is still counted under its
    // endpoint; one refused for its framing keeps "unread".
    verdict.endpoint = early.endpoint;
    if (!early.convert && early.reply.status >= 400) {
        verdict.refusal = std::move(early.reply);
        return verdict;
    }
    // A body of exactly maxBody bytes passes. A chunked request announces no length, so its limit
    // shows up later as body_limit in ReadFailure.
    verdict.tooLarge = contentLength && *contentLength > maxBody;
    verdict.convert = early.convert;
    return verdict;
}

std::optional<HttpReply> ReadFailure(boost::beast::error_code ec, uint64_t maxBody) {
    // The two limit errors belong to the parser's own category, so they must be picked out before
    // the general test for it below.
    if (ec == http::error::body_limit)
        return HttpReply{413,
                         "text/plain; charset=UTF-8",
                         "the document is larger than " + std::to_string(maxBody) + " bytes\n",
                         {}};
    if (ec == http::error::header_limit)
        return HttpReply{431, "text/plain; charset=UTF-8", "the headers are too large\n", {}};
    if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
        return HttpReply{400, "text/plain; charset=UTF-8", "not an HTTP request\n", {}};
    return std::nullopt;
}

Answer AnswerOf(HttpReply reply, unsigned version, bool keepAlive) {
    Answer answer;
    answer.version(version);
    answer.result(reply.status);
    answer.set(http::field::content_type, reply.contentType);
    answer.set("X-Content-Type-Options", "nosniff");
    answer.set(http::field::cache_control, "no-store");
    // set replaces a field of the same name, so a reply's own headers win over the defaults above.
    for (const auto &[name, value] : reply.headers) answer.set(name, value);
    // Depends on the version set above: HTTP/1.0 and 1.1 express keep-alive differently.
    answer.keep_alive(keepAlive);
    answer.body() = std::move(reply.body);
    answer.prepare_payload();
    return answer;
}

const std::string &TooManyConnections() {
    // Built once, on first use, and kept until the program ends; asynchronous writes point into it
    // without a copy.
    static const std::string bytes = [] {
        std::ostringstream out;
        out << AnswerOf(
            HttpReply{
                503, "text/plain; charset=UTF-8", "too many connections\n", {{"Retry-After", "1"}}},
            11, false);
        return out.str();
    }();
    return bytes;
}

}  // namespace mass11::service
