// SPDX-License-Identifier: Apache-2.0
// Where the signals Python handles cannot be watched, a conversion runs to
// its end and the handler runs after it.
#include "signal_watch.h"

namespace mass11::python {

SignalWatch::SignalWatch() = default;
SignalWatch::~SignalWatch() = default;
bool SignalWatch::Raised() { return false; }
bool SignalWatch::Restore() { return false; }

}  // namespace mass11::python
