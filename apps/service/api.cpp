// SPDX-License-Identifier: Apache-2.0
#include "api.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <nlohmann/json.hpp>
#include <set>

#include "filter/document_check.h"
#include "writers/registry.h"

namespace mass11::service {

namespace {

using Json = nlohmann::ordered_json;

// Decides what each HTTP request gets, without converting anything itself. Route checks the token,
// the resource, the parameters and the method in that order, then either fills plan.reply at once
// or fills plan.job, sets plan.convert and leaves plan.finish to turn the conversion's result into
// a reply. The parsers for queries, Accept, Content-Disposition and multipart forms feed it, and
// Failure maps an unsuccessful outcome to a status. No state is kept between requests; the static
// tables are constant.
constexpr size_t kMaxFileName = 1024;

// Strips spaces and tabs only, not line ends; text made of nothing else gives an empty string.
std::string Trim(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Changes ASCII letters alone, whatever the locale, and leaves bytes of 0x80 and above as they
// are.
std::string Lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "%41" into 4 * 16 + 1 = 65, "A". An escape that is cut short or not hexadecimal stays as
// written, and decoding is done once, so "%2541" gives "%41". The result may hold any byte, zero
// included.
std::string PercentDecoded(const std::string &text, bool plusIsSpace) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "a%4" the percent sign is at 1 and 1 + 2 is not
        // below 3, so it is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() + 0 && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            // A plus means a space in a query but itself in a header's file name. An escaped plus,
            // "%2B", takes the other branch and stays a plus.
            out += plusIsSpace && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::string Dump(const Json &json) {
    // A name that is not UTF-8 is shown with U+FFFD rather than refused.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Ends the text with a line end; replies that must not have one, such as /version, set the body
// directly.
HttpReply Text(unsigned status, const std::string &text) {
    HttpReply reply;
    reply.status = status;
    reply.body = text + "\n";
    return reply;
}

HttpReply JsonReply(const Json &json) {
    HttpReply reply;
    reply.contentType = "application/json";
    reply.body = Dump(json) + "\n";
    return reply;
}

// Both ways to an HTML page, /convert/html and /tika, come through here, so that each carries the
// content policy.
HttpReply Html(std::string page) {
    HttpReply reply;
    reply.contentType = "text/html; charset=UTF-8";
    reply.body = std::move(page);
    reply.headers.emplace_back("Content-Security-Policy", kHtmlContentPolicy);
    return reply;
}

// A conversion's message may name files of the server (a program's
// reference document, a worker's temporary file): the client sees each
// absolute path as "a file of the server".
std::string WithoutServerPaths(const std::string &message) {
    std::string shown;
    size_t i = 0;
    while (i < message.size()) {
        // A slash counts only at the start or after a space, a quote or an opening parenthesis, so
        // "text/html" and "and/or" are left whole.
        const bool startsPath =
            message[i] == '/' && (i == 0 || message[i - 1] == ' ' || message[i - 1] == '\'' ||
                                  message[i - 1] == '"' || message[i - 1] == '(');
        if (!startsPath) {
            shown += message[i++];
            continue;
        }
        // A colon ends the path only before a space or at the end of the message: "/tmp/a:b:
        // denied" becomes "a file of the server: denied". The slash itself is no stop character,
        // so the loop always moves on.
        while (i < message.size() && message[i] != ' ' && message[i] != '\'' && message[i] != '"' &&
               message[i] != ')' && message[i] != '\n' &&
               !(message[i] == ':' && (i + 1 == message.size() || message[i + 1] == ' ')))
            ++i;
        shown += "a file of the server";
    }
    return shown;
}

// The answer to a conversion that did not give a document.
HttpReply Failure(const ConversionResult &result) {
    // A document that is not recognised is answered with the verdict, the other outcomes with the
    // message. There is no default, so a compiler can warn of an outcome without a case.
    switch (result.outcome) {
    // The callers answer a conversion that succeeded themselves; one that came here would get the
    // 500 at the end.
    case Outcome::kConverted: break;
    case Outcome::kNotDocument: return Text(415, result.verdict);
    case Outcome::kBadOption: return Text(400, result.message);
    case Outcome::kFailed:
        return Text(422, "the document could not be read: " + WithoutServerPaths(result.message));
    case Outcome::kOutOfMemory:
    case Outcome::kCrashed: return Text(500, WithoutServerPaths(result.message));
    case Outcome::kTimedOut: return Text(504, WithoutServerPaths(result.message));
    case Outcome::kNoPage: return Text(404, result.message);
    case Outcome::kServerFailed:
        return Text(500, "the service could not convert: " + WithoutServerPaths(result.message));
    case Outcome::kExpired:
    case Outcome::kNoWorker: {
        // Both outcomes ask the client to come back: Retry-After is in seconds.
        HttpReply reply = Text(503, result.message);
        reply.headers.emplace_back("Retry-After", "1");
        return reply;
    }
    }
    return Text(500, "no result");
}

// Builds the metadata in the order of insertion, which ordered_json keeps. Name, verdict and doubt
// are left out when empty. The size is a parameter because the body has been moved into the job by
// the time this runs.
Json Metadata(const ApiContext &context, const ConversionResult &result,
              const std::string &resourceName, size_t bodyBytes) {
    Json m;
    m["Content-Type"] = kDocumentMediaType;
    m["Content-Length"] = std::to_string(bodyBytes);
    if (!resourceName.empty()) m["resourceName"] = resourceName;
    m["X-TIKA:Parsed-By"] = "mass11-filter";  // every value a string
    m["X-TIKA:parse_time_millis"] = std::to_string(static_cast<uint64_t>(result.milliseconds));
    m["X-Mass11:filter"] = context.identity.name;
    m["X-Mass11:filter-kind"] = std::to_string(context.identity.kind);
    // Sixteen bytes hold "0x", the eight digits of a 32-bit value and the final zero.
    char version[16];
    snprintf(version, sizeof version, "0x%X", context.identity.version);
    m["X-Mass11:filter-version"] = version;
    m["X-Mass11:lines"] = std::to_string(result.lines);
    m["xmpTPg:NPages"] = std::to_string(result.pages);
    if (!result.verdict.empty()) m["X-Mass11:verdict"] = result.verdict;
    if (!result.doubt.empty()) m["X-Mass11:doubt"] = result.doubt;
    return m;
}

bool SameSecret(const std::string &a, const std::string &b) {
    // Every byte is compared, so the time says nothing of where they differ.
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    // Beyond the end of b the bytes are compared with 0. That alone would match "ab" with "ab"
    // plus a zero byte, but differ starts at 1 for unequal lengths and is only ORed, so it stays
    // set.
    for (size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return differ == 0;
}

// "Bearer TOKEN", the scheme in any case (RFC 9110 11.1), spaces around the token.
bool Authorized(const std::string &header, const std::string &token) {
    // For "Bearer  abc" the first blank is at 6: the scheme before it is compared in lower case,
    // and the rest is trimmed to "abc". "Bearer" alone has no blank left after trimming and is
    // refused.
    const std::string value = Trim(header);
    const size_t space = value.find_first_of(" \t");
    if (space == std::string::npos || Lower(value.substr(0, space)) != "bearer") return false;
    return SameSecret(Trim(value.substr(space)), token);
}

// A parameter's name as an error shows it: one line, short, printable.
std::string Shown(const std::string &name) {
    constexpr size_t kShownName = 64;
    // Control characters and DEL become "?". The cast below matters where char is signed: a UTF-8
    // byte would be negative and count as a control character.
    std::string shown;
    for (const char c : name.substr(0, kShownName))
        shown += static_cast<unsigned char>(c) < ' ' || c == 0x7F ? '?' : c;
    return name.size() > kShownName ? shown + "..." : shown;
}

// The query's parameters, decoded, in order; false with why when one is given
// twice or has no name. A flag alone ("layout") has the value "".
bool Parameters(const std::string &query, std::vector<std::pair<std::string, std::string>> *out,
                std::string *why) {
    // Holds decoded names, so "a=1&%61=2" is found to give "a" twice.
    std::set<std::string> seen;
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string item = query.substr(start, end - start);
        // Steps past the "&"; after the last item this is beyond the end and the loop stops. The
        // empty item in "a=1&&b" is skipped.
        start = end + 1;
        if (item.empty()) continue;
        // Only the first equals sign divides, so "a=b=c" is "a" with "b=c". Splitting comes before
        // decoding, so an escaped "&" or "=" stays part of a name or value.
        const size_t equals = item.find('=');
        std::string key = PercentDecoded(item.substr(0, equals), true);
        std::string value =
            equals == std::string::npos ? "" : PercentDecoded(item.substr(equals + 1), true);
        if (key.empty()) {
            *why = "a parameter has no name";
            return false;
        }
        if (!seen.insert(key).second) {
            *why = "parameter '" + Shown(key) + "' is given more than once";
            return false;
        }
        out->emplace_back(std::move(key), std::move(value));
    }
    return true;
}

struct Endpoint {
    const char *path;
    const char *method;
};

// Looks for the exact type behind the "-" with which MediaRanges marks a range of q=0.
bool Refused(const std::vector<std::string> &ranges, const std::string &type) {
    for (const std::string &range : ranges)
        if (range[0] == '-' && range.compare(1, std::string::npos, type) == 0) return true;
    return false;
}

// What /tika gives for an Accept header: "text", "html", "json" or "xml";
// empty: none of them.
std::string TikaChoice(const std::vector<std::string> &ranges) {
    if (ranges.empty()) return "text";
    struct Kind {
        const char *type, *choice;
    };
    static const Kind kKinds[] = {{"text/plain", "text"},
                                  {"text/html", "html"},
                                  {"application/json", "json"},
                                  {"text/xml", "xml"}};
    for (const std::string &range : ranges) {
        if (range[0] == '-') break;  // the refusals come last
        if (range == "application/xhtml+xml") return "html";
        // Admits sees this one range, not the whole list, so the client's order of preference
        // decides; the refusals are therefore checked separately against all ranges.
        for (const Kind &kind : kKinds)
            if (Admits({range}, kind.type) && !Refused(ranges, kind.type)) return kind.choice;
    }
    return std::string();
}

// text/xml, as the extraction-server convention gives it: an XHTML document,
// the resource's name as its title and a meta element, each line of the text
// a paragraph. What XML 1.0 cannot hold (control characters) is left out.
HttpReply Xhtml(const std::string &text, const std::string &name) {
    auto escaped = [](const std::string &in) {
        std::string out;
        for (const char c : in) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Keeps tabs and bytes of 0x80 and above, which the cast makes compare as large
                // values; other control characters, a carriage return among them, are dropped.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
            }
        }
        return out;
    };
    std::string page =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n";
    if (!name.empty()) page += "<meta name=\"resourceName\" content=\"" + escaped(name) + "\"/>\n";
    page += "<title>" + escaped(name) + "</title>\n</head>\n<body>\n";
    size_t start = 0;
    // "a\n\nb\n" gives three paragraphs, the middle one empty; the last line end does not start a
    // fourth.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        page += "<p>" + escaped(text.substr(start, end - start)) + "</p>\n";
        start = end + 1;
    }
    page += "</body>\n</html>\n";
    HttpReply reply;
    reply.contentType = "text/xml; charset=UTF-8";
    reply.body = std::move(page);
    return reply;
}

HttpReply NotAcceptable(const std::string &types) {
    return Text(406, "this resource can only be given as " + types);
}

// Reads the parameters of a Content-Disposition or Content-Type value and ignores what stands
// before the first semicolon. 'form-data; name="f"; filename="a;b.doc"' gives name "f" and
// filename "a;b.doc". Names come back in lower case, values as sent, duplicates included.
std::vector<std::pair<std::string, std::string>> DispositionParameters(const std::string &text) {
    // Parameters split at the semicolons outside quoted strings (RFC 6266).
    std::vector<std::pair<std::string, std::string>> parameters;
    size_t i = text.find(';');
    while (i != std::string::npos && i < text.size()) {
        ++i;
        const size_t equals = text.find_first_of("=;", i);
        // A piece without an equals sign is passed over: i goes to the next semicolon, or to npos,
        // which ends the loop.
        if (equals == std::string::npos || text[equals] == ';') {
            i = equals;
            continue;
        }
        std::string name = Lower(Trim(text.substr(i, equals - i)));
        i = text.find_first_not_of(" \t", equals + 1);
        std::string value;
        if (i != std::string::npos && text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value.
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                value += text[i];
            }
            // Anything between the closing quote and the next semicolon is ignored. A quote that
            // is never closed leaves i at the end, the search gives npos and the loop stops.
            i = text.find(';', i);
        } else if (i != std::string::npos) {
            const size_t end = text.find(';', i);
            value = Trim(text.substr(i, end == std::string::npos ? end : end - i));
            i = end;
        }
        parameters.emplace_back(std::move(name), std::move(value));
    }
    return parameters;
}

}  // namespace

