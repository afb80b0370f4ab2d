// SPDX-License-Identifier: Apache-2.0
#include "results.h"

#include <Python.h>
#include <errno.h>

#include <algorithm>

#include "filter/host_file.h"
#include "loading.h"
#include "options.h"
#include "signal_watch.h"
#include "str_output.h"
#include "system/input_file.h"
#include "system/output.h"

namespace mass11::python {

namespace {

// A document this small converts in less time than threads take to hand the
// GIL on (a switch interval waits milliseconds): it keeps the GIL, as
// hashlib keeps it for short inputs. Larger ones let other threads run.
constexpr uint64_t kGilKeptBelow = 64 * 1024;

}  // namespace

py::object Text(const std::string &bytes) {
    PyObject *text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                          "surrogateescape");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

// The structural verdict as Python reads it: (kind, description).
py::tuple VerdictTuple(const DocumentVerdict &verdict) {
    const char *kind = verdict.kind == DocumentKind::kDocument      ? "document"
                       : verdict.kind == DocumentKind::kDamaged     ? "damaged"
                       : verdict.kind == DocumentKind::kNotDocument ? "not_a_document"
                                                                    : "unreadable";
    return py::make_tuple(kind, verdict.Describe());
}

py::tuple OutcomeTuple(const Outcome &outcome, py::object exception) {
    return py::make_tuple(static_cast<int>(outcome.kind), outcome.message, outcome.doubt,
                          outcome.pages, exception, VerdictTuple(outcome.structure));
}

// ((kind, message, doubt, pages, exception), errno) of a source that failed.
py::tuple ReadFailed(const SourceFailure &failure, const Source *source) {
    Outcome outcome;
    outcome.kind = Outcome::kReadFailed;
    outcome.message = failure.message;
    return py::make_tuple(OutcomeTuple(outcome, source ? source->RaisedBy() : py::none()),
                          failure.error);
}

py::tuple ConvertSource(const py::tuple &recipe, const std::string &format, uint32_t page,
                        uint32_t pageLines, const py::dict &options, const py::bytes &title) {
    const Request request = MakeRequest(format, page, pageLines, options, title);
    const FilterModule &module = Filter();
    SourceFailure failure;
    std::unique_ptr<Source> source = Source::Open(recipe, &failure);
    if (!source) return py::make_tuple(ReadFailed(failure, nullptr), py::none());
    // Text goes straight into the str it is returned as; a binary format's
    // file comes back as bytes.
    const bool binary = request.renderer->needsFile;
    std::unique_ptr<StrOutput> text;
    if (!binary)
        text = std::make_unique<StrOutput>(
            static_cast<size_t>(std::min<uint64_t>(source->size(), uint64_t{1} << 32)) + (1 << 16));
    std::string output;
    Outcome outcome;
    auto run = [&](SignalWatch *signals) {
        outcome = binary ? Convert(module, *source, request, &output, signals)
                         : ConvertInto(module, *source, request, *text, signals);
    };
    if (source->size() < kGilKeptBelow) {
        run(nullptr);
    } else {
        SignalWatch signals;
        {
            py::gil_scoped_release released;
            run(&signals);
        }
        // Nothing of the run is kept: its output goes with the exception.
        if (signals.Restore()) throw py::error_already_set();
    }
    if (outcome.kind == Outcome::kReadFailed) {
        source->ReadsSucceeded(&failure);
        return py::make_tuple(ReadFailed(failure, source.get()), py::none());
    }
    py::object result = py::none();
    if (outcome.kind == Outcome::kDone)
        result = binary ? py::object(py::bytes(output)) : text->Take();
    return py::make_tuple(py::make_tuple(OutcomeTuple(outcome), 0), result);
}

// For a batch whose outputs are files: memory stays flat whatever the output's
// size, as the command's.
py::tuple ConvertToDescriptor(const py::tuple &recipe, const std::string &format,
                              const py::dict &options, const py::bytes &title, int fd,
                              uint32_t page, uint32_t pageLines) {
    const Request request = MakeRequest(format, page, pageLines, options, title);
    const FilterModule &module = Filter();
    SourceFailure failure;
    std::unique_ptr<Source> source = Source::Open(recipe, &failure);
    if (!source) return py::make_tuple(ReadFailed(failure, nullptr), 0, 0);
    DescriptorOutput out(fd, "the output");
    Outcome outcome;
    {
        py::gil_scoped_release released;
        outcome = ConvertInto(module, *source, request, out);
        if (outcome.kind == Outcome::kDone && !out.Flush()) {
            outcome.kind = Outcome::kFailed;
            outcome.message = out.error();
        }
    }
    if (outcome.kind == Outcome::kReadFailed) {
        source->ReadsSucceeded(&failure);
        return py::make_tuple(ReadFailed(failure, source.get()), 0, 0);
    }
    return py::make_tuple(py::make_tuple(OutcomeTuple(outcome), 0), outcome.counts.lines,
                          out.written());
}

// ((kind, reason, description, media type, good bytes), None), or what
// ReadFailed gives and None.
py::tuple IdentifySource(const py::tuple &recipe) {
    SourceFailure failure;
    std::unique_ptr<Source> source = Source::Open(recipe, &failure);
    if (!source) return py::make_tuple(py::none(), ReadFailed(failure, nullptr));
    DocumentVerdict verdict;
    {
        py::gil_scoped_release released;
        verdict = CheckDocument(source->host());
    }
    if (!source->ReadsSucceeded(&failure) || verdict.kind == DocumentKind::kUnreadable) {
        if (failure.message.empty()) failure.message = verdict.reason;
        return py::make_tuple(py::none(), ReadFailed(failure, source.get()));
    }
    return py::make_tuple(
        py::make_tuple(VerdictTuple(verdict)[0], verdict.reason, verdict.Describe(),
                       verdict.MediaType(), verdict.goodBytes),
        py::none());
}

// A device or a fifo by its path, opened as the command opens it (a fifo
// waits for its writer a bounded time), for the Python side to copy, where
// a signal's handler can end the copy: (descriptor, 0, "") or (-1, errno, why).
py::tuple OpenStream(const std::string &path) {
    int fd;
    {
        py::gil_scoped_release released;
        fd = OpenInputFile(path);
    }
    if (fd >= 0) return py::make_tuple(fd, 0, "");
    const int error = errno;
    return py::make_tuple(-1, error, OpenFailure(error));
}

}  // namespace mass11::python
