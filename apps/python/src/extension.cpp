// SPDX-License-Identifier: Apache-2.0
// _mass11filter: the host library as the Python package mass11filter sees it.
// The package's Python side turns sources into descriptions, results into
// exceptions and warnings; this side runs the filter without the GIL. Its
// parts: loading the module (loading), the formats' options (options), runs
// and their results (results), the streamed document's views (views).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "filter/defaults.h"
#include "loading.h"
#include "options.h"
#include "results.h"
#include "source.h"
#include "views.h"

namespace py = pybind11;

PYBIND11_MODULE(_mass11filter, m) {
    using namespace mass11;
    using namespace mass11::python;
    m.doc() = "The host library behind the mass11filter package (private: import mass11filter).";
    m.attr("__version__") = MASS11_VERSION;  // the project's, as mass11 --version gives it

    m.def("load", [] {
        const Loaded &loaded = Module();
        return py::make_tuple(loaded.module ? loaded.module->path() : std::string(), loaded.error,
                              loaded.guarded);
    });
    m.def("formats", &Formats);
    m.def("identify", &IdentifySource, py::arg("recipe"));
    m.def("open_stream", &OpenStream, py::arg("path"));
    m.attr("CHECKED_BYTES") = kCheckedBytes;
    m.attr("PAGE_LINES") = kDefaultLinesPerPage;
    m.def("convert", &ConvertSource, py::arg("recipe"), py::arg("format"), py::arg("page"),
          py::arg("page_lines"), py::arg("options"), py::arg("title"));
    m.def("convert_to_descriptor", &ConvertToDescriptor, py::arg("recipe"), py::arg("format"),
          py::arg("options"), py::arg("title"), py::arg("fd"), py::arg("page") = 0,
          py::arg("page_lines") = kDefaultLinesPerPage);
    m.attr("OUTCOME_KINDS") =
        py::make_tuple("done", "failed", "no_such_page", "module_fault", "read_failed");

    BindViews(m);
}
