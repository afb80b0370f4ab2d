// WebAssembly has no loader for shared modules that a page can use, so the
// filter module is linked into the same wasm file; "loading" it finds its
// VwGetRtns, and the host reaches every other entry through the routine table
// as it does elsewhere.
#include <string.h>

#include "dynamic_library.h"
#include "mass11filter.h"

namespace mass11 {

namespace {
// Stands for the one module that is linked in.
char linkedModule;
}  // namespace

void *OpenDynamicLibrary(const std::string &path, std::string *error) {
    if (path == DefaultModuleFileName()) return &linkedModule;
    if (error != nullptr) *error = "only the linked-in module is available here";
    return nullptr;
}

void *FindDynamicSymbol(void *library, const char *name) {
    if (library != &linkedModule || strcmp(name, "VwGetRtns") != 0) return nullptr;
    return reinterpret_cast<void *>(&VwGetRtns);
}

void CloseDynamicLibrary(void *) {}

std::string ExecutableDirectory() { return std::string(); }

const char *DefaultModuleFileName() { return "libmass11filter.wasm"; }

}  // namespace mass11
