// SPDX-License-Identifier: Apache-2.0
#include "system/pandoc_api.h"

#include "system/child_process.h"

namespace mass11 {

// Its "pandoc-types" line, else its own major version (pandoc 3 reads 1.23).
std::string InstalledPandocApi() {
    std::string output;
    if (!ProgramOutput({"pandoc", "--version"}, &output)) return "";
    const size_t types = output.find("pandoc-types ");
    if (types != std::string::npos) {
        // 13 is the length of "pandoc-types ". From "1.23.1" this takes "1.23.", whose first four
        // characters decide; other versions fall through to pandoc's own number.
        const std::string version = output.substr(types + 13, 5);
        if (version.rfind("1.22", 0) == 0) return "1.22";
        if (version.rfind("1.23", 0) == 0) return "1.23";
    }
    if (output.rfind("pandoc ", 0) == 0 && output.size() > 7) {
        const char major = output[7];
        // With only eight characters, output[8] is the string's terminating null, so the read is
        // valid. "pandoc 2.19" gives 1.22.
        if (major == '2' && output[8] == '.') return "1.22";
        if (major >= '3' && major <= '9') return "1.23";
    }
    return "";
}

}  // namespace mass11
