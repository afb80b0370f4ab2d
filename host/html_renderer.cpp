// html: one self-contained page. Each line of the document is a paragraph
// with its alignment, indents, size and tab stops; attributes are spans with
// one class per attribute number, styled by the page's own stylesheet;
// regions are boxes set apart from the text.
#include <stdio.h>

#include <string>
#include <vector>

#include "cp437.h"
#include "renderers.h"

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

// The place in this list is the attribute's bit in both masks, and the number names its class in
// the stylesheet, as in .a10. AttributeBit and Content each loop over five places, so a new entry
// needs both loops and a style rule changed with it.
constexpr int kAttributes[] = {2, 4, 5, 10, 11};

// Attribute 5 stands third, so it gives 1 << 2 = 4. A number not listed gives 0, which leaves the
// mask as it was whether OnProperty sets or clears it.
int AttributeBit(int32_t attribute) {
    for (int i = 0; i < 5; ++i)
        if (kAttributes[i] == attribute) return 1 << i;
    return 0;
}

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
    snprintf(text, sizeof text, "%gpt", twips / 20.0);
    return text;
}

const char *TabType(int32_t type) {
    switch (type) {
    case 2: return "right";
    case 3: return "center";
    case 4: return "decimal";
    default: return "left";
    }
}

// Writes as the events come and never goes back, so a start tag carries the properties known when
// it is written. Elements nest as region, paragraph, span; regionOpen_, paragraphOpen_ and
// spanAttributes_ tell which are open in the output.
class HtmlRenderer : public Renderer {
  public:
    HtmlRenderer(Output &out, const RenderOptions &options)
        : Renderer(out), title_(options.title) {}

    void Begin() override {
        std::string head =
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
        AppendEscaped(head, title_.empty() ? std::string("Mass 11 document") : title_);
        head += "</title>\n<style>\n";
        head += kStyleSheet;
        head += "</style>\n</head>\n<body>\n";
        out_.Write(head);
    }

    void End() override {
        CloseParagraph();
        if (regionOpen_) out_.Write("</div>\n");
        regionOpen_ = false;
        out_.Write("</body>\n</html>\n");
    }

    void OnChar(uint16_t code) override {
        Content();
        // The mask keeps the index within the 256 entries. The first byte alone is enough to test:
        // the characters escaped here are single bytes, and a longer UTF-8 form starts above 0x7F.
        const Utf8Char &c = kCp437Utf8[code & 0xFF];
        switch (c.bytes[0]) {
        case '&': out_.Write("&amp;"); break;
        case '<': out_.Write("&lt;"); break;
        case '>': out_.Write("&gt;"); break;
        default: out_.Write(c.bytes, c.length);
        }
    }

    void OnSpecialChar(uint16_t code) override {
        // A rule cannot stand inside a paragraph element, so the paragraph ends first. Characters
        // after it in the same line open a new one through Content.
        if (code == 4) {
            CloseParagraph();
            out_.Write("<hr class=\"page-break\">\n");
            return;
        }
        Content();
        switch (code) {
        // Both tab codes become a plain tab character, which the stylesheet's pre-wrap keeps and
        // shows at steps of 8; the document's own stops go only into data-tabs.
        case 1: out_.Put('\t'); break;
        case 3: out_.Put('*'); break;
        case 6: out_.Write("&nbsp;"); break;
        case 7: out_.Write("&shy;"); break;
        case 9: out_.Put('\t'); break;
        default: break;
        }
    }

    // Nothing is written here. A changed attribute shows at the next character, through Content;
    // alignment, indents and stops wait for the next paragraph to open, so a change in mid-line
    // leaves the open one as it is.
    void OnProperty(int32_t selector, int32_t a, int32_t b, int32_t c) override {
        switch (selector) {
        case MASS11_PROPERTY_ATTRIBUTE:
            if (b != 0)
                attributes_ |= AttributeBit(a);
            else
                attributes_ &= ~AttributeBit(a);
            break;
        case MASS11_PROPERTY_ALIGNMENT: alignment_ = a; break;
        case MASS11_PROPERTY_INDENTS:
            firstLine_ = a;
            rightIndent_ = b;
            leftIndent_ = c;
            break;
        case MASS11_PROPERTY_TABS_BEGIN: incoming_.clear(); break;
        // Stops gather in incoming_ and replace the list in force only here, so a paragraph opened
        // before the new list ends still gets the former one whole.
        case MASS11_PROPERTY_TABS_END: stops_ = incoming_; break;
        default: break;
        }
    }

    void OnTabStop(const TabStopRecord &stop) override { incoming_.push_back(stop); }

