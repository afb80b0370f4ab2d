// SPDX-License-Identifier: Apache-2.0
// What the help text, the manual page and the program must say alike: the
// exit statuses and the fields of a report line, declared once.
#ifndef MASS11_CLI_DECLARATIONS_H
#define MASS11_CLI_DECLARATIONS_H

#include <string>
#include <vector>

namespace mass11 {

struct ExitStatus {
    const char *codes;    // "0", or several: "129, 130, 143"
    const char *meaning;  // lower case, no final stop
};

// Every exit status of mass11 and its commands.
const std::vector<ExitStatus> &ExitStatuses();

// The fields of a report line, in their order ("input, output, ...").
std::string ReportFields();

// text wrapped at spaces into lines of at most width columns (a longer word
// stays whole), each but the first after indent.
std::string Wrapped(const std::string &text, size_t width, const std::string &indent);

}  // namespace mass11

#endif