// Gives the boundary of a multipart/form-data type, or an empty string when the type is another or
// the boundary is absent, empty or longer than the 70 characters MIME allows.
std::string FormBoundary(const std::string &contentType) {
    const size_t semicolon = contentType.find(';');
    std::string type = contentType.substr(0, semicolon);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    // The semicolon must be known to exist before the loop below: substr at npos would throw.
    if (!boost::beast::iequals(type, "multipart/form-data") || semicolon == std::string::npos)
        return std::string();
    // The parameters as a disposition's are (quoted strings, semicolons in them).
    for (const auto &[name, value] : DispositionParameters(contentType.substr(semicolon)))
        if (name == "boundary" && !value.empty() && value.size() <= 70) return value;
    return std::string();
}

// Takes the first part that has a file name; if none has, the first part of all. Returns false
// when no part is complete. The boundary must not be empty. *name is written only for a part with
// a file name, so otherwise the caller's value stands.
bool FormFile(const std::string &body, const std::string &boundary, std::string *file,
              std::string *name) {
    const std::string delimiter = "--" + boundary;
    // The first delimiter may open the body with no line end before it; elsewhere the match starts
    // at the line end, which the two bytes added below step over.
    size_t at =
        body.compare(0, delimiter.size(), delimiter) == 0 ? 0 : body.find("\r\n" + delimiter);
    if (at == std::string::npos) return false;
    if (at != 0) at += 2;
    bool any = false;
    for (;;) {
        // At the top of each round, at is on a delimiter; this moves it to what follows, either
        // "--" or the rest of the line.
        at += delimiter.size();
        if (body.compare(at, 2, "--") == 0) break;  // the close delimiter
        const size_t line = body.find("\r\n", at);  // after transport padding
        // The search starts at the delimiter's own line end, so a part with no headers, where a
        // blank line follows at once, is found too.
        const size_t headersEnd = line == std::string::npos ? line : body.find("\r\n\r\n", line);
        if (headersEnd == std::string::npos) break;
        const size_t start = headersEnd + 4;
        // The line end before a delimiter belongs to the delimiter, so it is not part of the file.
        const size_t end = body.find("\r\n" + delimiter, start);
        // A part with no delimiter after it was cut off and is not taken.
        if (end == std::string::npos) break;
        bool named = false;
        std::string partName;
        // Walks the header lines; the last one ends at headersEnd, so the search for a line end
        // succeeds each time and l then passes headersEnd.
        for (size_t l = line + 2; l < headersEnd;) {
            const size_t e = body.find("\r\n", l);
            const std::string header = body.substr(l, e - l);
            l = e + 2;
            const size_t colon = header.find(':');
            if (colon == std::string::npos ||
                !boost::beast::iequals(header.substr(0, colon), "content-disposition"))
                continue;
            for (const auto &[key, value] : DispositionParameters(header.substr(colon + 1)))
                named |= key == "filename" || key == "filename*";
            partName = FileNameOf(header.substr(colon + 1));
        }
        // A part without a file name is kept only if it is the first, and a later one with a file
        // name replaces it.
        if (named || !any) *file = body.substr(start, end - start);
        any = true;
        if (named) {  // the first file is the one
            *name = partName;
            return true;
        }
        at = end + 2;
    }
    return any;
}

