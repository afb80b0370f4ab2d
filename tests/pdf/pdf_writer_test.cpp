// The pdf renderer, fed the filter's events directly: the file it writes,
// its pages, its metadata and its fonts; and hostile inputs through the real
// module. What the page looks like is checked by the pdf stage with poppler
// and LibreOffice.
#include "writers/pdf_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "filter/host_file.h"
#include "filter/module.h"
#include "filter/run_document.h"

namespace {

// A document as the filter reports it, built one call at a time.
class Events {
  public:
    explicit Events(mass11::RenderOptions options = mass11::RenderOptions())
        : renderer_(mass11::MakePdfRenderer(out_, options)) {
        FilterInfo info{};
        renderer_->OnDocumentInfo(info);
    }
    Events &Text(std::string_view text) {
        for (char c : text) renderer_->OnChar(static_cast<unsigned char>(c));
        return *this;
    }
    Events &Line(std::string_view text) {
        Text(text);
        renderer_->OnBreak(MASS11_BREAK_LINE);
        return *this;
    }
    Events &PageBreak() {
        renderer_->OnSpecialChar(MASS11_SPECIAL_PAGE_BREAK);
        return *this;
    }
    Events &Attribute(int32_t attribute, bool on) {
        renderer_->OnProperty(MASS11_PROPERTY_ATTRIBUTE, attribute, on, 0);
        return *this;
    }
    // A ruler with one left stop at position twips.
    Events &Stop(int32_t position) {
        renderer_->OnProperty(MASS11_PROPERTY_TABS_BEGIN, 0, 0, 0);
        renderer_->OnTabStop(TabStopRecord{MASS11_TAB_LEFT, 0, ' ', position});
        renderer_->OnProperty(MASS11_PROPERTY_TABS_END, 0, 0, 0);
        return *this;
    }
    Events &Tab() {
        renderer_->OnSpecialChar(MASS11_SPECIAL_TAB);
        return *this;
    }
    Events &Region(std::string_view line) {
        renderer_->OnRegionBegin(MASS11_REGION_CODE, 0);
        Line(line);
        renderer_->OnRegionEnd(MASS11_REGION_CODE);
        return *this;
    }
    const std::string &Written() { return out_.text(); }
    uint64_t BytesSoFar() { return out_.written(); }
    std::string End() {
        renderer_->OnBreak(MASS11_BREAK_DOCUMENT);
        renderer_->OnRunEnd();
        return out_.text();
    }

