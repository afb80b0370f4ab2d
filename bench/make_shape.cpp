// SPDX-License-Identifier: Apache-2.0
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
// and the speed corpus (bench/instructions), each made line by line from a
// fixed seed, so that the same size always gives the same bytes:
//   prose      words in lines of 60 to 110 characters, paragraphs of a few lines
//   dense      a change of attribute every word or two
//   rulers     a ruler every few lines, each with other margins and stops
//   table      a row on every line: tabs to left, right, decimal and centred
//              stops with leaders
//   boxes      line-drawing boxes around lines of text
//   wrapped    long paragraphs, twenty to forty lines each
//   commands   regions opened and closed every few lines, embedded commands
//   charsets   a character set switched on and off every word or two
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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

// The speed corpus: each shape adds one record at a time (type and data).
class CorpusLine {
  public:
    explicit CorpusLine(const std::string &shape) : shape_(shape), random_(7) {}
    static bool Known(const std::string &shape) {
        for (const char *name :
             {"prose", "dense", "rulers", "table", "boxes", "wrapped", "commands", "charsets"})
            if (shape == name) return true;
        return false;
    }

    // The next record's type and data.
    uint8_t Next(std::vector<uint8_t> &data) {
        data.clear();
        data_ = &data;
        ++line_;
        if (line_ == 1 || (shape_ == "rulers" && random_.OneIn(4)) ||
            (shape_ == "table" && line_ % 40 == 1)) {
            Ruler();
            return 5;
        }
        if (shape_ == "prose") {
            Words(60 + random_.Below(51));
            if (random_.OneIn(4)) LineEnd();
        } else if (shape_ == "dense") {
            DenseLine();
        } else if (shape_ == "rulers") {
            Words(40 + random_.Below(61));
            if (random_.OneIn(2)) LineEnd();
        } else if (shape_ == "table") {
            Row();
        } else if (shape_ == "boxes") {
            BoxLine();
        } else if (shape_ == "wrapped") {
            Words(70 + random_.Below(41));
            if (random_.OneIn(30)) LineEnd();
        } else if (shape_ == "commands") {
            RegionLine();
        } else {
            CharsetLine();
        }
        return 1;
    }

  private:
    void Bytes(std::initializer_list<uint8_t> bytes) {
        data_->insert(data_->end(), bytes.begin(), bytes.end());
    }
    void Text(const char *text) { data_->insert(data_->end(), text, text + strlen(text)); }
    void Word() {
        static const char *const kWords[] = {
            "the",     "of",       "and",    "to",      "in",        "report",   "office",
            "annual",  "schedule", "budget", "meeting", "committee", "delivery", "contract",
            "revised", "total",    "figure", "section", "customer",  "program",  "approved"};
        Text(kWords[random_.Below(sizeof kWords / sizeof kWords[0])]);
        Bytes({' '});
    }
    void Words(size_t length) {
        const size_t start = data_->size();
        while (data_->size() - start < length) Word();
    }
    void LineEnd() { Bytes({133, 4, ' '}); }

    // Margins, a first-line mark and four to ten stops of every kind, some
    // with leaders.
    void Ruler() {
        std::string ruler = "  1";
        ruler += static_cast<char>('0' + random_.Below(5));
        std::string columns(80, '.');
        const size_t left = 4 + random_.Below(6);
        columns[left - 4] = 'L';
        if (random_.OneIn(2)) columns[left - 2] = 'B';
        const char kinds[] = {'T', '>', 'D', 'V'};
        const char leaders[] = {'.', ',', '-', '_'};
        size_t at = left + 2;
        for (uint32_t n = shape_ == "table" ? 4 : 4 + random_.Below(7);
             n > 0 && at + 8 < columns.size() - 4; --n) {
            at += shape_ == "table" ? 11 + random_.Below(4) : 4 + random_.Below(6);
            columns[at - 4] = kinds[shape_ == "table" ? n % 4 : random_.Below(4)];
            columns[at - 5] = leaders[random_.Below(4)];
            if (columns[at - 4] == 'D' && random_.OneIn(2)) columns[at - 3] = '$';
        }
        columns[std::min(at + 10, columns.size() - 1) - 4] = 'R';
        ruler += columns;
        data_->insert(data_->end(), ruler.begin(), ruler.end());
    }

