// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "description_composer.h"
#include "document_composer.h"
#include "filter/host_file.h"
#include "filter/module.h"
#include "filter/run_document.h"
#include "model/cp437.h"
#include "system/input_file.h"
#include "writers/points.h"
#include "writers/registry.h"

namespace {

using namespace mass11;

// Starts a control sequence in the composed documents. What follows says which one: {kSeq, 4, 'A'}
// ends a line, {kSeq, 4, 'T'} is a tab, {kSeq, 1} turns on attribute 2.
constexpr uint8_t kSeq = 133;
const std::vector<uint8_t> kLineEnd = {kSeq, 4, 'A'};

// Loads the module on the first call and returns the same one afterwards. Initialisation of a
// local static is thread-safe in C++, so threads that render at the same time still share a single
// load. A load error is reported as a failure of the test that happened to call first.
const FilterModule &Module() {
    static std::unique_ptr<FilterModule> module = [] {
        std::string error;
        auto loaded = FilterModule::Load(MASS11_MODULE_PATH, &error);
        if (!loaded) ADD_FAILURE() << error;
        return loaded;
    }();
    return *module;
}

// Joins plain text and a tail of raw bytes. A tail given by the caller replaces the default line
// end, so it has to carry its own {kSeq, 4, 'A'} if the line is to end: Line("a", {kSeq, 4, 'T',
// 'b', kSeq, 4, 'A'}) gives the bytes 'a', 133, 4, 'T', 'b', 133, 4, 'A'.
std::vector<uint8_t> Line(const std::string &text, std::vector<uint8_t> tail = kLineEnd) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Converts a document in memory with one renderer.
std::string Render(const std::vector<uint8_t> &document, const std::string &format,
                   RenderOptions options = RenderOptions(), PageRequest page = PageRequest(),
                   DocumentRun *result = nullptr) {
    // The file and the output are declared before the renderer so that they outlive it: the
    // renderer is built on a reference to the output and is destroyed first.
    MemoryHostFile file(document);
    StringOutput out;
    // The lookup's result is used without a check, so the format has to be a registered name.
    std::unique_ptr<Renderer> renderer = FindRenderer(format)->make(out, options);
    DocumentRun run = RunDocument(Module(), file.host(), *renderer, page);
    // A run that fails does not fail the test by itself. A caller that cares about ok, pages or
    // error has to pass a result to receive them.
    if (result != nullptr) *result = run;
    return out.text();
}

// Builds the string from the entry's stored length, not from a terminator, so the result is
// exactly the 1 to 3 bytes the table gives for this code.
std::string Utf8(uint8_t code) {
    const Utf8Char &c = kCp437Utf8[code];
    return std::string(c.bytes, c.length);
}

// --- code page 437 ---

TEST(CodePage437, PrintableAndUpperHalfAgreeWithTheSystemConverter) {
    // The expected values come from the system's own CP437 table, so a slip in ours cannot hide in
    // a copied list. The loop starts at 32 because a system converter maps the codes below to
    // control characters, where our table has graphic ones; the next test covers those.
    iconv_t cd = iconv_open("UTF-8", "CP437");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int code = 32; code < 256; ++code) {
        if (code == 127) continue;  // the system maps it to DEL, the code page shows a house
        char in[1] = {static_cast<char>(code)};
        char out[8] = {0};
        char *inPtr = in, *outPtr = out;
        size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1));
        // iconv moves outPtr past what it wrote, so the range from out to outPtr is the converted
        // character, whatever its length.
        EXPECT_EQ(Utf8(static_cast<uint8_t>(code)), std::string(out, outPtr)) << "code " << code;
    }
    iconv_close(cd);
}

// Pins codes for which a converter would give a control character. Code 0 becomes a space, and
// 0x0A and 0x0D become a circle and a note instead of line ends, so a stray byte cannot break the
// lines of the output.
TEST(CodePage437, GraphicCharactersBelow32AndAt127) {
    const struct {
        uint8_t code;
        char32_t unicode;
    } cases[] = {{0x00, 0x0020}, {0x01, 0x263A}, {0x07, 0x2022}, {0x0A, 0x25D9}, {0x0D, 0x266A},
                 {0x14, 0x00B6}, {0x15, 0x00A7}, {0x18, 0x2191}, {0x19, 0x2193}, {0x1A, 0x2192},
                 {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x7F, 0x2302}};
    for (const auto &c : cases) {
        EXPECT_EQ(Cp437ToUnicode(c.code), c.unicode) << int(c.code);
    }
    // The bytes follow from the code points above: U+00B6 needs two bytes of UTF-8, C2 B6, and
    // U+2192 needs three, E2 86 92.
    EXPECT_EQ(Utf8(0x14), "\xC2\xB6");
    EXPECT_EQ(Utf8(0x1A), "\xE2\x86\x92");
    // Every code is 1 to 3 bytes of UTF-8 and none is a control character.
    for (int code = 0; code < 256; ++code) {
        ASSERT_GE(kCp437Utf8[code].length, 1);
        ASSERT_LE(kCp437Utf8[code].length, 3);
        // A single byte of UTF-8 is ASCII, so this is the length at which a control character
        // below 32 could show up.
        if (kCp437Utf8[code].length == 1) {
            EXPECT_GE(kCp437Utf8[code].bytes[0], 32) << code;
        }
    }
}

// --- host files ---

TEST(HostFiles, FileAndMemoryAnswerTheSameSeeksAndTells) {
    std::vector<uint8_t> bytes(1000);
    // The values repeat every 256 bytes, so a byte tells where it was read from: offset 990 holds
    // 990 - 768 = 222.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    char path[] = "/tmp/mass11-host-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // mkstemp leaves the file open. Its descriptor is closed here because FdHostFile opens the
    // path itself.
    close(fd);
    FdHostFile onDisk;
    std::string error;
    ASSERT_TRUE(onDisk.Open(path, &error)) << error;
    MemoryHostFile inMemory(bytes);
    struct Step {
        uint16_t origin;
        int64_t offset;
        int32_t result;
        int64_t position;
    };
    // The steps build on one another, since each starts from the position the last one left. In a
    // file of 1000 bytes, 500 then -100 from the current position gives 400, and -1 from the end
    // gives 999. Going past the end to 1010 is allowed. A seek before the start or with the
    // unknown origin 7 returns -1 and leaves the position at 1010. The last step goes back to 0.
    const Step steps[] = {{0, 500, 0, 500}, {1, -100, 0, 400}, {2, -1, 0, 999},
                          {2, 10, 0, 1010}, {0, -1, -1, 1010}, {1, -2000, -1, 1010},
                          {7, 0, -1, 1010}, {0, 0, 0, 0}};
    for (HostFile *file : {onDisk.host(), inMemory.host()}) {
        EXPECT_EQ(file->fileGetInfo(file, MASS11_FILE_INFO_USE_64BIT, nullptr), 0);
        for (const Step &s : steps) {
            EXPECT_EQ(file->fileSeek64(file, s.origin, s.offset), s.result);
            // No step expects -5, so a tell that writes nothing is caught instead of passing on an
            // old value.
            int64_t at = -5;
            file->fileTell64(file, &at);
            EXPECT_EQ(at, s.position);
        }
        uint8_t buffer[16];
        uint32_t got = 0;
        // From 990 a request for 16 bytes can get only the last 10, and that still counts as
        // success. The read after it starts at the end and also returns 0, with a count of 0: the
        // end of the file shows in the count, not in the return value.
        file->fileSeek(file, 0, 990);
        EXPECT_EQ(file->fileRead(file, buffer, sizeof buffer, &got), 0);
        EXPECT_EQ(got, 10u);
        EXPECT_EQ(buffer[0], static_cast<uint8_t>(990));
        EXPECT_EQ(file->fileRead(file, buffer, sizeof buffer, &got), 0);
        EXPECT_EQ(got, 0u);
        // A 32-bit seek relative to the end takes its offset as signed.
        EXPECT_EQ(file->fileSeek(file, 2, static_cast<uint32_t>(-10)), 0);
        uint32_t at32 = 0;
        file->fileTell(file, &at32);
        EXPECT_EQ(at32, 990u);
    }
    unlink(path);
    FdHostFile missing;
    EXPECT_FALSE(missing.Open("/nonexistent/file.m11", &error));
    EXPECT_EQ(error, "/nonexistent/file.m11: No such file or directory");
    // On POSIX systems a directory can be opened for reading, so testing the result of open()
    // alone would let this path through.
    EXPECT_FALSE(missing.Open("/tmp", &error));
    EXPECT_NE(error.find("directory"), std::string::npos);
}

