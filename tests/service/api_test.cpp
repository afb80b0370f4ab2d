// SPDX-License-Identifier: Apache-2.0
// The service's interface without the network: which answer or conversion a
// request becomes, as one table; the parts of a request it reads.
#include "api.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "writers/registry.h"

namespace mass11::service {
namespace {

// Checks how Route turns a method, a target, headers and a body into a Plan: either a reply ready
// at once, or a conversion with its job filled in and a finish function that later makes the reply
// from the result. RouteCase feeds a row to Route with a fixed body and a header lookup over the
// row's map. No socket or worker is started; where an outcome is needed, a ConversionResult is
// filled by hand and given to finish. Other tests call the parsing helpers directly, for option
// sizes, file names and accept ranges.
struct Case {
    const char *name;
    const char *method;
    const char *target;
    // Looked up by exact spelling, so a row must write a name the way Route asks for it.
    std::map<std::string, std::string> headers;
    unsigned status;       // of the answer at once; 0: a conversion
    // Empty for /detect/stream, which is a conversion without a format; not compared when status
    // is not 0.
    const char *format;    // of the conversion
    // Paths and formats that do not exist share the label "unknown", so text from a request does
    // not become a label of its own.
    const char *endpoint;  // the label it is counted under
};

const Case kCases[] = {
    {"tika text by default", "PUT", "/tika", {}, 0, "text", "tika"},
    {"tika page for html", "PUT", "/tika", {{"Accept", "text/html"}}, 0, "html", "tika"},
    {"tika for xhtml", "PUT", "/tika", {{"Accept", "application/xhtml+xml"}}, 0, "html", "tika"},
    {"tika first acceptable",
     "PUT",
     "/tika",
     {{"Accept", "image/png, text/html;q=0.5"}},
     0,
     "html",
     "tika"},
    {"tika refused range", "PUT", "/tika", {{"Accept", "text/plain;q=0"}}, 406, "", "tika"},
    {"tika most wanted first",
     "PUT",
     "/tika",
     {{"Accept", "text/html;q=0.1, text/plain;q=0.9"}},
     0,
     "text",
     "tika"},
    {"tika anything but text",
     "PUT",
     "/tika",
     {{"Accept", "text/plain;q=0, */*"}},
     0,
     "html",
     "tika"},
    {"tika any application type", "PUT", "/tika", {{"Accept", "application/*"}}, 0, "text", "tika"},
    {"tika nothing it gives", "PUT", "/tika", {{"Accept", "image/png"}}, 406, "", "tika"},
    {"tika xml", "PUT", "/tika", {{"Accept", "text/xml"}}, 0, "text", "tika"},
    {"tika xml most wanted",
     "PUT",
     "/tika",
     {{"Accept", "text/plain;q=0.2, text/xml;q=0.8"}},
     0,
     "text",
     "tika"},
    {"tika greets", "GET", "/tika", {}, 200, "", "tika"},
    {"tika no post", "POST", "/tika", {}, 405, "", "tika"},
    {"rmeta is the page", "PUT", "/rmeta", {}, 0, "html", "rmeta"},
    {"rmeta text", "PUT", "/rmeta/text", {{"Accept", "application/json"}}, 0, "text", "rmeta/text"},
    {"rmeta json only", "PUT", "/rmeta/text", {{"Accept", "text/plain"}}, 406, "", "rmeta/text"},
    {"rmeta no get", "GET", "/rmeta/text", {}, 405, "", "rmeta/text"},
    {"meta", "PUT", "/meta", {}, 0, "text", "meta"},
    {"detect", "PUT", "/detect/stream", {}, 0, "", "detect/stream"},
    {"version", "GET", "/version", {}, 200, "", "version"},
    {"version no put", "PUT", "/version", {}, 405, "", "version"},
    {"version head", "HEAD", "/version", {}, 200, "", "version"},
    {"tika head greets", "HEAD", "/tika", {}, 200, "", "tika"},
    {"no head where put", "HEAD", "/rmeta/text", {}, 405, "", "rmeta/text"},
    {"convert", "PUT", "/convert/text", {}, 0, "text", "convert/text"},
    {"convert options",
     "PUT",
     "/convert/text?layout=1&width=72&page=2",
     {},
     0,
     "text",
     "convert/text"},
    {"convert escaped", "PUT", "/convert/html?font=m%6Fno", {}, 0, "html", "convert/html"},
    {"convert other format's option", "PUT", "/convert/html?layout=1", {}, 400, "", "convert/html"},
    {"convert bad value", "PUT", "/convert/text?width=abc", {}, 400, "", "convert/text"},
    {"convert page zero", "PUT", "/convert/text?page=0", {}, 400, "", "convert/text"},
    {"convert bad choice", "PUT", "/convert/html?font=comic", {}, 400, "", "convert/html"},
    {"convert unacceptable",
     "PUT",
     "/convert/html",
     {{"Accept", "application/json"}},
     406,
     "",
     "convert/html"},
    {"no such format", "PUT", "/convert/nothing", {}, 404, "", "unknown"},
    {"no such path", "GET", "/etc/passwd", {}, 404, "", "unknown"},
    {"a path is never a file", "PUT", "/tika/../../etc/passwd", {}, 404, "", "unknown"},
    // Every parameter is read, whatever the endpoint; wrong ones are 400.
    {"an option twice", "PUT", "/convert/text?layout=1&layout=1", {}, 400, "", "convert/text"},
    {"a page twice", "PUT", "/convert/text?page=1&page=2", {}, 400, "", "convert/text"},
    {"twice once decoded", "PUT", "/convert/text?width=7&wid%74h=8", {}, 400, "", "convert/text"},
    {"a parameter without a name", "PUT", "/convert/text?=1", {}, 400, "", "convert/text"},
    {"tika takes no parameters", "PUT", "/tika?page=abc", {}, 400, "", "tika"},
    {"version takes no parameters", "GET", "/version?x", {}, 400, "", "version"},
    {"empty items are nothing", "PUT", "/convert/text?&&layout&", {}, 0, "text", "convert/text"},
    {"a number past 32 bits", "PUT", "/convert/text?page=4294967296", {}, 400, "", "convert/text"},
    {"a number past 64 bits",
     "PUT",
     "/convert/text?page=99999999999999999999",
     {},
     400,
     "",
     "convert/text"},
};

// Routes one row with the body "body". The default empty token asks for no authorization, which
// the rows of kCases depend on; a test of the token passes its own.
Plan RouteCase(const Case &c, const std::string &token = std::string()) {
    ApiContext context;
    context.version = "mass11-filter test";
    context.token = token;
    context.status = [] { return std::string("{}"); };
    context.metrics = [] { return std::string(); };
    // A header the row lacks reads as the empty string, so absent and empty look the same to
    // Route. The lambda refers to c, which therefore has to outlive the call.
    RequestView view{c.method, c.target, [&c](const std::string &name) {
                         const auto found = c.headers.find(name);
                         return found == c.headers.end() ? std::string() : found->second;
                     }};
    return Route(context, view, "body");
}

TEST(ServiceApi, EachRequestBecomesItsAnswerOrConversion) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Plan plan = RouteCase(c);
        EXPECT_EQ(plan.endpoint, c.endpoint);
        // Status 0 marks a conversion. The reply is not looked at then, since it is made later by
        // finish.
        if (c.status == 0) {
            // A failed ASSERT leaves the whole test, so the rows after it are not run; the EXPECT
            // checks let the loop go on.
            ASSERT_TRUE(plan.convert);
            EXPECT_EQ(plan.job.format, c.format);
            EXPECT_EQ(plan.job.body, "body");
            EXPECT_TRUE(plan.finish != nullptr);
        } else {
            EXPECT_FALSE(plan.convert);
            EXPECT_EQ(plan.reply.status, c.status);
            // Has to be an ASSERT, because back() below is undefined on an empty string.
            ASSERT_FALSE(plan.reply.body.empty());
            if (c.status >= 400) {
                EXPECT_EQ(plan.reply.body.back(), '\n');  // short plain error bodies, whole lines
            }
        }
    }
}