    void Number() {
        char number[24];
        snprintf(number, sizeof number, "%u.%02u", random_.Below(100000), random_.Below(100));
        Text(number);
    }
    // A label, then a tab to each kind of stop: text, an amount, a decimal
    // figure and a centred word.
    void Row() {
        Word();
        Word();
        for (int cell = 0; cell < 4; ++cell) {
            Bytes({133, 4, static_cast<uint8_t>(cell == 2 && random_.OneIn(2) ? 'D' : 'T')});
            if (cell == 0 || cell == 3) {
                Word();
            } else {
                Number();
            }
        }
        LineEnd();
    }

    void DenseLine() {
        const size_t start = data_->size();
        while (data_->size() - start < 80) {
            switch (random_.Below(5)) {
            case 0: Bytes({133, 1}); break;       // bold
            case 1: Bytes({133, 2}); break;       // underline
            case 2: Bytes({133, 8}); break;       // struck
            case 3: Bytes({133, 4, '"'}); break;  // italic, toggled
            default: Bytes({131}); break;         // all off
            }
            Word();
            if (random_.OneIn(2)) Word();
        }
        Bytes({131});
        if (random_.OneIn(3)) LineEnd();
    }

    // The second set's box pieces: a top or bottom edge, or a side, text and a side.
    void BoxLine() {
        const uint32_t kind = line_ % 6;
        if (kind == 2 || kind == 1) {
            Bytes({133, 48, kind == 2 ? uint8_t('a') : uint8_t('d')});
            data_->insert(data_->end(), 60, kind == 2 ? 'b' : 'e');
            Bytes({kind == 2 ? uint8_t('c') : uint8_t('f'), 131});
        } else {
            Bytes({133, 48, 'j', 131, ' '});
            Words(50 + random_.Below(8));
            Bytes({133, 48, 'j', 131});
        }
        LineEnd();
    }

    void RegionLine() {
        switch (line_ % 5) {
        case 0: Bytes({133, 4, 'F'}); break;
        case 1: Text(random_.OneIn(2) ? "<Font=2>" : "<PItch=12>"); break;
        case 2: Text("<BC=1>"); break;
        case 3: Text(random_.OneIn(2) ? "<BH=1>" : "<BF=1>"); break;
        default: break;
        }
        Words(30 + random_.Below(40));
        if (line_ % 5 == 2) Text("<EC=1>");
        if (line_ % 5 == 4 || line_ % 5 == 3) Bytes({133, 4, 'E'});
        LineEnd();
    }

    void CharsetLine() {
        const size_t start = data_->size();
        while (data_->size() - start < 80) {
            switch (random_.Below(5)) {
            case 0: Bytes({133, 64, 'a', 'b', 'e', 'p', 131}); break;  // Greek and signs
            case 1: Bytes({133, 128, 'a', 'e', 'i', 131}); break;      // accented letters
            case 2: Bytes({129, 64, 'B'}); break;                      // one symbol
            case 3: Bytes({137, ' ', 128, 'i'}); break;                // one accented letter
            default: break;
            }
            Word();
        }
        if (random_.OneIn(3)) LineEnd();
    }

    std::string shape_;
    Random random_;
    uint64_t line_ = 0;
    std::vector<uint8_t> *data_ = nullptr;
};

bool WriteCorpusShape(FILE *out, const std::string &shape, uint64_t size) {
    const std::vector<uint8_t> header(500, 0);
    if (fwrite(header.data(), 1, header.size(), out) != header.size()) return false;
    uint64_t written = header.size();
    CorpusLine lines(shape);
    std::vector<uint8_t> data, record;
    for (;;) {
        const uint8_t type = lines.Next(data);
        record.clear();
        const size_t length = data.size() + 1;
        record.push_back(static_cast<uint8_t>(length & 0xFF));
        record.push_back(static_cast<uint8_t>(length >> 8));
        record.push_back(type);
        record.insert(record.end(), data.begin(), data.end());
        if ((record.size() & 1) != 0) record.push_back(0);
        if (written + record.size() > size) return true;
        if (fwrite(record.data(), 1, record.size(), out) != record.size()) return false;
        written += record.size();
    }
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
    if (CorpusLine::Known(argv[1])) {
        known = true;
        written = WriteCorpusShape(out, argv[1], size);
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
