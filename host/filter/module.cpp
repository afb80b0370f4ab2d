// SPDX-License-Identifier: Apache-2.0
#include "filter/module.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "system/dynamic_library.h"
#include "tessik.h"

namespace mass11 {

namespace {

// Fn is deduced from the field that out points to, so each untyped slot is cast to the type its
// FilterEntries field declares. An empty slot stays null here and is left for Load's check.
template <typename Fn>
void TakeSlot(const RoutineTable &table, int slot, Fn *out) {
    *out = reinterpret_cast<Fn>(table.slot[slot]);
}

// Set by a host that is a library (SetPackageLibraryFolder); empty otherwise.
std::string &PackageLibraryFolder() {
    // Built on the first call, so it is ready even when a static initialiser elsewhere asks for
    // it.
    static std::string folder;
    return folder;
}

}  // namespace

std::unique_ptr<FilterModule> FilterModule::Load(const std::string &path, std::string *error) {
    std::string reason;
    void *library = OpenDynamicLibrary(path, &reason);
    if (library == nullptr) {
        if (error != nullptr) *error = "cannot load the filter module " + path + ": " + reason;
        return nullptr;
    }
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(FindDynamicSymbol(library, "VwGetRtns"));
    if (getRtns == nullptr) {
        // No FilterModule owns the library yet, so this path closes it by hand.
        CloseDynamicLibrary(library);
        if (error != nullptr) *error = path + " is not a filter module: no VwGetRtns";
        return nullptr;
    }
    // Zeroed first, so that a slot VwGetRtns leaves alone reads as null and is caught below
    // instead of holding a stray address.
    RoutineTable table{};
    getRtns(table.slot, kTableVersion);

    // The constructor is private, which rules out make_unique. Once library_ is set, every return
    // that drops module closes the library through the destructor.
    std::unique_ptr<FilterModule> module(new FilterModule);
    module->library_ = library;
    module->path_ = path;
    FilterEntries &e = module->entries_;
    TakeSlot(table, MASS11_SLOT_STREAM_OPEN, &e.streamOpen);
    TakeSlot(table, MASS11_SLOT_STREAM_SECTION, &e.streamSection);
    TakeSlot(table, MASS11_SLOT_STREAM_READ, &e.streamRead);
    TakeSlot(table, MASS11_SLOT_STREAM_TELL, &e.streamTell);
    TakeSlot(table, MASS11_SLOT_STREAM_SEEK, &e.streamSeek);
    TakeSlot(table, MASS11_SLOT_GET_INFO, &e.getInfo);
    TakeSlot(table, MASS11_SLOT_GET_DATA, &e.getData);
    TakeSlot(table, MASS11_SLOT_SET_DATA, &e.setData);
    TakeSlot(table, MASS11_SLOT_LOCAL_UP, &e.localUp);
    TakeSlot(table, MASS11_SLOT_LOCAL_DOWN, &e.localDown);
    TakeSlot(table, MASS11_SLOT_ALLOC_PROC, &e.allocProc);
    TakeSlot(table, MASS11_SLOT_FREE_PROC, &e.freeProc);
    TakeSlot(table, MASS11_SLOT_SET_USER, &e.setUser);
    TakeSlot(table, MASS11_SLOT_SET_SO_RTN, &e.setSoRtn);
    // Lists each field of FilterEntries, so callers can use entries() without null checks. A field
    // added there needs its TakeSlot above and its line here.
    const void *needed[] = {
        reinterpret_cast<void *>(e.streamOpen), reinterpret_cast<void *>(e.streamSection),
        reinterpret_cast<void *>(e.streamRead), reinterpret_cast<void *>(e.streamTell),
        reinterpret_cast<void *>(e.streamSeek), reinterpret_cast<void *>(e.getInfo),
        reinterpret_cast<void *>(e.getData),    reinterpret_cast<void *>(e.setData),
        reinterpret_cast<void *>(e.localUp),    reinterpret_cast<void *>(e.localDown),
        reinterpret_cast<void *>(e.allocProc),  reinterpret_cast<void *>(e.freeProc),
        reinterpret_cast<void *>(e.setUser),    reinterpret_cast<void *>(e.setSoRtn)};
    for (const void *entry : needed) {
        if (entry == nullptr) {
            if (error != nullptr) *error = path + ": the routine table lacks an entry";
            return nullptr;
        }
    }
    return module;
}

// The pointers in entries() lead into this library, so the module must outlive whatever calls
// through them.
FilterModule::~FilterModule() { CloseDynamicLibrary(library_); }

std::string ResolveModulePath(const std::string &explicitPath) {
    if (!explicitPath.empty()) return explicitPath;
    const char *fromEnvironment = getenv("MASS11_MODULE");
    // A variable that is set but empty counts as not set.
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
    return PackageLibraryPath(DefaultModuleFileName());
}

void SetPackageLibraryFolder(const std::string &folder) { PackageLibraryFolder() = folder; }

std::unique_ptr<FilterModule> LoadFilterModule(const std::string &explicitPath,
                                               std::string *error) {
    return FilterModule::Load(ResolveModulePath(explicitPath), error);
}

std::string PackageLibraryPath(const std::string &fileName) {
    // A folder that was set wins without a look at the disk, so a missing file shows up only when
    // it is opened.
    if (!PackageLibraryFolder().empty()) return PackageLibraryFolder() + "/" + fileName;
    const std::string folder = ExecutableDirectory();
    if (folder.empty()) return fileName;
    const std::string beside = folder + "/" + fileName;
#ifdef MASS11_PACKAGE_LIBDIR_FROM_BINDIR
    struct stat st;
    if (stat(beside.c_str(), &st) == 0) return beside;
    const std::string installedFolder = folder + "/" + MASS11_PACKAGE_LIBDIR_FROM_BINDIR;
    // Only the folder has to exist, not the file. With the executable in /opt/m/bin and the macro
    // "../lib", a file missing from bin gives /opt/m/bin/../lib/ and its name if that is a
    // directory, else the path in bin.
    if (stat(installedFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return installedFolder + "/" + fileName;
#endif
    return beside;
}

bool SetStreamBufferKilobytes(uint32_t kilobytes) {
    // A null value of size 0 removes the option, which differs from storing the number 0.
    if (kilobytes == 0) return UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, nullptr, 0) == 0;
    return UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, &kilobytes, sizeof kilobytes) == 0;
}

}  // namespace mass11
