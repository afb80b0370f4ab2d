// SPDX-License-Identifier: Apache-2.0
// What the command line asks for: every option of the converting commands.
#ifndef MASS11_CLI_SETTINGS_H
#define MASS11_CLI_SETTINGS_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "filter/defaults.h"

namespace mass11 {

struct Settings {
    std::vector<std::string> inputs;
    std::string output;
    std::string module;
    uint32_t bufferKb = kStreamBufferKilobytes;
    uint64_t maxInput = uint64_t{1} << 30;  // the largest input, file or stream
    uint64_t maxList = uint64_t{64} << 20;  // the largest --files-from list
    uint32_t page = 0;
    uint32_t pageLines = kDefaultLinesPerPage;
    bool pageBreaks = false;  // --page: pages also end at page breaks
    unsigned jobs = 0;
    // The format's own options (declared in its registry entry) by name.
    std::map<std::string, std::string> formatOptions;
    bool beside = false;               // each output next to its input
    bool recursive = false;            // folders are walked
    bool followLinks = false;          // and links out of them followed
    bool allFiles = false;             // and files in them that are not documents converted
    std::vector<std::string> matches;  // globs that walked and listed files must match
    std::string filesFrom;             // a file listing the inputs; "-": standard input
    bool nulSeparated = false;         // the list's names end in NUL, not a line end
    bool skipExisting = false;
    bool noClobber = false;
    bool force = false;
    bool quiet = false;
    bool strict = false;
    bool label = false;  // ==> NAME <== before each document on standard output
    std::string report;  // JSON Lines record of every input
};

}  // namespace mass11

#endif
