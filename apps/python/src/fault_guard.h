// SPDX-License-Identifier: Apache-2.0
// A fault the module raises on purpose, its stack-overrun exception, ends the
// work it happened in instead of the process, where the platform lets a host
// catch it. One source file per platform implements this.
#ifndef MASS11_PYTHON_FAULT_GUARD_H
#define MASS11_PYTHON_FAULT_GUARD_H

#include <functional>

namespace mass11::python {

// Once, before the first run: asks the host's core library to have the
// module raise its exception rather than end the process, where the
// exception can be caught; false where it cannot.
bool PrepareFaultGuard();

// Runs work; false when the module's exception ended it. What the work held
// on the stack is then abandoned, neither destroyed nor freed: the module's
// state is not to be trusted after such a fault. C++ exceptions pass through.
bool RunGuarded(const std::function<void()> &work);

}  // namespace mass11::python

#endif
