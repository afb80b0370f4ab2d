// SPDX-License-Identifier: Apache-2.0
// mass11-instructions: one benchmark case, once, over a document file, for
// callgrind to count (bench/instructions runs it):
//   mass11-instructions floor FILE...   the floor loop: every byte through the
//                                       stream and one indirect no-op call
//   mass11-instructions decode FILE...  a whole read through the shared module,
//                                       no routine installed
//   mass11-instructions chars FILE...   prints how many OutChar calls the
//                                       whole reads make
// Several files are read one after the other (the corpus's many small
// documents).
// The case runs inside CountedCase, which callgrind is told to count alone
// (--toggle-collect=CountedCase): reading the file is not counted.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bench_cases.h"
#include "noop_routine.h"

namespace {

enum Case { kFloor, kDecode, kChars };

bool ReadFile(const char *path, std::vector<uint8_t> *bytes) {
    FILE *in = fopen(path, "rb");
    if (in == nullptr) return false;
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + got);
    bool ok = ferror(in) == 0;
    fclose(in);
    return ok;
}

}  // namespace

extern "C" __attribute__((noinline)) uint64_t CountedCase(Case which,
                                                          const std::vector<uint8_t> &document,
                                                          const CharRoutine *routine) {
    switch (which) {
    case kFloor:
        return ReadEveryByte(document, [routine](int16_t byte) { CallWithByte(routine, byte); });
    case kDecode: ReadWholeDocument(LoadedModule(), document, nullptr); return 0;
    case kChars: {
        CallCounts counts;
        ReadWholeDocument(LoadedModule(), document, &counts);
        return counts.chars;
    }
    }
    return 0;
}

int main(int argc, char **argv) {
    Case which = kFloor;
    if (argc >= 3 && strcmp(argv[1], "decode") == 0)
        which = kDecode;
    else if (argc >= 3 && strcmp(argv[1], "chars") == 0)
        which = kChars;
    else if (argc < 3 || strcmp(argv[1], "floor") != 0) {
        fprintf(stderr, "usage: mass11-instructions floor|decode|chars FILE...\n");
        return 2;
    }
    LoadedModule();  // loading the module is not counted either
    CharRoutine out = {BenchNoOpChar, nullptr, nullptr};
    const CharRoutine *volatile routine = &out;  // the compiler knows nothing of it
    uint64_t result = 0;
    std::vector<uint8_t> document;
    for (int i = 2; i < argc; ++i) {
        document.clear();
        if (!ReadFile(argv[i], &document)) {
            fprintf(stderr, "mass11-instructions: cannot read %s\n", argv[i]);
            return 1;
        }
        result += CountedCase(which, document, routine);
    }
    if (which == kChars) printf("%llu\n", static_cast<unsigned long long>(result));
    return 0;
}