TEST(ServiceApi, ConvertTakesTheRenderersOptions) {
    // The parameters split two ways: page and page-lines become fields of the job, while layout
    // and width stay name and value pairs for the renderer, in the order of the query.
    const Case c = {"", "PUT", "/convert/text?layout=1&width=72&page=2&page-lines=30", {}, 0,
                    "", ""};
    const Plan plan = RouteCase(c);
    ASSERT_TRUE(plan.convert);
    EXPECT_EQ(plan.job.page, 2u);
    EXPECT_EQ(plan.job.pageLines, 30u);
    const std::vector<std::pair<std::string, std::string>> options = {{"layout", "1"},
                                                                      {"width", "72"}};
    // The comparison is of the whole list, so it also shows that page and page-lines are not
    // passed on a second time as renderer options.
    EXPECT_EQ(plan.job.options, options);

    // Values as the renderer reads them: a flag "1" or "", a size in bytes.
    const Case off = {"", "PUT", "/convert/text?layout=false", {}, 0, "", ""};
    // The value false is rewritten to "", the form for a flag that is off, and the option stays in
    // the list instead of being dropped.
    EXPECT_EQ(RouteCase(off).job.options,
              (std::vector<std::pair<std::string, std::string>>{{"layout", ""}}));
    // FindRenderer gives null for a format that is not registered; the block is then skipped, so
    // the test also passes with fewer formats.
    if (FindRenderer("odt") != nullptr) {
        const Case size = {"", "PUT", "/convert/odt?max-memory=64M", {}, 0, "", ""};
        // The suffix is resolved before the job is made: 64M is 64 * 1024 * 1024 = 67108864, given
        // as decimal text.
        EXPECT_EQ(RouteCase(size).job.options,
                  (std::vector<std::pair<std::string, std::string>>{{"max-memory", "67108864"}}));
        const Case bad = {"", "PUT", "/convert/odt?max-memory=lots", {}, 0, "", ""};
        EXPECT_EQ(RouteCase(bad).reply.status, 400u);
    }
    // The pdf format's PDF/A option and its language, from the registry's declaration.
    if (FindRenderer("pdf") != nullptr) {
        const Case archival = {"", "PUT", "/convert/pdf?pdfa=1&lang=de", {}, 0, "", ""};
        EXPECT_EQ(
            RouteCase(archival).job.options,
            (std::vector<std::pair<std::string, std::string>>{{"pdfa", "1"}, {"lang", "de"}}));
        // %2F decodes to a slash, which is not accepted in a language, so the check has to run on
        // the decoded value.
        const Case bad = {"", "PUT", "/convert/pdf?pdfa=1&lang=%2F", {}, 0, "", ""};
        EXPECT_EQ(RouteCase(bad).reply.status, 400u);
    }
}

