// SPDX-License-Identifier: Apache-2.0
// The filter module, loaded once as the installed command finds it (beside
// the extension, or in the package's library folder), with the fault guard.
#ifndef MASS11_PYTHON_LOADING_H
#define MASS11_PYTHON_LOADING_H

#include <memory>
#include <string>

#include "filter/module.h"

namespace mass11::python {

struct Loaded {
    std::unique_ptr<FilterModule> module;
    std::string error;
    bool guarded = false;
};

// Loads the module the first time it is asked for.
const Loaded &Module();
// The module, or a RuntimeError with why it could not be loaded.
const FilterModule &Filter();

}  // namespace mass11::python

#endif
