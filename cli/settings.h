// What the command line asks for: every option of the converting commands.
#ifndef MASS11_CLI_SETTINGS_H
#define MASS11_CLI_SETTINGS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace mass11 {

struct Settings {
    std::vector<std::string> inputs;
    std::string output;
    std::string module;
    uint32_t bufferKb = 64;
    uint64_t maxMemory = uint64_t{2} << 30;  // odt: the most the package may take while built
    uint32_t page = 0;
    uint32_t pageLines = 60;
    unsigned jobs = 0;
    unsigned width = 0;  // text: wrap at this many columns
    bool layout = false;
    bool keepCommands = false;     // embedded commands stay in the text
    std::string font = "serif";    // html: the body font
    std::string pandocApi;         // pandoc: the pandoc-api-version; empty: the installed pandoc's
    std::string paper = "letter";  // pdf: letter or a4
    bool beside = false;           // each output next to its input
    bool recursive = false;        // folders are walked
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