TEST(ServiceApi, TheTokenGuardsEveryEndpoint) {
    // Unknown paths and formats too: without the token nothing tells which exist.
    const char *targets[] = {"/tika",    "/version",       "/status",
                             "/metrics", "/convert/text",  "/convert/nope",
                             "/nowhere", "/tika?page=abc", "/convert/text?layout=1&layout=1"};
    for (const char *target : targets) {
        SCOPED_TRACE(target);
        // GET serves even for endpoints that take PUT, as the test looks just at whether the
        // answer is 401. The token is checked before path, method and parameters, so a wrong one
        // among these still gives 401.
        Case c = {"", "GET", target, {}, 0, "", ""};
        EXPECT_EQ(RouteCase(c, "s3cret").reply.status, 401u);
        // One character short: a token that is a mere prefix of the right one has to fail.
        c.headers = {{"Authorization", "Bearer s3cre"}};
        EXPECT_EQ(RouteCase(c, "s3cret").reply.status, 401u);
        c.headers = {{"Authorization", "Bearer s3cret"}};
        const Plan plan = RouteCase(c, "s3cret");
        // With the right token the status may still be an error such as 404 for /nowhere. It is
        // kept in plan as the reference for the other spellings below.
        EXPECT_NE(plan.reply.status, 401u);
        // The scheme's case is not the token's.
        for (const char *given : {"bearer s3cret", "BEARER  s3cret ", "Bearer\ts3cret"}) {
            // The scheme in another case, two spaces or a tab before the token and a space after
            // it must all give the same status as the plain form.
            c.headers = {{"Authorization", given}};
            EXPECT_EQ(RouteCase(c, "s3cret").reply.status, plan.reply.status) << given;
        }
        // Another scheme, the token in another case, no gap after the scheme and no scheme at all
        // are refused.
        for (const char *given : {"Basic s3cret", "Bearer S3CRET", "Bearers3cret", "s3cret"}) {
            c.headers = {{"Authorization", given}};
            EXPECT_EQ(RouteCase(c, "s3cret").reply.status, 401u) << given;
        }
    }
}

