// SPDX-License-Identifier: Apache-2.0
// The pdf renderer, fed the filter's events directly: the file it writes,
// its pages, its metadata and its fonts; and hostile inputs through the real
// module. What the page looks like is checked by the pdf stage with poppler
// and LibreOffice.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "filter/host_file.h"
#include "filter/module.h"
#include "filter/run_document.h"
#include "writers/pdf/archive.h"
#include "writers/pdf/layout.h"
#include "writers/pdf/writer.h"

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
    // A line whose tabs ('\t') are the filter's tab.
    Events &Row(std::string_view text) {
        for (size_t tab = text.find('\t'); tab != std::string_view::npos; tab = text.find('\t')) {
            Text(text.substr(0, tab)).Tab();
            text.remove_prefix(tab + 1);
        }
        return Line(text);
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
    Events &Stop(int32_t position, char leader = ' ') {
        renderer_->OnProperty(MASS11_PROPERTY_TABS_BEGIN, 0, 0, 0);
        renderer_->OnTabStop(TabStopRecord{MASS11_TAB_LEFT, 0, leader, position});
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
    const std::string &Error() { return out_.error(); }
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

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

// A leader costs the file a few references to outlines drawn once, however
// long it is: rows whose leaders reach across the page take hardly more than
// rows whose leaders are short (a path for every dot took some 130 times the
// input, past the output bound, on a table of such rows).
TEST(PdfWriter, ALeaderCostsTheSameHoweverLong) {
    auto rows = [](int32_t stop, char leader) {
        Events events;
        events.Stop(stop, leader);
        for (int row = 0; row < 400; ++row) events.Text("a").Tab().Line("b");
        return events.End();
    };
    for (char leader : {'.', '-', '_'}) {
        const std::string brief = rows(1440, leader), across = rows(9360, leader);
        EXPECT_EQ(Pages(brief), Pages(across));
        EXPECT_LT(across.size(), brief.size() + 64 * 1024) << leader;
    }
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

// --- several documents at once, on threads of their own ---

// Holds each of `count` threads until all of them have come.
class Meeting {
  public:
    explicit Meeting(int count) : waiting_(count) {}
    void Arrive() {
        std::unique_lock<std::mutex> guard(lock_);
        if (--waiting_ == 0) all_.notify_all();
        all_.wait(guard, [&] { return waiting_ == 0; });
    }

  private:
    std::mutex lock_;
    std::condition_variable all_;
    int waiting_;
};

// The cairo font face that a new typesetter on the calling thread sets the
// body font in, as the writer asks for it (a layout's description).
struct SetFace {
    mass11::pdf::Typesetter typesetter{36};
    PangoLayout *layout = nullptr;
    const void *face = nullptr;
    SetFace() {
        typesetter.Start();
        layout = typesetter.NewLayout();
        PangoFontDescription *font = pango_font_description_from_string("Liberation Serif 12");
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_text(layout, "Faces", -1);
        const PangoLayoutLine *line = pango_layout_get_line_readonly(layout, 0);
        const auto *run = static_cast<const PangoGlyphItem *>(line->runs->data);
        cairo_scaled_font_t *scaled =
            pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run->item->analysis.font));
        face = cairo_scaled_font_get_font_face(scaled);
    }
    ~SetFace() { g_object_unref(layout); }
};

// cairo's font faces carry the locks that its glyph caches take: threads
// that shared them would wait on each other for every glyph. A thread's
// documents share its faces.
TEST(PdfThreads, EachThreadSetsTextInFacesOfItsOwn) {
    constexpr int kThreads = 3;
    Meeting meeting(kThreads);
    const void *faces[kThreads] = {};
    const void *again[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            SetFace first;
            SetFace second;
            faces[t] = first.face;
            again[t] = second.face;
            meeting.Arrive();  // every face compared is still there
        });
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_NE(faces[t], nullptr);
        EXPECT_EQ(faces[t], again[t]) << t;
        for (int u = 0; u < t; ++u) EXPECT_NE(faces[t], faces[u]) << t << " " << u;
    }
}

