// SPDX-License-Identifier: Apache-2.0
// pandoc: pandoc's JSON document tree, for `pandoc -f json` to write any of
// its formats. Paragraphs are Para (in a Div with an "align" attribute when
// centred or justified); attributes are Strong, Emph, Underline and
// Strikeout, fixed-pitch runs Code; lines that keep their columns are one
// CodeBlock, runs of tab-aligned lines a Table (by the rule of BlockGatherer,
// as in Markdown); regions are Divs with their role as class; a page break is
// a Div of class "page-break" with raw blocks that DOCX, ODT and LaTeX turn
// into a real one. The tree is written as it comes, block by block.
#include <stdio.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>

#include "model/document.h"
#include "model/writer_helpers.h"
#include "writers/registry.h"

namespace mass11 {

namespace {

using nlohmann::json;

// The command asks the installed pandoc; "1.22" is the one written otherwise.
json ApiVersion(const std::string &api) {
    if (api == "1.23") return json::array({1, 23, 1});
    return json::array({1, 22, 2, 1});
}

// The tree is written as text: building it as JSON objects would cost many
// times the conversion itself. Only the small header goes through the library.

// The text is UTF-8 from the code page; a file name may not be: its bad
// bytes become U+FFFD rather than stop the output.
std::string Dump(const json &value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A JSON string. The text comes from the code page's table, so it is valid
// UTF-8 without control characters; they are escaped all the same.
void AppendQuoted(std::string &to, std::string_view text) {
    to += '"';
    for (char c : text) {
        switch (c) {
        case '"': to += "\\\""; break;
        case '\\': to += "\\\\"; break;
        case '\n': to += "\\n"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                to += escaped;
            } else {
                to += c;
            }
        }
    }
    to += '"';
}

std::string Quoted(std::string_view text) {
    std::string quoted;
    AppendQuoted(quoted, text);
    return quoted;
}

std::string Element(const char *type, const std::string &content) {
    return std::string("{\"t\":\"") + type + "\",\"c\":" + content + "}";
}
std::string Element(const char *type) { return std::string("{\"t\":\"") + type + "\"}"; }

std::string Array(const std::vector<std::string> &items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) text += (i > 0 ? "," : "") + items[i];
    return text + "]";
}

const std::string kNoAttr = "[\"\",[],[]]";
std::string Attr(const char *className,
                 std::initializer_list<std::pair<const char *, const char *>> pairs = {}) {
    std::string attr = "[\"\",[";
    if (className != nullptr) attr += Quoted(className);
    attr += "],[";
    bool first = true;
    for (const auto &[key, value] : pairs) {
        attr += std::string(first ? "" : ",") + "[" + Quoted(key) + "," + Quoted(value) + "]";
        first = false;
    }
    return attr + "]]";
}

// The paragraph style a region's paragraphs take in pandoc's word processing
// formats (named in the reference documents that mass11 docx gives pandoc).
const char *RegionStyle(RegionRole role) {
    switch (role) {
    case RegionRole::kHeader: return "PageHeader";
    case RegionRole::kFooter: return "PageFooter";
    case RegionRole::kNote: break;
    }
    return "Note";
}

// A list of inlines: words as Str, each run of spaces one Space (as pandoc's
// readers give them), none at the list's edges.
class Inlines {
  public:
    void Add(const std::string &item) {
        Separate();
        body_ += item;
    }
    void Space() { spacePending_ = true; }
    void Words(std::string_view text) {
        size_t i = 0;
        while (i < text.size()) {
            if (text[i] == ' ') {
                Space();
                ++i;
                continue;
            }
            const size_t end = std::min(text.find(' ', i), text.size());
            Separate();
            body_ += "{\"t\":\"Str\",\"c\":";
            AppendQuoted(body_, text.substr(i, end - i));
            body_ += '}';
            i = end;
        }
    }
    bool empty() const { return body_.empty(); }
    std::string Text() const { return "[" + body_ + "]"; }