// However often a client repeats an option, or however many it sends, the
// answer is 400 from the service: nothing reaches a worker that could refuse it.
TEST(ServiceApi, RepeatedAndManyParametersAre400) {
    // The fixed seed gives the same 200 targets on each run, so a failure can be repeated.
    std::mt19937 random(33);
    const char *names[] = {"layout", "width", "page", "page-lines", "font", "colour"};
    for (int round = 0; round < 200; ++round) {
        std::string target = "/convert/text?";
        // Between 2 and 401 copies. At least two are needed, since a single layout=1 would be a
        // valid request and become a conversion.
        const int repeats = 2 + static_cast<int>(random() % 400);
        const std::string name = names[random() % 6];
        // The separator is left out before the first copy: three rounds with width give
        // width=1&width=1&width=1.
        for (int i = 0; i < repeats; ++i) target += (i ? "&" : "") + name + "=1";
        // The row borrows the buffer of target, which must not change until RouteCase has
        // returned.
        const Case c = {"", "PUT", target.c_str(), {}, 0, "", ""};
        const Plan plan = RouteCase(c);
        // A target can run to thousands of characters, so the trace keeps the first 60.
        SCOPED_TRACE(target.substr(0, 60));
        EXPECT_FALSE(plan.convert);
        EXPECT_EQ(plan.reply.status, 400u);
        EXPECT_EQ(plan.reply.body.find('\n'), plan.reply.body.size() - 1);  // one line
    }
}

TEST(ServiceApi, AWrongParameterIsNamedOnOneLine) {
    // The name decodes to a, line feed, b, carriage return, NUL, c. The reply names the wrong
    // parameter, so these bytes must not reach the body as they are.
    const Case c = {"", "PUT", "/convert/text?a%0Ab%0D%00c=1", {}, 0, "", ""};
    const Plan plan = RouteCase(c);
    EXPECT_EQ(plan.reply.status, 400u);
    // The length 2 is needed: without it the string would end at the NUL and just the carriage
    // return would be searched for.
    EXPECT_EQ(plan.reply.body.find_first_of(std::string("\r\0", 2)), std::string::npos);
    // The first newline is also the last byte, so the one decoded from %0A did not get through.
    EXPECT_EQ(plan.reply.body.find('\n'), plan.reply.body.size() - 1);
    const std::string target = "/convert/text?" + std::string(5000, 'x');
    const Case longName = {"", "PUT", target.c_str(), {}, 0, "", ""};
    // A name of 5000 characters in a body below 300 bytes means the name is shortened in the
    // message.
    EXPECT_LT(RouteCase(longName).reply.body.size(), 300u);
}

TEST(ServiceApi, SizesAreRangeCheckedWithoutOverflow) {
    FormatOption size;
    size.name = "max-memory";
    size.kind = FormatOption::kSize;
    // A null second value marks input to be refused. The largest size taken here is 1073741824G,
    // 2^30 * 2^30 = 2^60 bytes; one G more is refused although it would fit in 64 bits.
    // 18446744073709551616 is 2^64 and already too large without a suffix. Zero, a sign, an
    // unknown suffix and a suffix without digits are refused too.
    const std::pair<const char *, const char *> rows[] = {
        {"64M", "67108864"},
        {"1", "1"},
        {"1073741824G", "1152921504606846976"},
        {"17179869184G", nullptr},  // 2^64 bytes: wraps to 0 if multiplied first
        {"1073741825G", nullptr},
        {"18446744073709551616", nullptr},
        {"0", nullptr},
        {"0K", nullptr},
        {"-1", nullptr},
        {"1T", nullptr},
        {"", nullptr},
        {"K", nullptr},
    };
    for (const auto &[given, bytes] : rows) {
        std::string value = given;
        // Rewrites value in place to plain bytes and returns the reason for a refusal, or "" when
        // the value is good. Hence the copy in value, and given for the failure text.
        const std::string why = CheckOptionValue(size, &value);
        if (bytes != nullptr) {
            EXPECT_EQ(why, "") << given;
            EXPECT_EQ(value, bytes) << given;
        } else {
            EXPECT_NE(why, "") << given;
        }
    }
}

// Each outcome of a conversion has one status: 422 only for the document.
TEST(ServiceApi, EachOutcomeHasOneStatus) {
    const Case c = {"", "PUT", "/convert/text", {}, 0, "", ""};
    // One plan serves all rows: finish can be called again with another result, and each reply
    // depends on the result passed in.
    const Plan plan = RouteCase(c);
    ASSERT_TRUE(plan.convert);
    // Several outcomes share a status, 500 for three of them and 503 for two, so the outcome
    // cannot be told back from the status alone.
    const std::pair<Outcome, unsigned> rows[] = {
        {Outcome::kNotDocument, 415}, {Outcome::kBadOption, 400},    {Outcome::kFailed, 422},
        {Outcome::kOutOfMemory, 500}, {Outcome::kCrashed, 500},      {Outcome::kTimedOut, 504},
        {Outcome::kNoPage, 404},      {Outcome::kServerFailed, 500}, {Outcome::kConverted, 200},
        {Outcome::kExpired, 503},     {Outcome::kNoWorker, 503},
    };
    for (const auto &[outcome, status] : rows) {
        ConversionResult result;
        result.outcome = outcome;
        result.message = "why";
        EXPECT_EQ(plan.finish(result).status, status) << static_cast<int>(outcome);
    }
}

