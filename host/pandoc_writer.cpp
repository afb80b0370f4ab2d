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

#include "child_process.h"
#include "document_model.h"

namespace mass11 {

namespace {

using nlohmann::json;

// The api version the installed pandoc reads: its "pandoc-types" line, else
// its own major version (pandoc 3 reads 1.23). Empty when pandoc cannot tell.
std::string AskPandoc() {
    std::string output;
    if (!ProgramOutput({"pandoc", "--version"}, &output)) return "";
    const size_t types = output.find("pandoc-types ");
    if (types != std::string::npos) {
        const std::string version = output.substr(types + 13, 5);
        if (version.rfind("1.22", 0) == 0) return "1.22";
        if (version.rfind("1.23", 0) == 0) return "1.23";
    }
    if (output.rfind("pandoc ", 0) == 0 && output.size() > 7) {
        const char major = output[7];
        if (major == '2' && output[8] == '.') return "1.22";
        if (major >= '3' && major <= '9') return "1.23";
    }
    return "";
}

json ApiVersion(const std::string &chosen) {
    std::string api = chosen;
    if (api.empty()) {
        // Once for the whole run, whatever the number of documents.
        static const std::string asked = AskPandoc();
        api = asked;
    }
    if (api == "1.23") return json::array({1, 23, 1});
    return json::array({1, 22, 2, 1});
}

// The text is UTF-8 from the code page; a file name may not be: its bad
// bytes become U+FFFD rather than stop the output.
std::string Dump(const json &value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json Element(const char *type, json content) {
    return json{{"t", type}, {"c", std::move(content)}};
}
json Element(const char *type) { return json{{"t", type}}; }
json Attr(std::vector<std::string> classes = {}, json pairs = json::array()) {
    return json::array({"", classes, std::move(pairs)});
}

// Text as pandoc's readers give it: words as Str, each run of spaces a Space.
void AppendWords(json &inlines, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            while (i < text.size() && text[i] == ' ') ++i;
            inlines.push_back(Element("Space"));
            continue;
        }
        const size_t end = std::min(text.find(' ', i), text.size());
        inlines.push_back(Element("Str", std::string(text.substr(i, end - i))));
        i = end;
    }
}

// The inlines [first, end) of a paragraph, without blanks at its edges.
json Inlines(const Paragraph &paragraph, size_t first, size_t end) {
    json inlines = json::array();
    const std::vector<AttributeRun> runs = AttributeRuns(paragraph, first, end);
    for (size_t r = 0; r < runs.size(); ++r) {
        const uint8_t attributes = runs[r].attributes;
        const std::string &raw = runs[r].text;
        // Blanks at the segment's edges stand outside its attributes.
        const size_t lead = raw.find_first_not_of(' ');
        if (lead == std::string::npos) {
            AppendWords(inlines, raw);
            continue;
        }
        const size_t trail = raw.find_last_not_of(' ') + 1;
        if (lead > 0) inlines.push_back(Element("Space"));
        const std::string core = raw.substr(lead, trail - lead);
        json segment = json::array();
        if (attributes & kFixedPitch) {
            segment.push_back(Element("Code", json::array({Attr(), core})));  // keeps its spaces
        } else {
            AppendWords(segment, core);
        }
        const std::pair<uint8_t, const char *> wrappers[] = {{kStruck, "Strikeout"},
                                                             {kUnderline, "Underline"},
                                                             {kItalic, "Emph"},
                                                             {kBold, "Strong"}};
        for (const auto &[bit, type] : wrappers)
            if (attributes & bit) segment = json::array({Element(type, segment)});
        for (json &item : segment) inlines.push_back(std::move(item));
        if (trail < raw.size()) inlines.push_back(Element("Space"));
    }
    while (!inlines.empty() && inlines.front() == Element("Space")) inlines.erase(inlines.begin());
    while (!inlines.empty() && inlines.back() == Element("Space")) inlines.erase(inlines.end() - 1);
    return inlines;
}

json Cell(json inlines) {
    json blocks = json::array();
    if (!inlines.empty()) blocks.push_back(Element("Plain", std::move(inlines)));
    return json::array({Attr(), Element("AlignDefault"), 1, 1, std::move(blocks)});
}

class PandocWriter : public DocumentWriter {
  public:
    PandocWriter(Output &out, const RenderOptions &options)
        : out_(out),
          api_(ApiVersion(options.pandocApi)),
          gatherer_([this](BlockGatherer::Kind kind, const std::vector<StoredParagraph> &p) {
              WriteBlocks(kind, p);
          }) {}