    void OnSizeProperty(int32_t twiceSize) override {
        // The value is twice the size in twips: 480 gives 240, which is 12pt. The limits below are
        // 4 and 96 points, both included.
        int32_t size = twiceSize / 2;
        // Sizes a browser cannot show sensibly keep the one in force.
        if (size >= 80 && size <= 1920) size_ = size;
    }

    void OnRegionBegin(uint32_t, uint32_t) override {
        CloseParagraph();
        // Boxes do not nest in the output: a second begin closes the first, so one flag is enough.
        if (regionOpen_) out_.Write("</div>\n");
        out_.Write("<div class=\"region\">\n");
        regionOpen_ = true;
    }

    void OnRegionEnd(uint32_t) override {
        CloseParagraph();
        if (regionOpen_) out_.Write("</div>\n");
        regionOpen_ = false;
    }

    int32_t OnBreak(uint16_t kind) override {
        // An empty line is an empty paragraph; a line whose paragraph a region
        // or a page break has closed already needs none.
        if (kind == MASS11_BREAK_LINE && !paragraphOpen_ && !lineHadParagraph_) OpenParagraph();
        CloseParagraph();
        lineHadParagraph_ = false;
        return 0;
    }

  private:
    // Before any character: the paragraph and the span of the attributes in force.
    void Content() {
        if (!paragraphOpen_) OpenParagraph();
        if (spanAttributes_ == attributes_) return;
        // Spans stand side by side: going from bold to bold and underlined closes a2 and opens one
        // span with a2 and a4. The stylesheet's joint rule for a4 and a10 needs both classes on
        // one element.
        if (spanAttributes_ != 0) out_.Write("</span>");
        spanAttributes_ = attributes_;
        if (attributes_ == 0) return;
        std::string open = "<span class=\"";
        for (int i = 0; i < 5; ++i) {
            if ((attributes_ & (1 << i)) == 0) continue;
            if (open.back() != '"') open += ' ';
            open += "a" + std::to_string(kAttributes[i]);
        }
        open += "\">";
        out_.Write(open);
    }

    void OpenParagraph() {
        int32_t alignment = alignment_ == 3 || alignment_ == 4 ? alignment_ : 1;
        std::string p = "<p class=\"al" + std::to_string(alignment) + "\"";
        std::string style;
        if (leftIndent_ > 0) style += "margin-left:" + Points(leftIndent_) + ";";
        if (rightIndent_ > 0) style += "margin-right:" + Points(rightIndent_) + ";";
        // CSS counts text-indent from the paragraph's left edge, while firstLine_ shares its
        // origin with leftIndent_: 360 with a left indent of 720 gives -18pt, a hanging first
        // line. A firstLine_ of 0 writes nothing.
        if (firstLine_ != 0) style += "text-indent:" + Points(firstLine_ - leftIndent_) + ";";
        if (size_ != kDefaultSize) style += "font-size:" + Points(size_) + ";";
        if (!style.empty()) p += " style=\"" + style + "\"";
        if (!stops_.empty()) {
            p += " data-tabs=\"";
            for (size_t i = 0; i < stops_.size(); ++i) {
                const TabStopRecord &t = stops_[i];
                if (i > 0) p += ' ';
                p += std::string(TabType(t.type)) + ":" + Points(t.position);
                if (t.leaderChar > 32 && t.leaderChar < 127) {
                    p += ":";
                    AppendEscaped(p, std::string(1, static_cast<char>(t.leaderChar)));
                }
            }
            p += "\"";
        }
        p += ">";
        out_.Write(p);
        paragraphOpen_ = true;
        // Stays set after CloseParagraph, so that OnBreak can tell a line already written from an
        // empty one.
        lineHadParagraph_ = true;
    }

    void CloseParagraph() {
        if (!paragraphOpen_) return;
        if (spanAttributes_ != 0) out_.Write("</span>");
        // The attributes may still be in force: with the span noted as closed, Content opens it
        // again in the next paragraph.
        spanAttributes_ = 0;
        out_.Write("</p>\n");
        paragraphOpen_ = false;
    }

    static constexpr int32_t kDefaultSize = 240;

    std::string title_;
    int attributes_ = 0;
    int spanAttributes_ = 0;
    int32_t alignment_ = 1;
    int32_t firstLine_ = 0;
    int32_t rightIndent_ = 0;
    int32_t leftIndent_ = 0;
    int32_t size_ = kDefaultSize;
    std::vector<TabStopRecord> stops_;
    std::vector<TabStopRecord> incoming_;
    bool paragraphOpen_ = false;
    bool lineHadParagraph_ = false;
    bool regionOpen_ = false;
};

}  // namespace

std::unique_ptr<Renderer> MakeHtmlRenderer(Output &out, const RenderOptions &options) {
    return std::make_unique<HtmlRenderer>(out, options);
}

}  // namespace mass11
