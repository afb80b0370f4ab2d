// Renderers: the host's meaning of the filter's reports, one output format
// each, found by name. A renderer is a DocumentEvents that writes to an Output.
#ifndef MASS11_HOST_RENDERERS_H
#define MASS11_HOST_RENDERERS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter/events.h"
#include "system/output.h"

namespace mass11 {

struct DocumentCounts;

struct RenderOptions {
    bool layout = false;         // text: expand tabs to the ruler's stops with their leaders
    std::string title;           // html: the page title (the document's name)
    bool monospaceBody = false;  // html: the body in a monospace font, one column a character
    // pandoc: the pandoc-api-version to write, "1.22" or "1.23"; empty: the
    // one the installed pandoc reads, else 1.22.
    std::string pandocApi;
};

class Renderer : public DocumentEvents {
  public:
    explicit Renderer(Output &out) : out_(out) {}
    // Before the first event and after the last: what comes around the content.
    virtual void Begin() {}
    virtual void End() {}
    // Counts the document's text, lines and page breaks into counts as it
    // goes, for the doubt rule and the report; false when this renderer
    // cannot (its caller counts the calls themselves then).
    virtual bool CountInto(DocumentCounts *counts) {
        (void)counts;
        return false;
    }

  protected:
    Output &out_;
};

using RendererMaker = std::unique_ptr<Renderer> (*)(Output &, const RenderOptions &);

struct RendererInfo {
    std::string name;         // the command's subcommand: "text"
    std::string extension;    // of output files: ".txt"
    std::string description;  // one line for --help
    // The format is binary or built in place: it needs a real file and
    // refuses standard output. Such a renderer may write the file named by
    // Output::FilePath() by its own means during End(); the host renames it
    // to the output's name afterwards, or removes it when the conversion fails.
    bool needsFile = false;
    std::function<std::unique_ptr<Renderer>(Output &, const RenderOptions &)> make;
};

// Every renderer the host knows, in the order of the command's help; the
// command offers one subcommand for each. A further built-in renderer adds its
// entry to the list in renderers.cpp.
const std::vector<RendererInfo> &Renderers();
// Null when no renderer has that name.
const RendererInfo *FindRenderer(const std::string &name);
// Adds a renderer (or replaces one of the same name); call before any lookup
// from another thread.
void RegisterRenderer(RendererInfo info);

// The built-in renderers: the document model with each format's writer
// (document_model.h), and the trace of the raw calls.
std::unique_ptr<Renderer> MakeTextRenderer(Output &out, const RenderOptions &options);
std::unique_ptr<Renderer> MakeHtmlRenderer(Output &out, const RenderOptions &options);
std::unique_ptr<Renderer> MakeTraceRenderer(Output &out, const RenderOptions &options);
// The Content-Security-Policy of every HTML page: its meta element, and the
// header the service sends with it.
extern const char kHtmlContentPolicy[];
// In the odt library, beside the executable; the "odt" entry loads it on first use.
std::unique_ptr<Renderer> MakeOdtRenderer(Output &out, const RenderOptions &options);

}  // namespace mass11

#endif
