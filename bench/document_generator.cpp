// SPDX-License-Identifier: Apache-2.0
#include "document_generator.h"

#include <string.h>

#include <string>

namespace {

// Builds synthetic documents from a seed, and serves bytes in memory through a host file table.
// Generate lays down a zero-filled header, takes records from one Generator until little room is
// left, then closes with a record cut to the exact size. The Generator draws all its choices from
// a single random sequence and keeps the state that outlives a line, such as an open region.
// GenerateDocument and WriteDocument differ only in the sink that receives the pieces. The memory
// routines are separate from all this and are reached through the table that MemoryHostFileInit
// fills.
constexpr uint64_t kHeaderSize = 500;
constexpr uint8_t kTextType = 1;
constexpr uint8_t kRulerType = 5;
constexpr size_t kLongestRecord = 400;  // a line with every decoration stays below this

const char *const kWords[] = {
    "the",     "of",     "and",      "to",        "in",       "a",         "is",        "that",
    "for",     "it",     "as",       "was",       "with",     "be",        "by",        "on",
    "not",     "he",     "this",     "are",       "or",       "his",       "from",      "at",
    "which",   "but",    "have",     "an",        "had",      "they",      "you",       "were",
    "their",   "one",    "all",      "we",        "can",      "her",       "has",       "there",
    "been",    "if",     "more",     "when",      "will",     "would",     "who",       "so",
    "no",      "report", "office",   "quarterly", "schedule", "contract",  "committee", "budget",
    "meeting", "review", "estimate", "section",   "division", "agreement", "delivery",  "revised",
    "total",   "annual", "customer", "program",   "figures",  "approved",
};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

const char *const kRulers[] = {
    "  12....L....T....T....T....T....T....T....T....T....T....T....T....R",
    "  10..B.L.......T.......T.......>.......V.......D.......T..........R",
    "  12....L.<......T......T......T......T......T......T......T.......J",
    "  15....L....,T....-T...._T....T....D$....T....T....T....T.........R",
};
constexpr size_t kRulerCount = sizeof kRulers / sizeof kRulers[0];

// The bytes depend on the order of the draws as well as on the seed: adding, removing or moving
// one call on random_ changes everything generated after it.
class Generator {
  public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    // Appends the next record, pad byte included.
    void NextRecord(std::vector<uint8_t> &out) {
        ++line_;
        if (line_ % rulerEvery_ == 1) {
            rulerEvery_ = 24 + random_.Below(36);
            const char *ruler = kRulers[random_.Below(kRulerCount)];
            Record(out, kRulerType, reinterpret_cast<const uint8_t *>(ruler), strlen(ruler));
            return;
        }
        lineData_.clear();
        TextLine();
        Record(out, kTextType, lineData_.data(), lineData_.size());
    }

    // A last text record of exactly size bytes (3 or more), no pad after it.
    void FinalRecord(std::vector<uint8_t> &out, size_t size) {
        // Word never writes more than the room it is given and fills a tight room exactly, so the
        // loop lands on size - 3, the other 3 bytes being the length and the type. With 5 bytes
        // left, "the " may take 4, and the next call then writes a single 'x'.
        lineData_.clear();
        while (lineData_.size() < size - 3) Word(size - 3 - lineData_.size());
        Record(out, kTextType, lineData_.data(), lineData_.size(), false);
    }

  private:
    void Bytes(std::initializer_list<uint8_t> bytes) {
        lineData_.insert(lineData_.end(), bytes.begin(), bytes.end());
    }
    void Text(const char *text) { lineData_.insert(lineData_.end(), text, text + strlen(text)); }

    // One word and a space (a comma now and then), or room filler bytes when it
    // would not fit.
    void Word(size_t room) {
        const char *word = kWords[random_.Below(kWordCount)];
        size_t length = strlen(word);
        // The 2 allows for a comma and a space, even when no comma is drawn. The longest word has
        // nine letters, so calls with a room of 20 always get a whole word; only FinalRecord can
        // reach the filler.
        if (length + 2 > room) {
            lineData_.insert(lineData_.end(), room, 'x');
            return;
        }
        lineData_.insert(lineData_.end(), word, word + length);
        if (random_.OneIn(12)) lineData_.push_back(',');
        lineData_.push_back(' ');
    }

