// SPDX-License-Identifier: Apache-2.0
// What a run gives back to Python: text as str (bytes that are not UTF-8 as
// surrogates), outcomes and verdicts as tuples that the package's Python side
// turns into results, exceptions and warnings; and the runs that give them,
// without the GIL when the document is large.
#ifndef MASS11_PYTHON_RESULTS_H
#define MASS11_PYTHON_RESULTS_H

#include <pybind11/pybind11.h>
#include <stdint.h>

#include <string>

#include "filter/document_check.h"
#include "run.h"
#include "source.h"

namespace mass11::python {

namespace py = pybind11;

py::object Text(const std::string &bytes);
// The structural verdict as Python reads it: (kind, description).
py::tuple VerdictTuple(const DocumentVerdict &verdict);
py::tuple OutcomeTuple(const Outcome &outcome, py::object exception = py::none());
// ((kind, message, doubt, pages, exception), errno) of a source that failed.
py::tuple ReadFailed(const SourceFailure &failure, const Source *source);

// (outcome, the result: str or bytes, or None).
py::tuple ConvertSource(const py::tuple &recipe, const std::string &format, uint32_t page,
                        uint32_t pageLines, const py::dict &options, const py::bytes &title);
// The whole document, or its page when page is not 0, written into the file
// open at fd: ((outcome, errno), lines, bytes written).
py::tuple ConvertToDescriptor(const py::tuple &recipe, const std::string &format,
                              const py::dict &options, const py::bytes &title, int fd,
                              uint32_t page, uint32_t pageLines);
// ((kind, reason, description, media type, good bytes), None), or what
// ReadFailed gives and None.
py::tuple IdentifySource(const py::tuple &recipe);
// A device or a fifo by its path, opened as the command opens it:
// (descriptor, 0, "") or (-1, errno, why).
py::tuple OpenStream(const std::string &path);

}  // namespace mass11::python

#endif
