// SPDX-License-Identifier: Apache-2.0
// The `odt` writer: the model's paragraphs become librevenge text-interface
// calls, which libodfgen turns into OpenDocument text; the parts are packed
// into a real .odt package (a zip with its manifest) by libzip.
//
// The paragraphs are collected first and replayed at the end, because a
// header or footer must reach the generator inside the page span before the
// body text, wherever the document opened it.
#ifndef MASS11_HOST_ODT_WRITER_H
#define MASS11_HOST_ODT_WRITER_H

#include <stdint.h>

#include <memory>
#include <string>

#include "model/document_model.h"
#include "writers/registry.h"

namespace librevenge {
class RVNGTextInterface;
}

namespace mass11 {

class OdtWriter;

// The most memory a package may take while it is built (--max-memory), when
// the options do not say.
constexpr uint64_t kDefaultOdtMemory = uint64_t{2} << 30;

// The model with the odt writer, and what the package is made of.
class OdtModel : public DocumentModel {
  public:
    OdtModel(Output &out, const RenderOptions &options);

    // Replays the collected document into any librevenge text interface.
    void Replay(librevenge::RVNGTextInterface &out) const;
    // The package's content.xml and styles.xml (where headers and footers live),
    // for tests and for people who want to look.
    std::string ContentXml() const;
    std::string StylesXml() const;
    // The whole .odt package in *bytes; false with the reason in *error when
    // the packaging fails.
    bool Package(std::string *bytes, std::string *error) const;

  private:
    const OdtWriter &odt() const;
};

}  // namespace mass11

// The one entry of the odt library (libmass11odt), which the host loads the
// first time the format is used: the maker of the renderer above.
extern "C" mass11::RendererMaker mass11_odt_renderer();

#endif
