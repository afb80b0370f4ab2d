// The registry of formats: each output format by name, with what its
// renderer is made of. A renderer is the listener of one document that writes
// its format to an Output: the document model over the format's writer, or
// the trace of the raw calls.
#ifndef MASS11_HOST_RENDERERS_H
#define MASS11_HOST_RENDERERS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter/events.h"
#include "model/document_model.h"
#include "system/output.h"

namespace mass11 {

struct RenderOptions {
    bool layout = false;         // text: expand tabs to the ruler's stops with their leaders
    std::string title;           // html: the page title (the document's name)
    bool monospaceBody = false;  // html: the body in a monospace font, one column a character
    // pandoc: the pandoc-api-version to write, "1.22" or "1.23"; empty: 1.22.
    std::string pandocApi;
    // Every format written from the document model: keep the embedded
    // commands (<BH=1>, <EF=1>, ...) in the text, every character the filter
    // reported; by default they are the document's codes, not its text, and
    // are left out (they still give regions their roles).
    bool keepCommands = false;
    // odt: the most memory the package may take while it is built (libodfgen
    // holds the whole document); a document that would need more is refused.
    uint64_t maxMemory = uint64_t{2} << 30;
    std::string paper;  // pdf: "letter" (the default) or "a4"
};

// What the registry makes: any listener of the filter's events (run it with
// RunDocument, filter/run_document.h).
using Renderer = DocumentEvents;

using RendererMaker = std::unique_ptr<Renderer> (*)(Output &, const RenderOptions &);

struct RendererInfo {
    std::string name;         // the command's subcommand: "text"
    std::string extension;    // of output files: ".txt"
    std::string description;  // one line for --help
    // The format is binary or built in place: it needs a real file and
    // refuses standard output. Such a renderer may write the file named by
    // Output::FilePath() by its own means during OnRunEnd(); the host renames it
    // to the output's name afterwards, or removes it when the conversion fails.
    bool needsFile = false;
    std::function<std::unique_ptr<Renderer>(Output &, const RenderOptions &)> make;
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
// entry to the list in renderers.cpp.
const std::vector<RendererInfo> &Renderers();
// Null when no renderer has that name.
const RendererInfo *FindRenderer(const std::string &name);
// Adds a renderer (or replaces one of the same name); call before any lookup
// from another thread.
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
// The model over the writer that makeWriter makes.
std::unique_ptr<Renderer> MakeModelRenderer(Output &out, const RenderOptions &options,
                                            WriterMaker makeWriter);

}  // namespace mass11

#endif
