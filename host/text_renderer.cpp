// text: UTF-8, one output line per line of the document. Without --layout a
// tab is a tab character; with it, tabs are expanded to the ruler's stops
// (one column per 144 twips, counted from the left margin) with their leaders.
#include <string>
#include <vector>

#include "cp437.h"
#include "renderers.h"

namespace mass11 {

namespace {

constexpr int32_t kTwipsPerColumn = 144;

// The special characters as text (see the README's table).
std::string_view SpecialText(uint16_t code) {
    switch (code) {
    case 1: return "\t";        // tab
    case 3: return "*";         // insertion mark, written as the '*' it is keyed with
    case 4: return "\f";        // page break
    case 6: return "\xC2\xA0";  // no-break space
    case 7: return "\xC2\xAD";  // soft hyphen
    case 9: return "\t";        // decimal tab
    default: return std::string_view();
    }
}

class TextRenderer : public Renderer {
  public:
    using Renderer::Renderer;

    void OnChar(uint16_t code) override { Emit(code); }
    OutCharFn DirectCharRoutine() const override { return DirectChar; }
    void OnSpecialChar(uint16_t code) override {
        out_.Write(SpecialText(code));
        lineOpen_ = true;
    }
    int32_t OnBreak(uint16_t kind) override {
        if (kind == MASS11_BREAK_LINE || lineOpen_) out_.Put('\n');
        lineOpen_ = false;
        return 0;
    }

  private:
    // The characters' path: straight from the filter into the output buffer.
    // The full buffer is left to a call of its own, so that this path saves no
    // registers.
    static int32_t DirectChar(uint16_t code, void *, void *events) {
        TextRenderer *self = static_cast<TextRenderer *>(static_cast<DocumentEvents *>(events));
        const Utf8Char &c = kCp437Utf8[code & 0xFF];
        if (__builtin_expect(!self->out_.HasRoom(sizeof c.bytes), 0)) return self->EmitSlowly(code);
        self->out_.WriteShortUnchecked(c.bytes, c.length);
        self->lineOpen_ = true;
        return 0;
    }
    __attribute__((noinline)) int32_t EmitSlowly(uint16_t code) {
        Emit(code);
        return 0;
    }
    void Emit(uint16_t code) {
        const Utf8Char &c = kCp437Utf8[code & 0xFF];
        out_.WriteShort(c.bytes, c.length);
        lineOpen_ = true;
    }

    bool lineOpen_ = false;
};

class LayoutTextRenderer : public Renderer {
  public:
    using Renderer::Renderer;

    void OnChar(uint16_t code) override {
        const Utf8Char &c = kCp437Utf8[code & 0xFF];
        line_.append(c.bytes, c.length);
        ++column_;
    }
    void OnSpecialChar(uint16_t code) override {
        if (code == 1 || code == 9) return Tab();
        std::string_view text = SpecialText(code);
        line_.append(text.data(), text.size());
        if (code == 6) ++column_;
    }
    void OnProperty(int32_t selector, int32_t a, int32_t b, int32_t c) override {
        (void)a, (void)b;
        if (selector == MASS11_PROPERTY_INDENTS) leftMargin_ = c;
        if (selector == MASS11_PROPERTY_TABS_BEGIN) incoming_.clear();
        if (selector == MASS11_PROPERTY_TABS_END) stops_ = incoming_;
    }
    void OnTabStop(const TabStopRecord &stop) override { incoming_.push_back(stop); }
    int32_t OnBreak(uint16_t kind) override {
        Settle();
        if (kind == MASS11_BREAK_LINE || !line_.empty()) {
            out_.Write(line_);
            out_.Put('\n');
        }
        line_.clear();
        column_ = 0;
        return 0;
    }

  private:
    struct Pending {
        bool active = false;
        TabStopRecord stop{};
        int32_t stopColumn = 0;
        size_t startByte = 0;
        int32_t startColumn = 0;
    };

    static char Leader(const TabStopRecord &stop) {
        return stop.leaderChar > 32 && stop.leaderChar < 127 ? static_cast<char>(stop.leaderChar)
                                                             : ' ';
    }

    void Tab() {
        Settle();
        for (const TabStopRecord &stop : stops_) {
            int32_t column = (stop.position - leftMargin_) / kTwipsPerColumn;
            if (column <= column_) continue;
            if (stop.type == 2 || stop.type == 3 || stop.type == 4) {
                pending_ = Pending{true, stop, column, line_.size(), column_};
            } else {
                Pad(line_.size(), column - column_, Leader(stop));
            }
            return;
        }
        Pad(line_.size(), 1, ' ');
    }

    void Pad(size_t at, int32_t count, char leader) {
        if (count <= 0) return;
        line_.insert(at, static_cast<size_t>(count), leader);
        column_ += count;
    }

    // Places the text typed after a right, centre or decimal tab.
    void Settle() {
        if (!pending_.active) return;
        Pending p = pending_;
        pending_.active = false;
        int32_t width = column_ - p.startColumn;
        int32_t anchor = width;  // the columns that go before the stop
        if (p.stop.type == 3) anchor = width / 2;
        if (p.stop.type == 4) {
            anchor = 0;
            for (size_t i = p.startByte; i < line_.size() && line_[i] != '.'; ++i)
                if ((line_[i] & 0xC0) != 0x80) ++anchor;
        }
        Pad(p.startByte, p.stopColumn - anchor - p.startColumn, Leader(p.stop));
    }

    std::string line_;
    int32_t column_ = 0;
    int32_t leftMargin_ = 0;
    std::vector<TabStopRecord> stops_;
    std::vector<TabStopRecord> incoming_;
    Pending pending_;
};

}  // namespace

std::unique_ptr<Renderer> MakeTextRenderer(Output &out, const RenderOptions &options) {
    if (options.layout) return std::make_unique<LayoutTextRenderer>(out);
    return std::make_unique<TextRenderer>(out);
}

}  // namespace mass11
