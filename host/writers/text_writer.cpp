// SPDX-License-Identifier: Apache-2.0
// text: UTF-8, one output line per line of the document. Without --layout a
// tab is a tab character; with it, each tab is the gap the model gives it in
// the fixed-pitch layout, filled with its stop's leader. With --width the
// lines go out through the line wrapping (line_wrap.h).
#include "model/document.h"
#include "writers/line_wrap.h"
#include "writers/registry.h"

namespace mass11 {

namespace {

class TextWriter : public DocumentWriter {
  public:
    TextWriter(Output &out, bool layout, unsigned width)
        : destination_(out),
          wrapping_(width != 0 ? std::make_unique<WrappingOutput>(out, width) : nullptr),
          out_(wrapping_ ? *wrapping_ : out),
          layout_(layout) {}

    void OnParagraph(const Paragraph &paragraph) override {
        // The runs' text lies end to end: each stretch of runs is one write.
        uint32_t textFrom = 0, textTo = 0;
        auto flush = [&] {
            out_.Write(paragraph.text.substr(textFrom, textTo - textFrom));
            textFrom = textTo;
        };
        for (const Inline &item : paragraph.inlines) {
            if (item.kind != Inline::kText && textTo != textFrom) flush();
            switch (item.kind) {
            case Inline::kText:
                if (textTo == textFrom) textFrom = item.textBegin;
                textTo = item.textEnd;
                break;
            case Inline::kTab: Tab(paragraph, item); break;
            case Inline::kSpecial:
                // A form feed stays in the line, even where it breaks no page.
                if (item.special == Special::kPageBreakInRegion) {
                    out_.Put('\f');
                } else {
                    out_.Write(SpecialText(item.special));
                }
                break;
            }
        }
        if (textTo != textFrom) flush();
    }
    void OnLineEnd() override { out_.Put('\n'); }
    void OnPageBreak() override { out_.Put('\f'); }
    // The wrapping's unfinished last line; its failure is the output's.
    void End() override {
        if (wrapping_ && !wrapping_->Finish() && wrapping_->failed())
            destination_.Fail(wrapping_->error());
    }

  private:
    void Tab(const Paragraph &paragraph, const Inline &tab) {
        if (!layout_) return out_.Put('\t');
        const TabStop *stop = paragraph.StopOf(tab);
        const char leader = stop != nullptr ? stop->leader : ' ';
        for (int32_t i = 0; i < tab.columns; ++i) out_.Put(leader);
    }

    Output &destination_;
    std::unique_ptr<WrappingOutput> wrapping_;
    Output &out_;  // the wrapping, or the destination itself
    bool layout_;
};

}  // namespace

std::unique_ptr<DocumentWriter> MakeTextWriter(Output &out, const RenderOptions &options) {
    return std::make_unique<TextWriter>(out, options.Flag("layout"), options.Number("width"));
}

}  // namespace mass11