    // A word with something around it, now and then.
    void DecoratedWord() {
        // Each case number weighs 1 in 400, so the number of labels sets the frequency: eight
        // labels make about 2%, and cases 0 to 23 together about 6%. The rest are plain words.
        switch (random_.Below(400)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            Bytes({133, 1});  // attribute 2 on for a word
            Word(20);
            Bytes({131});
            return;
        case 8:
        case 9:
        case 10:
        case 11:
            Bytes({133, 2});  // attribute 4 on for a word
            Word(20);
            Bytes({139});
            return;
        case 12:
        case 13:
        case 14:
            Bytes({129, 64, 'B'});  // one symbol from the first set
            return;
        case 15:
        case 16:
        case 17:
            Bytes({137, ' ', 128, 'i'});  // one accented letter
            Word(20);
            return;
        case 18:
            Bytes({133, 48, 'a', 'b', 'c', 'a', 131});  // a run of box drawing
            return;
        case 19:
        case 20:
            Bytes({133, 4, '*'});  // a special character
            return;
        case 21: Bytes({3}); return;
        case 22: Bytes({4}); return;
        case 23:
            Bytes({133, 4, '"'});
            Word(20);
            Bytes({133, 4, '"'});
            return;
        default: Word(20); return;
        }
    }

    void TextLine() {
        // A heading returns early and leaves the flags alone, so a pending paragraph end or an
        // open sequence region carries over to the next ordinary line.
        if (random_.OneIn(70)) {  // a centred heading
            Bytes({133, 4, 'C'});
            for (uint32_t w = 2 + random_.Below(4); w > 0; --w) Word(20);
            Bytes({133, 4, ' '});
            return;
        }
        // One chain, so a line gets at most one of these openings, and the later chances apply
        // only when the earlier draws miss.
        if (random_.OneIn(180)) {
            Text(random_.OneIn(2) ? "<Font=2>" : "<PItch=12>");
        } else if (random_.OneIn(400)) {
            Text("<BC=1>");  // a comment region on this line
            comment_ = true;
        } else if (random_.OneIn(600)) {
            Bytes({133, 4, 'F'});  // a region opened by a control sequence
            sequenceRegion_ = true;
        }
        size_t length = 40 + random_.Below(81);
        // The first draw gives 40 to 120, so length - 10 is at least 30 and Below never divides by
        // zero. A drawn 80 becomes 10 to 79 here, which makes a paragraph's last line shorter.
        if (paragraphEnds_) length = 10 + random_.Below(length - 10);
        // Counting starts after any opening tag. The last item may run past length, so length is a
        // minimum and not a limit.
        size_t start = lineData_.size();
        while (lineData_.size() - start < length) DecoratedWord();
        if (comment_) {
            Text("<EC=1>");
            comment_ = false;
        }
        // Unlike the comment region, this one may stay open over several lines, with a one in
        // three chance of closing at the end of each.
        if (sequenceRegion_ && random_.OneIn(3)) {
            Bytes({133, 4, 'E'});
            sequenceRegion_ = false;
        }
        if (paragraphEnds_) Bytes({133, 4, ' '});  // the line ends
        // Drawn now for the next ordinary line, which must know it before choosing its length.
        paragraphEnds_ = random_.OneIn(5);
    }

    static void Record(std::vector<uint8_t> &out, uint8_t type, const uint8_t *data, size_t size,
                       bool pad = true) {
        // The length counts the type byte and the data, but neither itself nor the pad, and is
        // stored low byte first. 80 data bytes give 81, stored as 81, 0; the record takes 83
        // bytes, and a pad makes it 84.
        size_t length = size + 1;
        out.push_back(static_cast<uint8_t>(length & 0xFF));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(type);
        out.insert(out.end(), data, data + size);
        if (pad && (out.size() & 1) != 0) out.push_back(0);
    }

