// SPDX-License-Identifier: Apache-2.0
// On POSIX Python's C handler, the same for every signal it handles, marks
// the signal for the main thread's next check. Each signal that has it gets,
// at a watch, a handler that raises a flag the conversion reads without the
// GIL, then calls Python's. It stays: Python puts its own back whenever a
// handler is set, and the next watch chains that signal again (SIGINT at
// each watch; the others at most once a second, since asking the system
// about every signal costs more than a small conversion).
#include <pybind11/pybind11.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <chrono>

#include "signal_watch.h"

namespace py = pybind11;

namespace mass11::python {

namespace {

using Handler = void (*)(int);
using Clock = std::chrono::steady_clock;

Handler pythonHandler = nullptr;
std::atomic<bool> arrived{false};
Clock::time_point lastLook;  // the main thread's only
bool looked = false;

void OnSignal(int signal) {
    arrived.store(true, std::memory_order_relaxed);
    pythonHandler(signal);
}

bool OnMainThread() {
    const py::object main = py::module_::import("threading").attr("main_thread")();
    return main.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

// Python's handler, as a signal with a Python handler has it.
Handler FindPythonHandler() {
    const py::module_ signals = py::module_::import("signal");
    for (const py::handle number : signals.attr("valid_signals")()) {
        const int signal = number.cast<int>();
        if (signal <= 0 || signal >= NSIG) continue;
        const py::object handler = signals.attr("getsignal")(number);
        // SIG_DFL and SIG_IGN are ints; None: set outside Python.
        if (handler.is_none() || py::isinstance<py::int_>(handler)) continue;
        const Handler installed = PyOS_getsig(signal);
        if (installed != SIG_DFL && installed != SIG_IGN) return installed;
    }
    return nullptr;
}

void ChainIfPythons(int signal) {
    struct sigaction now;
    if (sigaction(signal, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 ||
        now.sa_handler != pythonHandler)
        return;
    struct sigaction ours;
    memset(&ours, 0, sizeof ours);
    ours.sa_handler = OnSignal;
    ours.sa_flags = SA_ONSTACK;  // as Python's own
    sigemptyset(&ours.sa_mask);
    sigaction(signal, &ours, nullptr);
}

}  // namespace

SignalWatch::SignalWatch() {
    if (!OnMainThread()) return;
    watching_ = true;
    const Clock::time_point now = Clock::now();
    const bool due = !looked || now - lastLook >= std::chrono::seconds(1);
    if (due) {
        looked = true;
        lastLook = now;
    }
    if (pythonHandler == nullptr && due) pythonHandler = FindPythonHandler();
    if (pythonHandler == nullptr) return;
    ChainIfPythons(SIGINT);
    if (due)
        for (int signal = 1; signal < NSIG; ++signal) ChainIfPythons(signal);
}

SignalWatch::~SignalWatch() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
}

bool SignalWatch::Raised() {
    if (!watching_ || raised_) return raised_;
    if (!arrived.load(std::memory_order_relaxed)) return false;
    arrived.store(false, std::memory_order_relaxed);
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        PyErr_Fetch(&type_, &value_, &traceback_);
        raised_ = true;
    }
    return raised_;
}

bool SignalWatch::Restore() {
    if (!raised_) return false;
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    raised_ = false;
    return true;
}

}  // namespace mass11::python
