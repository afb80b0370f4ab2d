// SPDX-License-Identifier: Apache-2.0
// Tables of text lines decoded on their own, each row with the exact host
// calls its lines produce. Shared by the tests of control sequences,
// embedded commands and line decoding.
#ifndef MASS11_LINE_CASES_H
#define MASS11_LINE_CASES_H

#include <gtest/gtest.h>
#include <string.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "decoder_session.h"

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

inline Bytes Str(const std::string &text) { return Bytes(text.begin(), text.end()); }

inline Bytes JoinBytes(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Calls JoinCalls(std::initializer_list<Calls> parts) {
    Calls out;
    for (const Calls &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One "char N" per byte: what bytes sent unchanged produce.
inline Calls CharsOf(const Bytes &bytes) {
    Calls out;
    for (uint8_t b : bytes) out.push_back("char " + std::to_string(b));
    return out;
}

// Where the stream stands while lines are decoded on their own; regions
// opened by them report it.
constexpr uint32_t kLinePosition = 777;
// What fills lineBuf before a line is stored: a read past a line's stored
// bytes would show, as a control byte (attribute 4 on), an operand (special
// character 4), a skipped byte (not a space) or a character after a sequence
// (translated 'B').
constexpr uint8_t kStaleByte = 'B';

// A fresh instance in the state every read starts from, its stream at
// kLinePosition and its lineBuf full of stale bytes.
inline std::unique_ptr<DecoderSession> LineSession() {
    auto session = std::make_unique<DecoderSession>();
    session->StartOfRead();
    memset(session->state().lineBuf, kStaleByte, sizeof session->state().lineBuf);
    StreamReposition(session->stream, kLinePosition);
    return session;
}

struct LineCase {
    const char *name;
    std::vector<Bytes> lines;  // decoded one after another in one instance
    Calls calls;               // each line's calls, then "line 0" or "line 1"
};

// Runs each row in its own instance; gives the sessions for checks of state.
inline std::vector<std::unique_ptr<DecoderSession>> ExpectLineCases(
    const std::vector<LineCase> &cases) {
    std::vector<std::unique_ptr<DecoderSession>> sessions;
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto session = LineSession();
        for (const Bytes &line : c.lines) session->DecodeLine(line);
        EXPECT_EQ(session->host.calls, c.calls);
        sessions.push_back(std::move(session));
    }
    return sessions;
}

#endif
