// The `odt` renderer: the document's events become librevenge text-interface
// calls, which libodfgen turns into OpenDocument text; the parts are packed
// into a real .odt package (a zip with its manifest) by libzip.
//
// The events are collected first and replayed at the end, because a header or
// footer region must reach the generator inside the page span before the body
// text, wherever the document opened it.
#ifndef MASS11_HOST_RENDER_ODT_H
#define MASS11_HOST_RENDER_ODT_H

#include <stdint.h>

#include <memory>
#include <string>

#include "renderers.h"

namespace librevenge {
class RVNGTextInterface;
}

namespace mass11 {

class OdtRenderer : public Renderer {
  public:
    OdtRenderer(Output &out, const RenderOptions &options);
    ~OdtRenderer() override;

    // Writes the package to the output, or makes the output fail with the reason.
    void End() override;

    void OnChar(uint16_t code) override;
    void OnSpecialChar(uint16_t code) override;
    void OnProperty(int32_t selector, int32_t a, int32_t b, int32_t c) override;
    void OnTabStop(const TabStopRecord &stop) override;
    void OnSizeProperty(int32_t twiceSize) override;
    void OnRegionBegin(uint32_t code, uint32_t position) override;
    void OnRegionEnd(uint32_t code) override;
    int32_t OnBreak(uint16_t kind) override;

    // Replays the collected document into any librevenge text interface.
    void Replay(librevenge::RVNGTextInterface &out) const;
    // The package's content.xml and styles.xml (where headers and footers live),
    // for tests and for people who want to look.
    std::string ContentXml() const { return PartXml(false); }
    std::string StylesXml() const { return PartXml(true); }
    // The whole .odt package as bytes; false with a message in error when the
    // packaging fails.
    bool Package(std::string &bytes, std::string &error) const;

  private:
    std::string PartXml(bool styles) const;
    std::string title_;
    struct Model;
    std::unique_ptr<Model> model_;
};

}  // namespace mass11

// The one entry of the odt library (libmass11odt), which the host loads the
// first time the format is used: the maker of the renderer above.
extern "C" mass11::RendererMaker mass11_odt_renderer();

#endif
