// SPDX-License-Identifier: Apache-2.0
#include "writers/docx_writer.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "model/writer_helpers.h"
#include "writers/measure.h"
#include "writers/odt_writer.h"
#include "writers/pdf/page.h"
#include "writers/zip_package.h"

namespace mass11 {

namespace {

// Letter paper and its margins, as the odt and pdf pages have them: half an
// inch left and right (the 7.5 inches of text a read starts with), an inch
// at the top and bottom, where the header and footer stand.
constexpr int32_t kPaperWidth = 12240, kPaperHeight = 15840;
constexpr int32_t kSideMargin = 720, kEndMargin = 1440;

// Fixed pitch's font; the body's, Liberation Serif, is the styles' default.
const char kGridFont[] = "Liberation Mono";

// Text as XML character data: markup escaped, and a control character (which
// XML 1.0 cannot hold, and no code of the document gives) as U+FFFD.
void AppendEscaped(std::string &out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\xEF\xBF\xBD";
            } else {
                out += c;
            }
        }
    }
}

// The leaders WordprocessingML has; any other character is drawn as text.
const char *LeaderName(char leader) {
    switch (leader) {
    case ' ': return "none";
    case '.': return "dot";
    case '-': return "hyphen";
    case '_': return "underscore";
    default: return nullptr;
    }
}

// The advance of the leaders drawn as text, in thousandths of an em of the
// body font (whose widths are those of the common Times metrics).
int32_t LeaderAdvance(char leader) {
    switch (leader) {
    case '%': return 833;
    case '(':
    case ')': return 333;
    case ',': return 250;
    case '/':
    case ':': return 278;
    case '=': return 564;
    default: return 500;  // '$', '*', and any other
    }
}

// A run's properties: the body font or, in fixed pitch, the grid's
// monospace at its size; the attributes. Every script's font and size, so
// that box drawing and symbols stay in them.
void AppendRunProperties(std::string &out, uint8_t attributes, int32_t size) {
    const bool fixed = attributes & kFixedPitch;
    if (fixed) size = kGridFontSize;
    const size_t start = out.size();
    out += "<w:rPr>";
    if (fixed) {
        out += "<w:rFonts";
        for (const char *script : {"ascii", "hAnsi", "eastAsia", "cs"})
            out += std::string(" w:") + script + "=\"" + kGridFont + "\"";
        out += "/>";
    }
    if (attributes & kBold) out += "<w:b/><w:bCs/>";
    if (attributes & kItalic) out += "<w:i/><w:iCs/>";
    if (attributes & kStruck) out += "<w:strike/>";
    if (attributes & kUnderline) out += "<w:u w:val=\"single\"/>";
    if (size != kDefaultFontSize) {
        // Half points; the nearest where a size has a quarter point.
        const std::string half = std::to_string((size + 5) / 10);
        out += "<w:sz w:val=\"" + half + "\"/><w:szCs w:val=\"" + half + "\"/>";
    }
    if (out.size() == start + 7) {
        out.resize(start);  // plain text in the default size needs none
    } else {
        out += "</w:rPr>";
    }
}

void AppendTextRun(std::string &out, uint8_t attributes, int32_t size, std::string_view text) {
    if (text.empty()) return;
    out += "<w:r>";
    AppendRunProperties(out, attributes, size);
    out += "<w:t xml:space=\"preserve\">";
    AppendEscaped(out, text);
    out += "</w:t></w:r>";
}

// One part that holds paragraphs (the body, the header, the footer): its XML
// so far, and where each paragraph's right indent goes once the page's text
// width is known.
struct Part {
    struct Gap {
        size_t at;          // in xml
        int32_t textRight;  // the paragraph's box's right edge
    };
    std::string xml;
    std::vector<Gap> gaps;
    bool empty() const { return xml.empty(); }
    size_t Held() const { return xml.size() + gaps.size() * sizeof(Gap); }
    // The XML with every right indent written for a page of textWidth.
    std::string Finished(int32_t textWidth) const {
        std::string out;
        out.reserve(xml.size() + gaps.size() * 8);
        size_t from = 0;
        for (const Gap &gap : gaps) {
            out.append(xml, from, gap.at - from);
            out += std::to_string(std::max(0, textWidth - gap.textRight));
            from = gap.at;
        }
        out.append(xml, from, std::string::npos);
        return out;
    }
};

const char kNamespaces[] =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

}  // namespace

class DocxWriter : public DocumentWriter {
  public:
    DocxWriter(Output &out, const RenderOptions &options)
        : out_(out),
          title_(options.title),
          maxMemory_(options.Value("max-memory").empty() ? kDefaultOdtMemory
                                                         : options.Number("max-memory")) {}

