// trace: JSON Lines, one object per call between host and filter: each output
// routine call with its id, name and every argument (and the host's answer to
// OutBreak), and each entry call the host made with its result.
#include <nlohmann/json.hpp>

#include "model/cp437.h"
#include "writers/renderers.h"

namespace mass11 {

namespace {

using nlohmann::ordered_json;

class TraceRenderer : public Renderer {
  public:
    using Renderer::Renderer;

    bool WantsRoutineCalls() const override { return true; }
    void OnChar(uint16_t) override {}

    void OnRoutineCall(const RoutineCall &call, int32_t answer) override {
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
        ordered_json line;
        line["entry"] = entry;
        line["result"] = result;
        Emit(line);
    }

    void OnEntryCall(const char *entry, const char *argument, int64_t value) override {
        ordered_json line;
        line["entry"] = entry;
        if (argument != nullptr) line[argument] = value;
        Emit(line);
    }

    void OnDocumentInfo(const FilterInfo &info) override {
        ordered_json line;
        line["info"]["kind"] = info.kind;
        line["info"]["version"] = info.version;
        std::string name(info.name, strnlen(info.name, sizeof info.name));
        line["info"]["name"] = name;
        Emit(line);
    }

  private:
    void Emit(const ordered_json &line) {
        // Bytes that are not UTF-8 (a name from a broken document) are replaced.
        out_.Write(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        out_.Put('\n');
    }
};

}  // namespace

std::unique_ptr<Renderer> MakeTraceRenderer(Output &out, const RenderOptions &) {
    return std::make_unique<TraceRenderer>(out);
}

}  // namespace mass11
