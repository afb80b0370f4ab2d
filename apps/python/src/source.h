// SPDX-License-Identifier: Apache-2.0
// The documents the Python module reads: a file by its path, bytes held by a
// Python object, or a Python file object read through a function of the
// package's. Each is opened for one run and handed to the filter as a HostFile.
#ifndef MASS11_PYTHON_SOURCE_H
#define MASS11_PYTHON_SOURCE_H

#include <pybind11/pybind11.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "mass11filter.h"

namespace mass11::python {

namespace py = pybind11;

// Why a source could not be read: the system's error number (0 for none)
// and a message that names the source.
struct SourceFailure {
    int error = 0;
    std::string message;
};

class Source {
  public:
    // Opens what the package's Python side describes (GIL held):
    //   ("path", bytes, limit)           a file, by its name in the file system; a
    //                                    larger one, or a stream that gives more, fails (EFBIG)
    //   ("descriptor", fd)               an open file, read through a duplicate of fd
    //   ("bytes", buffer)                the document's bytes, not copied
    //   ("reader", read_at, size)        read_at(position, memoryview) -> count
    // Null with *failure filled when it cannot be opened.
    static std::unique_ptr<Source> Open(const py::tuple &recipe, SourceFailure *failure);
    virtual ~Source() = default;  // with the GIL held

    virtual HostFile *host() = 0;
    virtual uint64_t size() const = 0;
    // After a run (no GIL needed): false with *failure filled when a read
    // failed on the way.
    virtual bool ReadsSucceeded(SourceFailure *failure) = 0;
    // With the GIL held: the exception a file object's method raised, or None.
    virtual py::object RaisedBy() const { return py::none(); }
};

}  // namespace mass11::python

#endif
