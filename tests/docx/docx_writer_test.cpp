// SPDX-License-Identifier: Apache-2.0
// The docx renderer: described documents go through the module, its calls go
// into the renderer, and document.xml must carry the page the model decides.
#include "writers/docx_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "description_composer.h"
#include "overrun_rows.h"
#include "recording_host.h"
#include "replay_calls.h"

#if !defined(MASS11_DOCX_GOLDEN_DIR) || !defined(MASS11_SAMPLES_DIR)
#error "the build names the folders of the golden files and the samples"
#endif

namespace {

mass11::StringOutput gUnused;  // the package is looked at by the package's tests

std::unique_ptr<mass11::DocxModel> Render(const std::vector<uint8_t> &document,
                                          mass11::Output &out = gUnused,
                                          const mass11::RenderOptions &options = {}) {
    auto renderer = std::make_unique<mass11::DocxModel>(out, options);
    ReplayCalls(DecodeDocument(document), *renderer);
    return renderer;
}

std::unique_ptr<mass11::DocxModel> Describe(const std::string &description) {
    std::vector<uint8_t> document;
    std::string error;
    EXPECT_TRUE(ComposeFromDescription(description, &document, &error)) << error;
    return Render(document);
}

// One paragraph a line, so that a golden file diffs well.
std::string Readable(const std::string &xml) {
    std::string out;
    for (size_t i = 0; i < xml.size(); ++i) {
        if (xml.compare(i, 5, "<w:p>") == 0 || xml.compare(i, 9, "<w:sectPr") == 0) out += '\n';
        out += xml[i];
    }
    return out + "\n";
}

// A fact of the page and where it must (or must not) be.
struct Fact {
    enum Part : uint8_t { kDocument, kHeader, kFooter };
    const char *name;
    const char *description;
    std::vector<const char *> present;
    std::vector<const char *> absent = {};
    Part part = kDocument;
};

class DocxFacts : public ::testing::TestWithParam<Fact> {};

TEST_P(DocxFacts, StandInDocumentXml) {
    auto renderer = Describe(GetParam().description);
    const std::string xml = GetParam().part == Fact::kHeader   ? renderer->HeaderXml()
                            : GetParam().part == Fact::kFooter ? renderer->FooterXml()
                                                               : renderer->DocumentXml();
    for (const char *want : GetParam().present)
        EXPECT_NE(xml.find(want), std::string::npos) << want << "\nin " << xml;
    for (const char *unwanted : GetParam().absent)
        EXPECT_EQ(xml.find(unwanted), std::string::npos) << unwanted << "\nin " << xml;
}

// Rulers: L at column 4 is 576 twips, B at 8 is 1152; a stop's position is
// its column times 144, counted from the page's margin.
INSTANTIATE_TEST_SUITE_P(
    Table, DocxFacts,
    ::testing::Values(
        Fact{"every_kind_of_stop_with_its_leader",
             "ruler   20L       T                 ,>            -V            _D           R\n"
             "line Item{tab}Code{tab}Stock{tab}Store{tab}12.50\n",
             {"<w:tab w:val=\"left\" w:leader=\"none\" w:pos=\"1728\"/>",
              "<w:tab w:val=\"right\" w:leader=\"dot\" w:pos=\"4464\"/>",
              "<w:tab w:val=\"center\" w:leader=\"hyphen\" w:pos=\"6480\"/>",
              "<w:tab w:val=\"decimal\" w:leader=\"underscore\" w:pos=\"8496\"/>",
              // A row starts at its margin and reaches the page's text edge.
              "<w:ind w:left=\"576\" w:right=\"0\"/>"}},
        // After a 'D', '$' or '*' sets the leader, which WordprocessingML
        // lacks: it is drawn as text before the cell, as many as the gap's
        // columns hold less one (a gap of 11 columns from "Item" to the
        // point's place: 10 columns of 144 twips hold 12 of 1/2 em of 12 points).
        Fact{"a_dollar_leader_is_drawn_before_the_cell",
             "ruler   20L                D$  R\n"
             "line Item{tab}12.50\n",
             {"<w:tab w:val=\"decimal\" w:leader=\"none\" w:pos=\"3024\"/>",
              "<w:r><w:tab/></w:r><w:r><w:t xml:space=\"preserve\">$$$$$$$$$$$$</w:t></w:r>"
              "<w:r><w:t xml:space=\"preserve\">12.50</w:t></w:r>"}},
        Fact{"a_star_leader_on_a_cell_without_its_point_ends_at_the_stop",
             "ruler   20L                D*  R\n"
             "line Item{tab}1250\n",
             {"<w:tab w:val=\"right\" w:leader=\"none\" w:pos=\"3024\"/>",
              "<w:r><w:tab/></w:r><w:r><w:t xml:space=\"preserve\">*********</w:t></w:r>"}},
        Fact{"first_line_indent",
             "ruler   20L   B           R\n"
             "line A paragraph whose first line starts further in.\n",
             {"<w:ind w:left=\"576\" w:right=\"", "w:firstLine=\"576\""}},
        Fact{"hanging_indent",
             "ruler   20 B   L         R\n"
             "line A paragraph whose first line hangs left of its margin.\n",
             {"<w:ind w:left=\"1296\" w:right=\"8064\" w:hanging=\"576\"/>"}},
        // R at column 40 with '<' where a read starts it: the box ends at R,
        // 10800 - 5760 = 5040 twips short of the page's text edge.
        Fact{"the_right_margin_is_the_ruler_s",
             "ruler   20L                                   R\n"
             "line A paragraph within the ruler's margins.\n",
             {"<w:ind w:left=\"576\" w:right=\"5040\"/>"}},
        Fact{"a_centred_line_is_centred_between_L_and_R",
             "ruler   20L                                   R\n"
             "line {center}Centred\n",
             {"<w:ind w:left=\"576\" w:right=\"5040\"/><w:jc w:val=\"center\"/>"}},
        // Size digits 25 give 300 twips, 15 points: 30 half points, for the
        // text and for the paragraph's mark, so that an empty line is as high.
        Fact{"the_size_of_the_ruler",
             "ruler   25L       R\n"
             "line Large\n"
             "line\n",
             {"<w:r><w:rPr><w:sz w:val=\"30\"/><w:szCs w:val=\"30\"/></w:rPr><w:t "
              "xml:space=\"preserve\">Large</w:t></w:r>",
              "<w:pPr><w:ind w:left=\"576\" w:right=\"9072\"/><w:rPr><w:sz w:val=\"30\"/><w:szCs "
              "w:val=\"30\"/></w:rPr></w:pPr></w:p>"}},
        Fact{"empty_lines_are_empty_paragraphs",
             "line one\nline\nline\nline two\n",
             {"one</w:t></w:r></w:p><w:p><w:pPr><w:ind w:left=\"0\" w:right=\"0\"/></w:pPr></w:p>"
              "<w:p><w:pPr><w:ind w:left=\"0\" w:right=\"0\"/></w:pPr></w:p><w:p>"}},
        // A box of the line-drawing set stands on the grid: monospace at 12
        // points whatever the size, at the ruler's margin.
        Fact{"a_box_on_the_grid",
             "ruler   25L       R\n"
             "line {set2}lqqk{/}\n",
             {"<w:ind w:left=\"576\" w:right=\"",
              "<w:rFonts w:ascii=\"Liberation Mono\" w:hAnsi=\"Liberation Mono\" "
              "w:eastAsia=\"Liberation Mono\" w:cs=\"Liberation Mono\"/></w:rPr><w:t "
              "xml:space=\"preserve\">\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90</w:t>"},
             {"w:val=\"30\""}},
        Fact{"attributes",
             "line {b}bold{/} {u}under{/} {i}slanted{i} {a10}struck{/}\n",
             {"<w:b/><w:bCs/></w:rPr><w:t xml:space=\"preserve\">bold",
              "<w:u w:val=\"single\"/></w:rPr><w:t xml:space=\"preserve\">under",
              "<w:i/><w:iCs/></w:rPr><w:t xml:space=\"preserve\">slanted",
              "<w:strike/></w:rPr><w:t xml:space=\"preserve\">struck"}},
        Fact{
            "a_page_break_starts_the_next_paragraph_on_a_new_page",
            "line before{page}after\n",
            {"<w:p><w:pPr><w:pageBreakBefore/><w:ind w:left=\"0\" w:right=\"0\"/></w:pPr><w:r><w:t "
             "xml:space=\"preserve\">after"}},
        Fact{"a_page_break_in_a_note_breaks_no_page",
             "line {region}inside{page}the note{/region}\n",
             {"w:fill=\"F2F2F2\"", "inside the note"},
             {"pageBreakBefore"}},
        // The header and footer have parts of their own, on every page.
        Fact{"header_and_footer_are_referenced_by_the_section",
             "line <BH=1>The head\nline <EH=1>\nline <BF=1>The foot\nline <EF=1>Body\n",
             {"<w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>"
              "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>",
              ">Body</w:t>"},
             {"The head", "The foot", "titlePg", "BH=1"}},
        Fact{"the_header_s_part",
             "line <BH=1>The head{tab}right\nline <EH=1>Body\n",
             {"<w:hdr ", ">The head</w:t>", "</w:hdr>"},
             {"BH="},
             Fact::kHeader},
        Fact{"the_footer_s_part",
             "line <BF=1>The foot\nline <EF=1>Body\n",
             {"<w:ftr ", ">The foot</w:t>", "</w:ftr>"},
             {},
             Fact::kFooter},
        // One text width for the document: the widest box's.
        Fact{"a_ruler_past_the_paper_widens_every_page",
             "ruler   20L                 R\n"
             "line Narrow\n"
             "line Item{tab}{tab}{tab}{tab}{tab}{tab}{tab}{tab}{tab}{tab}{tab}{tab}{tab}{tab}{tab}"
             "{tab}{tab}{tab}{tab}{tab}{tab}far\n",
             {"<w:pgSz w:w=\"17568\" w:h=\"15840\"/>",
              "<w:ind w:left=\"576\" w:right=\"12960\"/></w:pPr><w:r><w:t "
              "xml:space=\"preserve\">Narrow"}},
        Fact{"letter_paper_and_its_margins",
             "line text\n",
             {"<w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"720\" "
              "w:bottom=\"1440\" w:left=\"720\" w:header=\"1440\" w:footer=\"1440\" "
              "w:gutter=\"0\"/>"},
             {"headerReference"}},
        // Text is character data only: markup escaped, no field, no link.
        Fact{
            "hostile_text_is_inert",
            "line <w:hyperlink><w:fldSimple>x</w:t></w:r> & \"q\"\n",
            {"&lt;w:hyperlink&gt;&lt;w:fldSimple&gt;x&lt;/w:t&gt;&lt;/w:r&gt; &amp; &quot;q&quot;"},
            {"<w:fldSimple", "<w:hyperlink", "x</w:t></w:r> &"}}),
    [](const ::testing::TestParamInfo<Fact> &info) { return std::string(info.param.name); });

// The samples' document.xml, kept as golden files: memo for alignment, runs,
// indents and a note; tabs for every kind of stop with leaders; marks for
// the specials.
class DocxGolden : public ::testing::TestWithParam<const char *> {};

TEST_P(DocxGolden, DocumentMatchesTheGoldenFile) {
    std::ifstream sample(std::string(MASS11_SAMPLES_DIR) + "/" + GetParam() + ".m11",
                         std::ios::binary);
    ASSERT_TRUE(sample) << GetParam();
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(sample)),
                                     std::istreambuf_iterator<char>());
    const std::string got = Readable(Render(bytes)->DocumentXml());
    const std::string path =
        std::string(MASS11_DOCX_GOLDEN_DIR) + "/" + GetParam() + ".document.xml";
    if (getenv("MASS11_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path << " (MASS11_UPDATE_GOLDEN=1 writes it)";
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(want.str(), got);
}

INSTANTIATE_TEST_SUITE_P(Samples, DocxGolden, ::testing::Values("memo", "tabs", "marks"));

std::vector<uint8_t> SampleBytes(const char *name) {
    std::ifstream sample(std::string(MASS11_SAMPLES_DIR) + "/" + name + ".m11", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(sample)),
                                std::istreambuf_iterator<char>());
}

