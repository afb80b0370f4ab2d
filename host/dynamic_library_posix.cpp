/*
 * Loads a module through dlopen, looks up its symbols, and finds the directory of the running
 * executable through /proc.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "dynamic_library.h"

namespace mass11 {

// RTLD_NOW resolves symbols at load, so an undefined function fails here and not at its first
// call.
void *OpenDynamicLibrary(const std::string &path, std::string *error) {
    // RTLD_LOCAL keeps the module's symbols to itself; the host reaches it only
    // through the symbols it asks for.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) {
        const char *reason = dlerror();
        *error = reason != nullptr ? reason : "cannot load";
    }
    return library;
}

void *FindDynamicSymbol(void *library, const char *name) { return dlsym(library, name); }

void CloseDynamicLibrary(void *library) {
    if (library != nullptr) dlclose(library);
}

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string();
    std::string exe(path, static_cast<size_t>(length));
    size_t slash = exe.rfind('/');
    // For example, /opt/app/tool gives /opt/app, without the slash.
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

const char *DefaultModuleFileName() { return "libmass11filter.so"; }

}  // namespace mass11