// Documents set on several threads at once give the bytes that one gives
// alone: fonts (regular, bold, monospace), a leader, several pages.
TEST_F(SourceDate, DocumentsSetOnSeveralThreadsAtOnceGiveTheSameBytes) {
    auto make = [] {
        Events events;
        for (int i = 0; i < 150; ++i) {
            events.Attribute(MASS11_ATTRIBUTE_BOLD, i % 3 == 0)
                .Text("Line ")
                .Text(std::to_string(i));
            events.Attribute(MASS11_ATTRIBUTE_BOLD, false).Stop(4320, '.').Tab().Line("right");
            if (i % 10 == 0)
                events.Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, true)
                    .Line("\xC9\xCD\xBB fixed")
                    .Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, false);
        }
        return events.End();
    };
    const std::string alone = make();
    ASSERT_GE(Pages(alone), 2u);
    constexpr int kThreads = 4;
    Meeting meeting(kThreads);
    std::vector<std::string> made[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            meeting.Arrive();
            for (int round = 0; round < 3; ++round) made[t].push_back(make());
        });
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (size_t round = 0; round < made[t].size(); ++round)
            EXPECT_TRUE(made[t][round] == alone) << "thread " << t << ", round " << round;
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

// --- PDF/A (--pdfa) ---

mass11::RenderOptions Archival(const char *language = nullptr) {
    mass11::RenderOptions options;
    options.values["pdfa"] = "1";
    if (language != nullptr) options.values["lang"] = language;
    return options;
}

// The finished file as qpdf reads it.
struct Read {
    explicit Read(const std::string &bytes) {
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("test", bytes.data(), bytes.size());
    }
    QPDFObjectHandle Root() { return pdf.getRoot(); }
    std::string Xmp() { return Data(Root().getKey("/Metadata")); }
    static std::string Data(QPDFObjectHandle stream) {
        std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
        return std::string(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
    }
    std::string Info(const char *key) {
        return pdf.getTrailer().getKey("/Info").getKey(key).getUTF8Value();
    }
    // The structure elements' types in the tree's order, depth first.
    std::vector<std::string> Structure() {
        std::vector<std::string> types;
        std::function<void(QPDFObjectHandle)> walk = [&](QPDFObjectHandle node) {
            if (node.isArray()) {
                for (QPDFObjectHandle kid : node.aitems()) walk(kid);
            } else if (node.isDictionary() && node.hasKey("/S")) {
                types.push_back(node.getKey("/S").getName());
                walk(node.getKey("/K"));
            }
        };
        walk(Root().getKey("/StructTreeRoot").getKey("/K"));
        return types;
    }
    // The structure elements depth first, each with the text shown in its
    // own marked content (the literal strings of its text operators: the
    // tests' words are ASCII, which cairo's subsets keep as they are).
    struct Element {
        std::string type;
        int depth;
        std::string text;
    };
    std::vector<Element> Tree() {
        std::map<std::pair<int, long long>, std::string> shown;  // (page, MCID): its text
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            Pl_Buffer buffer("content");
            page.pipeContents(&buffer);
            std::unique_ptr<Buffer> content(buffer.getBuffer());
            const std::string text(reinterpret_cast<const char *>(content->getBuffer()),
                                   content->getSize());
            const int object = page.getObjectHandle().getObjectID();
            for (size_t at = text.find("/MCID "); at != std::string::npos;
                 at = text.find("/MCID ", at + 1)) {
                const long long mcid = std::stoll(text.substr(at + 6, 20));
                const size_t end = text.find("EMC", at);
                std::string &words = shown[{object, mcid}];
                for (size_t i = text.find(" BDC", at); i < end; ++i) {
                    if (text[i] != '(') continue;
                    for (++i; i < end && text[i] != ')'; ++i) {
                        if (text[i] == '\\') ++i;  // an escaped character
                        words += text[i];
                    }
                }
            }
        }
        std::vector<Element> elements;
        std::function<void(QPDFObjectHandle, int, int)> walk = [&](QPDFObjectHandle node, int depth,
                                                                   int page) {
            if (node.isArray()) {
                for (QPDFObjectHandle kid : node.aitems()) walk(kid, depth, page);
            } else if (node.isInteger()) {
                elements.back().text += shown[{page, node.getIntValue()}];
            } else if (node.isDictionary() && node.hasKey("/MCID")) {
                const int on = node.hasKey("/Pg") ? node.getKey("/Pg").getObjectID() : page;
                elements.back().text += shown[{on, node.getKey("/MCID").getIntValue()}];
            } else if (node.isDictionary() && node.hasKey("/S")) {
                elements.push_back(Element{node.getKey("/S").getName(), depth, ""});
                const int on = node.hasKey("/Pg") ? node.getKey("/Pg").getObjectID() : page;
                walk(node.getKey("/K"), depth + 1, on);
            }
        };
        walk(Root().getKey("/StructTreeRoot").getKey("/K"), 0, 0);
        return elements;
    }
    QPDF pdf;
};