    void OnParagraph(const Paragraph &paragraph) override {
        if (refused_) return;
        Part &part = place_ == kHeader ? header_ : place_ == kFooter ? footer_ : body_;
        const bool breakBefore = place_ == kBody && pageBreak_;
        if (place_ == kBody) pageBreak_ = false;
        // A row drawn wider than its columns widens the pages, as in the pdf.
        widest_ = std::max(
            {widest_, paragraph.TextRight(), measure_.DrawnRight(paragraph, place_ == kNote)});
        WriteParagraph(part, paragraph, breakBefore, place_ == kNote);
        // The package is made of the parts' XML and holds about as much again.
        if (2 * (body_.Held() + header_.Held() + footer_.Held()) > maxMemory_) Refuse();
    }
    void OnPageBreak() override { pageBreak_ = true; }
    void OnRegionStart(RegionRole role) override {
        place_ = role == RegionRole::kHeader   ? kHeader
                 : role == RegionRole::kFooter ? kFooter
                                               : kNote;
    }
    void OnRegionEnd() override { place_ = kBody; }

    void End() override {
        if (refused_ || out_.failed()) return;  // an output that failed takes nothing more
        std::string bytes, error;
        if (Package(&bytes, &error)) {
            out_.Write(bytes);
        } else {
            out_.Fail(error);
        }
    }

    int32_t TextWidth() const { return DocumentTextWidth(widest_); }
    std::string DocumentXml() const;
    std::string RegionXml(const Part &part, const char *element) const {
        if (part.empty()) return std::string();
        return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:") +
               element + kNamespaces + ">" + part.Finished(TextWidth()) + "</w:" + element + ">";
    }
    std::string HeaderXml() const { return RegionXml(header_, "hdr"); }
    std::string FooterXml() const { return RegionXml(footer_, "ftr"); }
    bool Package(std::string *bytes, std::string *error) const;

  private:
    enum Place : uint8_t { kBody, kNote, kHeader, kFooter };

    void WriteParagraph(Part &part, const Paragraph &paragraph, bool pageBreakBefore, bool note);
    void WriteTabs(std::string &out, const Paragraph &paragraph, int32_t shift, bool note);
    void Refuse() {
        refused_ = true;
        body_ = header_ = footer_ = Part();
        out_.Fail(title_ + ": as docx it needs more than " + std::to_string(maxMemory_ >> 20) +
                  " MiB of memory (--max-memory): not written");
    }

    Output &out_;
    std::string title_;
    uint64_t maxMemory_;
    bool refused_ = false;
    Part body_, header_, footer_;
    Place place_ = kBody;
    bool pageBreak_ = false;
    int32_t widest_ = kPageTextWidth;  // the widest box so far
    std::vector<TabStop> targets_;     // a row's, a buffer that serves every row
    Measurer measure_;                 // what the rows' text measures
};

// The stops a row's tabs go to (the model's targets), counted from the
// page's margin as WordprocessingML counts them; the row's text starts at
// its margin plus shift.
void DocxWriter::WriteTabs(std::string &out, const Paragraph &paragraph, int32_t shift, bool note) {
    // A cell that the drawn text before it pushes past its stop goes to a
    // stop where the pdf starts it, not to the reader's next one.
    measure_.ReaderTargets(paragraph, shift, note, targets_);
    std::string tabs;
    int32_t last = 0;
    for (const TabStop &stop : targets_) {
        if (stop.offset - shift <= last) continue;
        last = stop.offset - shift;
        const char *leader = LeaderName(stop.leader);
        tabs += "<w:tab w:val=\"";
        tabs += TabKindStyleName(stop.kind);
        tabs += "\" w:leader=\"";
        tabs += leader ? leader : "none";
        tabs += "\" w:pos=\"" + std::to_string(paragraph.style.leftMargin + stop.offset) + "\"/>";
    }
    if (!tabs.empty()) out += "<w:tabs>" + tabs + "</w:tabs>";
}

