// On POSIX Python's C handler, the same for every signal it handles, marks
// the signal for the main thread's next check. While a watch is on, each
// signal that has it gets a handler that also raises a flag the conversion
// can read without the GIL, then calls Python's.
#include <pybind11/pybind11.h>
#include <signal.h>
#include <string.h>

#include <atomic>

#include "signal_watch.h"

namespace py = pybind11;

namespace mass11::python {

namespace {

using Handler = void (*)(int);

Handler pythonHandler = nullptr;
std::atomic<bool> arrived{false};
struct sigaction saved[NSIG];
bool chained[NSIG];
int watches = 0;  // on the main thread only: nested conversions share one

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
        if (handler.is_none() || py::isinstance<py::int_>(handler)) continue;  // SIG_DFL, SIG_IGN
        const Handler installed = PyOS_getsig(signal);
        if (installed != SIG_DFL && installed != SIG_IGN) return installed;
    }
    return nullptr;
}

}  // namespace

SignalWatch::SignalWatch() {
    if (!OnMainThread()) return;
    watching_ = true;
    if (watches++ > 0) return;
    if (pythonHandler == nullptr) pythonHandler = FindPythonHandler();
    if (pythonHandler == nullptr) return;
    arrived.store(false, std::memory_order_relaxed);
    struct sigaction ours;
    memset(&ours, 0, sizeof ours);
    ours.sa_handler = OnSignal;
    ours.sa_flags = SA_ONSTACK;  // as Python's own
    sigemptyset(&ours.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction now;
        chained[signal] = sigaction(signal, nullptr, &now) == 0 &&
                          (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == pythonHandler &&
                          sigaction(signal, &ours, &saved[signal]) == 0;
    }
}

SignalWatch::~SignalWatch() {
    if (watching_ && --watches == 0) {
        for (int signal = 1; signal < NSIG; ++signal) {
            if (!chained[signal]) continue;
            chained[signal] = false;
            struct sigaction now;
            // One set meanwhile by someone else stays.
            if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == OnSignal)
                sigaction(signal, &saved[signal], nullptr);
        }
    }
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
