// SPDX-License-Identifier: Apache-2.0
#include "parse_errors.h"

#include <regex>
#include <type_traits>

namespace mass11 {

namespace {

// "{serif,mono}" -> "serif, mono"
std::string Choices(std::string set) {
    std::string out;
    for (char c : set) out += c == ',' ? std::string(", ") : std::string(1, c);
    return out;
}

// Only an ASCII capital at the very start is changed (adding 32 turns 'A', 65, into 'a', 97). The
// rest may hold option names and values, whose case must stay as the user gave it.
std::string Lowercased(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] + 32);
    return text;
}

}  // namespace

// Each branch tests the error's type first and then the wording of its message. A message whose
// wording does not match falls through to the last line, so a change in the library's phrasing
// costs clarity but never loses the error.
std::string PlainFailure(const CLI::Error &error, const std::string &command,
                         const std::string &commands) {
    const std::string what = error.what();
    // By type: the library names some errors by the program instead.
    auto is = [&error](auto *type) {
        // The null pointer passed in only carries the type to look for and is never followed.
        // Casting a pointer rather than a reference gives null on a mismatch instead of throwing.
        return dynamic_cast<std::remove_pointer_t<decltype(type)> const *>(&error) != nullptr;
    };
    std::smatch m;
    if (is(static_cast<CLI::RequiredError *>(nullptr)) &&
        what.find("subcommand") != std::string::npos)
        return "no command: the commands are " + commands;
    if (is(static_cast<CLI::ExtrasError *>(nullptr))) {
        static const std::regex extras(
            "^The following arguments? (?:was|were) not expected: (.*)$");
        // The match is copied out as a string because m is used again for the search below.
        const std::string given = std::regex_match(what, m, extras) ? m[1].str() : what;
        // An unknown option and its value come in either order ("21950 --port"):
        // the option is what the user gave wrong.
        static const std::regex option("(?:^| )(-\\S*)");
        // The dash must start a word: "21950 --port" yields "--port", while a file name such as
        // "a-b" is not taken for an option.
        if (std::regex_search(given, m, option))
            return m[1].str() + " is not an option of '" + command + "' (see mass11 " + command +
                   " --help)";
        return "'" + command + "' takes no " + given;
    }
    if (is(static_cast<CLI::ValidationError *>(nullptr))) {
        static const std::regex range("^(\\S+): Value (.*) not in range (.*) to (.*)$");
        static const std::regex set("^(\\S+): (.*) not in \\{(.*)\\}$");
        // For example, "--x: Value 900 not in range 1 to 256" becomes "--x 900: give a number from
        // 1 to 256".
        if (std::regex_match(what, m, range))
            return m[1].str() + " " + m[2].str() + ": give a number from " + m[3].str() + " to " +
                   m[4].str();
        if (std::regex_match(what, m, set))
            return m[1].str() + " " + m[2].str() + ": the choices are " + Choices(m[3].str());
    }
    if (is(static_cast<CLI::ArgumentMismatch *>(nullptr))) {
        static const std::regex missing("^(\\S+): .* missing$");
        if (std::regex_match(what, m, missing)) return m[1].str() + " needs a value";
    }
    if (is(static_cast<CLI::ExcludesError *>(nullptr))) {
        static const std::regex excludes("^(\\S+) excludes (\\S+)$");
        if (std::regex_match(what, m, excludes))
            return m[1].str() + " and " + m[2].str() + " cannot be given together";
    }
    if (is(static_cast<CLI::ConversionError *>(nullptr))) {
        static const std::regex conversion("^Could not convert: (\\S+) = (.*)$");
        if (std::regex_match(what, m, conversion))
            return m[1].str() + " " + m[2].str() + ": not a number";
    }
    return Lowercased(what);
}

}  // namespace mass11
