// SPDX-License-Identifier: Apache-2.0
// The `docx` writer: the model's paragraphs written as WordprocessingML, to
// the page the model decides (the geometry of docs/meaning.md), packed by
// libzip. It lives in the odt library, beside the odt writer, whose
// packaging it shares.
//
// Each paragraph is written as it comes; only its right indent waits for the
// end, where the document's one text width (its widest box) is known.
#ifndef MASS11_HOST_DOCX_WRITER_H
#define MASS11_HOST_DOCX_WRITER_H

#include <string>

#include "model/document_model.h"
#include "writers/registry.h"

namespace mass11 {

class DocxWriter;

// The model with the docx writer, and what the package is made of.
class DocxModel : public DocumentModel {
  public:
    DocxModel(Output &out, const RenderOptions &options);

    // The package's word/document.xml, header1.xml and footer1.xml (empty
    // when the document has none), for tests and for people who want to look.
    std::string DocumentXml() const;
    std::string HeaderXml() const;
    std::string FooterXml() const;
    // The whole .docx package in *bytes; false with the reason in *error.
    bool Package(std::string *bytes, std::string *error) const;

  private:
    const DocxWriter &docx() const;
};

}  // namespace mass11

// The docx entry of the odt library (libmass11odt): the maker of the renderer above.
extern "C" mass11::RendererMaker mass11_docx_renderer();

#endif