void DocxWriter::WriteParagraph(Part &part, const Paragraph &paragraph, bool pageBreakBefore,
                                bool note) {
    const ParagraphStyle &style = paragraph.style;
    std::string &out = part.xml;
    const bool row = paragraph.TabCount() > 0;
    const bool grid = paragraph.IsFixedLine();
    const int32_t size = grid ? kGridFontSize : style.fontSize;
    // A row is one line: it starts at its first-line indent, which becomes
    // its margin, and its stops count from L still.
    const int32_t shift = row ? std::max(style.firstLineIndent, -style.leftMargin) : 0;
    out += "<w:p><w:pPr>";
    if (pageBreakBefore) out += "<w:pageBreakBefore/>";
    if (note) {
        // A note stands in its place in the text, set apart in a box.
        out += "<w:pBdr>";
        for (const char *side : {"top", "left", "bottom", "right"})
            out += std::string("<w:") + side +
                   " w:val=\"single\" w:sz=\"4\" w:space=\"2\" w:color=\"000000\"/>";
        out += "</w:pBdr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F2F2\"/>";
    }
    if (row) WriteTabs(out, paragraph, shift, note);
    out += "<w:ind w:left=\"" + std::to_string(style.leftMargin + shift) + "\" w:right=\"";
    // A row never wraps: its box reaches the page's text edge, so that text
    // drawn wider than its columns still stays on its line (in a note, the
    // box's border keeps to the note's other lines).
    if (row && !note) {
        out += '0';
    } else {
        part.gaps.push_back({out.size(), paragraph.TextRight()});
    }
    out += '"';
    const int32_t indent = row ? 0 : style.firstLineIndent;
    if (indent > 0) out += " w:firstLine=\"" + std::to_string(indent) + "\"";
    if (indent < 0) out += " w:hanging=\"" + std::to_string(-indent) + "\"";
    out += "/>";
    if (style.alignment == Alignment::kCentred) out += "<w:jc w:val=\"center\"/>";
    if (style.alignment == Alignment::kJustified) out += "<w:jc w:val=\"both\"/>";
    // The paragraph's mark in its size: an empty line is a line of it.
    if (size != kDefaultFontSize || grid) AppendRunProperties(out, grid ? kFixedPitch : 0, size);
    out += "</w:pPr>";

    const uint8_t pitch = grid ? kFixedPitch : 0;  // a line on the grid is fixed pitch throughout
    size_t tab = 0;  // the tabs so far, each with its target in targets_
    std::string text;
    uint8_t attributes = 0;
    auto flush = [&] {
        AppendTextRun(out, attributes, size, text);
        text.clear();
    };
    for (const Inline &item : paragraph.inlines) {
        const uint8_t these = item.attributes | pitch;
        if (these != attributes) flush();
        attributes = these;
        switch (item.kind) {
        case Inline::kText: text += paragraph.Text(item); break;
        case Inline::kSpecial:
            if (item.special == Special::kSoftHyphen) {
                flush();
                out += "<w:r><w:softHyphen/></w:r>";
            } else {
                text += SpecialText(item.special);
            }
            break;
        case Inline::kTab: {
            flush();
            out += "<w:r>";
            AppendRunProperties(out, attributes, size);
            out += "<w:tab/></w:r>";
            // A leader WordprocessingML lacks is drawn as text, before the
            // cell that its right or decimal stop aligns (the model's
            // target: one the text ran past is a left stop, and takes none):
            // as many as the gap holds in its columns, less one for the
            // space after the text before the tab. The first cell stands at
            // the row's indent, which the columns do not count.
            const TabStop &target = targets_[tab];
            int64_t room = int64_t{item.columns - 1} * kTwipsPerColumn - (tab == 0 ? shift : 0);
            // Nor more than the gap holds as the text before it is drawn,
            // less a space: where that text is drawn wider than its
            // columns, leaders counted by the columns would push the cell on.
            const std::vector<Measurer::CellPlace> &places = measure_.Places();
            if (tab < places.size()) {
                const double gap = places[tab].start - places[tab].before -
                                   measure_.Advance(' ', pdf::kBodyFamily, size) / 20;
                room = std::min(room, static_cast<int64_t>(std::floor(gap * 20)));
            }
            if (!LeaderName(target.leader) && room > 0 &&
                (target.kind == TabKind::kRight || target.kind == TabKind::kDecimal)) {
                const int64_t count = room * 1000 / (int64_t{LeaderAdvance(target.leader)} * size);
                AppendTextRun(out, pitch, size,
                              std::string(static_cast<size_t>(count), target.leader));
            }
            ++tab;
            break;
        }
        }
    }
    flush();
    out += "</w:p>";
}

