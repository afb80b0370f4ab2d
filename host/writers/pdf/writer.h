// SPDX-License-Identifier: Apache-2.0
// The `pdf` writer: the printed page, laid out by pango and drawn by cairo,
// page by page as the document comes.
#ifndef MASS11_HOST_PDF_WRITER_H
#define MASS11_HOST_PDF_WRITER_H

#include <memory>

#include "model/document.h"
#include "writers/registry.h"

namespace mass11 {

std::unique_ptr<DocumentWriter> MakePdfWriter(Output &out, const RenderOptions &options);
std::unique_ptr<Renderer> MakePdfRenderer(Output &out, const RenderOptions &options);

}  // namespace mass11

// The one entry of the pdf library (libmass11pdf), which the host loads the
// first time the format is used: the maker of the renderer above.
extern "C" mass11::RendererMaker mass11_pdf_renderer();

#endif
