// SPDX-License-Identifier: Apache-2.0
#include "writers/registry.h"

#include <stdlib.h>

#include "model/writer_helpers.h"

#if defined(MASS11_HAVE_ODT) || defined(MASS11_HAVE_PDF)
#include "filter/module.h"
#include "system/dynamic_library.h"
#endif
#ifdef MASS11_HAVE_ODT
#include "writers/docx_writer.h"
#include "writers/odt_writer.h"
#endif

namespace mass11 {

namespace {

#if defined(MASS11_HAVE_ODT) || defined(MASS11_HAVE_PDF)
// Takes the place of a renderer that cannot be made; its output has failed.
class FailedRenderer : public Renderer {
  public:
    // Characters are dropped without a word: FromLibrary has already put the reason on the Output,
    // so a caller can drive this object like any other renderer and finds the failure there.
    void OnChar(uint16_t) override {}
};

// The odt and pdf renderers' libraries take longer to load than a short
// conversion takes, so each lives in a library of its own, beside the
// executable, that is loaded once for the whole run (parallel jobs
// included), the first time it is needed.
struct RendererLibrary {
    const char *format;  // for the message
    // Resolved by PackageLibraryPath, so this is a name to be found beside the program, not a full
    // path.
    const char *file;
    // Looked up by exact spelling, so the library has to export the symbol under this very name,
    // unmangled.
    const char *entry;  // returns the renderer's maker
};

// What one attempt to load leaves behind: either make is set, or error holds the whole message for
// the user. FromLibrary keeps it for the rest of the run.
struct LoadedRenderer {
    RendererMaker make = nullptr;
    std::string error;
};

// Opens the library, finds its entry function and calls it once to get the maker. Failure is
// reported through the result's error, for the caller to pass on to its Output.
LoadedRenderer LoadRenderer(const RendererLibrary &wanted) {
    LoadedRenderer result;
    const std::string path = PackageLibraryPath(wanted.file);
    std::string why;
    void *library = OpenDynamicLibrary(path, &why);
    // The cast is unchecked: the exported function must take no arguments and return a
    // RendererMaker, built against the same declarations as this program. A library that did not
    // open skips the lookup and joins the failure path below.
    auto entry =
        library == nullptr
            ? nullptr
            : reinterpret_cast<RendererMaker (*)()>(FindDynamicSymbol(library, wanted.entry));
    if (entry != nullptr) {
        result.make = entry();  // the library stays loaded until the program ends
    } else {
        // When the library opened but has no such symbol, the text from opening says nothing of
        // use, so it is replaced. The message then ends, for example, "it lacks
        // mass11_odt_renderer".
        if (library != nullptr) why = std::string("it lacks ") + wanted.entry;
        result.error =
            std::string("cannot load the ") + wanted.format + " renderer from " + path + ": " + why;
        CloseDynamicLibrary(library);
    }
    return result;
}

// One instance of this function exists for each library description, and so one static result
// each. The odt and docx formats name the same file but load separately, each with its own entry.
template <const RendererLibrary &kLibrary>
std::unique_ptr<Renderer> FromLibrary(Output &out, const RenderOptions &options) {
    // Initialised by the first call; other threads that arrive meanwhile wait for it. A failure is
    // kept as well: later documents get the same error without another attempt to load.
    static const LoadedRenderer loaded = LoadRenderer(kLibrary);
    if (loaded.make != nullptr) return loaded.make(out, options);
    out.Fail(loaded.error);
    return std::make_unique<FailedRenderer>();
}
#endif
#ifdef MASS11_HAVE_ODT
// At namespace scope these have static storage, which a template argument taken by reference
// needs; a local variable would not do.
constexpr RendererLibrary kOdtLibrary = {"odt", MASS11_ODT_LIBRARY, "mass11_odt_renderer"};
// The docx writer shares the odt library's packaging.
constexpr RendererLibrary kDocxLibrary = {"docx", MASS11_ODT_LIBRARY, "mass11_docx_renderer"};
#endif
#ifdef MASS11_HAVE_PDF
constexpr RendererLibrary kPdfLibrary = {"pdf", MASS11_PDF_LIBRARY, "mass11_pdf_renderer"};
#endif

// A format written from the document model.
template <WriterMaker makeWriter>
std::unique_ptr<Renderer> FromModel(Output &out, const RenderOptions &options) {
    return MakeModelRenderer(out, options, makeWriter);
}

// The maker as the registry hands it out: the options not given take their
// declared defaults, so a writer reads every option it has.
RendererInfo WithDefaults(RendererInfo info) {
    // The lambda owns the original maker and a copy of the option list, so it does not depend on
    // the RendererInfo staying where it is, and the entry can be moved into the registry or within
    // it.
    info.make = [make = std::move(info.make), declared = info.options](Output &out,
                                                                       const RenderOptions &given) {
        // Worked on as a copy: the caller's options stay as they were and can serve for the next
        // document.
        RenderOptions options = given;
        // The title is a file's name, any bytes; every format shows it as text.
        options.title = ValidUtf8(options.title);
        for (const FormatOption &option : declared) {
            // The lookup inserts a missing option, so afterwards each declared name is present. An
            // empty value counts as not given. An option whose default is itself empty, such as
            // pandoc-api, stays empty, which tells the writer that no choice was made. Values
            // under undeclared names pass through untouched.
            std::string &value = options.values[option.name];
            if (value.empty()) value = option.byDefault;
        }
        return make(out, options);
    };
    return info;
}

// Builds one entry of the registry and wraps its maker with WithDefaults, so built-in formats and
// those from RegisterRenderer treat their options alike.
RendererInfo Format(std::string name, std::string extension, std::string mediaType,
                    std::string description, bool needsFile, RendererMaker make,
                    std::vector<FormatOption> options = {}, uint32_t outputMultiple = 32) {
    return WithDefaults(RendererInfo{std::move(name), std::move(extension), std::move(mediaType),
                                     std::move(description), needsFile, make, std::move(options),
                                     outputMultiple});
}

// The default is empty, which is also how CheckOptionValue stores a flag turned off; a flag turned
// on is "1". A writer need only ask whether the value is empty.
FormatOption Flag(std::string name, std::string description) {
    return FormatOption{
        std::move(name), FormatOption::kFlag, "", std::move(description), 0, 0, {}, ""};
}

// The default goes to the writer straight from WithDefaults, without passing CheckOptionValue, so
// it must itself lie between least and most.
FormatOption Number(std::string name, std::string valueName, std::string description,
                    uint32_t least, uint32_t most, std::string byDefault) {
    return FormatOption{std::move(name),
                        FormatOption::kNumber,
                        std::move(valueName),
                        std::move(description),
                        least,
                        most,
                        {},
                        std::move(byDefault)};
}

// The default should be one of the choices, or empty to mean that none was made. CheckOptionValue
// refuses an empty value given explicitly, unless the choices list it.
FormatOption Choice(std::string name, std::string valueName, std::string description,
                    std::vector<std::string> choices, std::string byDefault) {
    return FormatOption{std::move(name),
                        FormatOption::kChoice,
                        std::move(valueName),
                        std::move(description),
                        0,
                        0,
                        std::move(choices),
                        std::move(byDefault)};
}

// At most 19 digits, because 9999999999999999999 still fits in 64 bits and some numbers of 20
// digits do not; strtoull then cannot overflow. It also keeps out the signs and leading spaces
// that strtoull would accept. Leading zeros pass.
bool Digits(const std::string &text) {
    return !text.empty() && text.size() <= 19 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

#ifdef MASS11_HAVE_ODT
// The office packages are built whole in memory: --max-memory bounds them.
FormatOption MaxMemory(const std::string &need) {
    // The default is written as plain bytes, the form CheckOptionValue reduces a given size to, so
    // the writer parses just one form. The 2G in the help text is typed by hand and has to follow
    // kDefaultOdtMemory.
    return FormatOption{"max-memory",
                        FormatOption::kSize,
                        "SIZE",
                        "refuse a document whose package would need more memory than SIZE while "
                        "it is built (default 2G; " +
                            need + ")",
                        0,
                        0,
                        {},
                        std::to_string(kDefaultOdtMemory)};
}
#endif

// The list is a static inside the function, so it is built on first use and is ready even for code
// that runs before main. It is returned open to change for RegisterRenderer; Renderers gives the
// read-only view.
std::vector<RendererInfo> &Registry() {
    // Every format written from the document model has it; the trace shows
    // the calls as they are.
    const FormatOption keepCommands =
        Flag("keep-commands",
             "keep the embedded commands (<BH=1>, <EF=1>, ...) in the text, every character the "
             "filter reported; by default they are left out");
    // The order here is the order in which Renderers lists the formats. Names must differ, since
    // FindRenderer stops at the first match.
    static std::vector<RendererInfo> registry = {
        Format("text", ".txt", "text/plain; charset=UTF-8",
               "UTF-8 text, one line per line of the document", false, FromModel<MakeTextWriter>,
               {Flag("layout", "expand tabs to the ruler's stops with their leaders"),
                Number("width", "N",
                       "wrap lines longer than N columns at spaces, keeping their indent (0, the "
                       "default: no wrapping)",
                       0, 1000000, "0"),
                keepCommands}),
        Format("html", ".html", "text/html; charset=UTF-8", "one self-contained HTML page", false,
               FromModel<MakeHtmlWriter>,
               {keepCommands,
                Choice("font", "NAME",
                       "the body font: serif (the default), or mono, in which one column is one "
                       "character",
                       {"serif", "mono"}, "serif")}),
        Format("md", ".md", "text/markdown; charset=UTF-8", "GitHub-flavoured Markdown", false,
               FromModel<MakeMarkdownWriter>, {keepCommands}),
        // Without a choice the command asks the installed pandoc; 1.22 is written otherwise.
        Format("pandoc", ".json", "application/json",
               "pandoc's JSON document tree, for pandoc -f json", false,
               FromModel<MakePandocWriter>,
               {keepCommands,
                Choice("pandoc-api", "VERSION",
                       "the pandoc-api-version to write: 1.22 (pandoc 2.17) or 1.23 (pandoc 3); "
                       "default: the installed pandoc's, else 1.22",
                       {"1.22", "1.23"}, "")}),
        Format("docx-pandoc", ".docx",
               "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
               "Word (OpenXML) through the installed pandoc, with the page's styles", true,
               FromModel<MakePandocDocxWriter>, {keepCommands}),
        Format("epub", ".epub", "application/epub+zip", "an EPUB book through the installed pandoc",
               true, FromModel<MakeEpubWriter>, {keepCommands}),
        Format("trace", ".jsonl", "application/jsonl",
               "a trace of every call between host and filter, as JSON Lines", false,
               MakeTraceRenderer, {}, 128),
#ifdef MASS11_HAVE_ODT
        Format("odt", ".odt", "application/vnd.oasis.opendocument.text",
               "an OpenDocument text package, through librevenge and libodfgen", true,
               FromLibrary<kOdtLibrary>,
               {keepCommands,
                MaxMemory("about 15 times the input for ordinary text, at most 160 times")}),
        Format("docx", ".docx",
               "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
               "Word (OpenXML), the page as pdf and odt draw it", true, FromLibrary<kDocxLibrary>,
               {keepCommands, MaxMemory("about twice the document's XML")}),
#endif
#ifdef MASS11_HAVE_PDF
        Format("pdf", ".pdf", "application/pdf",
               "the printed page as PDF, with its fonts, through pango and cairo", true,
               FromLibrary<kPdfLibrary>,
               {keepCommands,
                Choice("paper", "SIZE", "the paper: letter (the default) or a4", {"letter", "a4"},
                       "letter"),
                Flag("pdfa",
                     "write PDF/A-2u, tagged: XMP metadata, an sRGB output intent, a document ID, "
                     "a structure tree of the paragraphs, the language; a document that cannot be "
                     "made so fails"),
                Choice("lang", "CODE",
                       "with --pdfa, the document's language: en (the default), or another "
                       "ISO 639-1 code of a language written in the Latin, Greek or Cyrillic "
                       "scripts",
                       {"en", "bg", "ca", "cs", "cy", "da", "de", "el", "es", "et", "eu", "fi",
                        "fr", "ga", "gl", "hr", "hu", "is", "it", "la", "lt", "lv", "mt", "nl",
                        "no", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk"},
                       "en")},
               // The tagged file of a document that is nearly all table rows
               // (an object for each cell) comes near 32 times its input.
               64),
#endif
    };
    return registry;
}

}  // namespace

const std::vector<RendererInfo> &Renderers() { return Registry(); }

// Compares exactly, case included: "Serif" is not "serif". With no choices listed, nothing is
// allowed.
bool FormatOption::Allows(const std::string &choice) const {
    for (const std::string &allowed : choices)
        if (choice == allowed) return true;
    return false;
}

// Returns an empty string when the value is accepted, otherwise a phrase to follow the option's
// name. An accepted flag or size is rewritten in place to its stored form; a refused value is left
// as it was. Call it once for each value: a flag given as "0" becomes empty, and a second pass
// would read that as turned on.
std::string CheckOptionValue(const FormatOption &option, std::string *value) {
    switch (option.kind) {
    case FormatOption::kFlag:
        // Empty here means the flag was named without a value, which turns it on.
        if (value->empty() || *value == "1" || *value == "true") {
            *value = "1";
            return std::string();
        }
        if (*value == "0" || *value == "false") {
            value->clear();
            return std::string();
        }
        return "takes 1, true, 0 or false";
    case FormatOption::kNumber:
        // Digits comes first, so that strtoull sees only a number it can hold. The text is kept as
        // typed: "007" stays "007".
        if (Digits(*value) && option.Allows(strtoull(value->c_str(), nullptr, 10)))
            return std::string();
        return "takes a number from " + std::to_string(option.least) + " to " +
               std::to_string(option.most);
    case FormatOption::kChoice: {
        if (option.Allows(*value)) return std::string();
        std::string list;
        for (const std::string &choice : option.choices)
            list += (list.empty() ? "" : ", ") + choice;
        return "takes one of " + list;
    }
    case FormatOption::kSize: {
        // 512K, 64M, 2G or bytes, as the command takes them.
        std::string digits = *value;
        // Stays 1 when the last character is no known suffix, and that character is then left for
        // Digits to judge: "2GB" is refused for its B, and "K" alone because no digits remain.
        uint64_t unit = 1;
        if (!digits.empty()) {
            switch (digits.back()) {
            case 'K':
            case 'k': unit = uint64_t(1) << 10; break;
            case 'M':
            case 'm': unit = uint64_t(1) << 20; break;
            case 'G':
            case 'g': unit = uint64_t(1) << 30; break;
            default: break;
            }
            if (unit != 1) digits.pop_back();
        }
        // Checked before it is multiplied: a size never wraps round to a small one.
        constexpr uint64_t kLargest = uint64_t(1) << 60;
        if (Digits(digits)) {
            const uint64_t number = strtoull(digits.c_str(), nullptr, 10);
            // Dividing the limit avoids the overflow that multiplying first could cause. For G the
            // bound is 2^60 / 2^30 = 1073741824, so 1073741824G is accepted and 1073741825G is
            // not. The message below quotes this figure, so it changes with kLargest.
            if (number >= 1 && number <= kLargest / unit) {
                *value = std::to_string(number * unit);
                return std::string();
            }
        }
        return "takes a size from 1 byte to 1073741824G: bytes, or a number with K, M or G";
    }
    }
    // Reached only by a kind outside the cases above. The switch has no default label, so a
    // compiler can warn when a new kind is not handled.
    return "is not known";
}

// Goes straight to the model, not through the registry: no declared defaults are filled in and the
// title is passed as given. A caller who wants those takes the maker from FindRenderer.
std::unique_ptr<Renderer> MakeTextRenderer(Output &out, const RenderOptions &options) {
    return MakeModelRenderer(out, options, MakeTextWriter);
}

std::unique_ptr<Renderer> MakeHtmlRenderer(Output &out, const RenderOptions &options) {
    return MakeModelRenderer(out, options, MakeHtmlWriter);
}

// Null when no format has this name. The pointer leads into the registry's vector, so it must not
// be held across a RegisterRenderer call that adds a format, which may move the entries.
const RendererInfo *FindRenderer(const std::string &name) {
    for (const RendererInfo &info : Registry())
        if (info.name == name) return &info;
    return nullptr;
}

// A name already present is replaced whole and keeps its place in the list, so a built-in format
// can be overridden; a new name goes to the end. Nothing here locks the registry, so register
// before other threads look formats up.
void RegisterRenderer(RendererInfo info) {
    info = WithDefaults(std::move(info));
    for (RendererInfo &existing : Registry()) {
        if (existing.name == info.name) {
            existing = std::move(info);
            return;
        }
    }
    Registry().push_back(std::move(info));
}

}  // namespace mass11