std::string DocxWriter::DocumentXml() const {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document";
    xml += kNamespaces;
    xml += "><w:body>";
    xml += body_.Finished(TextWidth());
    // One section: every page as wide as the widest box needs, its header
    // and footer on every page.
    xml += "<w:sectPr>";
    if (!header_.empty()) xml += "<w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>";
    if (!footer_.empty()) xml += "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>";
    xml += "<w:pgSz w:w=\"" + std::to_string(kPaperWidth + TextWidth() - kPageTextWidth) +
           "\" w:h=\"" + std::to_string(kPaperHeight) + "\"/>";
    const std::string side = std::to_string(kSideMargin), end = std::to_string(kEndMargin);
    xml += "<w:pgMar w:top=\"" + end + "\" w:right=\"" + side + "\" w:bottom=\"" + end +
           "\" w:left=\"" + side + "\" w:header=\"" + end + "\" w:footer=\"" + end +
           "\" w:gutter=\"0\"/>";
    xml += "</w:sectPr></w:body></w:document>";
    return xml;
}

bool DocxWriter::Package(std::string *bytes, std::string *error) const {
    const std::string header = HeaderXml(), footer = FooterXml();
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
        "<Override PartName=\"/word/settings.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>"
        "<Override PartName=\"/docProps/core.xml\" "
        "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>";
    if (!header.empty())
        types +=
            "<Override PartName=\"/word/header1.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>";
    if (!footer.empty())
        types +=
            "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>";
    types += "</Types>";

    static const char kPackageRelations[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/officeDocument\" Target=\"word/document.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
        "relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
        "</Relationships>";
    const std::string relationType =
        "<Relationship Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string relations =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
        relationType + "styles\" Id=\"rIdStyles\" Target=\"styles.xml\"/>" + relationType +
        "settings\" Id=\"rIdSettings\" Target=\"settings.xml\"/>";
    if (!header.empty())
        relations += relationType + "header\" Id=\"rIdHeader\" Target=\"header1.xml\"/>";
    if (!footer.empty())
        relations += relationType + "footer\" Id=\"rIdFooter\" Target=\"footer1.xml\"/>";
    relations += "</Relationships>";

    // Every paragraph single-spaced with no space around it, in the body
    // font at 12 points, as the odt and pdf pages set them.
    static const char kStyles[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:docDefaults><w:rPrDefault><w:rPr>"
        "<w:rFonts w:ascii=\"Liberation Serif\" w:hAnsi=\"Liberation Serif\" "
        "w:eastAsia=\"Liberation Serif\" w:cs=\"Liberation Serif\"/>"
        "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:val=\"en-US\"/>"
        "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
        "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>"
        "</w:pPr></w:pPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
        "<w:name w:val=\"Normal\"/><w:pPr><w:widowControl w:val=\"0\"/></w:pPr></w:style>"
        "</w:styles>";
    // Default stops every half inch, as the model sets them past a ruler's
    // last; no hyphenation, no field updates.
    static const char kSettings[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:defaultTabStop w:val=\"720\"/><w:autoHyphenation w:val=\"false\"/>"
        "<w:compat><w:compatSetting w:name=\"compatibilityMode\" "
        "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"15\"/></w:compat>"
        "</w:settings>";
    // No date: the same document gives the same bytes.
    std::string core =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/"
        "metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
    if (!title_.empty()) {
        core += "<dc:title>";
        AppendEscaped(core, title_);
        core += "</dc:title>";
    }
    core += "</cp:coreProperties>";

    const std::string document = DocumentXml();
    std::vector<ZipPart> parts = {{"[Content_Types].xml", types},
                                  {"_rels/.rels", kPackageRelations},
                                  {"word/_rels/document.xml.rels", relations},
                                  {"word/document.xml", document},
                                  {"word/styles.xml", kStyles},
                                  {"word/settings.xml", kSettings},
                                  {"docProps/core.xml", core}};
    if (!header.empty()) parts.push_back({"word/header1.xml", header});
    if (!footer.empty()) parts.push_back({"word/footer1.xml", footer});
    return ZipParts(parts, bytes, error);
}

DocxModel::DocxModel(Output &out, const RenderOptions &options)
    : DocumentModel(std::make_unique<DocxWriter>(out, options), options.title,
                    CommandTextOf(options)) {}

const DocxWriter &DocxModel::docx() const {
    return static_cast<const DocxWriter &>(const_cast<DocxModel *>(this)->writer());
}
std::string DocxModel::DocumentXml() const { return docx().DocumentXml(); }
std::string DocxModel::HeaderXml() const { return docx().HeaderXml(); }
std::string DocxModel::FooterXml() const { return docx().FooterXml(); }
bool DocxModel::Package(std::string *bytes, std::string *error) const {
    return docx().Package(bytes, error);
}

namespace {
std::unique_ptr<Renderer> MakeDocxRenderer(Output &out, const RenderOptions &options) {
    return std::make_unique<DocxModel>(out, options);
}
}  // namespace

}  // namespace mass11

extern "C" mass11::RendererMaker mass11_docx_renderer() { return mass11::MakeDocxRenderer; }