  private:
    void Separate() {
        if (!body_.empty()) body_ += spacePending_ ? ",{\"t\":\"Space\"}," : ",";
        spacePending_ = false;
    }
    std::string body_;  // the items, between commas
    bool spacePending_ = false;
};

// The inlines [first, end) of a paragraph.
Inlines InlinesOf(const Paragraph &paragraph, size_t first, size_t end) {
    Inlines inlines;
    for (const AttributeRun &run : AttributeRuns(paragraph, first, end)) {
        const std::string &raw = run.text;
        // Blanks at the run's edges stand outside its attributes.
        const size_t lead = raw.find_first_not_of(' ');
        if (lead == std::string::npos) {
            inlines.Words(raw);
            continue;
        }
        const size_t trail = raw.find_last_not_of(' ') + 1;
        if (lead > 0) inlines.Space();
        const std::string_view core = std::string_view(raw).substr(lead, trail - lead);
        const bool fixed = (run.attributes & kFixedPitch) != 0;
        if (!fixed && (run.attributes & (kStruck | kUnderline | kItalic | kBold)) == 0) {
            inlines.Words(core);  // plain words join the list one by one
        } else {
            std::string item;  // a Code inline, or the list of the words
            if (fixed) {
                item =
                    Element("Code", "[" + kNoAttr + "," + Quoted(core) + "]");  // keeps its spaces
            } else {
                Inlines words;
                words.Words(core);
                item = words.Text();
            }
            bool isList = !fixed;
            const std::pair<uint8_t, const char *> wrappers[] = {{kStruck, "Strikeout"},
                                                                 {kUnderline, "Underline"},
                                                                 {kItalic, "Emph"},
                                                                 {kBold, "Strong"}};
            for (const auto &[bit, type] : wrappers) {
                if ((run.attributes & bit) == 0) continue;
                item = Element(type, isList ? item : "[" + item + "]");
                isList = false;
            }
            inlines.Add(item);
        }
        if (trail < raw.size()) inlines.Space();
    }
    return inlines;
}

std::string Cell(const Inlines &inlines) {
    const std::string blocks =
        inlines.empty() ? "[]" : "[" + Element("Plain", inlines.Text()) + "]";
    return "[" + kNoAttr + "," + Element("AlignDefault") + ",1,1," + blocks + "]";
}

// A row as an OpenXML paragraph with the ruler's tab stops, for the DOCX that
// mass11 docx makes: a table cannot put each cell at its stop (right and
// decimal stops end or align the text at them), a Word paragraph can. Stops
// count from the page margin, as the ruler's positions do; the paragraph
// reaches into the right margin rather than wrap the row.
void AppendXmlEscaped(std::string &to, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': to += "&amp;"; break;
        case '<': to += "&lt;"; break;
        case '>': to += "&gt;"; break;
        case '"': to += "&quot;"; break;
        default: to += c;
        }
    }
}

std::string OpenXmlRow(const Paragraph &p) {
    const ParagraphStyle &style = p.style;
    std::string xml = "<w:p><w:pPr><w:pStyle w:val=\"BodyText\"/><w:tabs>";
    for (const TabStop &stop : style.ruler->stops) {
        const char *kind = TabKindStyleName(stop.kind);
        const char *leader = stop.leader == '.'   ? "dot"
                             : stop.leader == '-' ? "hyphen"
                             : stop.leader == '_' ? "underscore"
                                                  : "none";
        xml += std::string("<w:tab w:val=\"") + kind + "\" w:leader=\"" + leader + "\" w:pos=\"" +
               std::to_string(stop.position) + "\"/>";
    }
    xml += "</w:tabs><w:ind w:left=\"" + std::to_string(style.leftMargin) + "\" w:right=\"" +
           std::to_string(kPageTextWidth - p.TextRight()) + "\" w:firstLine=\"" +
           std::to_string(style.firstLineIndent > 0 ? style.firstLineIndent : 0) + "\"/>";
    if (style.alignment == Alignment::kCentred) xml += "<w:jc w:val=\"center\"/>";
    xml += "</w:pPr>";
    for (const Inline &item : p.inlines) {
        std::string rPr;
        const bool fixed = (item.attributes & kFixedPitch) != 0;
        if (item.attributes & kBold) rPr += "<w:b/>";
        if (item.attributes & kItalic) rPr += "<w:i/>";
        if (item.attributes & kUnderline) rPr += "<w:u w:val=\"single\"/>";
        if (item.attributes & kStruck) rPr += "<w:strike/>";
        if (fixed)
            rPr = "<w:rFonts w:ascii=\"Liberation Mono\" w:hAnsi=\"Liberation Mono\"/>" + rPr;
        const int32_t size = fixed ? kGridFontSize : style.fontSize;
        if (size != kDefaultFontSize) rPr += "<w:sz w:val=\"" + std::to_string(size / 10) + "\"/>";
        xml += "<w:r>" + (rPr.empty() ? std::string() : "<w:rPr>" + rPr + "</w:rPr>");
        if (item.kind == Inline::kTab) {
            xml += "<w:tab/>";
        } else {
            xml += "<w:t xml:space=\"preserve\">";
            AppendXmlEscaped(xml, item.kind == Inline::kText ? p.Text(item)
                                  : item.special == Special::kPageBreakInRegion
                                      ? std::string_view(" ")
                                      : SpecialText(item.special));
            xml += "</w:t>";
        }
        xml += "</w:r>";
    }
    return xml + "</w:p>";
}