  private:
    mass11::StringOutput out_;
    std::unique_ptr<mass11::Renderer> renderer_;
};

size_t Count(const std::string &text, std::string_view what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Page objects, not the page tree ("/Type /Pages").
size_t Pages(const std::string &pdf) {
    return Count(pdf, "/Type /Page") - Count(pdf, "/Type /Pages");
}

// The width of the widest page, in whole points.
// The widths of the pages, in whole points.
std::vector<size_t> PageWidths(const std::string &pdf) {
    std::vector<size_t> widths;
    for (size_t at = pdf.find("/MediaBox [ 0 0 "); at != std::string::npos;
         at = pdf.find("/MediaBox [ 0 0 ", at + 1))
        widths.push_back(std::stoul(pdf.substr(at + 16)));
    return widths;
}
size_t WidestPage(const std::string &pdf) {
    const std::vector<size_t> widths = PageWidths(pdf);
    return widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
}
size_t NarrowestPage(const std::string &pdf) {
    const std::vector<size_t> widths = PageWidths(pdf);
    return widths.empty() ? 0 : *std::min_element(widths.begin(), widths.end());
}

class SourceDate : public ::testing::Test {
  protected:
    void SetUp() override { setenv("SOURCE_DATE_EPOCH", "1000000000", 1); }
    void TearDown() override { unsetenv("SOURCE_DATE_EPOCH"); }
};

TEST(PdfWriter, WritesACompletePdf) {
    const std::string pdf = Events().Line("Hello, page.").End();
    ASSERT_GT(pdf.size(), 100u);
    EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    EXPECT_NE(pdf.find("%%EOF", pdf.size() - 8), std::string::npos);
    EXPECT_EQ(Pages(pdf), 1u);
}

TEST(PdfWriter, AnEmptyDocumentIsOneBlankPage) { EXPECT_EQ(Pages(Events().End()), 1u); }

// A page break starts a new page; the breaks that nothing follows, or that
// stand before the first line, make none (as the odt writer gives them).
TEST(PdfWriter, PageBreaksMakePages) {
    struct Case {
        const char *name;
        void (*build)(Events &);
        size_t pages;
    } cases[] = {
        {"one break", [](Events &e) { e.Line("one").PageBreak().Line("two"); }, 2},
        {"two breaks", [](Events &e) { e.Line("a").PageBreak().Line("b").PageBreak().Line("c"); },
         3},
        {"break at the end", [](Events &e) { e.Line("a").PageBreak(); }, 1},
        {"break before anything", [](Events &e) { e.PageBreak().Line("a"); }, 1},
        {"break inside a line", [](Events &e) { e.Text("before ").PageBreak().Line("after"); }, 2},
    };
    for (const Case &c : cases) {
        Events events;
        c.build(events);
        EXPECT_EQ(Pages(events.End()), c.pages) << c.name;
    }
}

// Lines that do not fit flow onto further pages: about 46 lines of 12-point
// text fill the nine inches between the margins of letter paper; A4 is taller.
TEST(PdfWriter, LongTextFlowsOntoPages) {
    auto pages = [](const char *paper, int lines) {
        mass11::RenderOptions options;
        options.values["paper"] = paper;
        Events events(options);
        for (int i = 0; i < lines; ++i) events.Line("Line " + std::to_string(i));
        return Pages(events.End());
    };
    EXPECT_EQ(pages("letter", 46), 1u);
    EXPECT_EQ(pages("letter", 47), 2u);
    EXPECT_EQ(pages("letter", 46 * 3), 3u);
    EXPECT_EQ(pages("a4", 47), 1u);
    EXPECT_NE(Events().End().find("/MediaBox [ 0 0 612 792 ]"), std::string::npos);
}

// A header and a footer take room on every page, so fewer lines fit.
// A header and a footer take room on every page, so fewer lines fit (44
// instead of 46), wherever in the first pages they come: the pages wait for
// them.
TEST(PdfWriter, HeaderAndFooterTakeRoomOnEveryPage) {
    struct Case {
        const char *name;
        int lines;
        int regionsAfter;  // the lines before the header and footer come
        size_t pages;
    } cases[] = {
        {"regions first", 46, 0, 2},
        {"regions after the first line", 46, 1, 2},
        {"regions at the end", 46, 46, 2},
        {"three pages' lines", 138, 0, 4},
        {"regions after a page's lines", 90, 45, 3},
    };
    for (const Case &c : cases) {
        Events events;
        for (int i = 0; i < c.lines; ++i) {
            if (i == c.regionsAfter) events.Region("<BH=1>The header").Region("<BF=1>The footer");
            events.Line("Line " + std::to_string(i));
        }
        if (c.regionsAfter >= c.lines) events.Region("<BH=1>The header").Region("<BF=1>The footer");
        EXPECT_EQ(Pages(events.End()), c.pages) << c.name;
    }
}

// A row is not wrapped: one whose stop lies past the paper's edge widens the
// document's pages, every one of them alike (as the odt's page), so that none
// of its text is cut off and the pages of one file share one width.
TEST(PdfWriter, ARowPastThePaperWidensEveryPage) {
    Events events;
    events.Line("a letter page").PageBreak();
    events.Stop(14400).Text("Item").Tab().Line("past the edge");  // 10 inches in
    const std::string pdf = events.End();
    EXPECT_EQ(Pages(pdf), 2u);
    EXPECT_EQ(pdf.find("/MediaBox [ 0 0 612 792 ]"), std::string::npos);
    EXPECT_GT(NarrowestPage(pdf), 36u + 720u + 36u);  // the margin, the stop, the cell
    EXPECT_EQ(NarrowestPage(pdf), WidestPage(pdf));
}

// A fixed line is not wrapped either: one wider than the text widens the
// pages to hold it, up to a text width of 21 inches; one longer still wraps
// at that width.
TEST(PdfWriter, AFixedLineWidensThePagesUpTo21Inches) {
    struct Case {
        const char *name;
        size_t columns;  // of 7.2 points
        size_t least, most;
    };
    const Case cases[] = {
        {"within the text", 60, 612, 612},
        {"past the paper", 150, 36 + 1080 + 36, 36 + 1080 + 36 + 1},
        {"past 21 inches", 500, 36 + 1512 + 36, 36 + 1512 + 36},
    };
    for (const Case &c : cases) {
        Events events;
        events.Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, true).Line(std::string(c.columns, 'x'));
        const size_t widest = WidestPage(events.End());
        EXPECT_GE(widest, c.least) << c.name;
        EXPECT_LE(widest, c.most) << c.name;
    }
}

TEST_F(SourceDate, TheSameDocumentGivesTheSameBytes) {
    auto make = [] {
        Events events;
        events.Line("Same").Attribute(MASS11_ATTRIBUTE_BOLD, true).Line("bytes");
        return events.End();
    };
    const std::string first = make();
    EXPECT_EQ(first, make());
    EXPECT_NE(first.find("/CreationDate(D:20010909014640Z)"), std::string::npos);
}

// The title is the file name, as valid UTF-8 whatever bytes the name has;
// non-ASCII text is written as UTF-16 with its byte-order mark.
TEST(PdfWriter, TitleIsTheNameAsValidText) {
    struct Case {
        std::string name;
        std::string written;
    } cases[] = {
        {"memo.m11", "/Title (memo.m11)"},
        {"caf\xC3\xA9.m11", "/Title <FEFF00630061006600E9002E006D00310031>"},
        {"bad\xFF.m11", "/Title <FEFF006200610064FFFD002E006D00310031>"},
    };
    for (const Case &c : cases) {
        mass11::RenderOptions options;
        options.title = c.name;
        const std::string pdf = Events(options).Line("x").End();
        EXPECT_NE(pdf.find(c.written), std::string::npos) << c.name;
        EXPECT_NE(pdf.find("/Creator (mass11 pdf)"), std::string::npos);
    }
}

// Every font is embedded as a subset: the body font, its bold, the monospace.
TEST(PdfWriter, FontsAreEmbeddedSubsets) {
    Events events;
    events.Line("plain").Attribute(MASS11_ATTRIBUTE_BOLD, true).Line("bold");
    events.Attribute(MASS11_ATTRIBUTE_BOLD, false).Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, true);
    events.Line("fixed");
    const std::string pdf = events.End();
    EXPECT_EQ(Count(pdf, "/FontFile2"), 3u);
    EXPECT_NE(pdf.find("+LiberationSerif\n"), std::string::npos);
    EXPECT_NE(pdf.find("+LiberationSerif-Bold"), std::string::npos);
    EXPECT_NE(pdf.find("+LiberationMono"), std::string::npos);
}

