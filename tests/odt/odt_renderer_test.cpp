// SPDX-License-Identifier: Apache-2.0
// The odt renderer: composed documents go through the module, its calls go into
// the renderer, and the package parts must carry the document's layout.
#include <gtest/gtest.h>
#include <stdio.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "description_composer.h"
#include "document_composer.h"
#include "overrun_rows.h"
#include "recording_host.h"
#include "replay_calls.h"
#include "writers/odt_writer.h"

#if !defined(MASS11_ODT_GOLDEN_DIR) || !defined(MASS11_SAMPLES_DIR)
#error "the build names the folders of the golden files and the samples"
#endif

namespace {

// A text record from pieces of text and control sequences.
struct Line {
    std::vector<uint8_t> bytes;
    Line &operator<<(const std::string &text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    Line &operator<<(std::initializer_list<int> raw) {
        bytes.insert(bytes.end(), raw.begin(), raw.end());
        return *this;
    }
};
const std::initializer_list<int> kEnd = {133, 4, 'A'};     // ends the line
const std::initializer_list<int> kTab = {133, 4, 'T'};     // special character 1
const std::initializer_list<int> kCentre = {133, 4, 'C'};  // alignment 3 for the record
const std::initializer_list<int> kPage = {133, 4, 'B'};    // special character 4
const std::initializer_list<int> kBold = {133, 1};         // attribute 2 on
const std::initializer_list<int> kUnderline = {133, 2};    // attribute 4 on
const std::initializer_list<int> kItalic = {133, 4, '"'};  // attribute 5 toggles
const std::initializer_list<int> kPlain = {131};           // attributes 2, 4, 10, 11 off

// The renderer's own output (the package) is not looked at here.
mass11::StringOutput gUnused;

std::unique_ptr<mass11::OdtModel> Render(const DocumentComposer &doc) {
    auto renderer = std::make_unique<mass11::OdtModel>(gUnused, mass11::RenderOptions());
    ReplayCalls(DecodeDocument(doc.bytes()), *renderer);
    return renderer;
}

// One element a line outside paragraphs, so that a golden file diffs well;
// whitespace inside a paragraph would be text, so none is added there.
std::string Readable(const std::string &xml) {
    std::string out;
    bool inParagraph = false;
    for (size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] == '<' && !inParagraph && i > 0 && xml[i - 1] == '>') out += '\n';
        if (xml.compare(i, 7, "<text:p") == 0) {
            const size_t close = xml.find('>', i);  // an empty paragraph ends in "/>"
            inParagraph = close != std::string::npos && xml[close - 1] != '/';
        }
        if (xml.compare(i, 9, "</text:p>") == 0) inParagraph = false;
        out += xml[i];
    }
    return out + "\n";
}

// A centred title, a ruler with margins, the B and '<' marks and all four tab
// types with leaders, attributes as spans, tabs, a justified paragraph.
DocumentComposer LayoutDocument() {
    DocumentComposer doc;
    doc.Ruler("  20L   B    T    ,>   -V   D,   <  R");
    doc.Text((Line() << kCentre << "Quarterly " << kBold << "Report" << kPlain << kEnd).bytes);
    doc.Text(
        (Line() << "Item" << kTab << "Owner" << kTab << "Status" << kTab << "12.50" << kEnd).bytes);
    doc.Text((Line() << "Plain, " << kBold << "bold" << kPlain << ", " << kUnderline << "under"
                     << kPlain << " and " << kItalic << "slanted" << kItalic << "." << kEnd)
                 .bytes);
    doc.Ruler("  20L   B    T                   J");
    doc.Text((Line() << "A justified paragraph that runs on." << kEnd).bytes);
    return doc;
}

// The samples' content.xml, kept as golden files: memo for alignment, spans
// and indents, tabs for every kind of tab stop with leaders.
class OdtGolden : public ::testing::TestWithParam<const char *> {};

