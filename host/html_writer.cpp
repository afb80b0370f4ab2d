// html: one self-contained page. Each paragraph of the model is a <p> with its
// alignment, indents, size and tab stops; attributes are spans with one class
// per attribute, styled by the page's own stylesheet; regions are boxes set
// apart from the text, with their role as a class.
#include <stdio.h>

#include <string>

#include "document_model.h"

namespace mass11 {

namespace {

// The meaning of each attribute, alignment and region (the README's table).
constexpr const char *kStyleSheet =
    "body{font-family:serif;max-width:48em;margin:2em auto;padding:0 1em}\n"
    "p{margin:0;min-height:1.2em;white-space:pre-wrap;tab-size:8}\n"
    ".al1{text-align:left}\n"
    ".al3{text-align:center}\n"
    ".al4{text-align:justify}\n"
    ".a2{font-weight:bold}\n"
    ".a4{text-decoration:underline}\n"
    ".a5{font-style:italic}\n"
    ".a10{text-decoration:line-through}\n"
    ".a4.a10{text-decoration:underline line-through}\n"
    ".a11{font-family:monospace}\n"
    ".region{border:1px solid #888;background:#f4f4f4;padding:.3em .6em;margin:.5em 0}\n"
    "hr.page-break{border:0;border-top:1px dashed #aaa;margin:1em 0}\n";

// The filter's attribute numbers, in the order of the model's bits.
constexpr int kAttributeNumbers[] = {2, 4, 5, 10, 11};

// The quote matters for the data-tabs value, which a bare one would end. Bytes from 0x80 up match
// no case, so UTF-8 text passes whole.
void AppendEscaped(std::string &to, std::string_view text) {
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

// Twips as points, without needless digits.
std::string Points(int32_t twips) {
    char text[32];
    // A point is 20 twips: 240 gives 12pt and 250 gives 12.5pt.
    snprintf(text, sizeof text, "%gpt", twips / 20.0);
    return text;
}

const char *TabKindName(TabKind kind) {
    switch (kind) {
    case TabKind::kRight: return "right";
    case TabKind::kCentred: return "center";
    case TabKind::kDecimal: return "decimal";
    case TabKind::kLeft: break;
    }
    return "left";
}

const char *AlignmentClass(Alignment alignment) {
    switch (alignment) {
    case Alignment::kCentred: return "al3";
    case Alignment::kJustified: return "al4";
    case Alignment::kLeft: break;
    }
    return "al1";
}

// The name stands beside the class region, which alone has a rule in the stylesheet, so the three
// roles look alike on the page.
const char *RoleName(RegionRole role) {
    switch (role) {
    case RegionRole::kHeader: return "header";
    case RegionRole::kFooter: return "footer";
    case RegionRole::kNote: break;
    }
    return "note";
}

// Each paragraph arrives finished, so only a region's box stays open between calls, and nothing
// here records it: the nesting rests on the caller pairing the region calls and placing page
// breaks between paragraphs, as DocumentModel does.
class HtmlWriter : public DocumentWriter {
  public:
    HtmlWriter(Output &out, const RenderOptions &options) : out_(out), title_(options.title) {}

    void Begin(const DocumentStart &) override {
        std::string head =
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
        AppendEscaped(head, title_.empty() ? std::string("Mass 11 document") : title_);
        head += "</title>\n<style>\n";
        head += kStyleSheet;
        head += "</style>\n</head>\n<body>\n";
        out_.Write(head);
    }

    // An open box is not closed here; DocumentModel::OnRunEnd closes its region before it calls
    // this.
    void End() override { out_.Write("</body>\n</html>\n"); }

    void OnParagraph(const Paragraph &paragraph) override {
        std::string html;
        OpenParagraph(html, paragraph.style);
        uint8_t span = 0;
        for (const Inline &item : paragraph.inlines) {
            // Neighbours with equal attributes share one span, tabs and specials included. A
            // change closes the span and opens one with the whole new set, so spans never nest; as
            // span starts from 0, each paragraph opens its own.
            if (item.attributes != span) {
                if (span != 0) html += "</span>";
                span = item.attributes;
                if (span != 0) OpenSpan(html, span);
            }
            switch (item.kind) {
            case Inline::kText: AppendEscaped(html, paragraph.Text(item)); break;
            // The item's resolved columns are not used: the browser spaces the tab by the
            // stylesheet's tab-size.
            case Inline::kTab: html += '\t'; break;
            case Inline::kSpecial:
                switch (item.special) {
                case Special::kNoBreakSpace: html += "&nbsp;"; break;
                case Special::kSoftHyphen: html += "&shy;"; break;
                // An insertion mark gives an asterisk; a page break inside a region gives empty
                // text and so adds no characters.
                default: html += SpecialText(item.special); break;
                }
                break;
            }
        }
        if (span != 0) html += "</span>";
        html += "</p>\n";
        out_.Write(html);
    }

    void OnPageBreak() override { out_.Write("<hr class=\"page-break\">\n"); }
    void OnRegionStart(RegionRole role) override {
        out_.Write(std::string("<div class=\"region ") + RoleName(role) + "\">\n");
    }
    void OnRegionEnd() override { out_.Write("</div>\n"); }

  private:
    static void OpenSpan(std::string &html, uint8_t attributes) {
        html += "<span class=\"";
        bool first = true;
        for (int i = 0; i < 5; ++i) {
            // Bit i stands for the number at place i: attributes 9, bits 0 and 3, gives the
            // classes a2 and a10.
            if ((attributes & (1 << i)) == 0) continue;
            if (!first) html += ' ';
            first = false;
            html += "a" + std::to_string(kAttributeNumbers[i]);
        }
        html += "\">";
    }

    static void OpenParagraph(std::string &html, const ParagraphStyle &style) {
        html += "<p class=\"";
        html += AlignmentClass(style.alignment);
        html += "\"";
        std::string css;
        if (style.leftMargin > 0) css += "margin-left:" + Points(style.leftMargin) + ";";
        if (style.rightIndent > 0) css += "margin-right:" + Points(style.rightIndent) + ";";
        // Already counted from the left margin, as CSS wants it, and negative for a hanging line,
        // hence the test for nonzero: -360 gives -18pt.
        if (style.firstLineIndent != 0) css += "text-indent:" + Points(style.firstLineIndent) + ";";
        if (style.fontSize != kDefaultFontSize) css += "font-size:" + Points(style.fontSize) + ";";
        if (!css.empty()) html += " style=\"" + css + "\"";
        // The ruler is followed without a test, so a style must come with one, even if it has no
        // stops; DocumentModel sets it before each paragraph it hands on.
        const std::vector<TabStop> &stops = style.ruler->stops;
        if (!stops.empty()) {
            html += " data-tabs=\"";
            for (size_t i = 0; i < stops.size(); ++i) {
                if (i > 0) html += ' ';
                // An entry is kind:position, with the leader as a third part when it is not a
                // space: a right stop at 1440 twips led by dots reads right:72pt:. in the
                // attribute.
                html += std::string(TabKindName(stops[i].kind)) + ":" + Points(stops[i].position);
                if (stops[i].leader != ' ') {
                    html += ":";
                    AppendEscaped(html, std::string(1, stops[i].leader));
                }
            }
            html += "\"";
        }
        html += ">";
    }

    // Held by reference: the output must outlive the writer.
    Output &out_;
    std::string title_;
};

}  // namespace

std::unique_ptr<DocumentWriter> MakeHtmlWriter(Output &out, const RenderOptions &options) {
    return std::make_unique<HtmlWriter>(out, options);
}

}  // namespace mass11
