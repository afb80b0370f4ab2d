// SPDX-License-Identifier: Apache-2.0
// The manual page of the command, made from the same definitions as --help,
// so that the two always list the same commands and options.
#ifndef MASS11_CLI_MAN_PAGE_H
#define MASS11_CLI_MAN_PAGE_H

#include <CLI/CLI.hpp>
#include <string>

namespace mass11 {

// The page: pageTemplate (roff) with its line `.\" generated: commands`
// replaced by each command's synopsis and description, and its line
// `.\" generated: options` by every option, described once.
std::string ManPage(const CLI::App &app, const std::string &pageTemplate);

// Reads the template at templatePath and writes the page to outputPath.
// Returns the exit status, with a message on standard error on failure.
int WriteManPage(const CLI::App &app, const char *templatePath, const char *outputPath);

}  // namespace mass11

#endif