std::string Between(const std::string &text, const std::string &from, const std::string &to) {
    const size_t begin = text.find(from);
    if (begin == std::string::npos) return "(none)";
    const size_t end = text.find(to, begin + from.size());
    return text.substr(begin + from.size(), end - begin - from.size());
}

// What makes the file PDF/A-2u and tagged, for documents of every shape:
// the XMP says so and agrees with the Info dictionary, the output intent
// embeds the sRGB profile, the trailer has its ID, every CID font its
// CIDToGIDMap, and the tree has a P for each paragraph of the body and the
// notes (one on each page that a paragraph goes on over), none for the
// header and footer.
// Leaders of every length use the same few outlines over and over; the page
// names each once (cairo named one as often as the page used it, which qpdf
// warns of and --pdfa refused as damaged), plain and archival alike.
TEST(PdfWriter, LeadersNameEachOutlineOnce) {
    for (const mass11::RenderOptions &options : {mass11::RenderOptions(), Archival()}) {
        Events events(options);
        events.Stop(9360, '.');
        for (int row = 0; row < 60; ++row)
            events.Text(std::string(1 + row % 50, 'x')).Tab().Line("b");
        const std::string bytes = events.End();
        ASSERT_TRUE(events.Error().empty()) << events.Error();
        Read file(bytes);
        size_t forms = 0;
        for (QPDFObjectHandle object : file.pdf.getAllObjects())
            if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
                ++forms;
        EXPECT_GE(forms, 5u);  // 1, 2, 4, ... characters
        EXPECT_FALSE(file.pdf.anyWarnings());
    }
}

// The outlines that cairo has been given stay with it to the end of the
// file, so a document of many leader characters keeps pieces of a few and
// draws the others a character at a time: every leader is drawn, and the
// forms do not grow with the leaders asked for.
TEST(PdfWriter, ManyLeadersKeepAFewOutlines) {
    Events events;
    const int leaders = 40;
    for (int row = 0; row < leaders; ++row)
        events.Stop(9360, static_cast<char>('A' + row)).Text("a").Tab().Line("b");
    const std::string bytes = events.End();
    Read file(bytes);
    size_t forms = 0;
    for (QPDFObjectHandle object : file.pdf.getAllObjects())
        if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
            ++forms;
    EXPECT_GT(forms, 0u);
    EXPECT_LE(forms, 16u * 8u);  // 16 leaders, each of at most 8 pieces at this length
    std::string content;
    for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(file.pdf).getAllPages()) {
        Pl_Buffer buffer("content");
        page.pipeContents(&buffer);
        std::unique_ptr<Buffer> bytes(buffer.getBuffer());
        content.append(reinterpret_cast<const char *>(bytes->getBuffer()), bytes->getSize());
    }
    // The first 16 placed as forms (a piece at most 8 times a row), the rest filled.
    EXPECT_GE(Count(content, " Do"), 16u);
    EXPECT_GE(Count(content, "f\n"), static_cast<size_t>(leaders - 16));
    EXPECT_FALSE(file.pdf.anyWarnings());
}

