// SPDX-License-Identifier: Apache-2.0
// Where a request's body ends and whom it is for, as one table: every request
// two readers could frame apart is refused before any handler sees it.
#include "framing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace mass11::service {
namespace {

struct Row {
    const char *name;
    unsigned version;
    HeaderFields fields;
    unsigned status;  // 0: the framing is trusted
};

const Row kRows[] = {
    {"a length", 11, {{"Host", "x"}, {"Content-Length", "5"}}, 0},
    {"chunked", 11, {{"Host", "x"}, {"Transfer-Encoding", "chunked"}}, 0},
    {"chunked in capitals", 11, {{"Host", "x"}, {"Transfer-Encoding", " Chunked "}}, 0},
    {"no body", 11, {{"Host", "x"}}, 0},
    {"the same length twice", 11, {{"Host", "x"}, {"Content-Length", "5, 5"}}, 0},
    {"a 1.0 request without Host", 10, {}, 0},
    {"an empty Host", 11, {{"Host", ""}}, 0},
    {"an address and port", 11, {{"Host", "[::1]:9998"}}, 0},
    // Transfer codings that are not exactly chunked: no reader knows the end.
    {"gzip", 11, {{"Host", "x"}, {"Transfer-Encoding", "gzip"}}, 400},
    {"chunked then gzip", 11, {{"Host", "x"}, {"Transfer-Encoding", "chunked, gzip"}}, 400},
    {"xchunked", 11, {{"Host", "x"}, {"Transfer-Encoding", "xchunked"}}, 400},
    {"chunked with a parameter", 11, {{"Host", "x"}, {"Transfer-Encoding", "chunked;x=1"}}, 400},
    {"chunked and an empty item", 11, {{"Host", "x"}, {"Transfer-Encoding", "chunked,"}}, 400},
    {"an empty coding", 11, {{"Host", "x"}, {"Transfer-Encoding", ""}}, 400},
    {"chunked twice", 11, {{"Host", "x"}, {"Transfer-Encoding", "chunked, chunked"}}, 400},
    {"two fields, chunked first",
     11,
     {{"Host", "x"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}},
     400},
    {"chunked in a 1.0 request", 10, {{"Transfer-Encoding", "chunked"}}, 400},
    {"chunked and a length",
     11,
     {{"Host", "x"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}},
     400},
    {"gzip and a length",
     11,
     {{"Host", "x"}, {"Transfer-Encoding", "gzip"}, {"Content-Length", "5"}},
     400},
    // chunked last: the end is known, the coding before it is not served.
    {"gzip then chunked", 11, {{"Host", "x"}, {"Transfer-Encoding", "gzip, chunked"}}, 501},
    {"two fields, chunked last",
     11,
     {{"Host", "x"}, {"Transfer-Encoding", "gzip"}, {"transfer-encoding", "chunked"}},
     501},
    // Lengths that are not one number.
    {"two lengths", 11, {{"Host", "x"}, {"Content-Length", "5"}, {"Content-Length", "6"}}, 400},
    {"two lengths in one field", 11, {{"Host", "x"}, {"Content-Length", "5, 6"}}, 400},
    {"a signed length", 11, {{"Host", "x"}, {"Content-Length", "+5"}}, 400},
    {"an empty length", 11, {{"Host", "x"}, {"Content-Length", ""}}, 400},
    // Host: exactly one in HTTP/1.1, at most one in 1.0, and a host.
    {"no Host", 11, {{"Content-Length", "5"}}, 400},
    {"two Hosts", 11, {{"Host", "x"}, {"Host", "y"}}, 400},
    {"two Hosts in 1.0", 10, {{"Host", "x"}, {"host", "x"}}, 400},
    {"a Host with a space", 11, {{"Host", "a b"}}, 400},
    {"a Host with a user", 11, {{"Host", "me@x"}}, 400},
    {"a Host with a path", 11, {{"Host", "x/tika"}}, 400},
    {"a Host list", 11, {{"Host", "x, y"}}, 400},
};

TEST(ServiceFraming, EachRequestIsTrustedOrRefused) {
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        const std::optional<HttpReply> refused = CheckFraming(row.version, row.fields);
        if (row.status == 0) {
            EXPECT_FALSE(refused.has_value());
        } else {
            ASSERT_TRUE(refused.has_value());
            EXPECT_EQ(refused->status, row.status);
            ASSERT_FALSE(refused->body.empty());
            EXPECT_EQ(refused->body.find('\n'), refused->body.size() - 1);
        }
    }
}

// Transfer-Encoding lists drawn at random: only "chunked" alone is read; a
// list whose last coding is its only chunked is 501; anything else is 400.
TEST(ServiceFraming, TransferCodingsDrawnAtRandom) {
    const char *codings[] = {"chunked", "Chunked", "gzip", "deflate", "identity", "xchunked",
                             "chunked;q=1", "", "compress", " chunked"};
    std::mt19937 random(9112);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::string> list;
        const int count = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < count; ++i) list.push_back(codings[random() % 10]);
        HeaderFields fields = {{"Host", "x"}};
        std::string joined;
        for (size_t i = 0; i < list.size(); ++i) joined += (i == 0 ? "" : ",") + list[i];
        // As one field or one field per coding: the same list.
        if (random() % 2 == 0) {
            fields.emplace_back("Transfer-Encoding", joined);
        } else {
            for (const std::string &coding : list) fields.emplace_back("Transfer-Encoding", coding);
        }
        auto chunked = [](std::string c) {
            while (!c.empty() && c.front() == ' ') c.erase(0, 1);
            for (char &ch : c) ch = static_cast<char>(tolower(ch));
            return c == "chunked";
        };
        int chunks = 0;
        for (const std::string &coding : list) chunks += chunked(coding) ? 1 : 0;
        const unsigned expected = list.size() == 1 && chunks == 1             ? 0
                                  : chunked(list.back()) && chunks == 1 ? 501
                                                                        : 400;
        SCOPED_TRACE(joined);
        const std::optional<HttpReply> refused = CheckFraming(11, fields);
        EXPECT_EQ(refused ? refused->status : 0u, expected);
    }
}

}  // namespace
}  // namespace mass11::service
