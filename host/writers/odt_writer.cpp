// SPDX-License-Identifier: Apache-2.0
#include "writers/odt_writer.h"

#include <librevenge/librevenge.h>
#include <string.h>

#include <algorithm>
#include <libodfgen/libodfgen.hxx>
#include <vector>

#include "model/writer_helpers.h"
#include "writers/measure.h"
#include "writers/zip_package.h"

namespace mass11 {

namespace {

using librevenge::RVNGPropertyList;
using librevenge::RVNGPropertyListVector;
using librevenge::RVNGString;

const char *AlignmentName(Alignment alignment) {
    switch (alignment) {
    case Alignment::kCentred: return "center";
    case Alignment::kJustified: return "justify";
    case Alignment::kLeft: break;
    }
    return "left";
}

// librevenge writes inches; positions come in twips.
double Inches(int32_t twips) { return twips / 1440.0; }

// textWidth: the page's, which holds the widest text box of the document.
RVNGPropertyList ParagraphProperties(const Paragraph &paragraph, int32_t textWidth,
                                     bool pageBreakBefore, bool note, Measurer &measure) {
    const ParagraphStyle &style = paragraph.style;
    RVNGPropertyList props;
    // A row is one line: it starts at its first-line indent, which becomes
    // its margin, and its stops count from L still. (A first line that hangs
    // would otherwise have its first tab taken to L, as word processors do.)
    const bool row = paragraph.TabCount() > 0;
    const int32_t shift = row ? std::max(style.firstLineIndent, -style.leftMargin) : 0;
    props.insert("fo:text-align", AlignmentName(style.alignment));
    props.insert("fo:margin-left", Inches(style.leftMargin + shift));
    // A row never wraps: its box reaches the page's text edge, so that text
    // drawn wider than its columns still stays on its line (in a note, the
    // box's border keeps to the note's other lines).
    const bool toEdge = row && !note;
    props.insert("fo:margin-right", Inches(toEdge ? 0 : textWidth - paragraph.TextRight()));
    props.insert("fo:text-indent", Inches(row ? 0 : style.firstLineIndent));
    if (pageBreakBefore) props.insert("fo:break-before", "page");
    // Stops count from the paragraph's left margin. A row has the stops its
    // tabs go to (the model's targets, defaults past the ruler's included),
    // so that each cell reaches its own stop even where the drawn text before
    // it ends short of an earlier one.
    RVNGPropertyListVector tabs;
    // A cell that the drawn text before it pushes past its stop goes to a
    // stop where the pdf starts it, not to the reader's next one.
    std::vector<TabStop> targets;
    if (row) {
        measure.ReaderTargets(paragraph, shift, note, targets);
    } else {
        targets = style.ruler->stops;
    }
    int32_t last = 0;
    for (const TabStop &stop : targets) {
        if (stop.offset - shift <= last) continue;
        last = stop.offset - shift;
        RVNGPropertyList tab;
        switch (stop.kind) {
        case TabKind::kRight: tab.insert("style:type", "right"); break;
        case TabKind::kCentred: tab.insert("style:type", "center"); break;
        case TabKind::kDecimal: {
            tab.insert("style:type", "char");
            const char point[2] = {stop.decimalPoint, 0};
            tab.insert("style:char", point);
            break;
        }
        case TabKind::kLeft: tab.insert("style:type", "left"); break;
        }
        tab.insert("style:position", Inches(stop.offset - shift));
        if (stop.leader != ' ') {
            const char leader[2] = {stop.leader, 0};
            tab.insert("style:leader-text", leader);
            tab.insert("style:leader-style", "solid");
        }
        tabs.append(tab);
    }
    if (tabs.count()) props.insert("style:tab-stops", tabs);
    return props;
}

RVNGPropertyList SpanProperties(uint8_t attributes, int32_t size) {
    RVNGPropertyList props;
    if (attributes & kFixedPitch) size = kGridFontSize;
    if (size != kDefaultFontSize) props.insert("fo:font-size", size / 20.0, librevenge::RVNG_POINT);
    if (attributes & kBold) props.insert("fo:font-weight", "bold");
    if (attributes & kUnderline) {
        props.insert("style:text-underline-type", "single");
        props.insert("style:text-underline-style", "solid");
    }
    if (attributes & kItalic) props.insert("fo:font-style", "italic");
    if (attributes & kStruck) {
        props.insert("style:text-line-through-type", "single");
        props.insert("style:text-line-through-style", "solid");
    }
    if (attributes & kFixedPitch) props.insert("style:font-name", "Liberation Mono");
    return props;
}

// Writes what libodfgen hands over as XML text.
class XmlWriter : public OdfDocumentHandler {
  public:
    explicit XmlWriter(std::string &out) : out_(out) {}
    void startDocument() override { out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }
    void endDocument() override {}
    void startElement(const char *name, const RVNGPropertyList &attributes) override {
        if (open_) out_ += ">";
        out_ += "<";
        out_ += name;
        RVNGPropertyList::Iter i(attributes);
        for (i.rewind(); i.next();) {
            // librevenge's own keys are notes between the libraries, not attributes.
            if (!strncmp(i.key(), "librevenge:", 11)) continue;
            RVNGString value;
            value.appendEscapedXML(i()->getStr());
            out_ += " ";
            out_ += i.key();
            out_ += "=\"";
            out_ += value.cstr();
            out_ += "\"";
        }
        open_ = true;
    }
    void endElement(const char *name) override {
        if (open_) {
            out_ += "/>";
            open_ = false;
            return;
        }
        out_ += "</";
        out_ += name;
        out_ += ">";
    }
    void characters(const RVNGString &text) override {
        if (text.empty()) return;
        if (open_) out_ += ">";
        open_ = false;
        RVNGString escaped;
        escaped.appendEscapedXML(text);
        out_ += escaped.cstr();
    }

