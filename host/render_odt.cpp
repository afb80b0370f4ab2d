#include "render_odt.h"

#include <librevenge/librevenge.h>
#include <string.h>
#include <zip.h>

#include <libodfgen/libodfgen.hxx>
#include <vector>

#include "cp437.h"

namespace mass11 {
namespace {

enum Attribute : uint8_t {
    kBold = 1,        // attribute 2
    kUnderline = 2,   // attribute 4
    kItalic = 4,      // attribute 5
    kStrike = 8,      // attribute 10
    kMonospace = 16,  // attribute 11
};

uint8_t AttributeBit(int32_t attribute) {
    switch (attribute) {
    case 2: return kBold;
    case 4: return kUnderline;
    case 5: return kItalic;
    case 10: return kStrike;
    case 11: return kMonospace;
    default: return 0;
    }
}

struct Piece {
    enum Kind : uint8_t { kText, kTab };
    Kind kind = kText;
    uint8_t attributes = 0;
    int32_t size = 0;  // twips
    std::string text;  // UTF-8, for kText
};

constexpr int32_t kDefaultSize = 240;  // twips: 12 points

struct Layout {
    int32_t alignment = 1;
    int32_t bMark = 0, rightIndent = 0, leftMargin = 0;
    std::vector<TabStopRecord> tabs;
};

struct Paragraph {
    Layout layout;
    bool pageBreakBefore = false;
    std::vector<Piece> pieces;
    int32_t region = -1;  // in the body: where region number `region` stood; no text then
};

struct Region {
    std::vector<Paragraph> paragraphs;
};

}  // namespace

struct OdtRenderer::Model {
    Layout layout;                           // in force now
    std::vector<TabStopRecord> pendingTabs;  // between selectors 21 and 23
    uint8_t attributes = 0;
    int32_t size = kDefaultSize;
    bool centredInLine = false;  // a centring in the open line wins over the restore after it

    std::vector<Paragraph> body;
    std::vector<Region> regions;
    Paragraph open;              // the paragraph being collected
    bool inRegion = false;       // open belongs to regions.back()
    bool bodyPageBreak = false;  // for the body text after the open region
    bool lineSplit = false;      // a region or page break ended a paragraph in this line

    std::vector<Paragraph> &Target() { return inRegion ? regions.back().paragraphs : body; }

    Piece &TextPiece() {
        if (open.pieces.empty() || open.pieces.back().kind != Piece::kText ||
            open.pieces.back().attributes != attributes || open.pieces.back().size != size) {
            Piece piece;
            piece.attributes = attributes;
            piece.size = size;
            open.pieces.push_back(piece);
        }
        return open.pieces.back();
    }