// The package's entries, by name, with their bytes.
std::map<std::string, std::string> Entries(const std::string &package) {
    std::map<std::string, std::string> entries;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
    if (!archive) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, i, 0, &st);
        std::string bytes(st.size, '\0');
        zip_file_t *file = zip_fopen_index(archive, i, 0);
        EXPECT_EQ(zip_fread(file, &bytes[0], st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(file);
        EXPECT_EQ(st.mtime, 946728000 - 0) << st.name;  // one fixed time, the same every run
        entries[st.name] = bytes;
    }
    zip_close(archive);
    return entries;
}

TEST(DocxPackage, HoldsEveryPartItsRelationsName) {
    mass11::StringOutput out;
    mass11::RenderOptions options;
    options.title = "memo <&> \"old\".m11";
    auto renderer = Render(SampleBytes("memo"), out, options);
    renderer->OnRunEnd();
    const std::map<std::string, std::string> entries = Entries(out.text());
    for (const char *name :
         {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/document.xml",
          "word/styles.xml", "word/settings.xml", "docProps/core.xml"})
        EXPECT_EQ(entries.count(name), 1u) << name;
    EXPECT_EQ(entries.at("word/document.xml"), renderer->DocumentXml());
    EXPECT_NE(
        entries.at("docProps/core.xml").find("<dc:title>memo &lt;&amp;&gt; &quot;old&quot;.m11"),
        std::string::npos);
    // The memo has no header or footer: no part, no relation names one.
    EXPECT_EQ(entries.count("word/header1.xml"), 0u);
    EXPECT_EQ(entries.at("word/_rels/document.xml.rels").find("header"), std::string::npos);
    // The same document gives the same bytes.
    mass11::StringOutput again;
    Render(SampleBytes("memo"), again, options)->OnRunEnd();
    EXPECT_EQ(out.text(), again.text());
}