class PandocWriter : public DocumentWriter {
  public:
    PandocWriter(Output &out, const RenderOptions &options)
        : out_(out),
          api_(ApiVersion(options.Value("pandoc-api"))),
          openXmlRows_(options.Flag("openxml-rows")),
          gatherer_([this](BlockGatherer::Kind kind, const std::vector<StoredParagraph> &p) {
              WriteBlocks(kind, p);
          }) {}

    // The document has no title of its own: its name is no heading, only the
    // page's title (pagetitle, which HTML and EPUB show in the reader's frame)
    // and a property (source, which DOCX and ODT keep among their own).
    void Begin(const DocumentStart &start) override {
        const std::string name =
            start.title.empty() ? std::string("Mass 11 document") : start.title;
        const std::string filter(start.info.name, strnlen(start.info.name, sizeof start.info.name));
        char version[16];
        snprintf(version, sizeof version, "0x%X", static_cast<unsigned>(start.info.version));
        json meta = {{"pagetitle", {{"t", "MetaString"}, {"c", name}}},
                     {"source", {{"t", "MetaString"}, {"c", name}}},
                     {"filter", {{"t", "MetaString"}, {"c", filter + " " + version}}}};
        out_.Write("{\"pandoc-api-version\":" + Dump(api_) + ",\"meta\":" + Dump(meta) +
                   ",\"blocks\":[");
    }
    void End() override {
        gatherer_.Flush();
        // A text box wider than the reference document's page: the section
        // that ends here gets a page wide enough to hold it.
        if (openXmlRows_ && widest_ > kPageTextWidth) {
            // Word's widest page is 22 inches.
            const int32_t width = std::min(widest_ + 1440, 22 * 1440);
            const std::string section =
                "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"" + std::to_string(width) +
                "\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"720\" w:bottom=\"1440\" "
                "w:left=\"720\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/>"
                "</w:sectPr></w:pPr></w:p>";
            Write(Element("RawBlock", "[" + Quoted("openxml") + "," + Quoted(section) + "]"));
        }
        out_.Write("\n]}\n");
    }

    void OnParagraph(const Paragraph &paragraph) override {
        if (openXmlRows_) widest_ = std::max(widest_, paragraph.TextRight());
        gatherer_.Add(paragraph);
    }
    void OnPageBreak() override {
        gatherer_.Flush();
        auto raw = [](const char *format, const char *text) {
            return Element("RawBlock", "[" + Quoted(format) + "," + Quoted(text) + "]");
        };
        Write(Element("Div",
                      "[" + Attr("page-break") + "," +
                          Array({raw("openxml", "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>"),
                                 raw("opendocument", "<text:p text:style-name=\"Pagebreak\"/>"),
                                 raw("latex", "\\newpage{}")}) +
                          "]"));
    }
    void OnRegionStart(RegionRole role) override {
        gatherer_.Flush();
        Separate();
        out_.Write("{\"t\":\"Div\",\"c\":[" +
                   Attr(RegionRoleName(role), {{"custom-style", RegionStyle(role)}}) + ",[");
        firstInList_ = true;
    }
    void OnRegionEnd() override {
        gatherer_.Flush();
        out_.Write("\n]]}");
        firstInList_ = false;
    }