// Prefers "filename*" to "filename" wherever each stands. The plain form is used when the extended
// one is absent, malformed, empty or in another charset.
std::string FileNameOf(const std::string &disposition) {
    const auto parameters = DispositionParameters(disposition);
    std::string plain, extended;
    for (const auto &[name, value] : parameters) {
        if (name == "filename") plain = value;
        if (name != "filename*") continue;
        // charset'language'percent-encoded (RFC 8187): UTF-8, or ISO-8859-1 made UTF-8.
        const size_t quote = value.find('\'');
        // In "UTF-8''a%20b.doc" the quotes are at 5 and 6: the charset is what precedes the first,
        // the name what follows the second, and the language between them is ignored.
        const size_t second = quote == std::string::npos ? quote : value.find('\'', quote + 1);
        if (second == std::string::npos) continue;
        const std::string charset = Lower(value.substr(0, quote));
        const std::string bytes = PercentDecoded(value.substr(second + 1), false);
        if (charset == "utf-8") {
            extended = bytes;
        } else if (charset == "iso-8859-1") {
            extended.clear();
            for (const char c : bytes) {
                const unsigned char b = static_cast<unsigned char>(c);
                if (b < 0x80) {
                    extended += c;
                } else {
                    // A Latin-1 byte of 0x80 or more becomes two UTF-8 bytes: 0xE9 gives 0xC0 | 3
                    // = 0xC3 and 0x80 | 0x29 = 0xA9.
                    extended += static_cast<char>(0xC0 | (b >> 6));
                    extended += static_cast<char>(0x80 | (b & 0x3F));
                }
            }
        }
    }
    std::string chosen = extended.empty() ? plain : extended;
    if (chosen.size() > kMaxFileName) chosen.resize(kMaxFileName);
    return chosen;
}