TEST_P(OdtGolden, ContentMatchesTheGoldenFile) {
    std::ifstream sample(std::string(MASS11_SAMPLES_DIR) + "/" + GetParam() + ".m11",
                         std::ios::binary);
    ASSERT_TRUE(sample) << GetParam();
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(sample)),
                                     std::istreambuf_iterator<char>());
    mass11::OdtModel renderer(gUnused, mass11::RenderOptions());
    ReplayCalls(DecodeDocument(bytes), renderer);
    const std::string got = Readable(renderer.ContentXml());
    const std::string path = std::string(MASS11_ODT_GOLDEN_DIR) + "/" + GetParam() + ".content.xml";
    if (getenv("MASS11_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path << " (MASS11_UPDATE_GOLDEN=1 writes it)";
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(want.str(), got);
}

INSTANTIATE_TEST_SUITE_P(Samples, OdtGolden, ::testing::Values("memo", "tabs"));

// Each property by name, so that a failure says what broke.
TEST(OdtModel, LayoutReachesTheParagraphStyles) {
    const std::string xml = Render(LayoutDocument())->ContentXml();
    for (const char *expected : {
             "fo:text-align=\"center\"",
             "fo:text-align=\"justify\"",
             "fo:margin-left=\"0.4000in\"",  // L at column 4: 576 twips
             "fo:text-indent=\"0.4000in\"",  // B at column 8: 1152 - 576
             // R at 37, '<' at 34: the text box ends 3 columns past the page's
             // 7.5 inches, and the page is widened to hold it.
             "fo:margin-right=\"0.0000in\"",
             "style:position=\"0.9000in\" style:type=\"left\"",  // T at 13, from L
             "style:leader-text=\".\" style:position=\"1.5000in\" style:type=\"right\"",
             "style:leader-text=\"-\" style:position=\"2.0000in\" style:type=\"center\"",
             "style:char=\".\" style:leader-style=\"solid\" style:leader-text=\",\" "
             "style:position=\"2.4000in\" "
             "style:type=\"char\"",
             "fo:font-weight=\"bold\"",
             "style:text-underline-type=\"single\"",
             "fo:font-style=\"italic\"",
             "Item<text:tab/>Owner<text:tab/>Status<text:tab/>12.50",
         }) {
        EXPECT_NE(xml.find(expected), std::string::npos) << expected;
    }
    EXPECT_NE(Render(LayoutDocument())->StylesXml().find("fo:page-width=\"8.8000in\""),
              std::string::npos);
}

// Readers collapse runs of spaces and drop leading ones: those are written as
// space elements, so columns made of spaces survive.
TEST(OdtText, RunsOfSpacesAndLeadingSpacesAreKept) {
    DocumentComposer doc;
    Line line;
    doc.Text((line << "  a   b c" << kEnd).bytes);
    const std::string xml = Render(doc)->ContentXml();
    EXPECT_NE(std::string::npos, xml.find("><text:s/><text:s/>a <text:s/><text:s/>b c</text:p>"))
        << xml;
}

// Each attribute and the size: the span property that shows it (the same
// meaning as in the html renderer).
struct SpanCase {
    const char *name;
    const char *ruler;
    std::vector<int> on;
    const char *property;
};

class OdtSpans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(OdtSpans, CarryTheirProperty) {
    DocumentComposer doc;
    doc.Ruler(GetParam().ruler);
    Line line;
    line << "before ";
    line.bytes.insert(line.bytes.end(), GetParam().on.begin(), GetParam().on.end());
    doc.Text((line << "marked" << kPlain << kEnd).bytes);
    const std::string xml = Render(doc)->ContentXml();
    const size_t span = xml.find("<text:span text:style-name=\"");
    ASSERT_NE(std::string::npos, span) << xml;
    const std::string style = xml.substr(span + 28, xml.find('"', span + 28) - span - 28);
    const size_t def = xml.find("style:name=\"" + style + "\"");
    ASSERT_NE(std::string::npos, def) << xml;
    EXPECT_NE(std::string::npos,
              xml.substr(def, xml.find("</style:style>", def) - def).find(GetParam().property))
        << xml;
    if (std::string(GetParam().name) == "attribute11_monospace") {
        // Only the fixed-pitch run is monospace, at the size of the grid.
        EXPECT_NE(std::string::npos, xml.find(">before <text:span")) << xml;
    } else if (std::string(GetParam().ruler) == "  20") {
        // The default size: plain text has no span.
        EXPECT_NE(std::string::npos, xml.find(">before <text:span")) << xml;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OdtSpans,
    ::testing::Values(
        SpanCase{"attribute2_bold", "  20", {133, 1}, "fo:font-weight=\"bold\""},
        SpanCase{"attribute4_underline", "  20", {133, 2}, "style:text-underline-type=\"single\""},
        SpanCase{"attribute5_italic", "  20", {133, 4, '"'}, "fo:font-style=\"italic\""},
        SpanCase{"attribute10_strike", "  20", {133, 8}, "style:text-line-through-type=\"single\""},
        SpanCase{"attribute11_monospace", "  20", {133, 16}, "style:font-name=\"Liberation Mono\""},
        // Size digits 12 give the value 150 twips: 7.5 points, for all text.
        SpanCase{"size_from_the_ruler", "  12", {133, 1}, "fo:font-size=\"7.5000pt\""}),
    [](const ::testing::TestParamInfo<SpanCase> &info) { return std::string(info.param.name); });

struct RegionCase {
    const char *name;
    std::vector<std::vector<uint8_t>> lines;
    const char *inContent;  // must be in content.xml ("" for none)
    const char *inStyles;   // must be in styles.xml ("" for none)
    const char *notInContent;
};

class OdtRegions : public ::testing::TestWithParam<RegionCase> {};

TEST_P(OdtRegions, AreShownWhereTheTableSays) {
    DocumentComposer doc;
    for (const auto &line : GetParam().lines) doc.Text(line);
    auto renderer = Render(doc);
    const std::string content = renderer->ContentXml(), styles = renderer->StylesXml();
    if (*GetParam().inContent) {
        EXPECT_NE(content.find(GetParam().inContent), std::string::npos) << content;
    }
    if (*GetParam().inStyles) {
        EXPECT_NE(styles.find(GetParam().inStyles), std::string::npos) << styles;
    }
    if (*GetParam().notInContent) {
        EXPECT_EQ(content.find(GetParam().notInContent), std::string::npos) << content;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OdtRegions,
    ::testing::Values(
        RegionCase{
            "header",
            {(Line() << "<BH=1>Acme memo" << kEnd).bytes, (Line() << "<EH=1>Body" << kEnd).bytes},
            ">Body</text:p>",
            "<style:header><text:p text:style-name=\"S_M0\">Acme memo</text:p></style:header>",
            "BH=1"},
        RegionCase{
            "footer",
            {(Line() << "<BF=1>Page foot" << kEnd).bytes, (Line() << "<EF=1>Body" << kEnd).bytes},
            "Body",
            "<style:footer>",
            "Page foot"},
        RegionCase{"a second header becomes a note in its place",
                   {(Line() << "<BH=1>First" << kEnd).bytes,
                    (Line() << "<BH=2>Second" << kEnd).bytes, (Line() << "<EH=1>" << kEnd).bytes},
                   "fo:border=\"0.5pt solid #000000\"",
                   ">First</text:p></style:header>",
                   "First"},
        RegionCase{"comment region is a boxed note in place",
                   {(Line() << "Before" << kEnd).bytes, (Line() << "<BC=1>Remember" << kEnd).bytes,
                    (Line() << "<EC=1>After" << kEnd).bytes},
                   "Before</text:p><text:p text:style-name=\"S1\">Remember</text:p>",
                   "",
                   "<style:header>"},
        RegionCase{"region operand mid-line keeps the text before it",
                   {(Line() << "Text" << std::initializer_list<int>{133, 4, 'F'} << "note"
                            << std::initializer_list<int>{133, 4, 'E'} << "more" << kEnd)
                        .bytes},
                   ">Text</text:p>",
                   "",
                   "Textnote"},
        // The rest of a line after a region opened at its end is no paragraph.
        RegionCase{"region opened at a line end adds no empty paragraph",
                   {(Line() << "Text" << std::initializer_list<int>{133, 4, 'F'} << kEnd).bytes,
                    (Line() << "note" << kEnd).bytes,
                    (Line() << std::initializer_list<int>{133, 4, 'E'} << "after" << kEnd).bytes},
                   ">Text</text:p><text:p text:style-name=\"S1\">note</text:p>",
                   "",
                   "<text:p text:style-name=\"S1\"/>"}),
    [](const ::testing::TestParamInfo<RegionCase> &info) {
        std::string name;
        for (const char *c = info.param.name; *c; ++c) name += isalnum(*c) ? *c : '_';
        return name;
    });

// The properties of the automatic paragraph style that the paragraph holding
// `text` (or the n-th empty paragraph, for "") uses.
std::string ParagraphStyle(const std::string &xml, const std::string &text, int n = 0) {
    size_t at = text.empty() ? 0 : xml.find(">" + text + "</text:p>");
    if (text.empty()) {
        for (int i = 0; i <= n && at != std::string::npos; ++i) {
            at = xml.find("\"/>", xml.find("<text:p text:style-name=", at + 1));
        }
    }
    if (at == std::string::npos) return "no paragraph " + text;
    const size_t name = xml.rfind("<text:p text:style-name=\"", at) + 25;
    const std::string style = xml.substr(name, xml.find('"', name) - name);
    const size_t def = xml.find("style:name=\"" + style + "\"");
    if (def == std::string::npos) return "no style " + style;
    return xml.substr(def, xml.find("</style:style>", def) - def);
}

TEST(OdtModel, PageBreakInALineStartsTheRestOnANewPage) {
    DocumentComposer doc;
    doc.Text((Line() << "end of one" << kPage << "start of two" << kEnd).bytes);
    doc.Text((Line() << kPage << kEnd).bytes);
    doc.Text((Line() << "three" << kEnd).bytes);
    const std::string xml = Render(doc)->ContentXml();
    const std::string kBreak = "fo:break-before=\"page\"";
    EXPECT_EQ(std::string::npos, ParagraphStyle(xml, "end of one").find(kBreak)) << xml;
    EXPECT_NE(std::string::npos, ParagraphStyle(xml, "start of two").find(kBreak)) << xml;
    // A line that holds only the break stays as an empty paragraph on the new page.
    EXPECT_NE(std::string::npos, ParagraphStyle(xml, "").find(kBreak)) << xml;
    EXPECT_EQ(std::string::npos, ParagraphStyle(xml, "three").find(kBreak)) << xml;
}

TEST(OdtModel, CodePageCharactersBecomeUnicode) {
    DocumentComposer doc;
    doc.Text((Line() << std::initializer_list<int>{133, 52, 0x82} << "t"
                     << std::initializer_list<int>{133, 52, 0xC9} << "<&>" << kEnd)
                 .bytes);
    const std::string xml = Render(doc)->ContentXml();
    EXPECT_NE(xml.find("\xC3\xA9t\xE2\x95\x94&lt;&amp;&gt;"), std::string::npos) << xml;
}

// The package: a zip whose first entry is the uncompressed mimetype, with the
// manifest and the parts; the same document gives the same bytes.
TEST(OdtModel, PackageIsAnOpenDocumentZip) {
    auto renderer = Render(LayoutDocument());
    std::string bytes, again, error;
    ASSERT_TRUE(renderer->Package(&bytes, &error)) << error;
    ASSERT_TRUE(renderer->Package(&again, &error)) << error;
    EXPECT_EQ(bytes, again);
    const std::string mime = "mimetypeapplication/vnd.oasis.opendocument.text";
    ASSERT_GT(bytes.size(), 30 + mime.size());
    EXPECT_EQ(0, bytes.compare(0, 4, "PK\x03\x04"));
    EXPECT_EQ(0, bytes.compare(30, mime.size(), mime));

    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t *src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
    ASSERT_NE(nullptr, src);
    zip_t *archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
    ASSERT_NE(nullptr, archive) << zip_error_strerror(&zerr);
    std::map<std::string, std::string> parts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        ASSERT_EQ(0, zip_stat_index(archive, i, 0, &st));
        zip_file_t *f = zip_fopen_index(archive, i, 0);
        ASSERT_NE(nullptr, f);
        std::string data(st.size, '\0');
        EXPECT_EQ(zip_int64_t(st.size), zip_fread(f, &data[0], st.size));
        zip_fclose(f);
        parts[st.name] = data;
    }
    zip_close(archive);
    EXPECT_EQ(renderer->ContentXml(), parts["content.xml"]);
    for (const char *name : {"mimetype", "content.xml", "styles.xml", "meta.xml", "settings.xml",
                             "META-INF/manifest.xml"}) {
        EXPECT_EQ(1u, parts.count(name)) << name;
    }
    EXPECT_NE(parts["META-INF/manifest.xml"].find("manifest:full-path=\"content.xml\""),
              std::string::npos);
}

// A row whose drawn text runs past a stop gives the next cell a left stop
// where the pdf starts it (the stop's leader kept), not the reader's next
// stop; the row's other stops are the ruler's.
class OdtOverrunRows : public ::testing::TestWithParam<OverrunRow> {};

TEST_P(OdtOverrunRows, PutTheCellWhereThePdfDoes) {
    const OverrunRow &row = GetParam();
    std::vector<uint8_t> document;
    std::string error;
    ASSERT_TRUE(ComposeFromDescription(row.Description(), &document, &error)) << error;
    mass11::OdtModel renderer(gUnused, mass11::RenderOptions());
    ReplayCalls(DecodeDocument(document), renderer);
    const std::string xml = renderer.ContentXml();
    std::string want, got;
    for (const OverrunRow::Stop &stop : row.stops) {
        char position[32];
        snprintf(position, sizeof position, "%.4fin",
                 (stop.pushed ? PushedTwips(row) : stop.twips) / 1440.0);
        want += "<style:tab-stop ";
        if (stop.leader != ' ')
            want += std::string("style:leader-style=\"solid\" style:leader-text=\"") + stop.leader +
                    "\" ";
        want +=
            std::string("style:position=\"") + position + "\" style:type=\"" + stop.type + "\"/>\n";
    }
    for (size_t at = xml.find("<style:tab-stop "); at != std::string::npos;
         at = xml.find("<style:tab-stop ", at + 1))
        got += xml.substr(at, xml.find("/>", at) + 2 - at) + "\n";
    EXPECT_EQ(want, got);
}

INSTANTIATE_TEST_SUITE_P(Table, OdtOverrunRows, ::testing::ValuesIn(OverrunRows()),
                         [](const ::testing::TestParamInfo<OverrunRow> &info) {
                             return std::string(info.param.name);
                         });

// A row drawn wider than the page widens the page to hold it, as the pdf's.
TEST(OdtOverrunRows, ARowDrawnWiderThanThePageWidensIt) {
    std::vector<uint8_t> document;
    std::string error;
    ASSERT_TRUE(ComposeFromDescription(WideRowDescription(), &document, &error)) << error;
    mass11::OdtModel renderer(gUnused, mass11::RenderOptions());
    ReplayCalls(DecodeDocument(document), renderer);
    const std::string xml = renderer.StylesXml();
    // The document's page layout follows the generator's default one.
    const size_t at = xml.rfind("fo:page-width=\"");
    ASSERT_NE(at, std::string::npos) << xml;
    const double inches = atof(xml.c_str() + at + 15);
    EXPECT_NEAR(1 + WideRowRight() / 1440.0, inches, 0.002);
}

}  // namespace
