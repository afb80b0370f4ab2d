// SPDX-License-Identifier: Apache-2.0
// A conversion on the interpreter's main thread runs without the GIL, where
// Python's signal handlers cannot run: Ctrl-C would wait for its end. While
// it runs, the signals Python handles are watched; at the next read of the
// document after one arrives, the GIL is taken and Python's handler runs,
// and what it raises (KeyboardInterrupt) ends the conversion. One source
// file per platform implements it.
#ifndef MASS11_PYTHON_SIGNAL_WATCH_H
#define MASS11_PYTHON_SIGNAL_WATCH_H

#include <Python.h>

namespace mass11::python {

class SignalWatch {
  public:
    SignalWatch();   // GIL held: watches on the main thread only
    ~SignalWatch();  // GIL held
    SignalWatch(const SignalWatch &) = delete;
    SignalWatch &operator=(const SignalWatch &) = delete;

    // Without the GIL, from the conversion: whether a handler has raised,
    // after which the conversion reads no more.
    bool Raised();
    // Whether it watches (on the main thread, where the platform can).
    bool watching() const { return watching_; }
    // GIL held: puts back what the handler raised, for the caller to throw;
    // false when none did.
    bool Restore();

  private:
    bool watching_ = false;
    bool raised_ = false;
    PyObject *type_ = nullptr, *value_ = nullptr, *traceback_ = nullptr;
};

}  // namespace mass11::python

#endif
