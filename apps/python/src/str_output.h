// SPDX-License-Identifier: Apache-2.0
// A conversion's text built straight into the Python str it is returned as:
// the writers' UTF-8 is decoded as it comes into a str of the smallest kind
// that holds it, so that the result is never held twice (as UTF-8 and as str).
#ifndef MASS11_PYTHON_STR_OUTPUT_H
#define MASS11_PYTHON_STR_OUTPUT_H

#include <Python.h>
#include <pybind11/pybind11.h>
#include <stddef.h>
#include <stdint.h>

#include "system/output.h"

namespace mass11::python {

class StrOutput : public Output {
  public:
    // With the GIL held: room for about this many characters at first.
    explicit StrOutput(size_t expectedCharacters);
    ~StrOutput() override;  // with the GIL held
    // With the GIL held: the str, at its length. Bytes that do not form UTF-8
    // stand as the surrogates "surrogateescape" gives them.
    pybind11::object Take();

  protected:
    // Without the GIL; it is taken only to make the str larger or wider.
    bool Sink(const char *data, size_t size) override;

  private:
    void Put(uint32_t code);
    bool Room(size_t characters, uint32_t widest);  // takes the GIL
    void Escape(const unsigned char *bytes, size_t count);

    PyObject *str_ = nullptr;
    int kind_ = PyUnicode_1BYTE_KIND;
    uint32_t widest_ = 127;  // what str_'s kind holds: 127, 255, 0xFFFF or 0x10FFFF
    size_t length_ = 0, capacity_ = 0;
    unsigned char pending_[4];  // a sequence cut at the end of the last Sink
    size_t pendingLength_ = 0;
    bool failed_ = false;  // no memory for the str
};

}  // namespace mass11::python

#endif