std::vector<uint8_t> NumberedLines(int count, bool lastEndsLine = true) {
    DocumentComposer doc;
    doc.Ruler("  20L  T                                                             R");
    for (int i = 1; i <= count; ++i) {
        bool ends = lastEndsLine || i < count;
        doc.Text(Line("line " + std::to_string(i), ends ? kLineEnd : std::vector<uint8_t>{}));
    }
    return doc.bytes();
}

// The lines of this document take 34893 bytes before any framing, so buffers of 1, 2 and 7 KB have
// to be refilled many times and control sequences can fall across a refill. The output must not
// depend on where those cuts lie.
TEST(HostFiles, EveryBufferSizeReadsTheSameDocumentFromDisk) {
    std::vector<uint8_t> document = NumberedLines(3000);
    char path[] = "/tmp/mass11-host-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_EQ(write(fd, document.data(), document.size()), static_cast<ssize_t>(document.size()));
    close(fd);
    std::string expected = Render(document, "text");
    // The size is a process-wide setting and is set before the file is opened. 0 comes last so
    // that the loop leaves the value which the next test also restores.
    for (uint32_t kb : {1u, 2u, 7u, 64u, 0u}) {
        ASSERT_TRUE(SetStreamBufferKilobytes(kb));
        FdHostFile file;
        std::string error;
        ASSERT_TRUE(file.Open(path, &error));
        StringOutput out;
        std::unique_ptr<Renderer> renderer = MakeTextRenderer(out, RenderOptions());
        RunDocument(Module(), file.host(), *renderer);
        EXPECT_EQ(out.text(), expected) << kb << " KB";
    }
    unlink(path);
}

// A read that fails part way looks to the filter like the document's end:
// the file knows, so that the caller does not take a cut output for a whole one.
TEST(HostFiles, AReadThatFailsPartWayIsKnownAfterTheRun) {
    std::vector<uint8_t> document = NumberedLines(3000);
    char path[] = "/tmp/mass11-host-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_EQ(write(fd, document.data(), document.size()), static_cast<ssize_t>(document.size()));
    close(fd);
    // With a 1 KB buffer the run has to go back to the file again and again, so it meets the
    // failing descriptor. A buffer larger than the document could fetch everything in one read.
    ASSERT_TRUE(SetStreamBufferKilobytes(1));
    // The pass without a failure is the control: the same steps on a sound file must end with
    // ReadAsOpened() true.
    for (bool failing : {false, true}) {
        FdHostFile file;
        std::string error;
        ASSERT_TRUE(file.Open(path, &error)) << error;
        // This read comes before the descriptor is swapped and shows that the file was readable,
        // so a later failure is one that came part way.
        uint8_t first[600];
        ASSERT_EQ(file.ReadAt(0, first, sizeof first), static_cast<int64_t>(sizeof first));
        // From here on every read fails, as on a disk that gives out.
        if (failing) {
            // dup2 puts a write-only descriptor under the number the file object already holds.
            // The object notices nothing, but each read() on that number now fails with EBADF.
            const int writeOnly = open(path, O_WRONLY);
            ASSERT_GE(writeOnly, 0);
            ASSERT_EQ(dup2(writeOnly, file.fd), file.fd);
            // The copy made by dup2 stays open under file.fd, so the spare descriptor can go.
            close(writeOnly);
        }
        StringOutput out;
        std::unique_ptr<Renderer> renderer = MakeTextRenderer(out, RenderOptions());
        RunDocument(Module(), file.host(), *renderer);
        std::string why;
        // Asked after the run, because the answer depends on the reads the run made.
        EXPECT_EQ(file.ReadAsOpened(&why), !failing) << why;
        if (failing) {
            EXPECT_NE(why.find("a read failed part way"), std::string::npos) << why;
        }
    }
    // Puts the shared setting back for the tests that follow in this process.
    ASSERT_TRUE(SetStreamBufferKilobytes(0));
    unlink(path);
}

// --- paging ---

