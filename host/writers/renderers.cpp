#include "writers/renderers.h"

#include "model/document_model.h"

#ifdef MASS11_HAVE_ODT
#include "filter/module.h"
#include "system/dynamic_library.h"
#include "writers/odt_writer.h"
#endif

namespace mass11 {

namespace {

#ifdef MASS11_HAVE_ODT
// Takes the place of a renderer that cannot be made; its output has failed.
class FailedRenderer : public Renderer {
  public:
    void OnChar(uint16_t) override {}
};

// The odt renderer's libraries take longer to load than a short conversion
// takes, so they live in a library of their own that is loaded here, once
// for the whole run (parallel jobs included), the first time it is needed.
std::unique_ptr<Renderer> MakeOdtRendererOnDemand(Output &out, const RenderOptions &options) {
    struct Loaded {
        RendererMaker make = nullptr;
        std::string error;
    };
    static const Loaded loaded = [] {
        Loaded result;
        const std::string path = PackageLibraryPath(MASS11_ODT_LIBRARY);
        std::string why;
        void *library = OpenDynamicLibrary(path, &why);
        auto entry = library == nullptr ? nullptr
                                        : reinterpret_cast<RendererMaker (*)()>(
                                              FindDynamicSymbol(library, "mass11_odt_renderer"));
        if (entry != nullptr) {
            result.make = entry();  // the library stays loaded until the program ends
        } else {
            if (library != nullptr) why = "it lacks mass11_odt_renderer";
            result.error = "cannot load the odt renderer from " + path + ": " + why;
            CloseDynamicLibrary(library);
        }
        return result;
    }();
    if (loaded.make != nullptr) return loaded.make(out, options);
    out.Fail(loaded.error);
    return std::make_unique<FailedRenderer>();
}
#endif

// A format written from the document model.
template <WriterMaker makeWriter>
std::unique_ptr<Renderer> FromModel(Output &out, const RenderOptions &options) {
    return MakeModelRenderer(out, options, makeWriter);
}

std::vector<RendererInfo> &Registry() {
    static std::vector<RendererInfo> registry = {
        {"text", ".txt", "UTF-8 text, one line per line of the document", false,
         FromModel<MakeTextWriter>},
        {"html", ".html", "one self-contained HTML page", false, FromModel<MakeHtmlWriter>},
        {"md", ".md", "GitHub-flavoured Markdown", false, FromModel<MakeMarkdownWriter>},
        {"pandoc", ".json", "pandoc's JSON document tree, for pandoc -f json", false,
         FromModel<MakePandocWriter>},
        {"trace", ".jsonl", "a trace of every call between host and filter, as JSON Lines", false,
         MakeTraceRenderer, 128},
#ifdef MASS11_HAVE_ODT
        {"odt", ".odt", "an OpenDocument text package, through librevenge and libodfgen", true,
         MakeOdtRendererOnDemand},
#endif
    };
    return registry;
}

}  // namespace

const std::vector<RendererInfo> &Renderers() { return Registry(); }

std::unique_ptr<Renderer> MakeTextRenderer(Output &out, const RenderOptions &options) {
    return MakeModelRenderer(out, options, MakeTextWriter);
}

std::unique_ptr<Renderer> MakeHtmlRenderer(Output &out, const RenderOptions &options) {
    return MakeModelRenderer(out, options, MakeHtmlWriter);
}

std::unique_ptr<Renderer> MakeModelRenderer(Output &out, const RenderOptions &options,
                                            WriterMaker makeWriter) {
    return std::make_unique<DocumentModel>(
        makeWriter(out, options), options.title,
        options.keepCommands ? CommandText::kKept : CommandText::kLeftOut);
}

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
    Registry().push_back(std::move(info));
}

}  // namespace mass11
