// SPDX-License-Identifier: Apache-2.0
// A document streamed to Python: its paragraphs, with their styles, inlines
// and tab stops, and its page breaks, as read-only views of what the model
// handed on, and the stream that gives them a batch at a time.
#ifndef MASS11_PYTHON_VIEWS_H
#define MASS11_PYTHON_VIEWS_H

#include <pybind11/pybind11.h>

namespace mass11::python {

// Binds Stream, Paragraph, Style, Inline, TabStop and PageBreak into m.
void BindViews(pybind11::module_ &m);

}  // namespace mass11::python

#endif