TEST(PdfA, TheFileIsArchivalAndTagged) {
    struct Case {
        const char *name;
        void (*build)(Events &);
        size_t paragraphs;
    } cases[] = {
        {"one line", [](Events &e) { e.Line("Hello, archive."); }, 1},
        {"an empty document", [](Events &) {}, 0},
        {"header and footer",
         [](Events &e) { e.Region("<BH=1>Head").Region("<BF=1>Foot").Line("a").Line("b"); }, 2},
        {"page breaks", [](Events &e) { e.Line("one").PageBreak().Line("two").PageBreak(); }, 2},
        {"a row and a fixed line",
         [](Events &e) {
             e.Stop(2880).Text("cell").Tab().Line("cell");
             e.Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, true).Line("grid");
         },
         2},
        {"beyond Latin-1", [](Events &e) { e.Line("\xCE\xB1\xCE\xB2 \xE2\x94\x80"); }, 1},
        {"a soft hyphen and tabs, in both fonts",
         [](Events &e) {
             e.Stop(2880).Text("soft\xC2\xADhyphen").Tab().Line("cell");
             e.Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, true).Text("mono").Tab().Line("cell");
         },
         2},
        {"a paragraph at the top of the next page",
         [](Events &e) {
             for (int i = 0; i < 47; ++i) e.Line("line");  // the page holds 46
         },
         47},
        {"a paragraph over two pages",
         [](Events &e) {
             for (int i = 0; i < 45; ++i) e.Line("filler");
             std::string words;
             for (int i = 0; i < 100; ++i) words += "word ";
             e.Line(words);  // six lines, the page holds one of them
         },
         47},
    };
    for (const Case &c : cases) {
        Events events(Archival());
        c.build(events);
        const std::string bytes = events.End();
        Read file(bytes);
        const std::string xmp = file.Xmp();
        EXPECT_NE(xmp.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos) << c.name;
        EXPECT_NE(xmp.find("<pdfaid:conformance>U</pdfaid:conformance>"), std::string::npos)
            << c.name;
        EXPECT_EQ(Between(xmp, "<xmp:CreatorTool>", "<"), file.Info("/Creator")) << c.name;
        EXPECT_EQ(Between(xmp, "<pdf:Producer>", "<"), file.Info("/Producer")) << c.name;
        EXPECT_EQ(file.Info("/Producer").rfind("cairo", 0), 0u) << c.name;
        QPDFObjectHandle intent = file.Root().getKey("/OutputIntents").getArrayItem(0);
        EXPECT_EQ(intent.getKey("/S").getName(), "/GTS_PDFA1") << c.name;
        const std::string profile = Read::Data(intent.getKey("/DestOutputProfile"));
        EXPECT_EQ(profile.substr(36, 4), "acsp") << c.name;
        EXPECT_EQ(profile.substr(16, 4), "RGB ") << c.name;
        QPDFObjectHandle id = file.pdf.getTrailer().getKey("/ID");
        ASSERT_TRUE(id.isArray()) << c.name;
        EXPECT_EQ(id.getArrayItem(0).getStringValue().size(), 16u) << c.name;
        EXPECT_FALSE(file.pdf.getTrailer().hasKey("/Encrypt")) << c.name;
        EXPECT_EQ(file.Root().getKey("/Lang").getUTF8Value(), "en") << c.name;
        EXPECT_TRUE(file.Root().getKey("/MarkInfo").getKey("/Marked").getBoolValue()) << c.name;
        EXPECT_TRUE(
            file.Root().getKey("/ViewerPreferences").getKey("/DisplayDocTitle").getBoolValue())
            << c.name;
        for (QPDFObjectHandle object : file.pdf.getAllObjects()) {
            if (object.isDictionary() &&
                object.getKey("/Subtype").isNameAndEquals("/CIDFontType2")) {
                EXPECT_TRUE(object.getKey("/CIDToGIDMap").isNameAndEquals("/Identity")) << c.name;
            }
        }
        const std::vector<std::string> structure = file.Structure();
        ASSERT_FALSE(structure.empty()) << c.name;  // an empty document too
        EXPECT_EQ(structure[0], "/Document") << c.name;
        EXPECT_EQ(static_cast<size_t>(std::count(structure.begin(), structure.end(), "/P")),
                  c.paragraphs)
            << c.name;
        // No marked content but the structure's: a span (cairo writes one
        // for a character without a glyph) would end poppler's reading of
        // the paragraph.
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(file.pdf).getAllPages()) {
            Pl_Buffer buffer("content");
            page.pipeContents(&buffer);
            std::unique_ptr<Buffer> content(buffer.getBuffer());
            const std::string text(reinterpret_cast<const char *>(content->getBuffer()),
                                   content->getSize());
            EXPECT_EQ(text.find("BDC\nEMC"), std::string::npos) << c.name;
            EXPECT_EQ(text.find("/Span"), std::string::npos) << c.name;
        }
    }
}

