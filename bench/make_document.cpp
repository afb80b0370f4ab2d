// SPDX-License-Identifier: Apache-2.0
// make-document: writes a generated benchmark document to a file.
//   make-document SIZE [FILE] [--seed N]
//   make-document SIZE FOLDER --tree COUNT
// SIZE is in bytes, or with a suffix K, M or G (KiB, MiB, GiB). Without FILE,
// or with "-", the document goes to standard output. With --tree, COUNT
// documents of that size go into FOLDER as 000/000000.m11, 000/000001.m11, ...,
// a thousand to a folder, document i with seed i + 1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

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
    fprintf(stderr,
            "usage: make-document SIZE[K|M|G] [FILE|-] [--seed N]\n"
            "       make-document SIZE[K|M|G] FOLDER --tree COUNT\n");
    return 2;
}

bool WriteFile(const std::string &path, uint64_t size, uint32_t seed) {
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool written = WriteDocument(out, size, seed);
    if (fclose(out) != 0) written = false;
    if (!written) remove(path.c_str());
    return written;
}

// Many small documents for the batch benchmark, in folders of a thousand.
int WriteTree(const char *folder, uint64_t count, uint64_t size) {
    mkdir(folder, 0777);
    for (uint64_t i = 0; i < count; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/%03llu", static_cast<unsigned long long>(i / 1000));
        std::string sub = std::string(folder) + name;
        if (i % 1000 == 0) mkdir(sub.c_str(), 0777);
        snprintf(name, sizeof name, "/%06llu.m11", static_cast<unsigned long long>(i));
        if (!WriteFile(sub + name, size, static_cast<uint32_t>(i + 1))) {
            fprintf(stderr, "make-document: cannot write %s%s\n", sub.c_str(), name);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *sizeText = nullptr;
    const char *path = nullptr;
    uint32_t seed = 1;
    uint64_t tree = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 10));
        } else if (strcmp(argv[i], "--tree") == 0 && i + 1 < argc) {
            tree = strtoull(argv[++i], nullptr, 10);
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
    if (tree != 0) return path == nullptr ? Usage() : WriteTree(path, tree, size);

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
