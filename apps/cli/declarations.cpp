// SPDX-License-Identifier: Apache-2.0
#include "declarations.h"

namespace mass11 {

// Supplies fixed text about exit statuses and report fields, and a greedy word wrapper that can
// lay out such text. The functions share no state and can be called in any order.
const std::vector<ExitStatus> &ExitStatuses() {
    // Built on the first call and kept until exit, so the returned reference stays good.
    static const std::vector<ExitStatus> statuses = {
        {"0",
         "every input was converted (warnings included, unless --strict) or skipped; identify: "
         "every FILE is a Mass 11 document; serve: ended by SIGTERM or SIGINT once what was in "
         "flight is answered"},
        {"1",
         "some input could not be read or converted, or some output written, or the module or a "
         "renderer could not be loaded (each named in a message; the other inputs still "
         "convert); identify: some FILE is not a Mass 11 document, or is a damaged one; serve: "
         "it cannot start"},
        {"2", "bad usage, with a usage line"},
        {"3",
         "identify only: some FILE could not be read (named in a message; the others are still "
         "identified)"},
        {"129, 130, 143",
         "ended by SIGHUP, SIGINT (Ctrl-C) or SIGTERM: the outputs finished stand, and no "
         "temporary file is left"},
    };
    return statuses;
}

// As Report::Add (batch.cpp) writes them; a test holds the two together.
std::string ReportFields() {
    // Add uses ordered_json, which keeps insertion order, so reordering its assignments means
    // reordering this string.
    return "input, output, status, message, input_bytes, output_bytes, lines, pages, "
           "milliseconds";
}

// The indent is not counted in width: "aa bb cc" at width 5 with a two-space indent gives "aa bb",
// then "  cc".
std::string Wrapped(const std::string &text, size_t width, const std::string &indent) {
    std::string wrapped, line;
    size_t start = 0;
    for (;;) {
        const size_t space = text.find(' ', start);
        const std::string word =
            text.substr(start, space == std::string::npos ? space : space - start);
        // The 1 is the joining space; an empty line takes any word, so an overlong one cannot
        // loop.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            wrapped += (wrapped.empty() ? "" : indent) + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        if (space == std::string::npos) break;
        start = space + 1;
    }
    // The last line gets no newline, and no indent if it is also the first.
    return wrapped + (wrapped.empty() ? "" : indent) + line;
}

}  // namespace mass11
