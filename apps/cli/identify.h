// SPDX-License-Identifier: Apache-2.0
// mass11 identify: whether each file is a Mass 11 document, by the structural
// check of its records, and the media type that goes with the verdict.
#ifndef MASS11_CLI_IDENTIFY_H
#define MASS11_CLI_IDENTIFY_H

#include <string>
#include <vector>

namespace mass11 {

// The exit statuses of identify, for scripts.
enum IdentifyStatus {
    kIdentifiedDocuments = 0,  // every file is a Mass 11 document
    kIdentifiedOthers = 1,     // some file is not one, or is a damaged one
    kIdentifyUsage = 2,        // bad usage, as for every command
    kIdentifyUnreadable = 3,   // some file could not be read (named in a message)
};

// Prints "NAME: MEDIA-TYPE: VERDICT" for each file on standard output, unless
// quiet; "-" is standard input. Returns an IdentifyStatus.
int Identify(const std::vector<std::string> &files, bool quiet);

}  // namespace mass11

#endif
