// SPDX-License-Identifier: Apache-2.0
// The formats and their options as Python sees them: each option a keyword
// argument (its name with underscores for the dashes), checked as the
// command checks it, and a conversion's request made from them.
#ifndef MASS11_PYTHON_OPTIONS_H
#define MASS11_PYTHON_OPTIONS_H

#include <pybind11/pybind11.h>
#include <stdint.h>

#include <string>

#include "run.h"
#include "writers/registry.h"

namespace mass11::python {

namespace py = pybind11;

std::string KeywordOf(const std::string &name);
// Checks the value given for keyword as the command checks the option's,
// and hands it over in options (a TypeError or ValueError otherwise).
void ApplyOption(const RendererInfo &format, const std::string &keyword, const py::handle &value,
                 RenderOptions &options);
// (name, extension, description, binary, ((keyword, kind, description, default), ...))
py::list Formats();
// The request of a conversion to format with options (a dict of keyword
// arguments) and title (the document's name).
Request MakeRequest(const std::string &format, uint32_t page, uint32_t pageLines,
                    const py::dict &options, const py::bytes &title);

}  // namespace mass11::python

#endif