// Turns an Accept header into lower-case types, the most wanted first and the refused last behind
// a "-". "text/html;q=0.5, text/plain, text/xml;q=0" gives "text/plain", "text/html", "-text/xml".
std::vector<std::string> MediaRanges(const std::string &accept) {
    struct Range {
        std::string type;
        double q;
    };
    std::vector<Range> ranges;
    size_t start = 0;
    while (start < accept.size()) {
        size_t end = accept.find(',', start);
        if (end == std::string::npos) end = accept.size();
        const std::string item = accept.substr(start, end - start);
        start = end + 1;
        const size_t semicolon = item.find(';');
        const std::string range = Lower(Trim(item.substr(0, semicolon)));
        // A range without q counts as 1. A q that is not a number is read as 0 by strtod, which
        // makes the range a refusal.
        double q = 1;
        for (size_t p = semicolon; p != std::string::npos;) {
            const size_t next = item.find(';', p + 1);
            const std::string param = Lower(Trim(item.substr(p + 1, next - p - 1)));
            if (param.rfind("q=", 0) == 0) q = strtod(param.c_str() + 2, nullptr);
            p = next;
        }
        // Negative values and NaN become 0, since NaN would break the ordering the sort relies on.
        // A range that itself begins with "-" is dropped, as it would be taken for a refusal.
        if (!range.empty() && range[0] != '-') ranges.push_back({range, q > 0 ? q : 0});
    }
    // The most wanted first, the order of the header among equals.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const Range &a, const Range &b) { return a.q > b.q; });
    std::vector<std::string> types;
    for (const Range &range : ranges) types.push_back(range.q > 0 ? range.type : "-" + range.type);
    return types;
}