TEST(ServiceApi, TheFaultHookIsOnlyForArmedTests) {
    // The request is otherwise a valid conversion, so the job exists and its fault field can be
    // read.
    const Case c = {"", "PUT", "/tika", {{"X-Mass11-Test-Fault", "crash"}}, 0, "", ""};
    EXPECT_EQ(RouteCase(c).job.fault, "");  // not armed: the header means nothing
}

// A form upload: the document is the form's first file, named by its part.
TEST(ServiceApi, FormUploadsCarryTheirFirstFile) {
    struct Row {
        const char *method, *target, *contentType;
        std::string body;
        unsigned status;  // of the answer at once; 0: a conversion
        const char *document, *name, *endpoint;
    };
    // A part without a filename. It is passed over when a file follows, but in a form without any
    // file its content "hi" becomes the document, with an empty name.
    const std::string field =
        "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n";
    // Header names in a part are matched in any case, and the semicolon inside the quotes belongs
    // to the name a;b.m11. The last delimiter opens a further part with no headers and no content,
    // which must not replace the file before it.
    const std::string file =
        "--XyZ\r\ncontent-disposition: form-data; name=\"upload\"; filename=\"a;b.m11\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\nDOC\r\n--XyZ\r\n\r\n";
    const char *form = "multipart/form-data; boundary=XyZ";
    // The status tells what was wrong: 400 for a form without parts, 415 for a content type that
    // is not a form or lacks its boundary, 405 for the wrong method. POST to /tika stays 405 even
    // with a good form, as forms have their own endpoints.
    const Row rows[] = {
        {"POST", "/tika/form", form, file + "--XyZ--\r\n", 0, "DOC", "a;b.m11", "tika/form"},
        {"POST", "/rmeta/form", form, field + file + "--XyZ--\r\n", 0, "DOC", "a;b.m11",
         "rmeta/form"},
        {"POST", "/tika/form", "multipart/form-data; boundary=\"XyZ\"", field + "--XyZ--", 0, "hi",
         "", "tika/form"},
        {"POST", "/tika/form", form, "no parts at all", 400, "", "", "tika/form"},
        {"POST", "/tika/form", "application/octet-stream", file, 415, "", "", "tika/form"},
        {"POST", "/tika/form", "multipart/form-data", file, 415, "", "", "tika/form"},
        {"PUT", "/tika/form", form, file, 405, "", "", "tika/form"},
        {"POST", "/tika", form, file, 405, "", "", "tika"},
    };
    for (const Row &row : rows) {
        // Built here and not by RouteCase, which sends the fixed body "body" and so cannot carry a
        // form.
        ApiContext context;
        std::map<std::string, std::string> headers = {{"Content-Type", row.contentType}};
        RequestView view{row.method, row.target, [&headers](const std::string &name) {
                             const auto found = headers.find(name);
                             return found == headers.end() ? std::string() : found->second;
                         }};
        const Plan plan = Route(context, view, row.body);
        SCOPED_TRACE(std::string(row.target) + " " + row.contentType + " " + row.body);
        EXPECT_EQ(plan.endpoint, row.endpoint);
        if (row.status != 0) {
            EXPECT_FALSE(plan.convert);
            EXPECT_EQ(plan.reply.status, row.status);
            // Rows answered at once stop here; the checks below read the job, which belongs to a
            // conversion.
            continue;
        }
        ASSERT_TRUE(plan.convert);
        EXPECT_EQ(plan.job.body, row.document);
        EXPECT_EQ(plan.job.title, row.name);
        // Its headers alone let it through: the body is read.
        view.bodyRead = false;
        // With bodyRead false an empty body is not judged as a form without parts, so the request
        // can be accepted on method, path and headers before its body arrives. This plan has no
        // document yet; Route is called again with the body for that.
        EXPECT_TRUE(Route(context, view, std::string()).convert);
    }
}

