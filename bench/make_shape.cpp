// make-shape: writes a document of one hostile shape, for the memory table:
//   make-shape SHAPE SIZE FILE
// SIZE in bytes, or with K, M or G. The shapes (each repeated until the size
// is reached, in text records of about a kilobyte):
//   plain      the benchmark's realistic document
//   tabs       one line that never ends, of tabs only
//   nbsp       one line that never ends, of no-break spaces
//   specials   one line that never ends, of every special character in turn
//   longline   one line that never ends, of text
//   pages      page breaks, nothing else
//   regions    regions opened and closed, nothing between
//   headers    header commands, each opening a region
//   lines      empty lines
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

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

// The bytes one repetition of a shape adds to a text record.
struct Shape {
    const char *name;
    std::vector<uint8_t> unit;
};

std::vector<Shape> Shapes() {
    const uint8_t s = 133, op = 4;  // a control sequence with an operand
    return {
        {"tabs", {s, op, 'T'}},
        {"nbsp", {s, op, '~'}},
        {"specials", {s, op, 'T', s, op, '~', s, op, '*', s, op, '-', s, op, 'D'}},
        {"longline", {'a', 'b', 'c', 'd', ' '}},
        {"pages", {s, op, 'P'}},
        {"regions", {s, op, 'F', s, op, 'E'}},
        {"headers", {'<', 'B', 'H', '=', '1', '>'}},
        {"lines", {s, op, ' '}},
    };
}

bool WriteShape(FILE *out, const Shape &shape, uint64_t size) {
    const std::vector<uint8_t> header(500, 0);
    if (fwrite(header.data(), 1, header.size(), out) != header.size()) return false;
    uint64_t written = header.size();
    std::vector<uint8_t> record;
    while (written + 8 < size) {
        record.clear();
        const uint64_t room = size - written - 4;
        size_t data = 0;
        std::vector<uint8_t> body;
        while (data + shape.unit.size() <= 1000 && data + shape.unit.size() <= room) {
            body.insert(body.end(), shape.unit.begin(), shape.unit.end());
            data += shape.unit.size();
        }
        if (body.empty()) break;
        const size_t length = body.size() + 1;
        record.push_back(static_cast<uint8_t>(length & 0xFF));
        record.push_back(static_cast<uint8_t>(length >> 8));
        record.push_back(1);
        record.insert(record.end(), body.begin(), body.end());
        if ((record.size() & 1) != 0) record.push_back(0);
        if (fwrite(record.data(), 1, record.size(), out) != record.size()) return false;
        written += record.size();
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    uint64_t size = 0;
    if (argc != 4 || !ParseSize(argv[2], &size) || size < 600) {
        fprintf(stderr, "usage: make-shape SHAPE SIZE[K|M|G] FILE (SIZE 600 or more)\n");
        return 2;
    }
    FILE *out = fopen(argv[3], "wb");
    if (out == nullptr) {
        fprintf(stderr, "make-shape: cannot write %s\n", argv[3]);
        return 1;
    }
    bool written = false, known = false;
    if (strcmp(argv[1], "plain") == 0) {
        known = true;
        written = WriteDocument(out, size);
    }
    for (const Shape &shape : Shapes())
        if (strcmp(argv[1], shape.name) == 0) {
            known = true;
            written = WriteShape(out, shape, size);
        }
    if (fclose(out) != 0) written = false;
    if (!known) fprintf(stderr, "make-shape: no shape %s\n", argv[1]);
    if (!written) remove(argv[3]);
    return written ? 0 : 1;
}