// The header and footer of a tagged file are drawn on each page as a form
// of their own, and marked as artifacts: what repeats on the pages, outside
// the tree.
TEST(PdfA, TheHeaderAndFooterAreArtifacts) {
    Events events(Archival());
    events.Region("<BH=1>Head").Region("<BF=1>Foot").Line("one").PageBreak().Line("two");
    events.PageBreak().Line("three");
    const std::string bytes = events.End();  // qpdf reads them where they stand
    Read file(bytes);
    ASSERT_EQ(QPDFPageDocumentHelper(file.pdf).getAllPages().size(), 3u);
    size_t forms = 0;
    for (QPDFObjectHandle object : file.pdf.getAllObjects()) {
        if (!object.isStream() || !object.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
            continue;
        ++forms;
        const std::string content = Read::Data(object);
        EXPECT_EQ(content.rfind("/Artifact BMC\n", 0), 0u) << content.substr(0, 40);
        EXPECT_EQ(content.substr(content.size() - 5), "\nEMC\n");
    }
    EXPECT_EQ(forms, 6u);  // the header's and the footer's on each of the three pages
    const std::vector<std::string> structure = file.Structure();
    EXPECT_EQ(std::count(structure.begin(), structure.end(), "/P"), 3);
}

// The elements under the Document as "Type(text)", the children of one in
// brackets after it: "Table[TR[TD(a) TD(b)]] P(c)".
std::string Outline(const std::vector<Read::Element> &elements) {
    std::string outline;
    int previous = 1;
    for (const Read::Element &element : elements) {
        if (element.depth == 0) continue;  // the Document
        if (element.depth > previous) outline.append(element.depth - previous, '[');
        if (element.depth < previous) outline.append(previous - element.depth, ']');
        if (element.depth <= previous && !outline.empty()) outline += ' ';
        outline += element.type.substr(1);
        if (!element.text.empty()) outline += "(" + element.text + ")";
        previous = element.depth;
    }
    outline.append(previous - 1, ']');
    return outline;
}

// Consecutive rows under one ruler with as many tabs, and no other line
// between them, are a Table: each row a TR, each cell a TD holding its text
// (a tab goes with the cell it ends, an empty cell is an empty TD). A row
// alone, or parted from the next by a blank line, a page break, another
// ruler or another count of tabs, is a P. A table that goes on over a page
// stays one Table; the header and footer stay outside it.
TEST(PdfA, RowsOfATableAreTableRowsAndCells) {
    std::string filler, rows;
    for (int i = 0; i < 20; ++i) filler += "P(f) ";
    for (int i = 0; i < 60; ++i)
        rows += (i > 0 ? " TR[TD(r" : "TR[TD(r") + std::to_string(i) + ") TD(x)]";
    struct Case {
        const char *name;
        std::function<void(Events &)> build;
        std::string outline;
    } cases[] = {
        {"three rows", [](Events &e) { e.Stop(2880).Row("a\tb").Row("c\td").Row("e\tf"); },
         "Table[TR[TD(a) TD(b)] TR[TD(c) TD(d)] TR[TD(e) TD(f)]]"},
        {"a row alone", [](Events &e) { e.Stop(2880).Line("x").Row("a\tb").Line("y"); },
         "P(x) P(ab) P(y)"},
        {"a blank line parts two tables",
         [](Events &e) { e.Stop(2880).Row("a\tb").Row("c\td").Line("").Row("e\tf").Row("g\th"); },
         "Table[TR[TD(a) TD(b)] TR[TD(c) TD(d)]] P Table[TR[TD(e) TD(f)] TR[TD(g) TD(h)]]"},
        {"another ruler, another table",
         [](Events &e) { e.Stop(2880).Row("a\tb").Row("c\td").Stop(4320).Row("e\tf").Row("g\th"); },
         "Table[TR[TD(a) TD(b)] TR[TD(c) TD(d)]] Table[TR[TD(e) TD(f)] TR[TD(g) TD(h)]]"},
        {"another count of tabs", [](Events &e) { e.Stop(2880).Row("a\tb").Row("c\td\te"); },
         "P(ab) P(cde)"},
        {"empty cells", [](Events &e) { e.Stop(2880).Row("a\t\tb").Row("c\t\t"); },
         "Table[TR[TD(a) TD TD(b)] TR[TD(c) TD TD]]"},
        {"a page break parts two tables",
         [](Events &e) {
             e.Stop(2880).Row("a\tb").Row("c\td").PageBreak().Row("e\tf").Row("g\th");
         },
         "Table[TR[TD(a) TD(b)] TR[TD(c) TD(d)]] Table[TR[TD(e) TD(f)] TR[TD(g) TD(h)]]"},
        {"a table over two pages, under a header and above a footer",
         [](Events &e) {
             e.Region("<BH=1>Head").Region("<BF=1>Foot").Stop(2880);
             for (int i = 0; i < 20; ++i) e.Line("f");
             for (int i = 0; i < 60; ++i) e.Row("r" + std::to_string(i) + "\tx");
         },
         filler + "Table[" + rows + "]"},
        {"a fixed line between rows",  // on the grid: its tab is spaces
         [](Events &e) {
             e.Stop(2880).Row("a\tb").Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, true).Row("c\td");
             e.Attribute(MASS11_ATTRIBUTE_FIXED_PITCH, false).Row("e\tf");
         },
         "P(ab) P(c" + std::string(19, ' ') + "d) P(ef)"},  // the grid's spaces
    };
    for (const Case &c : cases) {
        Events events(Archival());
        c.build(events);
        const std::string bytes = events.End();
        ASSERT_EQ(bytes.compare(0, 5, "%PDF-"), 0) << c.name << ": " << events.Error();
        Read file(bytes);
        EXPECT_EQ(Outline(file.Tree()), c.outline) << c.name;
    }
}