// Pages are written as they are drawn: long before the document ends, most of
// its bytes have gone out.
TEST(PdfWriter, PagesAreWrittenAsTheyCome) {
    Events events;
    for (int i = 0; i < 20000; ++i)
        events.Line("Line " + std::to_string(i) + " of a long document, with some words on it.");
    const uint64_t before = events.BytesSoFar();
    const std::string pdf = events.End();
    EXPECT_GT(before, pdf.size() / 2);
    EXPECT_GT(Pages(pdf), 400u);
}

// Every kept fuzz input, run through the real module into the pdf renderer:
// each gives a complete PDF, or a failure with its reason. The module is kept
// loaded to the end, as the command keeps it for a run.
TEST(PdfWriter, HostileInputsGiveAPdfOrAReason) {
    std::string error;
    static const mass11::FilterModule *module =
        mass11::FilterModule::Load(MASS11_MODULE_PATH, &error).release();
    ASSERT_NE(module, nullptr) << error;
    size_t documents = 0;
    for (const char *target : {"decode", "lifecycle", "saveblock", "stream"}) {
        const std::string folder = std::string(MASS11_FUZZ_CORPUS) + "/" + target;
        DIR *dir = opendir(folder.c_str());
        ASSERT_NE(dir, nullptr) << folder;
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream in(folder + "/" + entry->d_name, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            mass11::MemoryHostFile file(bytes);
            mass11::StringOutput out;
            auto renderer = mass11::MakePdfRenderer(out, mass11::RenderOptions());
            const mass11::DocumentRun run = mass11::RunDocument(*module, file.host(), *renderer);
            const std::string &pdf = out.text();
            if (run.ok && !out.failed()) {
                EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0) << entry->d_name;
                EXPECT_NE(pdf.find("%%EOF"), std::string::npos) << entry->d_name;
                EXPECT_GE(Pages(pdf), 1u) << entry->d_name;
            } else {
                EXPECT_FALSE(run.error.empty() && out.error().empty()) << entry->d_name;
            }
            ++documents;
        }
        closedir(dir);
    }
    EXPECT_GT(documents, 100u);
}

}  // namespace
