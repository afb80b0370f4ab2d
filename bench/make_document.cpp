// make-document: writes a generated benchmark document to a file.
//   make-document SIZE [FILE] [--seed N]
// SIZE is in bytes, or with a suffix K, M or G (KiB, MiB, GiB). Without FILE,
// or with "-", the document goes to standard output.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "document_generator.h"

namespace {

bool ParseSize(const char *text, uint64_t *size) {
    char *end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    if (end == text) return false;
    uint64_t unit = 1;
    if (*end == 'K' || *end == 'k') unit = 1ull << 10;
    if (*end == 'M' || *end == 'm') unit = 1ull << 20;
    if (*end == 'G' || *end == 'g') unit = 1ull << 30;
    if (unit != 1) ++end;
    if (*end != 0) return false;
    *size = value * unit;
    return true;
}

int Usage() {
    fprintf(stderr, "usage: make-document SIZE[K|M|G] [FILE|-] [--seed N]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const char *sizeText = nullptr;
    const char *path = nullptr;
    uint32_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 10));
        } else if (strcmp(argv[i], "--help") == 0) {
            Usage();
            return 0;
        } else if (sizeText == nullptr) {
            sizeText = argv[i];
        } else if (path == nullptr) {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    uint64_t size = 0;
    if (sizeText == nullptr || !ParseSize(sizeText, &size)) return Usage();

    bool toStdout = path == nullptr || strcmp(path, "-") == 0;
    FILE *out = toStdout ? stdout : fopen(path, "wb");
    if (out == nullptr) {
        fprintf(stderr, "make-document: cannot write %s\n", path);
        return 1;
    }
    bool written = WriteDocument(out, size, seed);
    if (!toStdout && fclose(out) != 0) written = false;
    if (!written) {
        fprintf(stderr, "make-document: write failed\n");
        if (!toStdout) remove(path);
        return 1;
    }
    return 0;
}
