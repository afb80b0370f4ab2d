// SPDX-License-Identifier: Apache-2.0
// Runs a fuzz target over files and folders of inputs without libFuzzer, so
// the normal build (any compiler) checks every target against every input
// kept in fuzz/corpus/. An input that breaks an invariant aborts with its name.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size);

namespace {

std::vector<std::string> InputsIn(const char *argument) {
    std::vector<std::string> paths;
    std::filesystem::path path(argument);
    if (std::filesystem::is_directory(path)) {
        for (const auto &entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file()) paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
    } else {
        paths.push_back(path.string());
    }
    return paths;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s file-or-folder...\n", argv[0]);
        return 2;
    }
    long replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::string &name : InputsIn(argv[i])) {
            std::ifstream file(name, std::ios::binary);
            if (!file) {
                fprintf(stderr, "%s: cannot be read\n", name.c_str());
                return 1;
            }
            std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
            fprintf(stderr, "%s\n", name.c_str());  // names the input an abort comes from
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++replayed;
        }
    }
    if (replayed == 0) {
        fprintf(stderr, "no inputs found\n");
        return 1;
    }
    printf("%ld inputs replayed\n", replayed);
    return 0;
}
