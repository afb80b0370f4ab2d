// SPDX-License-Identifier: Apache-2.0
// Where no catchable form of the module's exception is known: the module's
// default stands, and the platform's report ends the process.
#include "fault_guard.h"

namespace mass11::python {

bool PrepareFaultGuard() { return false; }

bool RunGuarded(const std::function<void()> &work) {
    work();
    return true;
}

}  // namespace mass11::python
