// SPDX-License-Identifier: Apache-2.0
#include "loading.h"

#include <sys/stat.h>

#include <mutex>
#include <stdexcept>

#include "fault_guard.h"
#include "system/dynamic_library.h"

namespace mass11::python {

namespace {

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The package's libraries lie beside this extension (the build tree, a
// wheel) or in the package's library folder, relative to the Python folder
// it is installed in.
std::string PackageFolder() {
    const std::string here = LibraryDirectoryOf(reinterpret_cast<const void *>(&PackageFolder));
    if (here.empty()) return here;
    const std::string module = DefaultModuleFileName();
    if (Exists(here + "/" + module)) return here;
#ifdef MASS11_PACKAGE_LIBDIR_FROM_PYTHONDIR
    return here + "/" + MASS11_PACKAGE_LIBDIR_FROM_PYTHONDIR;
#else
    return here;
#endif
}

}  // namespace

const Loaded &Module() {
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string folder = PackageFolder();
        if (!folder.empty()) SetPackageLibraryFolder(folder);
        loaded.guarded = PrepareFaultGuard();
        SetStreamBufferKilobytes(kStreamBufferKilobytes);
        loaded.module = LoadFilterModule(std::string(), &loaded.error);
    });
    return loaded;
}

const FilterModule &Filter() {
    const Loaded &loaded = Module();
    if (!loaded.module) throw std::runtime_error(loaded.error);
    return *loaded.module;
}

}  // namespace mass11::python
