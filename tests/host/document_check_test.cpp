// SPDX-License-Identifier: Apache-2.0
// The structural check: files that are not documents, documents cut short or
// with bytes after them, and every document the project has, each named with
// its verdict.
#include "filter/document_check.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "document_composer.h"
#include "filter/host_file.h"

namespace {

using mass11::CheckDocument;
using mass11::DocumentKind;
using mass11::DocumentVerdict;
using Bytes = std::vector<uint8_t>;

// Composed appends these three bytes after a line's characters, inside the same text record.
const std::vector<uint8_t> kLineEnd = {133, 4, 'A'};

// EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in a
// function that returns Bytes. A file that does not open is therefore reported with its path and
// the test goes on with an empty vector.
Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    // The stream-buffer iterators take the bytes as they are; istream_iterator would skip white
    // space and change both size and content.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first argument is a copy that grows, so one letter can serve many cases unchanged.
Bytes Join(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Repeats whole sentences until there are enough bytes, then cuts to exactly size, so that 499
// gives a file one byte short of a header.
Bytes Prose(size_t size) {
    std::string text;
    while (text.size() < size) text += "Plain prose, as a README has it, with no records.\n";
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Bytes that look random and repeat nothing, as compressed data does.
Bytes Noise(size_t size, uint32_t seed) {
    // A linear congruential generator, wrapping modulo 2^32. Equal seeds give equal bytes, which
    // keeps the verdicts repeatable. Bits 23 to 30 are taken because the low bits of such a
    // generator repeat after short periods. From seed 1 the state becomes 1103527590, and its
    // first byte is 131.
    Bytes bytes(size);
    for (uint8_t &b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 23);
    }
    return bytes;
}

// A ZIP archive as a packager writes it: a stored member of text and a member
// of compressed (here: random-looking) bytes, then the central directory.
Bytes Zip() {
    Bytes zip;
    // ZIP numbers are stored low byte first: 0x04034b50 comes out as 50 4b 03 04, the "PK"
    // signature.
    auto u16 = [&zip](uint16_t v) {
        zip.push_back(static_cast<uint8_t>(v));
        zip.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    };
    struct Member {
        std::string name;
        Bytes data;
        uint16_t method;
        // Filled in while the member is written and read back when its directory entry is, so the
        // two loops must run in this order and the first must take the members by reference.
        uint32_t offset = 0;
    } members[] = {{"notes.txt", Prose(900), 0}, {"picture.bin", Noise(1500, 7), 8}};
    for (Member &m : members) {
        // Taken before the signature goes in, as the directory points at the start of the local
        // header. The first member is at 0; the second at 939, after a 30-byte header, a 9-byte
        // name and 900 bytes of data.
        m.offset = static_cast<uint32_t>(zip.size());
        u32(0x04034b50);
        u16(20), u16(0), u16(m.method), u16(0), u16(0);
        u32(0x12345678), u32(static_cast<uint32_t>(m.data.size())),
            u32(static_cast<uint32_t>(m.data.size()));
        u16(static_cast<uint16_t>(m.name.size())), u16(0);
        zip.insert(zip.end(), m.name.begin(), m.name.end());
        zip.insert(zip.end(), m.data.begin(), m.data.end());
    }
    // The end record needs where the directory starts, so this is noted before the first entry:
    // 2480 here.
    const uint32_t directory = static_cast<uint32_t>(zip.size());
    for (const Member &m : members) {
        u32(0x02014b50);
        u16(20), u16(20), u16(0), u16(m.method), u16(0), u16(0);
        u32(0x12345678), u32(static_cast<uint32_t>(m.data.size())),
            u32(static_cast<uint32_t>(m.data.size()));
        u16(static_cast<uint16_t>(m.name.size())), u16(0), u16(0), u16(0), u16(0);
        u32(0), u32(m.offset);
        zip.insert(zip.end(), m.name.begin(), m.name.end());
    }
    // Measured before the end record is appended, which is not part of the directory. Two entries
    // of 46 bytes plus names of 9 and 11 make 112.
    const uint32_t directoryBytes = static_cast<uint32_t>(zip.size()) - directory;
    // The two 2s are the entry counts, for this disk and in total; they must follow the number of
    // members above.
    u32(0x06054b50), u16(0), u16(0), u16(2), u16(2);
    u32(directoryBytes), u32(directory), u16(0);
    return zip;
}

// The host file is gone when this returns, while callers go on to use Describe and MediaType, so a
// verdict must not depend on the file it came from.
DocumentVerdict Check(const Bytes &bytes) {
    mass11::MemoryHostFile file(bytes);
    return CheckDocument(file.host());
}

std::string Sample(const std::string &name) {
    return std::string(MASS11_SAMPLES) + "/" + name + ".m11";
}

// A short document whose record offsets are known: the header, a ruler, then
// three lines.
struct Composed {
    DocumentComposer doc;
    // Entry 0 is the ruler and entries 1 to 3 are the lines, so CutIn(3) cuts the last line and
    // CutIn(2) the one before it. The header has no entry.
    std::vector<size_t> recordStarts;
    Composed() {
        // The size before a record is added is the offset at which that record begins, so each
        // push comes before its record.
        recordStarts.push_back(doc.size());
        doc.Ruler("  12  L         T                  R");
        for (const char *line : {"The first line of a short letter,", "the second line of it",
                                 "and the last one, which ends the letter."}) {
            recordStarts.push_back(doc.size());
            Bytes data(line, line + strlen(line));
            data.insert(data.end(), kLineEnd.begin(), kLineEnd.end());
            doc.Text(data);
        }
    }
    Bytes bytes() const { return doc.bytes(); }
    // Cut in the middle of record i.
    Bytes CutIn(size_t i) const {
        Bytes b = bytes();
        // The last record has no successor to mark its end, so the end of the file serves. A
        // record from 600 to 650 would be cut at 625, well past its first bytes, which is why the
        // expected damage is a record that runs past the end and not one cut short in its first
        // bytes.
        const size_t end = i + 1 < recordStarts.size() ? recordStarts[i + 1] : b.size();
        b.resize((recordStarts[i] + end) / 2);
        return b;
    }
};

struct NotDocumentCase {
    const char *name;
    Bytes bytes;
    DocumentKind kind;
    // A string and not a literal, since the damage cases build theirs from offsets known only when
    // the letter has been composed.
    std::string description;
};

TEST(DocumentCheck, NamesWhatIsNotADocument) {
    const Composed composed;
    const Bytes letter = composed.bytes();
    const Bytes png = ReadBytes(std::string(MASS11_SOURCE_DIR) + "/docs/html-tabs.png");
    // Still longer than the 500-byte header, so this case is judged by its records and not by its
    // length.
    const Bytes smallPng(png.begin(), png.begin() + 1700);
    // Bytes appended to an intact letter must be reported as damage exactly where the letter ends.
    const std::string after = std::to_string(letter.size());
    const std::string lastStart = std::to_string(composed.recordStarts.back());
    DocumentComposer binaryLines;
    // Well-formed text records with unreadable content, seeded 1 to 4 so that they differ. They
    // get past the record structure and must be turned down by the decoding.
    for (int i = 0; i < 4; ++i) binaryLines.Text(Noise(40, i + 1));
    DocumentComposer unknownType;
    // A first record of an unknown type means no document at all, whereas an unknown type after
    // the letter's good records means a damaged one.
    unknownType.Record(9, DocumentComposer::Bytes("a line in a record of another kind"));

    // The rows go from files too short to hold a record, through foreign formats, to letters with
    // damage. The types named for appended bytes are the third byte of what follows the letter:
    // 'a' of "Pla" is 97, 'N' of the PNG signature is 78, and zero bytes give 0. A single byte
    // ends before any type, hence its different wording.
    const NotDocumentCase cases[] = {
        {"empty", {}, DocumentKind::kNotDocument, "not a Mass 11 document: the file is empty"},
        {"one byte",
         {'x'},
         DocumentKind::kNotDocument,
         "not a Mass 11 document: 1 byte, shorter than the 500-byte header a document begins with"},
        {"shorter than a header", Prose(499), DocumentKind::kNotDocument,
         "not a Mass 11 document: 499 bytes, shorter than the 500-byte header a document begins "
         "with"},
        {"a header alone", Bytes(500, 0), DocumentKind::kNotDocument,
         "not a Mass 11 document: nothing follows the 500-byte header"},
        {"text of 1.3 KB", Prose(1300), DocumentKind::kNotDocument,
         "not a Mass 11 document: its bytes do not form a document's records"},
        {"text of 300 KB", Prose(300 * 1024), DocumentKind::kNotDocument,
         "not a Mass 11 document: its bytes do not form a document's records"},
        {"PNG", png, DocumentKind::kNotDocument,
         "not a Mass 11 document: its bytes do not form a document's records"},
        {"PNG of 1.7 KB", smallPng, DocumentKind::kNotDocument,
         "not a Mass 11 document: its bytes do not form a document's records"},
        {"ZIP", Zip(), DocumentKind::kNotDocument,
         "not a Mass 11 document: its bytes do not form a document's records"},
        {"zero bytes", Bytes(4000, 0), DocumentKind::kNotDocument,
         "not a Mass 11 document: its bytes do not form a document's records"},
        {"this program", ReadBytes("/proc/self/exe"), DocumentKind::kNotDocument,
         "not a Mass 11 document: its bytes do not form a document's records"},
        {"records of another type", unknownType.bytes(), DocumentKind::kNotDocument,
         "not a Mass 11 document: its bytes do not form a document's records"},
        {"records of binary", binaryLines.bytes(), DocumentKind::kNotDocument,
         "not a Mass 11 document: its records do not decode to text"},
        {"cut in the last line", composed.CutIn(3), DocumentKind::kDamaged,
         "a Mass 11 document, damaged after byte " + lastStart +
             ": a record that runs past the end of the file"},
        {"cut in the second line", composed.CutIn(2), DocumentKind::kDamaged,
         "a Mass 11 document, damaged after byte " + std::to_string(composed.recordStarts[2]) +
             ": a record that runs past the end of the file"},
        {"text appended", Join(letter, Prose(200)), DocumentKind::kDamaged,
         "a Mass 11 document, damaged after byte " + after +
             ": a record of type 97, which documents do not have"},  // "Pla"
        {"a record appended that runs past the end", Join(letter, {0x40, 0, 1, 'a', 'b'}),
         DocumentKind::kDamaged,
         "a Mass 11 document, damaged after byte " + after +
             ": a record that runs past the end of the file"},
        {"a PNG appended", Join(letter, smallPng), DocumentKind::kDamaged,
         "a Mass 11 document, damaged after byte " + after +
             ": a record of type 78, which documents do not have"},
        {"zero bytes appended", Join(letter, Bytes(64, 0)), DocumentKind::kDamaged,
         "a Mass 11 document, damaged after byte " + after +
             ": a record of type 0, which documents do not have"},
        {"one byte appended", Join(letter, {'\n'}), DocumentKind::kDamaged,
         "a Mass 11 document, damaged after byte " + after +
             ": a record cut short in its first bytes"},
        {"binary lines appended",
         Join(letter, Bytes(binaryLines.bytes().begin() + 500, binaryLines.bytes().end())),
         DocumentKind::kDamaged,
         "a Mass 11 document, damaged after byte " + after +
             ": a line that does not decode to text"},
    };
    // A damaged document keeps the document media type although IsDocument is false, so callers
    // cannot infer one from the other. EXPECT_STREQ compares the characters, not the pointers.
    for (const NotDocumentCase &c : cases) {
        const DocumentVerdict v = Check(c.bytes);
        EXPECT_EQ(v.kind, c.kind) << c.name;
        EXPECT_EQ(v.Describe(), c.description) << c.name;
        EXPECT_FALSE(v.IsDocument()) << c.name;
        EXPECT_STREQ(v.MediaType(), c.kind == DocumentKind::kDamaged ? "application/x-mass11"
                                                                     : "application/octet-stream")
            << c.name;
    }
}

// Checks the kind, the sentence and the media type together; a wrong kind prints the verdict's own
// description, which tells where the check stopped.
void ExpectDocument(const Bytes &bytes, const std::string &name) {
    const DocumentVerdict v = Check(bytes);
    EXPECT_EQ(v.kind, DocumentKind::kDocument) << name << ": " << v.Describe();
    EXPECT_EQ(v.Describe(), "a Mass 11 document") << name;
    EXPECT_STREQ(v.MediaType(), "application/x-mass11") << name;
}

TEST(DocumentCheck, DoubtsNoDocumentOfOurs) {
    for (const char *name : {"memo", "tabs", "charsets", "marks", "long"})
        ExpectDocument(ReadBytes(Sample(name)), name);

    const Composed composed;
    ExpectDocument(composed.bytes(), "composed letter");
    DocumentComposer odd;
    // The end of the file must be accepted where a pad byte would otherwise stand.
    odd.Line("a last record that ends at an odd offset, with no pad byte").WithoutFinalPad();
    ExpectDocument(odd.bytes(), "no final pad");
    // A document need not hold any text: a ruler is enough of a record to be recognised.
    DocumentComposer rulerOnly;
    rulerOnly.Ruler("  10  L      T      R");
    ExpectDocument(rulerOnly.bytes(), "a ruler alone");
    DocumentComposer sequences;
    // Attributes, a character set, specials, a region: bytes the filter reads
    // as control sequences are not counted against the text.
    sequences.Text({129, 1, 'B', 'o', 'l', 'd', 131, ' ', 133, 64,  'a', 'b', 133, 4, 'T', 'x',
                    137, 0, 128, 'q', 133, 4,   'F', 'i', 'n', 133, 4,   'E', 133, 4, 'A'});
    // An empty line and an empty text record must not count against the document, nor must
    // embedded commands standing around text.
    sequences.Line("").Text({}).Line("<BH=1>Header line<EH=1>");
    ExpectDocument(sequences.bytes(), "control sequences and commands");

    // Generated documents of every size, on both sides of the part weighed,
    // written by the benchmarks' generator. (Below 503 bytes it writes zero
    // bytes after the header, which are no record.)
    const std::string makeDocument = MASS11_MAKE_DOCUMENT;
    // GTEST_SKIP returns from the test, so the cases that need the generator stay last; those
    // above have run by then.
    if (access(makeDocument.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << makeDocument;
    for (const char *size : {"503", "504", "600", "2054", "2055", "4096", "64K", "1000003", "3M"}) {
        for (const char *seed : {"1", "2", "3"}) {
            const std::string command = makeDocument + " " + size + " - --seed " + seed;
            FILE *pipe = popen(command.c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            Bytes generated;
            char chunk[65536];
            // fread may return less than a full chunk, so just the n bytes received are appended;
            // 0 ends the loop.
            for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
                generated.insert(generated.end(), chunk, chunk + n);
            // pclose waits for the generator and gives its exit status. Testing it before the
            // verdict reports a failed generator as such, not as a wrongly judged document.
            ASSERT_EQ(pclose(pipe), 0) << command;
            ExpectDocument(generated, std::string("generated ") + size + " seed " + seed);
        }
    }
}

// The fuzz targets' seeds hold a document after a prefix of ten bytes of
// settings; the body follows a 500-byte header unless flag 2 says it is the
// whole file. Seeds made to be broken are named with their verdicts.
TEST(DocumentCheck, DoubtsNoValidFuzzSeed) {
    const std::string folder = std::string(MASS11_SOURCE_DIR) + "/fuzz/corpus/decode";
    // Seeds absent from this map must pass as whole documents, so a new seed that is broken on
    // purpose needs an entry here.
    const std::map<std::string, DocumentKind> broken = {
        {"empty", DocumentKind::kNotDocument},
        {"length-zero", DocumentKind::kNotDocument},  // one record announcing 65535 bytes
        {"cut-record", DocumentKind::kNotDocument},   // a line of two characters, then a cut
        {"cut-record-full-tail", DocumentKind::kNotDocument},
    };
    DIR *dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    int seeds = 0;
    while (dirent *entry = readdir(dir)) {
        // Copied, because the next readdir may overwrite the entry's storage.
        const std::string name = entry->d_name;
        // Grown inputs are named by their hash; only the crafted seeds are meant.
        if (name[0] == '.' || name.size() == 40) continue;
        const Bytes seed = ReadBytes(folder + "/" + name);
        // Guards the read of seed[1] and the skip of ten bytes below, both of which need the whole
        // prefix.
        ASSERT_GE(seed.size(), 10u) << name;
        // Parentheses make this a count and a fill value. A 60-byte seed gives 500 zero bytes plus
        // 50 of body, or the 50 bytes alone when flag 2 is set.
        Bytes document((seed[1] & 2) != 0 ? 0 : 500, 0);
        document.insert(document.end(), seed.begin() + 10, seed.end());
        const auto it = broken.find(name);
        if (it == broken.end())
            ExpectDocument(document, "seed " + name);
        else
            EXPECT_EQ(Check(document).kind, it->second) << name;
        ++seeds;
    }
    closedir(dir);
    // Without this, a folder that had lost its seeds would pass with nothing checked.
    EXPECT_GT(seeds, 20);
}

// A host file over bytes in memory that counts what the check reads, and can
// fail its reads.
struct CountingFile {
    HostFile ops;  // first: the check sees this object as a host file
    // Declared before inner, since members are initialised in declaration order and inner is built
    // from these bytes. It must be this member and not the constructor's argument, which has been
    // moved from.
    Bytes bytes;
    mass11::MemoryHostFile inner;
    uint64_t bytesRead = 0;
    bool failReads = false;

    // Starts from a copy of the inner file's operations and replaces those for reading, seeking
    // and telling. The lambdas capture nothing; they find their object through the file pointer,
    // and hand the inner operations inner.host(), because those expect their own object and not
    // this one.
    explicit CountingFile(Bytes content) : ops(), bytes(std::move(content)), inner(bytes) {
        ops = inner.ops;
        ops.fileRead = [](HostFile *file, void *buffer, uint32_t wanted, uint32_t *got) {
            CountingFile &self = Of(file);
            // Fails before the inner file is touched, so neither its position nor the count
            // changes.
            if (self.failReads) return -1;
            const int32_t result = self.inner.ops.fileRead(self.inner.host(), buffer, wanted, got);
            // Counts the bytes delivered, not those wanted, so a read that comes up short at the
            // end of the file is not overstated.
            self.bytesRead += *got;
            return result;
        };
        ops.fileSeek = [](HostFile *file, uint16_t origin, uint32_t position) {
            return Of(file).inner.ops.fileSeek(Of(file).inner.host(), origin, position);
        };
        ops.fileSeek64 = [](HostFile *file, uint16_t origin, int64_t position) {
            return Of(file).inner.ops.fileSeek64(Of(file).inner.host(), origin, position);
        };
        ops.fileTell = [](HostFile *file, uint32_t *position) {
            return Of(file).inner.ops.fileTell(Of(file).inner.host(), position);
        };
        ops.fileTell64 = [](HostFile *file, int64_t *position) {
            return Of(file).inner.ops.fileTell64(Of(file).inner.host(), position);
        };
    }
    // Valid only while ops is the first member: the address of ops is then the address of the
    // whole object.
    static CountingFile &Of(HostFile *file) { return *reinterpret_cast<CountingFile *>(file); }
    HostFile *host() { return &ops; }
};

// Adds whole lines until the size is reached, so the result is at least size bytes and never ends
// inside a record.
Bytes LongDocument(size_t size) {
    DocumentComposer doc;
    doc.Ruler("  12  L         T                  R");
    while (doc.size() < size) doc.Line("A line of a long document, as long as a line of a letter.");
    return doc.bytes();
}

// The check reads a bounded prefix through the file's own operations and
// leaves the file where it found it.
TEST(DocumentCheck, ReadsABoundedPrefixThroughTheHostFile) {
    CountingFile large(LongDocument(3u << 20));
    // Starts away from the beginning, at an offset the check would hardly leave by chance, so that
    // the final position shows whether it was restored.
    ASSERT_EQ(large.ops.fileSeek64(large.host(), 0, 1234), 0);
    const DocumentVerdict v = CheckDocument(large.host());
    EXPECT_EQ(v.kind, DocumentKind::kDocument) << v.Describe();
    EXPECT_FALSE(v.wholeFile);
    EXPECT_LE(large.bytesRead, mass11::kCheckedBytes);
    // The verdict's own count is held against the one taken by the host file, so it cannot merely
    // claim to be within the bound.
    EXPECT_EQ(v.bytesRead, large.bytesRead);
    int64_t position = 0;
    ASSERT_EQ(large.ops.fileTell64(large.host(), &position), 0);
    EXPECT_EQ(position, 1234);

    // The counterpart of the large file: one that fits within the bound must be read to its last
    // byte and reported as whole.
    CountingFile small(ReadBytes(Sample("memo")));
    const DocumentVerdict whole = CheckDocument(small.host());
    EXPECT_TRUE(whole.wholeFile);
    // Tied to the content of the memo sample; changing that sample changes this number.
    EXPECT_EQ(whole.records, 18u);
    EXPECT_EQ(small.bytesRead, ReadBytes(Sample("memo")).size());

    CountingFile failing(ReadBytes(Sample("memo")));
    failing.failReads = true;
    const DocumentVerdict unread = CheckDocument(failing.host());
    // A failed read must stay distinct from kNotDocument, as it says nothing about what the file
    // holds.
    EXPECT_EQ(unread.kind, DocumentKind::kUnreadable);
    EXPECT_EQ(unread.Describe(), "the file could not be read");

    // A file on disk, through the descriptor host file the command uses.
    mass11::FdHostFile file;
    std::string error;
    ASSERT_TRUE(file.Open(Sample("tabs"), &error)) << error;
    EXPECT_TRUE(CheckDocument(file.host()).IsDocument());
}

}  // namespace
