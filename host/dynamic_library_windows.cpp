/*
 * Loads the filter module through the Win32 loader: the handle from OpenDynamicLibrary travels as
 * a void pointer to FindDynamicSymbol and, last, to CloseDynamicLibrary, after which no address
 * found in it may be called.
 */
#include <windows.h>

#include "dynamic_library.h"

namespace mass11 {

void *OpenDynamicLibrary(const std::string &path, std::string *error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr && error != nullptr)
        *error = "cannot load (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void *>(library);
}

void *FindDynamicSymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseDynamicLibrary(void *library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::string ExecutableDirectory() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result of MAX_PATH means the path was cut to fit, so it counts as a failure, like 0.
    if (length == 0 || length == MAX_PATH) return std::string();
    std::string exe(path, length);
    size_t slash = exe.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

const char *DefaultModuleFileName() { return "mass11filter.dll"; }

}  // namespace mass11