TEST(DocxPackage, AHeaderAndFooterHaveTheirPartsTypesAndRelations) {
    std::vector<uint8_t> document;
    std::string error;
    ASSERT_TRUE(ComposeFromDescription(
        "line <BH=1>Head\nline <EH=1>\nline <BF=1>Foot\nline <EF=1>Body\n", &document, &error));
    mass11::StringOutput out;
    auto renderer = Render(document, out);
    renderer->OnRunEnd();
    const std::map<std::string, std::string> entries = Entries(out.text());
    EXPECT_EQ(entries.at("word/header1.xml"), renderer->HeaderXml());
    EXPECT_EQ(entries.at("word/footer1.xml"), renderer->FooterXml());
    const std::string &types = entries.at("[Content_Types].xml");
    EXPECT_NE(types.find("PartName=\"/word/header1.xml\""), std::string::npos) << types;
    EXPECT_NE(types.find("PartName=\"/word/footer1.xml\""), std::string::npos) << types;
    const std::string &relations = entries.at("word/_rels/document.xml.rels");
    EXPECT_NE(relations.find("Id=\"rIdHeader\" Target=\"header1.xml\""), std::string::npos);
    EXPECT_NE(relations.find("Id=\"rIdFooter\" Target=\"footer1.xml\""), std::string::npos);
}

