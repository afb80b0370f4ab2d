// SPDX-License-Identifier: Apache-2.0
// The registry of formats: each output format by name, with what its
// renderer is made of. A renderer is the listener of one document that writes
// its format to an Output: the document model over the format's writer, or
// the trace of the raw calls.
#ifndef MASS11_HOST_REGISTRY_H
#define MASS11_HOST_REGISTRY_H

#include <stdint.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filter/run_listener.h"
#include "model/document_model.h"
#include "system/output.h"

namespace mass11 {

// One option of a format, declared with the format in the registry: the
// command offers it to that format's subcommand as --NAME and checks its
// value; every caller hands the value to the renderer by name.
struct FormatOption {
    // kSize: a number of bytes, given as 512K, 64M, 2G or a plain number.
    enum Kind : uint8_t { kFlag, kNumber, kChoice, kSize };
    std::string name;  // "layout": --layout, and the key in RenderOptions
    Kind kind = kFlag;
    std::string valueName;             // for --help: "N", "NAME"; none for a flag
    std::string description;           // for --help and the manual page
    uint32_t least = 0, most = 0;      // kNumber: the values allowed
    std::vector<std::string> choices;  // kChoice: the values allowed
    std::string byDefault;             // the value when none is given; a flag is off: ""

    // kNumber: whether the number is one of the values allowed.
    bool Allows(uint64_t number) const { return number >= least && number <= most; }
    // kChoice: whether the text is one of the choices.
    bool Allows(const std::string &choice) const;
};

// Checks a value given as text (a query parameter) as the command checks the
// option's: empty when it suits the option, with *value set to what the
// renderer reads (a flag "1" or "", a size in bytes); otherwise why not, in a
// few words.
std::string CheckOptionValue(const FormatOption &option, std::string *value);

struct RenderOptions {
    std::string title;  // the document's name, for formats that show one
    // The format's own options (FormatOption) by name: a flag given is "1".
    // The registry's makers fill in the declared default of one not given.
    std::map<std::string, std::string> values;

    // Written here, so that the format libraries (odt, pdf) read their options
    // without the registry's code and what it loads.
    // "" when neither given nor declared with a default.
    const std::string &Value(const std::string &name) const {
        static const std::string none;
        auto at = values.find(name);
        return at == values.end() ? none : at->second;
    }
    bool Flag(const std::string &name) const { return !Value(name).empty(); }
    uint64_t Number(const std::string &name) const {
        return strtoull(Value(name).c_str(), nullptr, 10);
    }
};

// What the registry makes: the listener of one run (run it with RunDocument,
// filter/run_document.h).
using Renderer = RunListener;

using RendererMaker = std::unique_ptr<Renderer> (*)(Output &, const RenderOptions &);

struct RendererInfo {
    std::string name;       // the command's subcommand: "text"
    std::string extension;  // of output files: ".txt"
    std::string mediaType =
        "application/octet-stream";  // of its output: "text/plain; charset=UTF-8"
    std::string description;         // one line for --help
    // The format is binary: it is written only to a file, never to standard
    // output.
    bool needsFile = false;
    std::function<std::unique_ptr<Renderer>(Output &, const RenderOptions &)> make;
    std::vector<FormatOption> options;  // the format's own options, in the order of --help
    // No output is larger than this many times its input, plus
    // kOutputAllowance: a document whose output would be is refused. The
    // model's writers stay well below it for any shape (a run of blank pages
    // or of empty regions is written once); the trace writes a line per call.
    uint32_t outputMultiple = 32;
};

constexpr uint64_t kOutputAllowance = 1 << 20;
// The most bytes a renderer's output may take for an input of inputBytes.
inline uint64_t OutputLimit(const RendererInfo &renderer, uint64_t inputBytes) {
    return inputBytes * renderer.outputMultiple + kOutputAllowance;
}

// Every renderer the host knows, in the order of the command's help; the
// command offers one subcommand for each. A further built-in renderer adds its
// entry to the list in registry.cpp.
const std::vector<RendererInfo> &Renderers();
// Null when no renderer has that name.
const RendererInfo *FindRenderer(const std::string &name);
// Adds a renderer (or replaces one of the same name); call before any lookup
// from another thread. Its make fills in its options' defaults from then on.
void RegisterRenderer(RendererInfo info);

// The built-in renderers: the document model with each format's writer, and
// the trace of the raw calls.
std::unique_ptr<Renderer> MakeTextRenderer(Output &out, const RenderOptions &options);
std::unique_ptr<Renderer> MakeHtmlRenderer(Output &out, const RenderOptions &options);
std::unique_ptr<Renderer> MakeTraceRenderer(Output &out, const RenderOptions &options);
// The Content-Security-Policy of every HTML page: its meta element, and the
// header the service sends with it.
extern const char kHtmlContentPolicy[];
// In the odt library, beside the executable; the "odt" entry loads it on first use.
std::unique_ptr<Renderer> MakeOdtRenderer(Output &out, const RenderOptions &options);
// In the pdf library, loaded in the same way by the "pdf" entry.
std::unique_ptr<Renderer> MakePdfRenderer(Output &out, const RenderOptions &options);

// The writers of the built-in formats, each in its own file.
using WriterMaker = std::unique_ptr<DocumentWriter> (*)(Output &, const RenderOptions &);
std::unique_ptr<DocumentWriter> MakeTextWriter(Output &out, const RenderOptions &options);
std::unique_ptr<DocumentWriter> MakeHtmlWriter(Output &out, const RenderOptions &options);
std::unique_ptr<DocumentWriter> MakeMarkdownWriter(Output &out, const RenderOptions &options);
std::unique_ptr<DocumentWriter> MakePandocWriter(Output &out, const RenderOptions &options);
// The pandoc tree through the installed pandoc (installed_pandoc_writer.cpp).
std::unique_ptr<DocumentWriter> MakePandocDocxWriter(Output &out, const RenderOptions &options);
std::unique_ptr<DocumentWriter> MakeEpubWriter(Output &out, const RenderOptions &options);
// Whether the options keep the embedded commands in the text (--keep-commands).
inline CommandText CommandTextOf(const RenderOptions &options) {
    return options.Flag("keep-commands") ? CommandText::kKept : CommandText::kLeftOut;
}
// The model over the writer that makeWriter makes. Written here, as the
// options' readers are, so that a format library (pdf) makes its renderer
// without the registry's code and what that loads.
inline std::unique_ptr<Renderer> MakeModelRenderer(Output &out, const RenderOptions &options,
                                                   WriterMaker makeWriter) {
    return std::make_unique<DocumentModel>(makeWriter(out, options), options.title,
                                           CommandTextOf(options));
}

}  // namespace mass11

#endif
