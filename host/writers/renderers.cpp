#include "writers/renderers.h"

#include "model/document_model.h"

#if defined(MASS11_HAVE_ODT) || defined(MASS11_HAVE_PDF)
#include "filter/module.h"
#include "system/dynamic_library.h"
#endif

namespace mass11 {

namespace {

#if defined(MASS11_HAVE_ODT) || defined(MASS11_HAVE_PDF)
// Takes the place of a renderer that cannot be made; its output has failed.
class FailedRenderer : public Renderer {
  public:
    // Characters are dropped: FromLibrary has already failed the Output by the time this object
    // exists.
    void OnChar(uint16_t) override {}
};

// The odt and pdf renderers' libraries take longer to load than a short
// conversion takes, so each lives in a library of its own, beside the
// executable, that is loaded once for the whole run (parallel jobs
// included), the first time it is needed.
struct RendererLibrary {
    const char *format;  // for the message
    const char *file;
    const char *entry;  // returns the renderer's maker
};

// FromLibrary tests make; error holds the message to report when the library or its entry could
// not be found.
struct LoadedRenderer {
    RendererMaker make = nullptr;
    std::string error;
};

// Failure comes back as a value, so the caller's static can remember it just as it remembers
// success.
LoadedRenderer LoadRenderer(const RendererLibrary &wanted) {
    LoadedRenderer result;
    const std::string path = PackageLibraryPath(wanted.file);
    std::string why;
    void *library = OpenDynamicLibrary(path, &why);
    // The lookup is skipped for a null library, which leaves the opener's reason in why. The cast
    // must agree with the entry's real signature, no arguments and a RendererMaker returned, since
    // the compiler cannot check it.
    auto entry =
        library == nullptr
            ? nullptr
            : reinterpret_cast<RendererMaker (*)()>(FindDynamicSymbol(library, wanted.entry));
    if (entry != nullptr) {
        result.make = entry();  // the library stays loaded until the program ends
    } else {
        // Overwrites why just when the library did open, giving for example "cannot load the pdf
        // renderer from PATH: it lacks mass11_pdf_renderer".
        if (library != nullptr) why = std::string("it lacks ") + wanted.entry;
        result.error =
            std::string("cannot load the ") + wanted.format + " renderer from " + path + ": " + why;
        CloseDynamicLibrary(library);
    }
    return result;
}

// The library is a template argument, not a parameter, so each format gets its own function with
// its own static, and that function still fits the plain pointer type RendererMaker.
template <const RendererLibrary &kLibrary>
std::unique_ptr<Renderer> FromLibrary(Output &out, const RenderOptions &options) {
    // Initialised once, even when parallel jobs arrive together: the others wait for the first. A
    // failed load is kept too, so later documents get the same error without another attempt.
    static const LoadedRenderer loaded = LoadRenderer(kLibrary);
    if (loaded.make != nullptr) return loaded.make(out, options);
    out.Fail(loaded.error);
    return std::make_unique<FailedRenderer>();
}
#endif
#ifdef MASS11_HAVE_ODT
constexpr RendererLibrary kOdtLibrary = {"odt", MASS11_ODT_LIBRARY, "mass11_odt_renderer"};
#endif
#ifdef MASS11_HAVE_PDF
// The last string must equal the extern "C" name in pdf_writer.h; a mismatch shows up at first
// use, not when building.
constexpr RendererLibrary kPdfLibrary = {"pdf", MASS11_PDF_LIBRARY, "mass11_pdf_renderer"};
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
         FromLibrary<kOdtLibrary>},
#endif
#ifdef MASS11_HAVE_PDF
        {"pdf", ".pdf", "the printed page as PDF, with its fonts, through pango and cairo", true,
         FromLibrary<kPdfLibrary>},
#endif
    };
    return registry;
}

}  // namespace

// The reference is to the live table, so later registrations show through it and may invalidate
// iterators and element pointers.
const std::vector<RendererInfo> &Renderers() { return Registry(); }

std::unique_ptr<Renderer> MakeTextRenderer(Output &out, const RenderOptions &options) {
    return MakeModelRenderer(out, options, MakeTextWriter);
}

// Bypasses the registry's wrapper, as MakeTextRenderer does: the title is passed as given and an
// absent font reads as "", not "serif".
std::unique_ptr<Renderer> MakeHtmlRenderer(Output &out, const RenderOptions &options) {
    return MakeModelRenderer(out, options, MakeHtmlWriter);
}

std::unique_ptr<Renderer> MakeModelRenderer(Output &out, const RenderOptions &options,
                                            WriterMaker makeWriter) {
    return std::make_unique<DocumentModel>(
        makeWriter(out, options), options.title,
        options.keepCommands ? CommandText::kKept : CommandText::kLeftOut);
}

// The match is exact, including case. The pointer leads into the table, so it may dangle once a
// new name is registered.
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