    void AppendCodePoint(char32_t cp) {
        std::string &s = TextPiece().text;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Ends the open paragraph in the current container; a line that goes on
    // (after a page break) keeps its centring.
    void EndParagraph(bool lineGoesOn) {
        open.layout = layout;
        if (centredInLine) open.layout.alignment = 3;
        Target().push_back(std::move(open));
        open = Paragraph();
        lineSplit = lineGoesOn;
        if (!lineGoesOn) centredInLine = false;
    }
};

OdtRenderer::OdtRenderer(Output &out, const RenderOptions &options)
    : Renderer(out), title_(options.title), model_(new Model) {}
OdtRenderer::~OdtRenderer() = default;

void OdtRenderer::OnChar(uint16_t code) {
    model_->AppendCodePoint(Cp437ToUnicode(static_cast<uint8_t>(code & 0xFF)));
}

void OdtRenderer::OnSpecialChar(uint16_t code) {
    Model &m = *model_;
    switch (code) {
    case 1:
    case 9: {  // a tab, and the decimal tab
        Piece tab;
        tab.kind = Piece::kTab;
        tab.attributes = m.attributes;
        tab.size = m.size;
        m.open.pieces.push_back(tab);
        break;
    }
    case 4:
        // A page break means nothing inside a header, footer or note. In the body
        // the text after it starts a page: the line is split there.
        if (m.inRegion) break;
        if (!m.open.pieces.empty()) m.EndParagraph(true);
        m.open.pageBreakBefore = true;
        break;
    case 3: m.AppendCodePoint('*'); break;     // the insertion mark, as the '*' it is keyed with
    case 6: m.AppendCodePoint(0x00A0); break;  // a non-breaking space
    case 7: m.AppendCodePoint(0x00AD); break;  // a soft hyphen
    default: break;
    }
}

void OdtRenderer::OnProperty(int32_t selector, int32_t a, int32_t b, int32_t c) {
    Model &m = *model_;
    switch (selector) {
    case MASS11_PROPERTY_ATTRIBUTE: {
        const uint8_t bit = AttributeBit(a);
        m.attributes = b ? (m.attributes | bit) : (m.attributes & ~bit);
        break;
    }
    case MASS11_PROPERTY_ALIGNMENT:
        m.layout.alignment = a;
        if (a == 3) m.centredInLine = true;
        break;
    case MASS11_PROPERTY_INDENTS:
        m.layout.bMark = a;
        m.layout.rightIndent = b;
        m.layout.leftMargin = c;
        break;
    case MASS11_PROPERTY_TABS_BEGIN: m.pendingTabs.clear(); break;
    case MASS11_PROPERTY_TABS_END: m.layout.tabs = m.pendingTabs; break;
    default: break;
    }
}

void OdtRenderer::OnTabStop(const TabStopRecord &stop) { model_->pendingTabs.push_back(stop); }

void OdtRenderer::OnSizeProperty(int32_t twiceSize) {
    // A size no reader can show sensibly (under 4 or over 96 points) keeps the
    // one in force, as in the html renderer.
    const int32_t size = twiceSize / 2;
    if (size >= 80 && size <= 1920) model_->size = size;
}

void OdtRenderer::OnRegionBegin(uint32_t, uint32_t) {
    Model &m = *model_;
    // Regions do not nest: a new one ends the one that is open. The text before
    // the region on its line stays a paragraph of its own.
    if (m.inRegion) OnRegionEnd(0);
    // A page break still waiting for body text waits through the region.
    m.bodyPageBreak = m.open.pageBreakBefore && m.open.pieces.empty();
    if (!m.open.pieces.empty()) m.EndParagraph(true);
    Paragraph mark;
    mark.region = static_cast<int32_t>(m.regions.size());
    m.body.push_back(mark);
    m.regions.emplace_back();
    m.open = Paragraph();
    m.inRegion = true;
    m.lineSplit = true;
}

void OdtRenderer::OnRegionEnd(uint32_t) {
    Model &m = *model_;
    if (!m.inRegion) return;
    if (!m.open.pieces.empty()) m.EndParagraph(true);
    m.open = Paragraph();
    m.open.pageBreakBefore = m.bodyPageBreak;
    m.inRegion = false;
    m.lineSplit = true;
}

int32_t OdtRenderer::OnBreak(uint16_t kind) {
    Model &m = *model_;
    // An empty line is an empty paragraph; the rest of a line that a region or a
    // page break has split needs none when it is empty (its page break waits).
    const bool emptyRest = m.open.pieces.empty() && m.lineSplit;
    if ((kind == 1 && !emptyRest) || !m.open.pieces.empty()) m.EndParagraph(false);
    m.lineSplit = false;
    m.centredInLine = false;
    if (kind == 2 && m.inRegion) OnRegionEnd(0);
    return 0;
}

namespace {

using librevenge::RVNGPropertyList;
using librevenge::RVNGPropertyListVector;
using librevenge::RVNGString;

// How a region is shown (the README's meaning table).
enum class RegionRole { kHeader, kFooter, kNote };

// How each region is shown. The region's own opening command comes out as its
// first characters: BH opens a header, BF a footer; BC and the region operand of
// the control sequences open notes.
RegionRole RoleOf(const Region &region) {
    std::string keyword;
    bool inCommand = false;
    for (const Paragraph &p : region.paragraphs) {
        for (const Piece &piece : p.pieces) {
            if (piece.kind != Piece::kText) return RegionRole::kNote;
            for (char ch : piece.text) {
                if (!inCommand) {
                    if (ch == ' ') continue;
                    if (ch != '<') return RegionRole::kNote;
                    inCommand = true;
                } else if (ch == '=' || ch == '>' || keyword.size() > 2) {
                    if (keyword == "BH") return RegionRole::kHeader;
                    if (keyword == "BF") return RegionRole::kFooter;
                    return RegionRole::kNote;
                } else if (static_cast<unsigned char>(ch) > '/') {
                    keyword += ch;
                }
            }
        }
    }
    return RegionRole::kNote;
}

const char *AlignmentName(int32_t alignment) {
    switch (alignment) {
    case 3: return "center";
    case 4: return "justify";
    default: return "left";
    }
}

// librevenge writes inches; positions come in twips.
double Inches(int32_t twips) { return twips / 1440.0; }

RVNGPropertyList ParagraphProperties(const Paragraph &p) {
    const Layout &l = p.layout;
    RVNGPropertyList props;
    props.insert("fo:text-align", AlignmentName(l.alignment));
    // Left margin from the L mark, the first line from the B mark when a ruler set
    // one, the right indent as far inside the right margin as the '<' mark stands.
    const int32_t left = l.leftMargin > 0 ? l.leftMargin : 0;
    props.insert("fo:margin-left", Inches(left));
    props.insert("fo:margin-right", Inches(l.rightIndent > 0 ? l.rightIndent : 0));
    props.insert("fo:text-indent", Inches(l.bMark > 0 ? l.bMark - left : 0));
    if (p.pageBreakBefore) props.insert("fo:break-before", "page");
    // Ruler positions count from the start of the ruler; the stops count from the
    // paragraph's left margin.
    RVNGPropertyListVector tabs;
    for (const TabStopRecord &stop : l.tabs) {
        if (stop.position <= left) continue;
        RVNGPropertyList tab;
        switch (stop.type) {
        case 2: tab.insert("style:type", "right"); break;
        case 3: tab.insert("style:type", "center"); break;
        case 4: {
            tab.insert("style:type", "char");
            const char align[2] = {static_cast<char>(stop.alignChar ? stop.alignChar : '.'), 0};
            tab.insert("style:char", align);
            break;
        }
        default: tab.insert("style:type", "left"); break;
        }
        tab.insert("style:position", Inches(stop.position - left));
        if (stop.leaderChar > ' ' && stop.leaderChar < 127) {
            const char leader[2] = {static_cast<char>(stop.leaderChar), 0};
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
    if (size != kDefaultSize) props.insert("fo:font-size", size / 20.0, librevenge::RVNG_POINT);
    if (attributes & kBold) props.insert("fo:font-weight", "bold");
    if (attributes & kUnderline) {
        props.insert("style:text-underline-type", "single");
        props.insert("style:text-underline-style", "solid");
    }
    if (attributes & kItalic) props.insert("fo:font-style", "italic");
    if (attributes & kStrike) {
        props.insert("style:text-line-through-type", "single");
        props.insert("style:text-line-through-style", "solid");
    }
    if (attributes & kMonospace) props.insert("style:font-name", "Liberation Mono");
    return props;
}

void ReplayParagraph(const Paragraph &p, bool boxed, librevenge::RVNGTextInterface &out) {
    RVNGPropertyList props = ParagraphProperties(p);
    if (boxed) {
        // A note stands in its place in the text, set apart in a box.
        props.insert("fo:border", "0.5pt solid #000000");
        props.insert("fo:padding", 0.04);
        props.insert("fo:background-color", "#f2f2f2");
    }
    out.openParagraph(props);
    size_t i = 0;
    while (i < p.pieces.size()) {
        // One span for each run of pieces with the same attributes and size;
        // plain text needs none.
        const uint8_t attributes = p.pieces[i].attributes;
        const int32_t size = p.pieces[i].size;
        const bool span = attributes || size != kDefaultSize;
        if (span) out.openSpan(SpanProperties(attributes, size));
        for (; i < p.pieces.size() && p.pieces[i].attributes == attributes &&
               p.pieces[i].size == size;
             ++i) {
            if (p.pieces[i].kind == Piece::kTab) {
                out.insertTab();
            } else {
                out.insertText(RVNGString(p.pieces[i].text.c_str()));
            }
        }
        if (span) out.closeSpan();
    }
    out.closeParagraph();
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

void OdtRenderer::Replay(librevenge::RVNGTextInterface &out) const {
    const Model &m = *model_;
    std::vector<RegionRole> roles;
    for (const Region &r : m.regions) roles.push_back(RoleOf(r));

    RVNGPropertyList meta;
    meta.insert("meta:generator", "mass11 odt");
    if (!title_.empty()) meta.insert("dc:title", title_.c_str());
    out.setDocumentMetaData(meta);
    out.startDocument(RVNGPropertyList());
    RVNGPropertyList page;
    page.insert("fo:page-width", 8.5);
    page.insert("fo:page-height", 11.0);
    // Letter paper with a text width of 7.5 inches: the 10800 twips that a read
    // starts with as the right margin, counted like the ruler from its start.
    page.insert("fo:margin-left", 0.5);
    page.insert("fo:margin-right", 0.5);
    page.insert("fo:margin-top", 1.0);
    page.insert("fo:margin-bottom", 1.0);
    out.openPageSpan(page);
    // The first header and the first footer serve every page; a later one is
    // shown as a note where it stands, so that no text is lost.
    int32_t header = -1, footer = -1;
    for (size_t r = 0; r < m.regions.size(); ++r) {
        int32_t &first = roles[r] == RegionRole::kHeader ? header : footer;
        if (roles[r] == RegionRole::kNote) continue;
        if (first >= 0) {
            roles[r] = RegionRole::kNote;
            continue;
        }
        first = static_cast<int32_t>(r);
        RVNGPropertyList occurrence;
        occurrence.insert("librevenge:occurrence", "all");
        if (roles[r] == RegionRole::kHeader) {
            out.openHeader(occurrence);
        } else {
            out.openFooter(occurrence);
        }
        for (const Paragraph &p : m.regions[r].paragraphs) ReplayParagraph(p, false, out);
        if (roles[r] == RegionRole::kHeader) {
            out.closeHeader();
        } else {
            out.closeFooter();
        }
    }
    for (const Paragraph &p : m.body) {
        if (p.region < 0) {
            ReplayParagraph(p, false, out);
        } else if (roles[p.region] == RegionRole::kNote) {
            for (const Paragraph &q : m.regions[p.region].paragraphs) ReplayParagraph(q, true, out);
        }
    }
    // A line still open when the events stopped (a read cut short) is kept.
    if (!m.inRegion && !m.open.pieces.empty()) {
        Paragraph last = m.open;
        last.layout = m.layout;
        ReplayParagraph(last, false, out);
    }
    out.closePageSpan();
    out.endDocument();
}

std::string OdtRenderer::PartXml(bool styles) const {
    std::string xml;
    XmlWriter writer(xml);
    OdtGenerator generator;
    generator.addDocumentHandler(&writer, styles ? ODF_STYLES_XML : ODF_CONTENT_XML);
    Replay(generator);
    return xml;
}

bool OdtRenderer::Package(std::string &bytes, std::string &error) const {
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

    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &zerr);
    zip_t *archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &zerr) : nullptr;
    if (!archive) {
        error = std::string("cannot start the package: ") + zip_error_strerror(&zerr);
        zip_error_fini(&zerr);
        if (buffer) zip_source_free(buffer);
        return false;
    }
    zip_source_keep(buffer);  // read back after zip_close
    // The same bytes for the same document: every entry gets one fixed time.
    // Zip times are local; noon on 2000-01-01 UTC stays a valid date in every zone.
    const time_t kEntryTime = 946728000;
    static const char kMimeType[] = "application/vnd.oasis.opendocument.text";
    bool ok = true;
    auto add = [&](const char *name, const char *data, size_t size, bool stored) {
        zip_source_t *src = zip_source_buffer(archive, data, size, 0);
        const zip_int64_t index = src ? zip_file_add(archive, name, src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (src) zip_source_free(src);
            ok = false;
            return;
        }
        // The mimetype comes first and uncompressed, so tools recognise the package.
        zip_set_file_compression(archive, index, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        zip_file_set_mtime(archive, index, kEntryTime, 0);
    };
    add("mimetype", kMimeType, sizeof kMimeType - 1, true);
    for (int i = 0; i < 5; ++i) add(kNames[i], parts[i].data(), parts[i].size(), false);
    if (!ok || zip_close(archive) != 0) {
        error = std::string("cannot write the package: ") + zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(buffer);
        return false;
    }

    zip_stat_t st;
    ok = zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0;
    if (ok) {
        bytes.resize(st.size);
        ok = zip_source_read(buffer, &bytes[0], st.size) == static_cast<zip_int64_t>(st.size);
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    if (!ok) error = "cannot read the package back from memory";
    return ok;
}

void OdtRenderer::End() {
    std::string bytes, error;
    if (Package(bytes, error)) {
        out_.Write(bytes);
    } else {
        out_.Fail(error);
    }
}

std::unique_ptr<Renderer> MakeOdtRenderer(Output &out, const RenderOptions &options) {
    return std::make_unique<OdtRenderer>(out, options);
}

}  // namespace mass11

extern "C" mass11::RendererMaker mass11_odt_renderer() { return mass11::MakeOdtRenderer; }