    Random random_;
    uint64_t line_ = 0;
    uint64_t rulerEvery_ = 1;
    bool paragraphEnds_ = false;
    bool comment_ = false;
    bool sequenceRegion_ = false;
    std::vector<uint8_t> lineData_;
};

// Feeds the document to sink in pieces; false when the sink fails.
template <typename Sink>
bool Generate(uint64_t size, uint32_t seed, Sink sink) {
    std::vector<uint8_t> piece;
    // A size below 500 yields only that many header bytes, and remaining is then 0.
    piece.assign(size < kHeaderSize ? size : kHeaderSize, 0);
    uint64_t remaining = size - piece.size();
    Generator generator(seed);
    // Records stay even in size (pad included), so the file offset stays even
    // and remaining never falls to 1 or 2 before the last record.
    while (remaining > kLongestRecord + 3) {
        size_t before = piece.size();
        generator.NextRecord(piece);
        remaining -= piece.size() - before;
        // A piece is handed on only between records, where its size is even. The next piece
        // therefore starts at an even file offset, and the pad test in Record, which sees only the
        // piece, stays right.
        if (piece.size() >= 1 << 16) {
            if (!sink(piece)) return false;
            piece.clear();
        }
    }
    if (remaining >= 3) {
        generator.FinalRecord(piece, static_cast<size_t>(remaining));
    } else {
        // Reached only for sizes up to 502, where the header leaves 0 to 2 bytes, too few for a
        // record's first three.
        piece.insert(piece.end(), static_cast<size_t>(remaining), 0);
    }
    return sink(piece);
}

int32_t MemoryRead(HostFile *host, void *buffer, uint32_t wanted, uint32_t *got) {
    MemoryHostFile *file = reinterpret_cast<MemoryHostFile *>(host);
    // At or past the end nothing is left, and the read succeeds with a count of 0; the result
    // never signals the end. With size 1000 and position 900, a request for 4096 gets 100 bytes,
    // and the next one gets 0.
    uint64_t left = file->position < static_cast<int64_t>(file->size)
                        ? file->size - static_cast<uint64_t>(file->position)
                        : 0;
    uint32_t n = left < wanted ? static_cast<uint32_t>(left) : wanted;
    if (n > 0) memcpy(buffer, file->data + file->position, n);
    file->position += n;
    *got = n;
    return 0;
}

// The unnamed argument is ignored and position counts from the start. A position past the end is
// accepted; the next read then returns no bytes.
int32_t MemorySeek(HostFile *host, uint16_t, uint32_t position) {
    reinterpret_cast<MemoryHostFile *>(host)->position = position;
    return 0;
}

// Keeps the low 32 bits only; positions from 4 GiB up need MemoryTell64.
int32_t MemoryTell(HostFile *host, uint32_t *position) {
    *position = static_cast<uint32_t>(reinterpret_cast<MemoryHostFile *>(host)->position);
    return 0;
}

int32_t MemoryGetInfo(HostFile *, int32_t query, void *) {
    return query == MASS11_FILE_INFO_USE_64BIT ? 0 : 1;  // 64-bit positions
}

int32_t MemorySeek64(HostFile *host, uint16_t, int64_t position) {
    reinterpret_cast<MemoryHostFile *>(host)->position = position;
    return 0;
}

int32_t MemoryTell64(HostFile *host, int64_t *position) {
    *position = reinterpret_cast<MemoryHostFile *>(host)->position;
    return 0;
}

}  // namespace

std::vector<uint8_t> GenerateDocument(uint64_t size, uint32_t seed) {
    std::vector<uint8_t> document;
    document.reserve(static_cast<size_t>(size));
    // This sink cannot fail, so the result is not looked at.
    Generate(size, seed, [&](const std::vector<uint8_t> &piece) {
        document.insert(document.end(), piece.begin(), piece.end());
        return true;
    });
    return document;
}

bool WriteDocument(FILE *out, uint64_t size, uint32_t seed) {
    // The first short write stops the generation. Success means that out took the bytes, which may
    // still sit in its buffer, so flushing or closing it is left to the caller.
    return Generate(size, seed, [&](const std::vector<uint8_t> &piece) {
        return fwrite(piece.data(), 1, piece.size(), out) == piece.size();
    });
}

void MemoryHostFileInit(MemoryHostFile *file, const uint8_t *data, uint64_t size) {
    // Clears the table entries not set below. The data is borrowed, not copied, and must outlive
    // the file.
    memset(file, 0, sizeof *file);
    file->ops.fileRead = MemoryRead;
    file->ops.fileSeek = MemorySeek;
    file->ops.fileTell = MemoryTell;
    file->ops.fileGetInfo = MemoryGetInfo;
    file->ops.fileSeek64 = MemorySeek64;
    file->ops.fileTell64 = MemoryTell64;
    file->data = data;
    file->size = size;
    file->position = 0;
}