// A document whose XML would pass --max-memory is refused, and nothing is written.
TEST(DocxPackage, ADocumentPastTheMemoryLimitIsRefused) {
    mass11::StringOutput out;
    mass11::RenderOptions options;
    options.title = "long.m11";
    options.values["max-memory"] = "4096";
    auto renderer = Render(SampleBytes("long"), out, options);
    renderer->OnRunEnd();
    EXPECT_TRUE(out.failed());
    EXPECT_NE(out.error().find("long.m11: as docx it needs more than 0 MiB"), std::string::npos)
        << out.error();
    EXPECT_TRUE(out.text().empty());
}

// As in the odt: a row whose drawn text runs past a stop gives the next
// cell a left stop where the pdf starts it, counted from the page's margin.
class DocxOverrunRows : public ::testing::TestWithParam<OverrunRow> {};

TEST_P(DocxOverrunRows, PutTheCellWhereThePdfDoes) {
    const OverrunRow &row = GetParam();
    const std::string xml = Describe(row.Description())->DocumentXml();
    std::string want = "<w:tabs>";
    for (const OverrunRow::Stop &stop : row.stops)
        want += std::string("<w:tab w:val=\"") + stop.type + "\" w:leader=\"" +
                (stop.leader == '.' ? "dot" : "none") + "\" w:pos=\"" +
                std::to_string(576 + (stop.pushed ? PushedTwips(row) : stop.twips)) + "\"/>";
    want += "</w:tabs>";
    const size_t at = xml.find("<w:tabs>");
    ASSERT_NE(at, std::string::npos) << xml;
    EXPECT_EQ(want, xml.substr(at, xml.find("</w:tabs>", at) + 9 - at));
}

INSTANTIATE_TEST_SUITE_P(Table, DocxOverrunRows, ::testing::ValuesIn(OverrunRows()),
                         [](const ::testing::TestParamInfo<OverrunRow> &info) {
                             return std::string(info.param.name);
                         });

// A row drawn wider than the page widens the page to hold it, as the pdf's.
TEST(DocxOverrunRows, ARowDrawnWiderThanThePageWidensIt) {
    const std::string xml = Describe(WideRowDescription())->DocumentXml();
    const size_t at = xml.find("<w:pgSz w:w=\"");
    ASSERT_NE(at, std::string::npos) << xml;
    EXPECT_NEAR(1440 + WideRowRight(), atoi(xml.c_str() + at + 13), 2);
}

// A leader drawn as text fills no more than the gap that the text before it
// leaves as drawn, less a space, so that it does not push the cell on: eight
// W's take eight columns but some 91 points, and the '$' (half an em, 120
// twips) fill what is left before "12.50" stands with its point at the stop
// (column 21: 122.4 points from L), two where the columns would hold seven.
TEST(DocxOverrunRows, ALeaderDrawnAsTextFitsTheDrawnGap) {
    const std::string xml = Describe(
                                "ruler   20L                D$  R\n"
                                "line WWWWWWWW{tab}12.50\n")
                                ->DocumentXml();
    const double stop = (21 - 4) * 7.2;
    const double gap = stop - DrawnWidth("12") - DrawnWidth("WWWWWWWW") - DrawnWidth(" ");
    const std::string leaders(static_cast<size_t>(std::floor(gap * 20) / 120), '$');
    EXPECT_NE(xml.find("<w:t xml:space=\"preserve\">" + leaders + "</w:t>"), std::string::npos)
        << leaders.size() << " in\n"
        << xml;
}

}  // namespace