TEST(ServiceApi, FileNamesFromContentDisposition) {
    // The extended filename* wins over filename, whatever plain name stands before it. Its bytes
    // are turned into UTF-8: %E9 in ISO-8859-1 is U+00E9, written C3 A9. A charset that is not
    // handled, here KOI8-R, falls back to the plain filename. No name at all gives "".
    const std::pair<const char *, const char *> cases[] = {
        {"attachment; filename=memo.m11", "memo.m11"},
        {"attachment; filename=\"a \\\"quoted\\\" name.m11\"", "a \"quoted\" name.m11"},
        {"attachment; filename*=UTF-8''%C3%A9t%C3%A9.m11", "\xC3\xA9t\xC3\xA9.m11"},
        {"attachment; filename=plain.m11; filename*=UTF-8''wide.m11", "wide.m11"},
        {"inline", ""},
        {"attachment; filename=\"semi;colon.m11\"", "semi;colon.m11"},
        {"attachment; filename=\"semi;colon.m11\"; size=3", "semi;colon.m11"},
        {"attachment; filename*=ISO-8859-1''caf%E9.m11", "caf\xC3\xA9.m11"},
        {"attachment; filename*=iso-8859-1'fr'%C0.m11", "\xC3\x80.m11"},
        {"attachment; filename=\"plain.m11\"; filename*=KOI8-R''%C1.m11", "plain.m11"},
        {"attachment;filename=x.m11", "x.m11"},
        {"", ""},
    };
    for (const auto &[header, name] : cases) EXPECT_EQ(FileNameOf(header), name) << header;
    // A long name is cut to 1024 bytes, not refused.
    EXPECT_EQ(FileNameOf("attachment; filename=" + std::string(5000, 'x')).size(), 1024u);
}

TEST(ServiceApi, AcceptRanges) {
    // The most wanted first; the refused last, marked.
    EXPECT_EQ(MediaRanges("text/html;q=0.9, Application/JSON , */*;q=0"),
              (std::vector<std::string>{"application/json", "text/html", "-*/*"}));
    // The refusal of text/plain outweighs the wildcard, although the wildcard comes first in the
    // list. The charset parameter of the offered type plays no part in the match.
    EXPECT_FALSE(Admits(MediaRanges("text/plain;q=0, */*"), "text/plain; charset=UTF-8"));
    EXPECT_TRUE(Admits(MediaRanges("text/plain;q=0, */*"), "text/html"));
    EXPECT_TRUE(Admits(MediaRanges("application/*"), "application/json"));
    // An empty list, as from a request without Accept, admits any type.
    EXPECT_TRUE(Admits({}, "text/plain"));
    EXPECT_TRUE(Admits({"text/*"}, "text/plain; charset=UTF-8"));
    EXPECT_TRUE(Admits({"*/*"}, "application/pdf"));
    EXPECT_FALSE(Admits({"text/html"}, "text/plain; charset=UTF-8"));
}

TEST(ServiceApi, FailuresNameNoFileOfTheServer) {
    const Case c = {"", "PUT", "/convert/text", {}, 0, "", ""};
    const Plan plan = RouteCase(c);
    ASSERT_TRUE(plan.convert);
    struct Row {
        Outcome outcome;
        const char *message;
        const char *shown;
    };
    // Absolute paths are replaced while the text around them stays: the colon after
    // reference.docx, the closing quote and the closing parenthesis are not taken as part of the
    // path. The slash in 1/2 follows a digit and starts no path, so that message is unchanged.
    // Failed conversions get a prefix about the document; timeouts and crashes do not. Each body
    // ends in a newline that the message lacks.
    const Row rows[] = {
        {Outcome::kFailed, "pandoc failed on /usr/lib/mass11-filter/reference.docx: no such file",
         "the document could not be read: pandoc failed on a file of the server: no such file\n"},
        {Outcome::kFailed, "cannot write '/tmp/mass11-serve.Ab12/out.pdf'",
         "the document could not be read: cannot write 'a file of the server'\n"},
        {Outcome::kTimedOut, "no answer within 30 s", "no answer within 30 s\n"},
        {Outcome::kCrashed, "the conversion ended its worker (/x/y)",
         "the conversion ended its worker (a file of the server)\n"},
        {Outcome::kFailed, "damaged after byte 1/2 of the record",
         "the document could not be read: damaged after byte 1/2 of the record\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        ConversionResult result;
        result.outcome = row.outcome;
        result.message = row.message;
        EXPECT_EQ(plan.finish(result).body, row.shown);
    }
}

}  // namespace
}  // namespace mass11::service