  private:
    std::string &out_;
    bool open_ = false;
};

}  // namespace

// What a paragraph costs, at the most, from the moment it is kept until the
// package is written: its own copy, libodfgen's elements for it (a paragraph
// and each span, tab and space an element with its properties; a note's
// paragraph has a style of its own) and the XML made of them. Measured on
// documents of one shape each (bench/results/memory.txt), and rounded up.
uint64_t OdtMemory(const Paragraph &paragraph, bool note) {
    uint64_t bytes = note ? 1300 : 800;
    for (const Inline &item : paragraph.inlines)
        bytes += item.kind == Inline::kTab ? 420 : item.kind == Inline::kSpecial ? 80 : 160;
    // A space at the start or after a space is an element of its own.
    bool collapsible = true;
    for (char c : paragraph.text) {
        const bool space = c == ' ';
        bytes += space && collapsible ? 150 : 10;
        collapsible = space;
    }
    return bytes;
}

// One paragraph as it will be replayed: where it stands and how.
struct OdtParagraph {
    enum Place : uint8_t { kBody, kNote, kHeader, kFooter };
    Place place = kBody;
    bool pageBreakBefore = false;
    StoredParagraph paragraph;
};

class OdtWriter : public DocumentWriter {
  public:
    explicit OdtWriter(Output &out, const RenderOptions &options)
        : out_(out),
          title_(options.title),
          maxMemory_(options.Value("max-memory").empty() ? kDefaultOdtMemory
                                                         : options.Number("max-memory")) {}

    void OnParagraph(const Paragraph &paragraph) override {
        if (refused_) return;
        estimate_ += OdtMemory(paragraph, place_ == OdtParagraph::kNote);
        if (estimate_ > maxMemory_) return Refuse();
        // A page break waits for the body's next paragraph, through any region.
        const bool breakBefore = place_ == OdtParagraph::kBody && pageBreak_;
        if (place_ == OdtParagraph::kBody) pageBreak_ = false;
        paragraphs_.push_back(OdtParagraph{place_, breakBefore, StoredParagraph(paragraph)});
    }
    void OnPageBreak() override { pageBreak_ = true; }
    void OnRegionStart(RegionRole role) override {
        place_ = role == RegionRole::kHeader   ? OdtParagraph::kHeader
                 : role == RegionRole::kFooter ? OdtParagraph::kFooter
                                               : OdtParagraph::kNote;
    }
    void OnRegionEnd() override { place_ = OdtParagraph::kBody; }

    // Writes the package to the output, or makes the output fail with the reason.
    void End() override {
        if (refused_ || out_.failed()) return;  // an output that failed takes nothing more
        std::string bytes, error;
        if (Package(&bytes, &error)) {
            out_.Write(bytes);
        } else {
            out_.Fail(error);
        }
    }

