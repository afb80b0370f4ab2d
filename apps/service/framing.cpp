// SPDX-License-Identifier: Apache-2.0
#include "framing.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace mass11::service {

namespace {

// Decides from a request's header fields whether its body end and its host are unambiguous.
// CheckFraming first gathers the codings, lengths and hosts from the whole field list, so repeated
// fields are judged together with comma-separated ones, and then applies its rules in order: Host,
// Content-Length, Transfer-Encoding. The first rule broken becomes the reply through Refusal; no
// value means the request may go on.
HttpReply Refusal(unsigned status, const std::string &why) {
    HttpReply reply;
    reply.status = status;
    reply.body = why + "\n";
    return reply;
}

std::string Trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The items of a comma-separated field, each trimmed; empty items kept, so
// that "chunked," is not taken for "chunked".
std::vector<std::string> Items(const std::string &value) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        // Without a comma the count is larger than what is left, and substr stops at the end. Even
        // an empty value yields one item, so a coded request has at least one coding and
        // codings.back() is valid.
        items.push_back(Trimmed(value.substr(start, comma - start)));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

bool Digits(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A Host is a name or address with an optional port: nothing that could
// make it a path, a user or a second field.
bool HostValue(const std::string &value) {
    // The value comes in trimmed, so a space found here lies inside it. An empty value passes.
    for (const char c : value)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == '/' || c == '\\' ||
            c == '?' || c == '#' || c == '@' || c == ',')
            return false;
    return true;
}

}  // namespace

std::optional<HttpReply> CheckFraming(unsigned version, const HeaderFields &fields) {
    std::vector<std::string> codings, lengths;
    bool coded = false;
    size_t hosts = 0;
    for (const auto &[name, value] : fields) {
        if (boost::beast::iequals(name, "Transfer-Encoding")) {
            coded = true;
            for (std::string &item : Items(value)) codings.push_back(std::move(item));
        } else if (boost::beast::iequals(name, "Content-Length")) {
            for (std::string &item : Items(value)) lengths.push_back(std::move(item));
        } else if (boost::beast::iequals(name, "Host")) {
            ++hosts;
            if (!HostValue(Trimmed(value))) return Refusal(400, "the Host header is not a host");
        }
    }
    if (version >= 11 && hosts == 0) return Refusal(400, "an HTTP/1.1 request needs a Host header");
    if (hosts > 1) return Refusal(400, "the request has more than one Host header");
    // Lengths are compared as text: "5, 5" passes, while "5, 6", "5, 05" and "5," are refused.
    for (const std::string &length : lengths)
        if (!Digits(length) || length != lengths.front())
            return Refusal(400, "the Content-Length is not one number");
    if (!coded) return std::nullopt;
    if (version < 11)
        return Refusal(400, "an HTTP/1.0 request cannot have a Transfer-Encoding");
    if (!lengths.empty())
        return Refusal(400, "the request has both a Transfer-Encoding and a Content-Length");
    // Lowercased first because coding names ignore case and the comparisons below are exact.
    for (std::string &coding : codings)
        for (char &c : coding)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (codings.size() == 1 && codings.front() == "chunked") return std::nullopt;
    // chunked last: the length is known, but the codings before it are not served.
    if (codings.back() == "chunked" && std::count(codings.begin(), codings.end(), "chunked") == 1)
        return Refusal(501, "only the chunked transfer coding is served");
    // "gzip, chunked" got 501 above; "chunked, gzip" and "chunked, chunked" end here with 400.
    return Refusal(400, "the Transfer-Encoding does not end with chunked: the body's end is unknown");
}

}  // namespace mass11::service
