// SPDX-License-Identifier: Apache-2.0
// mass11-compose --write|--check DESCRIPTION...: writes NAME.m11 beside each
// NAME.desc, or checks that the one there is what the description gives.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "description_composer.h"

namespace {

// Turns each description named on the command line into document bytes through
// ComposeFromDescription, then writes them to the .m11 beside it or compares them with the one
// there. A failure is reported on stderr, sets the exit status to 1 and lets the loop go on to the
// next path. ReadFile serves both the description and the existing document, in binary so that
// bytes compare exactly.
bool ReadFile(const std::string &path, std::string *content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    // For an empty file this sets the fail bit of all, as no character was inserted; str() still
    // gives "" and the read counts as a success.
    all << in.rdbuf();
    *content = all.str();
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (strcmp(argv[1], "--write") != 0 && strcmp(argv[1], "--check") != 0)) {
        fprintf(stderr, "usage: mass11-compose --write|--check DESCRIPTION...\n");
        return 2;
    }
    bool write = strcmp(argv[1], "--write") == 0;
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        std::string path = argv[i];
        std::string description, error;
        std::vector<uint8_t> document;
        if (!ReadFile(path, &description)) {
            fprintf(stderr, "mass11-compose: cannot read %s\n", path.c_str());
            status = 1;
            continue;
        }
        if (!ComposeFromDescription(description, &document, &error)) {
            fprintf(stderr, "mass11-compose: %s: %s\n", path.c_str(), error.c_str());
            status = 1;
            continue;
        }
        // Without a dot rfind gives npos and the whole path is kept, so memo becomes memo.m11.
        std::string target = path.substr(0, path.rfind('.')) + ".m11";
        std::string bytes(document.begin(), document.end());
        if (write) {
            std::ofstream out(target, std::ios::binary);
            out << bytes;
            // A failed open leaves the stream failed, so this test covers it too.
            if (!out) {
                fprintf(stderr, "mass11-compose: cannot write %s\n", target.c_str());
                status = 1;
            }
        } else {
            std::string existing;
            // A missing document counts as a difference.
            if (!ReadFile(target, &existing) || existing != bytes) {
                fprintf(stderr, "mass11-compose: %s is not what %s gives: run ninja samples\n",
                        target.c_str(), path.c_str());
                status = 1;
            }
        }
    }
    return status;
}