// A row too wide for the widest page wraps; it stays a row of its table,
// its cells a TD each whatever lines they take.
TEST(PdfA, AWrappedRowKeepsACellForEachTd) {
    std::string wide;
    for (int i = 0; i < 400; ++i) wide += "word ";
    Events events(Archival());
    events.Stop(2880).Row("a\t" + wide + "\tz").Row("b\tc\td");
    const std::string bytes = events.End();
    Read file(bytes);
    std::vector<std::string> types, cells;
    for (const Read::Element &element : file.Tree()) {
        types.push_back(element.type);
        if (element.type == "/TD") cells.push_back(element.text);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"/Document", "/Table", "/TR", "/TD", "/TD", "/TD",
                                               "/TR", "/TD", "/TD", "/TD"}));
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[0], "a");
    EXPECT_EQ(std::count(cells[1].begin(), cells[1].end(), 'w'), 400);  // every word, in one TD
    EXPECT_EQ(cells[2], "z");
    EXPECT_EQ(cells[5], "d");
}

// The title and the language reach both the Info dictionary and the XMP,
// the same text in each; what XML cannot hold (a file name's control
// characters) is U+FFFD in both.
TEST(PdfA, TitleAndLanguageAgree) {
    struct Case {
        std::string name;
        const char *language;
        std::string title;
        std::string xmpTitle;
    } cases[] = {
        {"memo.m11", nullptr, "memo.m11", "memo.m11"},
        {"caf\xC3\xA9 & <co>.m11", "fr", "caf\xC3\xA9 & <co>.m11",
         "caf\xC3\xA9 &amp; &lt;co&gt;.m11"},
        {"bad\xFF\x01.m11", "de", "bad\xEF\xBF\xBD\xEF\xBF\xBD.m11",
         "bad\xEF\xBF\xBD\xEF\xBF\xBD.m11"},
    };
    for (const Case &c : cases) {
        mass11::RenderOptions options = Archival(c.language);
        options.title = c.name;
        Events events(options);
        const std::string bytes = events.Line("x").End();
        ASSERT_EQ(bytes.compare(0, 5, "%PDF-"), 0) << c.name << ": " << events.Error();
        Read file(bytes);
        const std::string language = c.language != nullptr ? c.language : "en";
        EXPECT_EQ(file.Info("/Title"), c.title) << c.name;
        EXPECT_EQ(Between(file.Xmp(), "<rdf:li xml:lang=\"x-default\">", "<"), c.xmpTitle)
            << c.name;
        EXPECT_EQ(file.Root().getKey("/Lang").getUTF8Value(), language) << c.name;
        EXPECT_EQ(Between(file.Xmp(), "<dc:language><rdf:Bag><rdf:li>", "<"), language) << c.name;
    }
}

