// SPDX-License-Identifier: Apache-2.0
// The option library's failures in the command's own words: lowercase, the
// option and the value as the user gave them, and what would do instead.
#ifndef MASS11_CLI_PARSE_ERRORS_H
#define MASS11_CLI_PARSE_ERRORS_H

#include <CLI/CLI.hpp>
#include <string>

namespace mass11 {

// commands: the commands, as the usage line lists them ("text|html|...").
std::string PlainFailure(const CLI::Error &error, const std::string &command,
                         const std::string &commands);

}  // namespace mass11

#endif