bool Admits(const std::vector<std::string> &ranges, const std::string &type) {
    if (ranges.empty()) return true;
    // The parameters are cut off first, so "text/html; charset=UTF-8" is compared as "text/html".
    const std::string bare = Lower(type.substr(0, type.find(';')));
    const std::string major = bare.substr(0, bare.find('/'));
    if (Refused(ranges, bare)) return false;
    for (const std::string &range : ranges)
        if (range == "*/*" || range == bare || range == major + "/*") return true;
    return false;
}

// The order of the checks decides which error a request with several faults gets. plan.convert is
// set once the body is ready to be converted, and each refusal after that must clear it again.
Plan Route(const ApiContext &context, const RequestView &request, std::string body) {
    Plan plan;
    const size_t question = request.target.find('?');
    std::string path = request.target.substr(0, question);
    const std::string query =
        question == std::string::npos ? "" : request.target.substr(question + 1);

    // The fixed endpoints and the methods they take.
    static const Endpoint kEndpoints[] = {
        {"/tika", "PUT"},        {"/tika/text", "PUT"},     {"/tika/html", "PUT"},
        {"/tika/json", "PUT"},   {"/rmeta", "PUT"},         {"/rmeta/text", "PUT"},
        {"/rmeta/html", "PUT"},  {"/rmeta/xml", "PUT"},     {"/rmeta/ignore", "PUT"},
        {"/meta", "PUT"},        {"/detect/stream", "PUT"}, {"/version", "GET"},
        {"/status", "GET"},      {"/metrics", "GET"},       {"/tika/form", "POST"},
        {"/rmeta/form", "POST"},
    };
    const Endpoint *endpoint = nullptr;
    for (const Endpoint &e : kEndpoints)
        if (path == e.path) endpoint = &e;
    const RendererInfo *renderer = nullptr;
    // The prefix is nine characters long, so "/convert/html" looks up "html"; an unknown format
    // leaves renderer null and ends in the 404.
    if (path.rfind("/convert/", 0) == 0) renderer = FindRenderer(path.substr(9));
    // Set before any refusal, so that refused requests carry it as well. It comes from the tables
    // or is "unknown", never the client's own path; the + 1 drops the leading slash.
    plan.endpoint = endpoint != nullptr   ? std::string(endpoint->path + 1)
                    : renderer != nullptr ? "convert/" + renderer->name
                                          : "unknown";
    // The token first, for every path: without it nothing is told, not even
    // which resources there are.
    if (!context.token.empty() && !Authorized(request.header("Authorization"), context.token)) {
        plan.reply = Text(401, "a bearer token is needed");
        plan.reply.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"mass11\"");
        return plan;
    }
    if (endpoint == nullptr && renderer == nullptr) {
        plan.reply = Text(404, "no such resource");
        return plan;
    }
    // Every parameter is read here, whatever the endpoint: one given twice,
    // or one the endpoint does not take, is refused, never passed on.
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string wrong;
    if (!Parameters(query, &parameters, &wrong)) {
        plan.reply = Text(400, wrong);
        return plan;
    }
    // This comes before the method is looked at, so GET /tika with a parameter gets 400 rather
    // than the greeting.
    if (endpoint != nullptr && !parameters.empty()) {
        plan.reply = Text(400, "parameter '" + Shown(parameters.front().first) + "': " + path +
                                   " takes no parameters (/convert/FORMAT does)");
        return plan;
    }

    // GET /tika greets, as the interface's clients expect when they look for a server.
    // HEAD is GET without the body (the door leaves it out).
    const bool get = request.method == "GET" || request.method == "HEAD";
    // Must precede the method check: the table lists /tika for PUT only, so a GET would be
    // answered with 405.
    if (path == "/tika" && get) {
        plan.reply = Text(200, "This is the Mass 11 filter service (" + context.version +
                                   "). PUT a document to /tika.");
        return plan;
    }
    const std::string method = endpoint != nullptr ? endpoint->method : "PUT";
    // HEAD passes wherever the table says GET; the formats under /convert/ take PUT.
    if (request.method != method && !(method == "GET" && get)) {
        plan.reply = Text(405, request.method + " is not served here; use " + method);
        plan.reply.headers.emplace_back("Allow", method);
        return plan;
    }
    const std::string acceptHeader = request.header("Accept");
    std::vector<std::string> accept = MediaRanges(acceptHeader);
    // Every range refused (q=0) is not the same as no header: nothing is acceptable.
    if (accept.empty() && acceptHeader.find_first_not_of(" \t") != std::string::npos)
        accept.push_back("none/none");

    if (path == "/version") {
        plan.reply.body = context.version;  // as the interface gives it: no line end
        return plan;
    }
    if (path == "/status") {
        plan.reply.contentType = "application/json";
        // The status and metrics functions are called only when their own resource is asked for.
        plan.reply.body = context.status();
        return plan;
    }
    if (path == "/metrics") {
        plan.reply.contentType = "text/plain; version=0.0.4; charset=UTF-8";
        plan.reply.body = context.metrics();
        return plan;
    }

    // Everything else converts the body.
    ConversionJob &job = plan.job;
    // The name from Content-Disposition, else from File-Name as some clients send it.
    std::string name = FileNameOf(request.header("Content-Disposition"));
    if (name.empty()) name = request.header("File-Name").substr(0, kMaxFileName);
    // A form upload (POST .../form, multipart/form-data) is its first file,
    // then served as /tika or /rmeta are.
    if (path == "/tika/form" || path == "/rmeta/form") {
        const std::string boundary = FormBoundary(request.header("Content-Type"));
        if (boundary.empty()) {
            plan.reply = Text(415, "a multipart/form-data upload is needed here");
            return plan;
        }
        // With bodyRead false the form is not opened: the plan rests on the headers alone, and
        // job.body and the title are not yet those of the file.
        if (request.bodyRead) {
            std::string file;
            if (!FormFile(body, boundary, &file, &name)) {
                plan.reply = Text(400, "the form holds no file");
                return plan;
            }
            body = std::move(file);
        }
        // From here the path is that of the plain resource, while plan.endpoint, set earlier,
        // still names the form.
        path = path == "/tika/form" ? "/tika" : "/rmeta";
    }
    // Taken before the move below empties body; for a form that was read it is the size of the
    // file, not of the whole upload.
    const size_t bodyBytes = body.size();
    job.body = std::move(body);
    job.title = name;
    // The header is heeded only when the context allows test faults.
    if (context.testFaults) job.fault = request.header("X-Mass11-Test-Fault");
    plan.convert = true;

    // The /convert/ formats check Accept against their own media type and are the only ones that
    // take parameters; the branch ends in a return on every path.
    if (renderer != nullptr) {
        const std::string type = renderer->mediaType;
        if (!Admits(accept, type)) {
            plan.convert = false;
            plan.reply = NotAcceptable(type.substr(0, type.find(';')));
            return plan;
        }
        job.format = renderer->name;
        const std::vector<FormatOption> &options = renderer->options;
        for (auto &[key, value] : parameters) {
            std::string why;
            if (key == "page" || key == "page-lines") {
                // The two page parameters belong to every format, so their rule is built here and
                // checked as a format's own option is. The range of 1 to 0xFFFFFFFF makes the cast
                // to uint32_t lossless.
                FormatOption number;
                number.name = key;
                number.kind = FormatOption::kNumber;
                number.least = 1;
                number.most = 0xFFFFFFFFu;
                why = CheckOptionValue(number, &value);
                if (why.empty())
                    (key == "page" ? job.page : job.pageLines) =
                        static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10));
            } else {
                const FormatOption *option = nullptr;
                for (const FormatOption &o : options)
                    if (o.name == key) option = &o;
                if (option == nullptr) {
                    // An unknown name is answered with the names this format does take.
                    std::string names = "page, page-lines";
                    for (const FormatOption &o : options) names += ", " + o.name;
                    why = "is not a parameter of " + renderer->name + " (they are " + names + ")";
                } else {
                    why = CheckOptionValue(*option, &value);
                    // CheckOptionValue gets the value by pointer, so what is passed on is the
                    // value as the check left it.
                    if (why.empty()) job.options.emplace_back(key, value);
                }
            }
            if (!why.empty()) {
                plan.convert = false;
                plan.reply = Text(400, "parameter '" + Shown(key) + "' " + why);
                return plan;
            }
        }
        // Runs after Route has returned, so it captures copies of the type and the flag, not
        // references to local variables.
        plan.finish = [type, html = renderer->name == "html"](const ConversionResult &result) {
            if (result.outcome != Outcome::kConverted) return Failure(result);
            if (html) return Html(result.output);
            HttpReply reply;
            reply.contentType = type;
            reply.body = result.output;
            return reply;
        };
        return plan;
    }

    // Other paths with this prefix were refused as unknown above, so only /rmeta and its
    // sub-resources match.
    const bool rmeta = path.rfind("/rmeta", 0) == 0;
    if (path == "/detect/stream") {
        if (!Admits(accept, "text/plain")) {
            plan.convert = false;
            plan.reply = NotAcceptable("text/plain");
            return plan;
        }
        job.format.clear();  // the structural check alone
        job.keepOutput = false;
        plan.finish = [](const ConversionResult &result) {
            // The media type alone, with no line end, as the interface gives it.
            HttpReply type;
            // For this resource a body that is not a document is an answer, not an error: it gets
            // the unknown type instead of the 415 from Failure. Other outcomes leave the body
            // empty and do go to Failure.
            if (result.outcome == Outcome::kConverted) type.body = kDocumentMediaType;
            if (result.outcome == Outcome::kNotDocument) type.body = kUnknownMediaType;
            if (!type.body.empty()) return type;
            return Failure(result);
        };
        return plan;
    }
    if (path == "/meta" || rmeta || path == "/tika/text" || path == "/tika/html" ||
        path == "/tika/json") {
        // JSON must be acceptable even for /tika/html and /rmeta/xml, because the page is given as
        // a field of a JSON object.
        if (!Admits(accept, "application/json")) {
            plan.convert = false;
            plan.reply = NotAcceptable("application/json");
            return plan;
        }
        // Which content goes into X-TIKA:content: none, text or the page.
        std::string content = "text";
        if (path == "/meta" || path == "/rmeta/ignore") content.clear();
        if (path == "/tika/html" || path == "/rmeta" || path == "/rmeta/html" ||
            path == "/rmeta/xml")
            content = "html";
        // Without content the format is still "text", since an empty one would ask for the
        // structural check alone; the output is then not kept.
        job.format = content.empty() ? "text" : content;
        job.keepOutput = !content.empty();
        plan.finish = [context, name, bodyBytes, content, rmeta](const ConversionResult &result) {
            if (result.outcome != Outcome::kConverted) return Failure(result);
            Json m = Metadata(context, result, name, bodyBytes);
            if (!content.empty()) m["X-TIKA:content"] = result.output;
            // The /rmeta resources answer with an array holding one object, /meta and the /tika
            // ones with the object itself.
            return JsonReply(rmeta ? Json::array({m}) : m);
        };
        return plan;
    }
    // PUT /tika: text, or the page for Accept: text/html, or JSON.
    const std::string choice = TikaChoice(accept);
    if (choice.empty()) {
        plan.convert = false;
        plan.reply = NotAcceptable("text/plain, text/html, application/json or text/xml");
        return plan;
    }
    // JSON and XML are both built from the text conversion; only the HTML page needs another
    // format.
    job.format = choice == "html" ? "html" : "text";
    // Chooses the wrapping by the same choice that set the format, so the output is always of the
    // kind the wrapper expects. The context and the name are copied, as this runs later.
    plan.finish = [context, name, bodyBytes, choice](const ConversionResult &result) {
        if (result.outcome != Outcome::kConverted) return Failure(result);
        if (choice == "html") return Html(result.output);
        if (choice == "xml") return Xhtml(result.output, name);
        if (choice == "json") {
            Json m = Metadata(context, result, name, bodyBytes);
            m["X-TIKA:content"] = result.output;
            return JsonReply(m);
        }
        // Plain text goes out just as converted, without the line end that Text would add.
        HttpReply reply;
        reply.body = result.output;
        return reply;
    };
    return plan;
}

}  // namespace mass11::service