// Under SOURCE_DATE_EPOCH the same document gives the same bytes, its date
// in the Info and the XMP; the ID follows the content.
TEST_F(SourceDate, PdfAIsTheSameBytesAndItsIdFollowsTheContent) {
    auto make = [](const char *line) { return Events(Archival()).Line(line).End(); };
    const std::string first = make("Same bytes");
    EXPECT_EQ(first, make("Same bytes"));
    Read file(first), other(make("Other bytes"));
    EXPECT_EQ(file.Info("/CreationDate"), "D:20010909014640Z");
    EXPECT_EQ(file.Info("/ModDate"), "D:20010909014640Z");
    EXPECT_EQ(Between(file.Xmp(), "<xmp:CreateDate>", "<"), "2001-09-09T01:46:40Z");
    EXPECT_NE(file.pdf.getTrailer().getKey("/ID").getArrayItem(0).getStringValue(),
              other.pdf.getTrailer().getKey("/ID").getArrayItem(0).getStringValue());
}

// A file that cannot be made conformant is not written: the output fails
// with the reason, and none of the bytes reach it.
TEST(PdfA, WhatCannotBeMadeConformantFails) {
    const std::string drawn = Events().Line("drawn").End();
    // The drawn pages, changed and written anew by qpdf (object streams as asked).
    auto changed = [&](void (*change)(Read &), qpdf_object_stream_e streams) {
        Read file(drawn);
        change(file);
        QPDFWriter writer(file.pdf);
        Pl_Buffer buffer("changed");
        writer.setOutputPipeline(&buffer);
        writer.setObjectStreamMode(streams);
        writer.write();
        std::unique_ptr<Buffer> bytes(buffer.getBuffer());
        return std::string(reinterpret_cast<const char *>(bytes->getBuffer()), bytes->getSize());
    };
    const std::string scripted = changed(
        [](Read &file) {
            file.Root().replaceKey(
                "/OpenAction", QPDFObjectHandle::parse("<< /S /JavaScript /JS (app.alert(1)) >>"));
        },
        qpdf_o_disable);
    // An action deep in a page's dictionary, not in an object of its own.
    const std::string pageAction = changed(
        [](Read &file) {
            QPDFPageDocumentHelper(file.pdf).getAllPages()[0].getObjectHandle().replaceKey(
                "/AA", QPDFObjectHandle::parse("<< /O << /S /Launch /F (x.exe) >> >>"));
        },
        qpdf_o_disable);
    const std::string streamed = changed([](Read &) {}, qpdf_o_generate);
    char folder[] = "/tmp/mass11-pdfa-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string grey = std::string(folder) + "/grey.icc";
    {
        std::string profile = ReadAll(mass11::kSrgbProfilePath);
        ASSERT_GT(profile.size(), 132u);
        profile.replace(16, 4, "GRAY");
        std::ofstream(grey, std::ios::binary) << profile;
    }
    struct Case {
        const char *name;
        std::string pdf;
        std::string profile;
        const char *reason;
    } cases[] = {
        {"no profile", drawn, std::string(folder) + "/none.icc", "missing"},
        {"a grey profile", drawn, grey, "not an RGB display profile"},
        {"damaged pages", drawn.substr(0, drawn.size() / 2), mass11::kSrgbProfilePath,
         "cannot write PDF/A"},
        {"no PDF at all", "not a PDF", mass11::kSrgbProfilePath, "cannot write PDF/A"},
        {"a script", scripted, mass11::kSrgbProfilePath, "/OpenAction"},
        {"an action in a page", pageAction, mass11::kSrgbProfilePath, "a /Launch action"},
        {"a cross-reference stream", streamed, mass11::kSrgbProfilePath, "not cairo's"},
    };
    for (const Case &c : cases) {
        FILE *file = tmpfile();
        ASSERT_NE(file, nullptr);
        fwrite(c.pdf.data(), 1, c.pdf.size(), file);
        mass11::StringOutput out;
        const mass11::ArchiveFacts facts{"t.m11", "mass11 pdf", "en", 0};
        EXPECT_FALSE(mass11::FinishArchive(file, facts, c.profile, out)) << c.name;
        EXPECT_TRUE(out.failed()) << c.name;
        EXPECT_NE(out.error().find(c.reason), std::string::npos) << c.name << ": " << out.error();
        EXPECT_EQ(out.text().find("%PDF"), std::string::npos) << c.name;
        fclose(file);
    }
    unlink(grey.c_str());
    rmdir(folder);
    // And the good case of the same call, so that the failures above are
    // the inputs' and not the call's.
    FILE *file = tmpfile();
    fwrite(drawn.data(), 1, drawn.size(), file);
    mass11::StringOutput out;
    EXPECT_TRUE(mass11::FinishArchive(file, {"t.m11", "mass11 pdf", "en", 0},
                                      mass11::kSrgbProfilePath, out));
    // cairo's bytes as they were, and the update after them.
    EXPECT_EQ(out.text().compare(0, drawn.size(), drawn), 0);
    EXPECT_GT(out.text().size(), drawn.size());
    fclose(file);
}

// A PDF/A document stays within the output's limit as a plain one does:
// the pages that wait for qpdf count against it.
TEST(PdfA, TheDrawnPagesCountAgainstTheLimit) {
    mass11::StringOutput out;
    out.Limit(4096, "the PDF is too large");
    auto renderer = mass11::MakePdfRenderer(out, Archival());
    FilterInfo info{};
    renderer->OnDocumentInfo(info);
    for (int i = 0; i < 2000; ++i) {
        for (char c : std::string_view("A line of a document that needs pages."))
            renderer->OnChar(static_cast<unsigned char>(c));
        renderer->OnBreak(MASS11_BREAK_LINE);
    }
    renderer->OnBreak(MASS11_BREAK_DOCUMENT);
    renderer->OnRunEnd();
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.error(), "the PDF is too large");
    EXPECT_LE(out.written(), 4096u);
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