    void Replay(librevenge::RVNGTextInterface &out) const;
    std::string PartXml(OdfStreamType part) const {
        std::string xml;
        XmlWriter writer(xml);
        OdtGenerator generator;
        generator.addDocumentHandler(&writer, part);
        Replay(generator);
        return xml;
    }
    bool Package(std::string *bytes, std::string *error) const;

  private:
    void ReplayPlace(OdtParagraph::Place place, int32_t textWidth,
                     librevenge::RVNGTextInterface &out) const;

    // The document is kept until its end, and libodfgen then builds all of
    // it in memory: a document whose estimate passes the limit is dropped.
    void Refuse() {
        refused_ = true;
        std::vector<OdtParagraph>().swap(paragraphs_);
        out_.Fail(title_ + ": as odt it needs more than " + std::to_string(maxMemory_ >> 20) +
                  " MiB of memory (--max-memory): not written");
    }

    Output &out_;
    std::string title_;
    uint64_t maxMemory_;
    uint64_t estimate_ = 0;  // bytes, OdtMemory of every paragraph so far
    bool refused_ = false;
    std::vector<OdtParagraph> paragraphs_;
    OdtParagraph::Place place_ = OdtParagraph::kBody;
    bool pageBreak_ = false;
    // What the rows' text measures, kept between replays (a cache).
    mutable Measurer measure_;
};

namespace {

void ReplayParagraph(const OdtParagraph &p, int32_t textWidth, Measurer &measure,
                     librevenge::RVNGTextInterface &out) {
    const Paragraph &paragraph = p.paragraph.get();
    RVNGPropertyList props = ParagraphProperties(paragraph, textWidth, p.pageBreakBefore,
                                                 p.place == OdtParagraph::kNote, measure);
    if (p.place == OdtParagraph::kNote) {
        // A note stands in its place in the text, set apart in a box.
        props.insert("fo:border", "0.5pt solid #000000");
        props.insert("fo:padding", 0.04);
        props.insert("fo:background-color", "#f2f2f2");
    }
    out.openParagraph(props);
    const int32_t size = paragraph.style.fontSize;
    const bool grid = paragraph.IsFixedLine();
    bool collapsible = true;  // a space here would be lost: at the start, after a space or a tab
    size_t i = 0;
    while (i < paragraph.inlines.size()) {
        // One span for each run of inlines with the same attributes; plain
        // text in the default size needs none.
        // A line on the grid is in fixed pitch throughout.
        const uint8_t pitch = grid ? kFixedPitch : 0;
        const uint8_t attributes = paragraph.inlines[i].attributes | pitch;
        const bool span = attributes || size != kDefaultFontSize;
        if (span) out.openSpan(SpanProperties(attributes, size));
        std::string text;
        auto flush = [&] {
            if (!text.empty()) out.insertText(RVNGString(text.c_str()));
            text.clear();
        };
        for (; i < paragraph.inlines.size() &&
               (paragraph.inlines[i].attributes | pitch) == attributes;
             ++i) {
            const Inline &item = paragraph.inlines[i];
            switch (item.kind) {
            case Inline::kText:
                for (char c : paragraph.Text(item)) {
                    // OpenDocument readers collapse a run of spaces and drop
                    // them at a paragraph's start: all but a lone space
                    // after text are written as space elements.
                    if (c == ' ' && collapsible) {
                        flush();
                        out.insertSpace();
                    } else {
                        text += c;
                        collapsible = c == ' ';
                    }
                }
                break;
            case Inline::kSpecial:
                text += SpecialText(item.special);
                collapsible = false;
                break;
            case Inline::kTab:
                flush();
                out.insertTab();
                collapsible = true;
                break;
            }
        }
        flush();
        if (span) out.closeSpan();
    }
    out.closeParagraph();
}

}  // namespace

void OdtWriter::ReplayPlace(OdtParagraph::Place place, int32_t textWidth,
                            librevenge::RVNGTextInterface &out) const {
    for (const OdtParagraph &p : paragraphs_)
        if (p.place == place) ReplayParagraph(p, textWidth, measure_, out);
}

void OdtWriter::Replay(librevenge::RVNGTextInterface &out) const {
    RVNGPropertyList meta;
    meta.insert("meta:generator", "mass11 odt");
    if (!title_.empty()) meta.insert("dc:title", title_.c_str());
    out.setDocumentMetaData(meta);
    out.startDocument(RVNGPropertyList());
    RVNGPropertyList page;
    // The page is as wide as the widest text box needs: a row or a ruler
    // that reaches past 7.5 inches widens it rather than wrap.
    int32_t textWidth = kPageTextWidth;
    // A row drawn wider than its columns widens it too, as in the pdf.
    for (const OdtParagraph &p : paragraphs_)
        textWidth =
            std::max({textWidth, p.paragraph.get().TextRight(),
                      measure_.DrawnRight(p.paragraph.get(), p.place == OdtParagraph::kNote)});
    // At most a page 22 inches wide (Word's widest); a longer line wraps.
    textWidth = std::min(textWidth, 21 * 1440);
    page.insert("fo:page-width", 8.5 + Inches(textWidth - kPageTextWidth));
    page.insert("fo:page-height", 11.0);
    // Letter paper with a text width of 7.5 inches: the 10800 twips that a read
    // starts with as the right margin, counted like the ruler from its start.
    page.insert("fo:margin-left", 0.5);
    page.insert("fo:margin-right", 0.5);
    page.insert("fo:margin-top", 1.0);
    page.insert("fo:margin-bottom", 1.0);
    out.openPageSpan(page);
    // The model gives a document one header and one footer; they serve every page.
    RVNGPropertyList occurrence;
    occurrence.insert("librevenge:occurrence", "all");
    bool header = false, footer = false;
    for (const OdtParagraph &p : paragraphs_) {
        header = header || p.place == OdtParagraph::kHeader;
        footer = footer || p.place == OdtParagraph::kFooter;
    }
    if (header) {
        out.openHeader(occurrence);
        ReplayPlace(OdtParagraph::kHeader, textWidth, out);
        out.closeHeader();
    }
    if (footer) {
        out.openFooter(occurrence);
        ReplayPlace(OdtParagraph::kFooter, textWidth, out);
        out.closeFooter();
    }
    for (const OdtParagraph &p : paragraphs_)
        if (p.place == OdtParagraph::kBody || p.place == OdtParagraph::kNote)
            ReplayParagraph(p, textWidth, measure_, out);
    out.closePageSpan();
    out.endDocument();
}

bool OdtWriter::Package(std::string *bytes, std::string *error) const {
    static const char *const kNames[] = {"content.xml", "styles.xml", "meta.xml", "settings.xml",
                                         "META-INF/manifest.xml"};
    static const OdfStreamType kTypes[] = {ODF_CONTENT_XML, ODF_STYLES_XML, ODF_META_XML,
                                           ODF_SETTINGS_XML, ODF_MANIFEST_XML};
    std::string parts[5];
    {
        std::vector<std::unique_ptr<XmlWriter>> writers;
        OdtGenerator generator;
        for (int i = 0; i < 5; ++i) {
            writers.emplace_back(new XmlWriter(parts[i]));
            generator.addDocumentHandler(writers.back().get(), kTypes[i]);
        }
        Replay(generator);
    }

    static const char kMimeType[] = "application/vnd.oasis.opendocument.text";
    // The mimetype comes first and uncompressed, so tools recognise the package.
    std::vector<ZipPart> entries = {{"mimetype", kMimeType, true}};
    for (int i = 0; i < 5; ++i) entries.push_back({kNames[i], parts[i], false});
    return ZipParts(entries, bytes, error);
}

OdtModel::OdtModel(Output &out, const RenderOptions &options)
    : DocumentModel(std::make_unique<OdtWriter>(out, options), options.title,
                    CommandTextOf(options)) {}

const OdtWriter &OdtModel::odt() const {
    return static_cast<const OdtWriter &>(const_cast<OdtModel *>(this)->writer());
}
void OdtModel::Replay(librevenge::RVNGTextInterface &out) const { odt().Replay(out); }
std::string OdtModel::ContentXml() const { return odt().PartXml(ODF_CONTENT_XML); }
std::string OdtModel::StylesXml() const { return odt().PartXml(ODF_STYLES_XML); }
bool OdtModel::Package(std::string *bytes, std::string *error) const {
    return odt().Package(bytes, error);
}

std::unique_ptr<Renderer> MakeOdtRenderer(Output &out, const RenderOptions &options) {
    return std::make_unique<OdtModel>(out, options);
}

}  // namespace mass11

extern "C" mass11::RendererMaker mass11_odt_renderer() { return mass11::MakeOdtRenderer; }
