// SPDX-License-Identifier: Apache-2.0
// trace: JSON Lines, one object per call between host and filter: each output
// routine call with its id, name and every argument (and the host's answer to
// OutBreak), and each entry call the host made with its result. What the
// calls mean goes on to a document model that writes nothing, so that the
// trace counts lines, text and pages as every other format does.
#include <nlohmann/json.hpp>

#include "model/cp437.h"
#include "writers/registry.h"

namespace mass11 {

namespace {

using nlohmann::ordered_json;

// Takes the paragraphs and lets them go.
class NoWriter : public DocumentWriter {
  public:
    void OnParagraph(const Paragraph &) override {}
};

// The calls, observed, are written; their meaning goes on to the model.
class TraceRenderer : public Renderer, public CallObserver {
  public:
    explicit TraceRenderer(Output &out) : out_(out), meaning_(std::make_unique<NoWriter>()) {}

    CallObserver *Calls() override { return this; }

    // A routine call is traced when it belongs to the page asked for: the
    // model knows, from the page breaks it has followed. Each call reaches
    // the trace before its meaning reaches the model, except OutBreak, whose
    // answer comes from the model: it is judged as the model stood before it.
    void OnRoutineCall(const RoutineCall &call, int32_t answer) override {
        if (before_) return;
        if (!(call.id == MASS11_OUT_BREAK ? visibleAtBreak_ : meaning_.Visible())) return;
        ordered_json line;
        line["id"] = call.id;
        line["name"] = call.name;
        for (int i = 0; i < call.argCount; ++i) line[call.argNames[i]] = call.args[i];
        if (call.tabStop != nullptr) {
            line["type"] = call.tabStop->type;
            line["alignChar"] = call.tabStop->alignChar;
            line["leaderChar"] = call.tabStop->leaderChar;
            line["position"] = call.tabStop->position;
        }
        if (call.id == MASS11_OUT_CHAR) {
            const Utf8Char &c = kCp437Utf8[call.args[0] & 0xFF];
            line["text"] = std::string(c.bytes, c.length);
        }
        // The host's context pointer changes from run to run; its tag does not.
        line["userPointer"] = call.userPointer != nullptr ? "host" : "null";
        line["userData"] = reinterpret_cast<uintptr_t>(call.userData);
        if (call.id == MASS11_OUT_BREAK) line["answer"] = answer;
        Emit(line);
    }

    void OnEntryResult(const char *entry, int32_t result) override {
        if (before_) return;
        ordered_json line;
        line["entry"] = entry;
        line["result"] = result;
        Emit(line);
    }

    void OnEntryCall(const char *entry, const char *argument, int64_t value) override {
        if (before_) return;
        ordered_json line;
        line["entry"] = entry;
        if (argument != nullptr) line[argument] = value;
        Emit(line);
    }

    void OnDocumentInfo(const FilterInfo &info) override {
        meaning_.OnDocumentInfo(info);
        if (before_) return;
        ordered_json line;
        line["info"]["kind"] = info.kind;
        line["info"]["version"] = info.version;
        std::string name(info.name, strnlen(info.name, sizeof info.name));
        line["info"]["name"] = name;
        Emit(line);
    }

    // The calls' meaning, to be counted.
    void OnSectionStart() override { meaning_.OnSectionStart(); }
    void OnChar(uint16_t code) override { meaning_.OnChar(code); }
    void OnSpecialChar(uint16_t code) override { meaning_.OnSpecialChar(code); }
    void OnProperty(int32_t selector, int32_t a, int32_t b, int32_t c) override {
        meaning_.OnProperty(selector, a, b, c);
    }
    void OnTabStop(const TabStopRecord &stop) override { meaning_.OnTabStop(stop); }
    void OnSizeProperty(int32_t twiceSize) override { meaning_.OnSizeProperty(twiceSize); }
    void OnRegionBegin(uint32_t code, uint32_t position) override {
        meaning_.OnRegionBegin(code, position);
    }
    void OnRegionEnd(uint32_t code) override { meaning_.OnRegionEnd(code); }
    int32_t OnBreak(uint16_t kind) override {
        visibleAtBreak_ = meaning_.Visible();
        return meaning_.OnBreak(kind);
    }
    void OnPageBounds(uint32_t breaksBefore) override { meaning_.OnPageBounds(breaksBefore); }
    // Only the page's own calls are traced.
    void OnPagesBefore() override {
        before_ = true;
        meaning_.OnPagesBefore();
    }
    void OnPageStart() override {
        before_ = false;
        meaning_.OnPageStart();
    }
    void OnRunEnd() override { meaning_.OnRunEnd(); }
    const DocumentCounts *Counts() const override { return meaning_.Counts(); }

  private:
    void Emit(const ordered_json &line) {
        // Bytes that are not UTF-8 (a name from a broken document) are replaced.
        out_.Write(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        out_.Put('\n');
    }

    Output &out_;
    DocumentModel meaning_;
    bool before_ = false;         // the pages before the one asked for
    bool visibleAtBreak_ = true;  // whether the model showed what came before an OutBreak
};

}  // namespace

std::unique_ptr<Renderer> MakeTraceRenderer(Output &out, const RenderOptions &) {
    return std::make_unique<TraceRenderer>(out);
}

}  // namespace mass11
