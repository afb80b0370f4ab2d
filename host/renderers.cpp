/*
 * Keeps one table of output formats, shared by listing, lookup and registration; registering a
 * name it already holds replaces that entry in place, so the name keeps its position.
 */
#include "renderers.h"

namespace mass11 {

namespace {

std::vector<RendererInfo> &Registry() {
    // Built on the first call, so even another file's static initialiser finds the table filled.
    static std::vector<RendererInfo> registry = {
        {"text", ".txt", "UTF-8 text, one line per line of the document", false, MakeTextRenderer},
        {"html", ".html", "one self-contained HTML page", false, MakeHtmlRenderer},
        {"trace", ".jsonl", "every call between host and filter, as JSON Lines", false,
         MakeTraceRenderer},
#ifdef MASS11_HAVE_ODT
        {"odt", ".odt", "an OpenDocument text package, through librevenge and libodfgen", true,
         MakeOdtRenderer},
#endif
    };
    return registry;
}

}  // namespace

const std::vector<RendererInfo> &Renderers() { return Registry(); }

const RendererInfo *FindRenderer(const std::string &name) {
    for (const RendererInfo &info : Registry())
        if (info.name == name) return &info;
    return nullptr;
}

void RegisterRenderer(RendererInfo info) {
    for (RendererInfo &existing : Registry()) {
        if (existing.name == info.name) {
            existing = std::move(info);
            return;
        }
    }
    // Growth may move the entries: a pointer FindRenderer returned earlier must not be used after
    // a new name is added.
    Registry().push_back(std::move(info));
}

}  // namespace mass11