    void Begin(const DocumentStart &start) override {
        json title = json::array();
        AppendWords(title, start.title.empty() ? std::string("Mass 11 document") : start.title);
        const std::string name(start.info.name, strnlen(start.info.name, sizeof start.info.name));
        char version[16];
        snprintf(version, sizeof version, "0x%X", static_cast<unsigned>(start.info.version));
        json meta = {{"title", Element("MetaInlines", title)},
                     {"filter", Element("MetaString", name + " " + version)}};
        out_.Write("{\"pandoc-api-version\":" + Dump(api_) + ",\"meta\":" + Dump(meta) +
                   ",\"blocks\":[");
    }
    void End() override {
        gatherer_.Flush();
        out_.Write("\n]}\n");
    }

    void OnParagraph(const Paragraph &paragraph) override { gatherer_.Add(paragraph); }
    void OnPageBreak() override {
        gatherer_.Flush();
        json raws = json::array(
            {Element("RawBlock", {"openxml", "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>"}),
             Element("RawBlock", {"opendocument", "<text:p text:style-name=\"Pagebreak\"/>"}),
             Element("RawBlock", {"latex", "\\newpage{}"})});
        Write(Element("Div", json::array({Attr({"page-break"}), raws})));
    }
    void OnRegionStart(RegionRole role) override {
        gatherer_.Flush();
        Separate();
        out_.Write("{\"t\":\"Div\",\"c\":[" + Dump(Attr({RegionRoleName(role)})) + ",[");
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
    void Write(const json &block) {
        Separate();
        out_.Write(Dump(block));
    }

    void WriteBlocks(BlockGatherer::Kind kind, const std::vector<StoredParagraph> &paragraphs) {
        switch (kind) {
        case BlockGatherer::kTable: return Write(Table(paragraphs));
        case BlockGatherer::kFixed: {
            std::string code;
            for (size_t i = 0; i < paragraphs.size(); ++i) {
                std::string line = LaidOutText(paragraphs[i].get());
                while (!line.empty() && line.back() == ' ') line.pop_back();
                code += (i > 0 ? "\n" : "") + line;
            }
            return Write(Element("CodeBlock", json::array({Attr(), code})));
        }
        case BlockGatherer::kParagraph:
            for (const StoredParagraph &stored : paragraphs) {
                const Paragraph &p = stored.get();
                json para = Element("Para", Inlines(p, 0, p.inlines.size()));
                const Alignment alignment = p.style.alignment;
                if (alignment == Alignment::kLeft) {
                    Write(para);
                } else {
                    const char *name = alignment == Alignment::kCentred ? "center" : "justify";
                    json pairs = json::array({json::array({"align", name})});
                    Write(Element("Div", json::array({Attr({}, pairs), json::array({para})})));
                }
            }
            return;
        }
    }

    static json Table(const std::vector<StoredParagraph> &paragraphs) {
        std::vector<std::vector<json>> rows;
        size_t columns = 0;
        for (const StoredParagraph &stored : paragraphs) {
            const Paragraph &p = stored.get();
            std::vector<json> cells;
            for (const TableCell &cell : CellsOf(p)) {
                cells.resize(cell.column + 1, Cell(json::array()));
                cells[cell.column] = Cell(Inlines(p, cell.first, cell.end));
            }
            columns = std::max(columns, cells.size());
            rows.push_back(cells);
        }
        const std::vector<TabStop> &stops = paragraphs.front().get().style.ruler->stops;
        json specs = json::array();
        for (size_t c = 0; c < columns; ++c) {
            const TabKind kind = c > 0 && c <= stops.size() ? stops[c - 1].kind : TabKind::kLeft;
            const char *align = kind == TabKind::kCentred ? "AlignCenter"
                                : kind == TabKind::kLeft  ? "AlignDefault"
                                                          : "AlignRight";
            specs.push_back(json::array({Element(align), Element("ColWidthDefault")}));
        }
        auto row = [&](std::vector<json> &cells) {
            cells.resize(columns, Cell(json::array()));
            return json::array({Attr(), cells});
        };
        json body = json::array();
        for (size_t r = 1; r < rows.size(); ++r) body.push_back(row(rows[r]));
        return Element("Table",
                       json::array({Attr(), json::array({nullptr, json::array()}), specs,
                                    json::array({Attr(), json::array({row(rows[0])})}),
                                    json::array({json::array({Attr(), 0, json::array(), body})}),
                                    json::array({Attr(), json::array()})}));
    }

    Output &out_;
    json api_;
    BlockGatherer gatherer_;
    bool firstInList_ = true;
};

}  // namespace

std::unique_ptr<DocumentWriter> MakePandocWriter(Output &out, const RenderOptions &options) {
    return std::make_unique<PandocWriter>(out, options);
}

}  // namespace mass11