std::vector<uint8_t> Sample(const std::string &name) {
    // Opened as binary so that the bytes arrive unchanged. The check below has to be an EXPECT,
    // since an ASSERT cannot be used in a function that returns a value; a sample that cannot be
    // opened is named in the failure and comes back empty.
    std::ifstream in(std::string(MASS11_SAMPLES) + "/" + name + ".m11", std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Composed documents at their edges (an unfinished last line, one line a
// page, no line) and the long sample, whose header region holds a stop: the
// pages, one after the other, are the whole document, and the page after the
// last says how many there are.
TEST(Paging, PagesJoinedEqualTheWholeDocument) {
    // The page count is the number of lines divided by the lines per page, rounded up, and at
    // least 1. So 101 lines at 10 a page make 11 pages, an unfinished hundredth line still counts
    // as a line, and a document without lines has one page. The long sample has 298 lines: at 25 a
    // page that is 11.92, so 12 pages.
    const struct {
        std::string name;
        std::vector<uint8_t> document;
        uint32_t perPage;
        uint32_t pages;
    } cases[] = {
        {"100 lines", NumberedLines(100), 10, 10},
        {"101 lines", NumberedLines(101), 10, 11},
        {"the last line unfinished", NumberedLines(100, false), 10, 10},
        {"a line a page", NumberedLines(7), 1, 7},
        {"fewer lines than a page", NumberedLines(5), 50, 1},
        {"no line", NumberedLines(0), 3, 1},
        {"long, 1 a page", Sample("long"), 1, 298},
        {"long, 7 a page", Sample("long"), 7, 43},
        {"long, 25 a page", Sample("long"), 25, 12},
        {"long, 40 a page", Sample("long"), 40, 8},
        {"long, 1000 a page", Sample("long"), 1000, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string joined;
        uint32_t page = 1;
        // Asks for page after page until one is refused. The refusal is the normal way out and has
        // to carry the true page count; its output is not joined.
        for (;; ++page) {
            DocumentRun result;
            std::string text =
                Render(c.document, "text", RenderOptions(), PageRequest{page, c.perPage}, &result);
            if (!result.ok) {
                EXPECT_EQ(result.pages, c.pages) << result.error;
                EXPECT_NE(result.error.find("there is no page"), std::string::npos);
                break;
            }
            joined += text;
            // Keeps a paging error from looping for good. The bound lies above 298, the largest
            // count in the table.
            ASSERT_LT(page, 400u) << "pages never end";
        }
        EXPECT_EQ(page - 1, c.pages);
        // A page far past the end has to report the same count as the page just past it, so the
        // count cannot be derived from the page number that was asked for.
        DocumentRun farBeyond;
        Render(c.document, "text", RenderOptions(), PageRequest{c.pages + 3, c.perPage},
               &farBeyond);
        EXPECT_FALSE(farBeyond.ok);
        EXPECT_EQ(farBeyond.pages, c.pages) << farBeyond.error;
        EXPECT_EQ(joined, Render(c.document, "text"));
    }
}

// Every format pages as text does: its pages, one after the other, show the
// whole document's characters (each page counts what it was shown, and the
// counts add up to the whole's), in both ways of paging, and each format
// finds the same number of pages.
TEST(Paging, EveryFormatsPagesJoinedEqualTheWholeDocument) {
    std::vector<uint8_t> marks;
    std::string error;
    ASSERT_TRUE(
        ComposeFromDescription("line one\n"
                               "line {b}two{page}three{/}\n"
                               "line {region}<BH=1>head{page}still{/region} after\n"
                               "line {page}four\n"
                               "line five\n",
                               &marks, &error))
        << error;
    const struct {
        std::string name;
        std::vector<uint8_t> document;
        PageRequest paging;  // its page is set for each run
    } cases[] = {
        {"numbered, 3 a page", NumberedLines(10), PageRequest{0, 3, false}},
        {"page breaks, 2 a page", marks, PageRequest{0, 2, true}},
        {"page breaks only", marks, PageRequest{0, 100, true}},
        {"long, 40 a page", Sample("long"), PageRequest{0, 40, false}},
        {"long at its page breaks", Sample("long"), PageRequest{0, 40, true}},
    };
    for (const RendererInfo &format : Renderers()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(format.name + ": " + c.name);
            DocumentRun whole;
            Render(c.document, format.name, RenderOptions(), PageRequest(), &whole);
            ASSERT_TRUE(whole.ok) << whole.error;
            uint64_t text = 0, pages = 0;
            for (uint32_t page = 1;; ++page) {
                PageRequest request = c.paging;
                request.page = page;
                DocumentRun run;
                Render(c.document, format.name, RenderOptions(), request, &run);
                if (!run.ok) {
                    EXPECT_NE(run.error.find("there is no page"), std::string::npos) << run.error;
                    break;
                }
                text += run.counts.text;
                ++pages;
                ASSERT_LT(page, 400u) << "pages never end";
            }
            EXPECT_GT(pages, 1u) << "one page only: the case pages nothing";
            EXPECT_EQ(text, whole.counts.text);
            DocumentRun asText;
            PageRequest beyond = c.paging;
            beyond.page = 400;
            Render(c.document, "text", RenderOptions(), beyond, &asText);
            EXPECT_EQ(pages, asText.pages) << "text finds another number of pages";
        }
    }
}

// The viewer's pages: a page ends with each page break outside regions (the
// rest of its line begins the next) and after its own lines; a page break in
// a region breaks none. Each page is what lies between its ends, with the
// layout in force, and the pages joined are the document.
TEST(Paging, PagesThatFollowThePageBreaks) {
    std::vector<uint8_t> document;
    std::string error;
    ASSERT_TRUE(ComposeFromDescription(
        "ruler   20L          T                                                          R\n"
        "line one\n"
        "line {b}two{page}three{/}\n"
        "line {page}\n"
        "line four{tab}a\n"
        "line {region}note{page}in a region{/region}\n"
        "line five\n"
        "line six\n"
        "line {page}seven\n",
        &document, &error))
        << error;
    // With 2 lines a page, the third page begins with the rest of the line whose break ended the
    // second. That rest counts as a line, so "\n" and "four\ta\n" fill the page. The fourth holds
    // the region's line, whose form feed ends nothing, and "five\n". With 60 lines a page the
    // limit is not reached and only the breaks outside the region divide the document.
    const struct {
        uint32_t linesPerPage;
        std::vector<std::string> pages;
    } cases[] = {
        {60, {"one\ntwo\f", "three\n\f", "\nfour\ta\nnote\fin a region\nfive\nsix\n\f", "seven\n"}},
        {2,
         {"one\ntwo\f", "three\n\f", "\nfour\ta\n", "note\fin a region\nfive\n", "six\n\f",
          "seven\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.linesPerPage);
        std::string joined;
        for (uint32_t page = 1;; ++page) {
            DocumentRun run;
            // The third member makes page breaks end a page; the line limit still applies next to
            // it.
            PageRequest request{page, c.linesPerPage, true};
            const std::string text = Render(document, "text", RenderOptions(), request, &run);
            if (!run.ok) {
                EXPECT_EQ(run.pages, c.pages.size()) << run.error;
                break;
            }
            // Guards the index into the table on the next line, and also ends the loop if more
            // pages come than expected.
            ASSERT_LT(page - 1, c.pages.size());
            EXPECT_EQ(text, c.pages[page - 1]) << "page " << page;
            joined += text;
        }
        EXPECT_EQ(joined, Render(document, "text"));
    }
    // The page that begins in a line is in the bold the line began.
    RenderOptions none;
    // "three" is page 2, while the bold that covers it began on page 1. A page is a complete HTML
    // document, so the span has to be opened again for it.
    const std::string html = Render(document, "html", none, PageRequest{2, 60, true});
    EXPECT_NE(html.find("<span class=\"a2\">three</span>"), std::string::npos) << html;
}

TEST(Paging, AResumedPageKeepsTheRulerAndTheOpenRegion) {
    DocumentComposer doc;
    doc.Ruler("  20L        ,T                                               R");
    doc.Text(Line("a", {kSeq, 4, 'F', kSeq, 4, 'A'}));  // a region opens in line 1
    doc.Text(Line("b"));
    doc.Text(Line("x", {kSeq, 4, 'T', 'y', kSeq, 4, 'A'}));
    RenderOptions layout;
    layout.values["layout"] = "1";
    EXPECT_EQ(Render(doc.bytes(), "text", layout, PageRequest{3, 1}), "x.........y\n");
    std::string html = Render(doc.bytes(), "html", RenderOptions(), PageRequest{2, 1});
    // The region is still open on page 2 and closes at the end.
    EXPECT_NE(
        html.find("<body>\n<aside class=\"note\">\n<p class=\"al1\" "
                  "style=\"margin-left:28.8pt;width:410.6pt;\" data-tabs=\"left:72pt:.\">b</p>\n"
                  "</aside>\n</body>"),
        std::string::npos)
        << html;
}

// --- renderers ---

TEST(TextRenderer, SpecialCharactersHaveOneMeaningEach) {
    // The byte after {kSeq, 4} selects the character. In plain text without layout, 'T' and 'D'
    // both give a tab and 'P' and 'B' both give a form feed. '~' is a no-break space and '-' a
    // soft hyphen, each two bytes in UTF-8.
    const struct {
        uint8_t operand;
        std::string text;
    } cases[] = {{'T', "\t"},       {'*', "*"},        {'P', "\f"}, {'B', "\f"},
                 {'~', "\xC2\xA0"}, {'-', "\xC2\xAD"}, {'D', "\t"}};
    for (const auto &c : cases) {
        DocumentComposer doc;
        doc.Text(Line("a", {kSeq, 4, c.operand, 'b', kSeq, 4, 'A'}));
        EXPECT_EQ(Render(doc.bytes(), "text"), "a" + c.text + "b\n") << c.operand;
    }
}

TEST(TextRenderer, LayoutPlacesTextAtEveryKindOfStop) {
    // Columns count from the left margin ('L' at index 4); one column is 144 twips.
    const struct {
        const char *name;
        std::string ruler;
        std::vector<uint8_t> line;
        std::string text;
    } cases[] = {
        {"left", "  20L     T", Line("ab", {kSeq, 4, 'T', 'c', kSeq, 4, 'A'}), "ab    c\n"},
        {"left leader", "  20L    ,T", Line("ab", {kSeq, 4, 'T', 'c', kSeq, 4, 'A'}), "ab....c\n"},
        {"right", "  20L    ->", Line("a", {kSeq, 4, 'T', 'x', 'y', kSeq, 4, 'A'}), "a---xy\n"},
        {"centre", "  20L      V", Line("", {kSeq, 4, 'T', 'a', 'b', 'c', 'd', kSeq, 4, 'A'}),
         "     abcd\n"},
        {"decimal", "  20L     _D", Line("", {kSeq, 4, 'D', '1', '2', '.', '5', kSeq, 4, 'A'}),
         "_____12.5\n"},
        {"decimal override", "  20L      D$",
         Line("", {kSeq, 4, 'D', '7', '.', '2', '5', kSeq, 4, 'A'}), "$$$$$$7.25\n"},
        // Past every stop: the next default stop, half an inch (five columns) on.
        {"past every stop", "  20L T", Line("abcdef", {kSeq, 4, 'T', 'g', kSeq, 4, 'A'}),
         "abcdef    g\n"},
        // Text wider than its gap still stands a column after what precedes the tab.
        {"text wider than the gap", "  20L  >",
         Line("", {kSeq, 4, 'T', 'w', 'i', 'd', 'e', 'r', kSeq, 4, 'A'}), " wider\n"},
    };
    RenderOptions layout;
    layout.values["layout"] = "1";
    for (const auto &c : cases) {
        DocumentComposer doc;
        doc.Ruler(c.ruler);
        doc.Text(c.line);
        EXPECT_EQ(Render(doc.bytes(), "text", layout), c.text) << c.name;
    }
}

TEST(HtmlRenderer, AttributesNestValidlyAcrossLinesAndRegions) {
    DocumentComposer doc;
    // attribute 2 on; attribute 5 toggled on; region opens; line ends.
    doc.Text(Line("a", {kSeq, 1, 'b', kSeq, 4, '"', 'c', kSeq, 4, 'F', 'd', kSeq, 4, 'A'}));
    // 131 ends attribute 2 while 5 stays on, so "f" has only a5, and the second '"' turns 5 off
    // before "g". The spans from the line before are opened again here, since a span may not reach
    // across a paragraph. The region closes after "g", so its paragraph has to be closed before
    // the aside.
    doc.Text(Line("e", {131, 'f', kSeq, 4, '"', 'g', kSeq, 4, 'E', kSeq, 4, 'A'}));
    doc.Text(Line("", {kSeq, 4, 'C', 'x', '<', '&', '>', '"', '\'', kSeq, 4, 'A'}));
    std::string html = Render(doc.bytes(), "html");
    size_t body = html.find("<body>\n");
    ASSERT_NE(body, std::string::npos);
    // The 7 skips "<body>\n" itself. The comparison then runs to the end of the page, so an
    // unclosed or surplus tag fails it.
    EXPECT_EQ(html.substr(body + 7),
              "<p class=\"al1\">a<span class=\"a2\">b</span><span class=\"a2 a5\">c</span></p>\n"
              "<aside class=\"note\">\n"
              "<p class=\"al1\"><span class=\"a2 a5\">d</span></p>\n"
              "<p class=\"al1\"><span class=\"a2 a5\">e</span><span class=\"a5\">f</span>g</p>\n"
              "</aside>\n"
              "<p class=\"al3\">x&lt;&amp;&gt;&quot;&#39;</p>\n"
              "</body>\n</html>\n");
}

// Lengths in twips are written as printf's "%gpt" of points writes them, for
// every value a paragraph can give: margins, indents, stops and the widths of
// lines that never end (where printf's six digits and exponent take over).
TEST(HtmlRenderer, PointsAreWrittenAsPrintfWritesThem) {
    std::vector<int32_t> values = {INT32_MIN, INT32_MIN + 1, INT32_MAX, -20000000, 19999999};
    for (int32_t twips = -400000; twips <= 400000; ++twips) values.push_back(twips);
    for (int32_t twips : values) {
        char expected[32];
        snprintf(expected, sizeof expected, "%gpt", twips / 20.0);
        std::string written = "x";
        AppendPoints(written, twips);
        ASSERT_EQ(written, std::string("x") + expected) << twips;
    }
}

// The pieces the page keeps from paragraph to paragraph (the opening tag,
// a tab's box and gap, to a ruler's stop or to another target) are those the
// paragraph would have alone: rows made from a fixed seed, of words, numbers
// and tabs that reach, overrun and pass left, centred and decimal stops under
// rulers that change, each give the same paragraph in the whole page as in a
// page of its own after the same rulers.
TEST(HtmlRenderer, EveryRowIsWrittenAsItWouldBeAlone) {
    const std::vector<std::string> rulers = {
        "  12L    ,D           -V       R", "  20L  T     _T    D          R",
        "  12L     -V  ,D     T        R", "  12L" + std::string(95, ' ') + ",D    R"};
    std::mt19937 random(20270104);
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    // Long words take a row's later tabs as far again as a page is wide.
    const std::string wide(64, 'w'), wider(71, 'v');
    const char *const words[] = {"a",        "of",         "total",
                                 "12.5",     "3",          "1234.75",
                                 "x.y",      ".",          "committee report",
                                 "contract", wide.c_str(), wider.c_str()};
    DocumentComposer whole;
    std::vector<size_t> used;                                   // the rulers set, in order
    std::vector<std::pair<size_t, std::vector<uint8_t>>> rows;  // rulers set before it, the row
    for (int i = 0; i < 300; ++i) {
        if (i % 7 == 0) {
            used.push_back(pick(rulers.size()));
            whole.Ruler(rulers[used.back()]);
        }
        std::vector<uint8_t> row;
        for (size_t cell = 0, cells = 1 + pick(5); cell < cells; ++cell) {
            if (cell > 0) row.insert(row.end(), {kSeq, 4, 'T'});
            for (size_t w = 0, n = pick(3); w < n; ++w) {
                const std::string word = words[pick(std::size(words))];
                row.insert(row.end(), word.begin(), word.end());
                row.push_back(' ');
            }
        }
        row.insert(row.end(), {kSeq, 4, 'A'});
        whole.Text(row);
        rows.emplace_back(used.size(), row);
    }
    const auto paragraphs = [](const std::string &html) {
        std::vector<std::string> found;
        for (size_t at = html.find("<p "); at != std::string::npos; at = html.find("<p ", at + 1))
            found.push_back(html.substr(at, html.find("</p>\n", at) - at));
        return found;
    };
    const std::vector<std::string> all = paragraphs(Render(whole.bytes(), "html"));
    ASSERT_EQ(all.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        DocumentComposer alone;
        for (size_t r = 0; r < rows[i].first; ++r) alone.Ruler(rulers[used[r]]);
        alone.Text(rows[i].second);
        const std::vector<std::string> own = paragraphs(Render(alone.bytes(), "html"));
        ASSERT_EQ(own.size(), 1u) << i;
        EXPECT_EQ(all[i], own[0]) << "row " << i;
    }
}

// Paragraphs under one ruler share its stops' attribute; each ruler, a new
// one with the same stops included, gives its own.
TEST(HtmlRenderer, EachParagraphCarriesTheStopsOfItsOwnRuler) {
    DocumentComposer doc;
    const std::string a = "  12L         T                R";
    const std::string b = "  12L    ,D           -V       R";
    for (const std::string *ruler : {&a, &a, &b, &a, &b}) {
        doc.Ruler(*ruler);
        doc.Text(Line("x"));
        doc.Text(Line("y"));
    }
    const std::string html = Render(doc.bytes(), "html");
    const std::string tabsA = "data-tabs=\"left:72pt\"";
    const std::string tabsB = "data-tabs=\"decimal:43.2pt:. center:136.8pt:-\"";
    std::vector<std::string> found;
    for (size_t at = html.find("data-tabs="); at != std::string::npos;
         at = html.find("data-tabs=", at + 1))
        found.push_back(html.substr(at, html.find('"', at + 11) + 1 - at));
    EXPECT_EQ(found, std::vector<std::string>(
                         {tabsA, tabsA, tabsA, tabsA, tabsB, tabsB, tabsA, tabsA, tabsB, tabsB}))
        << html;
}

// The five characters that need an entity get one at every offset from a
// paragraph's start, right after an upper-half character (whose UTF-8 bytes
// are 0x80 and up) and among the signs and digits near them in the chart.
TEST(HtmlRenderer, EveryCharacterThatNeedsAnEntityGetsOneWhereverItStands) {
    const std::pair<char, std::string> kEntities[] = {
        {'<', "&lt;"}, {'&', "&amp;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}};
    // Signs that HTML text can hold as they are. They have to come out unchanged, so escaping too
    // much fails the test as well.
    const std::string kAround = "ab#=9;%(";
    for (const auto &[special, entity] : kEntities) {
        for (size_t offset = 0; offset < 18; ++offset) {
            std::string text, expected;
            for (size_t i = 0; i < offset; ++i) text += kAround[i % kAround.size()];
            expected = text + Utf8(0xA8) + entity + "xyz";
            // {kSeq, 52} brings in an upper-half character given by the next byte. 0xA8 takes two
            // bytes in UTF-8, so the special character follows directly on bytes that are not
            // ASCII.
            std::vector<uint8_t> tail = {kSeq, 52,  0xA8, static_cast<uint8_t>(special),
                                         'x',  'y', 'z'};
            tail.insert(tail.end(), kLineEnd.begin(), kLineEnd.end());
            DocumentComposer doc;
            doc.Text(Line(text, tail));
            const std::string html = Render(doc.bytes(), "html");
            // The leading "\">" ties the match to the end of the paragraph's opening tag, so
            // nothing may come before the expected text.
            EXPECT_NE(html.find("\">" + expected + "</p>"), std::string::npos)
                << special << " at " << offset << ": " << html;
        }
    }
}

// What Markdown would read as syntax is escaped at every offset from a
// paragraph's start, right after an upper-half character and among letters:
// the signs escaped everywhere (but '~', which a document cannot type), and
// the '.', ':' and '@' that would start a link.
TEST(MarkdownRenderer, SyntaxIsEscapedWhereverItStands) {
    const std::pair<std::string, std::string> kEscapes[] = {
        {"\\", "\\\\"},        {"`", "\\`"},      {"*", "\\*"},         {"_", "\\_"},
        {"[", "\\["},          {"]", "\\]"},      {"<", "\\<"},         {">", "\\>"},
        {"&", "\\&"},          {"|", "\\|"},      {"www.x", "www\\.x"}, {"a://x", "a\\://x"},
        {"a@x", "a<!---->@x"}, {"a.b:c", "a.b:c"}};
    for (const auto &[typed, written] : kEscapes) {
        for (size_t offset = 0; offset < 18; ++offset) {
            // Even at offset 0 the sign is not the first character of the line, because the 0xA8
            // character stands before it. Syntax that counts at the start of a line is left to the
            // next test.
            const std::string text(offset, 'q');
            std::vector<uint8_t> tail = {kSeq, 52, 0xA8};
            tail.insert(tail.end(), typed.begin(), typed.end());
            tail.insert(tail.end(), {'y', 'z'});
            tail.insert(tail.end(), kLineEnd.begin(), kLineEnd.end());
            DocumentComposer doc;
            doc.Text(Line(text, tail));
            const std::string md = Render(doc.bytes(), "md");
            // Compares the whole output, so a needless backslash anywhere in the line fails as
            // well.
            EXPECT_EQ(md, text + Utf8(0xA8) + written + "yz\n") << typed << " at " << offset;
        }
    }
}

TEST(MarkdownRenderer, TextShowsLiterallyAndEmphasisAsGfmWritesIt) {
    const std::vector<uint8_t> kBoldOn = {kSeq, 1};
    // Takes the first part by value because it appends to it. It lets a case put bytes such as
    // kBoldOn before a line built with Line(), which brings the line end.
    auto with = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The first cases begin with what Markdown reads as a block. A heading sign, the dot of a list
    // number and a list dash get a backslash, while four leading blanks, which would make a code
    // block, are dropped.
    const struct {
        const char *name;
        std::vector<uint8_t> line;
        // Emphasis follows the CommonMark rules for where ** may open and close. A closing **
        // between a full stop and a letter would not close, so "y." before "z" is written with
        // <strong>. "** b **" would not be bold at all, so the blank before "b" moves outside the
        // marks and the one at the line's end is dropped.
        std::string md;
    } cases[] = {
        {"heading", Line("# x"), "\\# x\n"},
        {"ordered list", Line("12. x"), "12\\. x\n"},
        {"list item", Line("- x"), "\\- x\n"},
        {"thematic break", Line("***"), "\\*\\*\\*\n"},
        {"leading blanks", Line("    code?"), "code?\n"},
        {"syntax anywhere", Line("a*b_c<d>[e]`f`|g&h\\i"),
         "a\\*b\\_c\\<d\\>\\[e\\]\\`f\\`\\|g\\&h\\\\i\n"},
        {"bare links", Line("see http://a.b and WWW.c.d"), "see http\\://a.b and WWW\\.c.d\n"},
        {"bold word", Line("a ", with(kBoldOn, Line("b"))), "a **b**\n"},
        {"bold inside a word", Line("x", with(kBoldOn, Line("y"))), "x**y**\n"},
        {"bold ending in punctuation inside a word",
         Line("x", with(kBoldOn, {'y', '.', 131, 'z', kSeq, 4, 'A'})), "x<strong>y.</strong>z\n"},
        {"bold with blanks at its edges", Line("a", with(kBoldOn, Line(" b "))), "a **b**\n"},
        {"italic", Line("", {kSeq, 4, '"', 'i', kSeq, 4, 'A'}), "*i*\n"},
        {"centred", Line("", {kSeq, 4, 'C', 'x', kSeq, 4, 'A'}),
         "<div align=\"center\">\n\nx\n\n</div>\n"},
        {"page break", Line("a", {kSeq, 4, 'P', 'b', kSeq, 4, 'A'}), "a\n\n* * *\n\nb\n"},
        {"note", Line("", {kSeq, 4, 'F', 'n', '>', kSeq, 4, 'A'}), "> **Note**\n>\n> n\\>\n"},
    };
    for (const auto &c : cases) {
        DocumentComposer doc;
        doc.Text(c.line);
        EXPECT_EQ(Render(doc.bytes(), "md"), c.md) << c.name;
    }
}

TEST(MarkdownRenderer, TabAlignedLinesBecomeATableAndFixedPitchACodeBlock) {
    DocumentComposer doc;
    doc.Ruler("  20L     T     >");
    doc.Text(Line("a|", {kSeq, 4, 'T', 'b', kSeq, 4, 'T', '1', kSeq, 4, 'A'}));
    doc.Text(Line("c", {kSeq, 4, 'T', kSeq, 4, 'T', '2', '2', kSeq, 4, 'A'}));
    // This line has one tab where the two before it have two. It stays out of the table and
    // becomes a paragraph with two blanks in place of the tab.
    doc.Text(Line("lone", {kSeq, 4, 'T', 'x', kSeq, 4, 'A'}));
    doc.Text(Line("", {kSeq, 4, 'A'}));
    // Box drawing through character table 2 (d a f: corners and a line), then backticks.
    doc.Text(Line("", {kSeq, 48, 'd', 'a', 'f', 131, '`', '`', '`', kSeq, 4, 'A'}));
    // The right-aligned stop gives the third column "---:", and the '|' in a cell is escaped so
    // that it does not split the cell. The second row keeps an empty cell between its two tabs.
    // The fence of the code block is four backticks because the text inside holds a run of three.
    EXPECT_EQ(Render(doc.bytes(), "md"),
              "| a\\| | b | 1 |\n| --- | --- | ---: |\n| c |  | 22 |\n\n"
              "lone  x\n\n"
              "````\n\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97```\n````\n");
}

// A tab's gap is drawn as text of the run it stands in: it takes the run's
// classes (its leader bold in bold), and where the run is underlined a gap
// without a leader still holds the text the underline is drawn on.
TEST(HtmlRenderer, ATabsGapIsDrawnAsItsRun) {
    DocumentComposer doc;
    doc.Ruler("  20L        ,T          T                                    R");
    doc.Text(Line("a", {kSeq, 4, 'T', 'b', kSeq, 4, 'T', 'c', kSeq, 4, 'A'}));
    doc.Text(
        Line("", {kSeq, 1, kSeq, 2, 'd', kSeq, 4, 'T', 'e', kSeq, 4, 'T', 'f', 131, kSeq, 4, 'A'}));
    const std::string html = Render(doc.bytes(), "html");
    const size_t plain = html.find(">a<"), styled = html.find(">d<");
    ASSERT_NE(plain, std::string::npos) << html;
    ASSERT_NE(styled, std::string::npos) << html;
    const std::string first = html.substr(plain, styled - plain), second = html.substr(styled);
    EXPECT_NE(first.find("<span class=\"tg\" data-l=\"."), std::string::npos) << first;
    EXPECT_NE(first.find("<span class=\"tg\"><span class=\"tt\">"), std::string::npos) << first;
    EXPECT_NE(second.find("<span class=\"tg a2 a4\" data-l=\"."), std::string::npos) << second;
    EXPECT_NE(second.find("<span class=\"tg a2 a4\" data-l=\"&#160;&#160;"), std::string::npos)
        << second;
    EXPECT_NE(html.find(".tg::before{content:attr(data-l);position:absolute;top:0;right:0;"
                        "text-decoration:inherit;text-decoration-skip-ink:none}"),
              std::string::npos);
}

// Printed, a footer stands at the foot of every page through a fixed copy of
// it; a footer too long to copy (past 64 KiB of page) keeps its one place,
// and the page holds no copy, so that memory stays bounded.
TEST(HtmlRenderer, AFootersPrintedCopyIsBounded) {
    for (const size_t lines : {size_t{3}, size_t{2000}}) {
        DocumentComposer doc;
        doc.Text(Line("<BF=1>foot"));
        for (size_t i = 1; i < lines; ++i) doc.Text(Line("foot foot foot foot foot foot foot"));
        doc.Text(Line("<EF=1>"));
        doc.Text(Line("body"));
        const std::string html = Render(doc.bytes(), "html");
        const size_t open = html.find("<footer>\n"), close = html.find("</footer>\n");
        ASSERT_NE(open, std::string::npos) << lines;
        ASSERT_NE(close, std::string::npos) << lines;
        const std::string footer = html.substr(open + 9, close - open - 9);
        const size_t copy = html.find("<div class=\"foot\" aria-hidden=\"true\">\n");
        if (lines < 100) {
            ASSERT_EQ(copy, close + 10) << "the copy follows the footer";
            EXPECT_EQ(html.substr(copy + 38, footer.size() + 7), footer + "</div>\n");
        } else {
            EXPECT_EQ(copy, std::string::npos) << "no copy of a long footer";
        }
    }
}

// A region's role comes from the command that opens it, however it is spelt,
// through the real module into the page; the commands leave the text.
TEST(HtmlRenderer, ARegionsRoleComesFromTheCommandThatOpensIt) {
    const std::string body = "<p class=\"al1\">body</p>\n";
    const std::string header = "<header>\n<p class=\"al1\">head</p>\n</header>\n" + body;
    const struct {
        const char *name;
        std::vector<std::vector<uint8_t>> lines;
        std::string html;  // between <body> and </body>
    } cases[] = {
        {"<BH=1>", {Line("<BH=1>head"), Line("<EH=1>"), Line("body")}, header},
        {"< B H=1>", {Line("< B H=1>head"), Line("<EH=1>"), Line("body")}, header},
        {"<BF=1>",
         {Line("<BF=1>foot"), Line("<EF=1>"), Line("body")},
         "<footer>\n<p class=\"al1\">foot</p>\n</footer>\n"
         "<div class=\"foot\" aria-hidden=\"true\">\n<p class=\"al1\">foot</p>\n</div>\n" +
             body},
        {"a second header is a note",
         {Line("<BH=1>head"), Line("<EH=1>"), Line("<BH=2>two"), Line("<EH=2>"), Line("body")},
         "<header>\n<p class=\"al1\">head</p>\n</header>\n"
         "<aside class=\"note\">\n<p class=\"al1\">two</p>\n</aside>\n" +
             body},
        {"control sequence F opens a note",
         {Line("a", {kSeq, 4, 'F', 'n', 'o', 't', 'e', kSeq, 4, 'E', kSeq, 4, 'A'}), Line("body")},
         "<p class=\"al1\">a</p>\n<aside class=\"note\">\n<p class=\"al1\">note</p>\n</aside>\n" +
             body},
    };
    for (const auto &c : cases) {
        DocumentComposer doc;
        for (const std::vector<uint8_t> &line : c.lines) doc.Text(line);
        const std::string html = Render(doc.bytes(), "html");
        const size_t from = html.find("<body>\n"), to = html.find("</body>");
        ASSERT_NE(from, std::string::npos) << c.name;
        EXPECT_EQ(html.substr(from + 7, to - from - 7), c.html) << c.name;
    }
}

// The page is handed on in large pieces: a page many times their size comes
// out whole and in order, the markup between paragraphs (a page break, a
// note) included, on either side of every piece's end.
TEST(HtmlRenderer, APageOfManyPiecesComesOutWholeAndInOrder) {
    DocumentComposer doc;
    std::string expected;
    for (int i = 0; i < 12000; ++i) {
        const std::string text = "line " + std::to_string(i);
        if (i % 2500 == 1000) {
            doc.Text(Line(text, {kSeq, 4, 'F', 'n', 'o', 't', 'e', kSeq, 4, 'E', kSeq, 4, 'A'}));
            expected += "<p class=\"al1\">" + text +
                        "</p>\n<aside class=\"note\">\n<p class=\"al1\">note</p>\n</aside>\n";
        } else if (i % 2500 == 2000) {
            doc.Text(Line(text, {kSeq, 4, 'P', kSeq, 4, 'A'}));
            expected += "<p class=\"al1\">" + text + "</p>\n<hr class=\"page-break\">\n";
        } else {
            doc.Text(Line(text));
            expected += "<p class=\"al1\">" + text + "</p>\n";
        }
    }
    const std::string html = Render(doc.bytes(), "html");
    const size_t from = html.find("<body>\n"), to = html.find("</body>\n</html>\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_EQ(to + 16, html.size());
    EXPECT_GT(expected.size(), size_t{4} << 16);
    EXPECT_EQ(html.substr(from + 7, to - from - 7), expected);
}

// A hostile document puts nothing active into the page: its text is escaped
// and the page's policy allows no script and no fetch.
TEST(HtmlRenderer, PageIsInert) {
    DocumentComposer doc;
    doc.Text(Line("<script>fetch('x')</script><img src=x onerror=\"y\">"));
    // The <img ...> has the shape of an embedded command: kept, so that it is
    // escaped like the rest.
    RenderOptions keep;
    keep.values["keep-commands"] = "1";
    const std::string html = Render(doc.bytes(), "html", keep);
    // The search covers the whole page, its head included, so a script element of the page's own
    // would fail here too.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;fetch(&#39;x&#39;)&lt;/script&gt;&lt;img src=x "
                        "onerror=&quot;y&quot;&gt;"),
              std::string::npos);
    const size_t policy = html.find(
        "<meta http-equiv=\"Content-Security-Policy\" "
        "content=\"default-src 'none'; style-src 'unsafe-inline';");
    // A policy in a meta element governs what comes after it, so it has to stand early in the
    // head. If the policy were not found, its position would be npos, the largest value, and this
    // comparison would fail.
    EXPECT_LT(policy, html.find("<title>"));
}

// The document holds one letter and a line end, which is enough to show the full order of a run.
// The comparison is exact, so an added call, a changed argument or a different order fails it.
TEST(TraceRenderer, EveryCallWithItsArgumentsAndEveryEntryResult) {
    DocumentComposer doc;
    doc.Text(Line("A"));
    std::string trace = Render(doc.bytes(), "trace");
    std::string setup = "{\"entry\":\"VwAllocProc\"}\n{\"entry\":\"VwLocalUp\"}\n";
    // The callbacks are registered in this order, one call for each id, before the user data is
    // set and the stream is opened.
    for (int id : {1, 2, 4, 5, 18, 33, 49, 50, 99})
        setup += "{\"entry\":\"VwSetSoRtn\",\"id\":" + std::to_string(id) + "}\n";
    setup += "{\"entry\":\"VwSetUser\"}\n";
    // "A" arrives as a single OutChar with code 65. The two OutBreak calls follow, kind 1 and then
    // kind 2, before VwStreamRead returns -1. The run ends with VwLocalDown and VwFreeProc, the
    // reverse of the order in which VwAllocProc and VwLocalUp began it.
    EXPECT_EQ(trace,
              setup +
                  "{\"entry\":\"VwStreamOpen\",\"result\":0}\n"
                  "{\"info\":{\"kind\":120,\"version\":65792,\"name\":\"Mass 11\"}}\n"
                  "{\"id\":18,\"name\":\"OutSectionStart\",\"a\":0,\"b\":0,\"c\":0,"
                  "\"userPointer\":\"host\",\"userData\":1}\n"
                  "{\"entry\":\"VwStreamSection\",\"result\":0}\n"
                  "{\"id\":99,\"name\":\"OutProperty\",\"selector\":12,\"a\":1,\"b\":0,\"c\":0,"
                  "\"userPointer\":\"host\",\"userData\":1}\n"
                  "{\"id\":99,\"name\":\"OutProperty\",\"selector\":13,\"a\":0,\"b\":0,\"c\":0,"
                  "\"userPointer\":\"host\",\"userData\":1}\n"
                  "{\"id\":1,\"name\":\"OutChar\",\"code\":65,\"text\":\"A\","
                  "\"userPointer\":\"host\",\"userData\":1}\n"
                  "{\"id\":5,\"name\":\"OutBreak\",\"kind\":1,\"zero\":0,"
                  "\"userPointer\":\"host\",\"userData\":1,\"answer\":0}\n"
                  "{\"id\":5,\"name\":\"OutBreak\",\"kind\":2,\"zero\":0,"
                  "\"userPointer\":\"host\",\"userData\":1,\"answer\":0}\n"
                  "{\"entry\":\"VwStreamRead\",\"result\":-1}\n"
                  "{\"entry\":\"VwLocalDown\"}\n{\"entry\":\"VwFreeProc\"}\n");
}

// --- host files ---

// A forwarding file hands every operation to the file it wraps, and its
// reads through the caller's function.
TEST(ForwardingHostFile, HandsEveryOperationOnAndReadsThroughTheCallersFunction) {
    const std::vector<uint8_t> bytes = {'a', 'b', 'c', 'd', 'e', 'f'};
    MemoryHostFile memory(bytes);
    int reads = 0;
    ForwardingHostFile forward(
        memory.host(), [&reads](HostFile *inner, void *buffer, uint32_t wanted, uint32_t *got) {
            ++reads;
            return inner->fileRead(inner, buffer, wanted, got);
        });
    HostFile *file = forward.host();
    EXPECT_EQ(file->fileGetInfo(file, MASS11_FILE_INFO_USE_64BIT, nullptr), 0);
    EXPECT_EQ(file->fileSeek64(file, 0, 2), 0);
    char got[4] = {};
    uint32_t count = 0;
    EXPECT_EQ(file->fileRead(file, got, 3, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(got), "cde");
    EXPECT_EQ(reads, 1);
    int64_t at64 = 0;
    EXPECT_EQ(file->fileTell64(file, &at64), 0);
    EXPECT_EQ(at64, 5);
    EXPECT_EQ(memory.position, 5);             // the wrapped file moved
    EXPECT_EQ(file->fileSeek(file, 2, 0), 0);  // from the end
    uint32_t at = 0;
    EXPECT_EQ(file->fileTell(file, &at), 0);
    EXPECT_EQ(at, 6u);
}

// --- a stream's copy ---

// A stream is copied whole into an unnamed file in $TMPDIR (in /tmp when
// $TMPDIR names no folder), and one past its limit is refused as too large.
TEST(StreamCopy, SpoolsInTmpdirAndKeepsToItsLimit) {
    const mass11test::Scratch scratch;
    const std::string folder = scratch.path();
    const char *before = getenv("TMPDIR");
    const std::string saved = before != nullptr ? before : "";
    const struct {
        std::string tmpdir;
        std::string spooledIn;  // the folder the copy is in
        uint64_t limit;
        bool copied;
    } cases[] = {
        {folder, folder, 100, true},
        {folder + "/none", "/tmp", 100, true},
        {folder, folder, 5, true},   // exactly its limit
        {folder, folder, 4, false},  // one byte past it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tmpdir + " limit " + std::to_string(c.limit));
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], "bytes", 5), 5);
        close(ends[1]);
        bool tooLarge = true;
        const int copy = CopyStream(ends[0], c.limit, &tooLarge);
        close(ends[0]);
        EXPECT_EQ(tooLarge, !c.copied);
        if (!c.copied) {
            EXPECT_EQ(copy, -1);
            continue;
        }
        ASSERT_GE(copy, 0);
        char bytes[8] = {};
        EXPECT_EQ(pread(copy, bytes, sizeof bytes, 0), 5);
        EXPECT_EQ(std::string(bytes), "bytes");
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(copy);
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target).rfind(c.spooledIn + "/", 0), 0u) << target;
        EXPECT_NE(std::string(target).find("(deleted)"), std::string::npos) << target;
        close(copy);
    }
    if (before != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(rmdir(folder.c_str()), 0);  // nothing left in it
}

// --- the registry ---

// A format's options, declared in its registry entry, reach its writer by
// name from any caller; one not given takes its declared default.
TEST(Registry, AFormatsOptionsReachItsWriterByName) {
    DocumentComposer words;
    words.Ruler("  20L     T");
    words.Text(Line("aaa bbb", {kSeq, 4, 'T', 'c', kSeq, 4, 'A'}));
    words.Text(Line("<BH=1>h"));
    const struct {
        const char *format;
        std::map<std::string, std::string> values;
        std::string wanted;  // found in the output
    } cases[] = {
        {"text", {}, "aaa bbb\tc\nh\n"},
        {"text", {{"layout", "1"}}, "aaa bbb   c\n"},  // past the stop: the next default stop
        {"text", {{"width", "4"}}, "aaa\nbbb\nc\n"},
        {"text", {{"keep-commands", "1"}}, "c\n<BH=1>h\n"},
        {"html", {}, "<body>\n"},
        {"html", {{"font", "mono"}}, "<body class=\"mono\">\n"},
        {"pandoc", {}, "{\"pandoc-api-version\":[1,22,2,1]"},
        {"pandoc", {{"pandoc-api", "1.23"}}, "{\"pandoc-api-version\":[1,23,1]"},
    };
    for (const auto &c : cases) {
        RenderOptions options;
        options.values = c.values;
        const std::string out = Render(words.bytes(), c.format, options);
        EXPECT_NE(out.find(c.wanted), std::string::npos) << c.format << ": " << out;
    }
    // Every declared default is a value the option accepts.
    for (const RendererInfo &info : Renderers()) {
        for (const FormatOption &option : info.options) {
            SCOPED_TRACE(info.name + " --" + option.name);
            EXPECT_FALSE(option.description.empty());
            if (option.kind == FormatOption::kChoice && !option.byDefault.empty()) {
                EXPECT_NE(std::find(option.choices.begin(), option.choices.end(), option.byDefault),
                          option.choices.end());
            }
            if (option.kind == FormatOption::kNumber) {
                const uint64_t value = std::stoull(option.byDefault);
                EXPECT_GE(value, option.least);
                EXPECT_LE(value, option.most);
            }
            if (option.kind == FormatOption::kFlag) {
                EXPECT_EQ(option.byDefault, "");
            }
            // The check every caller asks takes the default as given.
            std::string value = option.byDefault;
            if (!value.empty()) {
                EXPECT_EQ(CheckOptionValue(option, &value), "");
                EXPECT_EQ(value, option.byDefault);
            }
        }
    }
}

// Each format's media type is declared with it, the one the service sends.
TEST(Registry, EveryFormatNamesItsMediaType) {
    const std::map<std::string, std::string> types = {
        {"text", "text/plain; charset=UTF-8"},
        {"html", "text/html; charset=UTF-8"},
        {"md", "text/markdown; charset=UTF-8"},
        {"pandoc", "application/json"},
        {"trace", "application/jsonl"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"docx-pandoc", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"epub", "application/epub+zip"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"pdf", "application/pdf"},
    };
    for (const RendererInfo &info : Renderers()) {
        const auto type = types.find(info.name);
        ASSERT_NE(type, types.end()) << info.name;
        EXPECT_EQ(info.mediaType, type->second) << info.name;
    }
    RendererInfo unknown;
    EXPECT_EQ(unknown.mediaType, "application/octet-stream");
}

// --- the doubt rule ---

// The rule at each of its limits: the header's 500 bytes, a single line past
// two records' room (2054 bytes after the header), one text character in 32
// bytes from 4096 bytes of records on.
TEST(Doubt, TheRuleAtItsLimits) {
    const struct {
        // inputBytes is the size of the whole file, while the messages count what follows the
        // 500-byte header, so 2555 is reported as 2055. The cases come in pairs on both sides of a
        // limit: 160 characters cover 160 * 32 = 5120 bytes, so 5620 passes and 5621 does not. A
        // second line lifts the single-line doubt at 2555.
        uint64_t text, lines, inputBytes;
        const char *doubt;  // empty: looks like a document
    } cases[] = {
        {0, 0, 500, "no text: the file is not longer than a document's 500-byte header"},
        {0, 1, 501, "no text, only spaces and control characters"},
        {1, 1, 501, ""},
        {10, 1, 2554, ""},
        {10, 1, 2555, "a single line in 2055 bytes"},
        {10, 2, 2555, ""},
        {1, 40, 4595, ""},    // 4095 bytes of records: too few to weigh, however thin
        {128, 40, 4596, ""},  // 4096 = 128 * 32
        {128, 40, 4597, "only 128 characters of text in 4097 bytes"},
        {160, 40, 5620, ""},
        {160, 40, 5621, "only 160 characters of text in 5121 bytes"},
    };
    for (const auto &c : cases) {
        DocumentCounts counts;
        counts.text = c.text;
        counts.lines = c.lines;
        EXPECT_EQ(DoubtAbout(counts, c.inputBytes), c.doubt)
            << c.text << " text, " << c.lines << " lines, " << c.inputBytes << " bytes";
    }
}

// --- several documents at once ---

TEST(Concurrency, DocumentsOnManyThreadsComeOutAsOnOne) {
    std::vector<uint8_t> document = NumberedLines(2000);
    // Rendered before the threads start, so the module is already loaded when they run. After that
    // the threads share the module, the document and this string; file, output and renderer are
    // made anew in each Render() call.
    const std::string expected = Render(document, "html");
    constexpr int kRounds = 5;
    // Every round of every thread is held to the single-threaded output.
    std::vector<int> differing(8, 0);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run;
    // the rest is captured by reference.
    for (size_t t = 0; t < differing.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                differing[t] += Render(document, "html") != expected;
        });
    // The counters are read only after the joins, which make the threads' writes visible here. The
    // joins also keep the captured locals alive for as long as a thread uses them.
    for (std::thread &t : threads) t.join();
    for (size_t t = 0; t < differing.size(); ++t)
        EXPECT_EQ(differing[t], 0) << "thread " << t << ": rounds that differed of " << kRounds;
}

}  // namespace