  private:
    // One block a line, so that the tree reads and compares line by line.
    void Separate() {
        out_.Write(firstInList_ ? "\n" : ",\n");
        firstInList_ = false;
    }
    void Write(const std::string &block) {
        Separate();
        out_.Write(block);
    }

    void WriteBlocks(BlockGatherer::Kind kind, const std::vector<StoredParagraph> &paragraphs) {
        switch (kind) {
        case BlockGatherer::kTable:
            if (!openXmlRows_) return Write(Table(paragraphs));
            for (const StoredParagraph &row : paragraphs)
                Write(Element("RawBlock",
                              "[" + Quoted("openxml") + "," + Quoted(OpenXmlRow(row.get())) + "]"));
            return;
        case BlockGatherer::kFixed: {
            std::string code;
            for (size_t i = 0; i < paragraphs.size(); ++i) {
                std::string line = LaidOutText(paragraphs[i].get());
                while (!line.empty() && line.back() == ' ') line.pop_back();
                code += (i > 0 ? "\n" : "") + line;
            }
            return Write(Element("CodeBlock", "[" + kNoAttr + "," + Quoted(code) + "]"));
        }
        case BlockGatherer::kParagraph:
            for (const StoredParagraph &stored : paragraphs) {
                const Paragraph &p = stored.get();
                const std::string para = Element("Para", InlinesOf(p, 0, p.inlines.size()).Text());
                const Alignment alignment = p.style.alignment;
                if (alignment == Alignment::kLeft) {
                    Write(para);
                } else {
                    // align for GitHub's Markdown, style for pandoc's HTML,
                    // custom-style for its DOCX and ODT (the reference
                    // documents' paragraph styles).
                    const bool centred = alignment == Alignment::kCentred;
                    const std::string attr = Attr(
                        nullptr, {{"align", centred ? "center" : "justify"},
                                  {"style", centred ? "text-align:center" : "text-align:justify"},
                                  {"custom-style", centred ? "Centred" : "Justified"}});
                    Write(Element("Div", "[" + attr + ",[" + para + "]]"));
                }
            }
            return;
        }
    }

    static std::string Table(const std::vector<StoredParagraph> &paragraphs) {
        std::vector<std::vector<std::string>> rows;
        size_t columns = 0;
        const std::string emptyCell = Cell(Inlines());
        for (const StoredParagraph &stored : paragraphs) {
            const Paragraph &p = stored.get();
            std::vector<std::string> cells;
            for (const TableCell &cell : CellsOf(p)) {
                cells.resize(cell.column + 1, emptyCell);
                cells[cell.column] = Cell(InlinesOf(p, cell.first, cell.end));
            }
            columns = std::max(columns, cells.size());
            rows.push_back(cells);
        }
        const Ruler &ruler = *paragraphs.front().get().style.ruler;
        std::vector<std::string> specs;
        for (size_t c = 0; c < columns; ++c) {
            const TabKind kind = ColumnKind(ruler, c);
            const char *align = kind == TabKind::kCentred ? "AlignCenter"
                                : kind == TabKind::kLeft  ? "AlignDefault"
                                                          : "AlignRight";
            specs.push_back("[" + Element(align) + "," + Element("ColWidthDefault") + "]");
        }
        auto row = [&](std::vector<std::string> &cells) {
            cells.resize(columns, emptyCell);
            return "[" + kNoAttr + "," + Array(cells) + "]";
        };
        std::vector<std::string> body;
        for (size_t r = 1; r < rows.size(); ++r) body.push_back(row(rows[r]));
        return Element("Table", "[" + kNoAttr + ",[null,[]]," + Array(specs) + ",[" + kNoAttr +
                                    ",[" + row(rows[0]) + "]],[[" + kNoAttr + ",0,[]," +
                                    Array(body) + "]],[" + kNoAttr + ",[]]]");
    }

    Output &out_;
    json api_;
    bool openXmlRows_;                 // mass11 docx: rows as Word paragraphs with their tab stops
    int32_t widest_ = kPageTextWidth;  // of the text boxes, for mass11 docx's page
    BlockGatherer gatherer_;
    bool firstInList_ = true;
};

}  // namespace

std::unique_ptr<DocumentWriter> MakePandocWriter(Output &out, const RenderOptions &options) {
    return std::make_unique<PandocWriter>(out, options);
}

}  // namespace mass11
