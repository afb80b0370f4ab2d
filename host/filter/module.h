// SPDX-License-Identifier: Apache-2.0
// The filter module as the host sees it: loaded at run time, reached only
// through the RoutineTable that VwGetRtns fills.
#ifndef MASS11_HOST_MODULE_H
#define MASS11_HOST_MODULE_H

#include <memory>
#include <string>

#include "filter/defaults.h"
#include "mass11filter.h"

namespace mass11 {

// The entries of the module's RoutineTable, typed.
struct FilterEntries {
    VwStreamOpenFn streamOpen = nullptr;
    VwStreamSectionFn streamSection = nullptr;
    VwStreamReadFn streamRead = nullptr;
    VwStreamTellFn streamTell = nullptr;
    VwStreamSeekFn streamSeek = nullptr;
    VwGetInfoFn getInfo = nullptr;
    VwGetDataFn getData = nullptr;
    VwSetDataFn setData = nullptr;
    VwLocalUpFn localUp = nullptr;
    VwLocalDownFn localDown = nullptr;
    VwAllocProcFn allocProc = nullptr;
    VwFreeProcFn freeProc = nullptr;
    VwSetUserFn setUser = nullptr;
    VwSetSoRtnFn setSoRtn = nullptr;
};

class FilterModule {
  public:
    // The table version the host asks for.
    static constexpr uint16_t kTableVersion = MASS11_VERSION_SLOTS_23_33;

    // Loads the module at path; null with a message naming the path on failure.
    static std::unique_ptr<FilterModule> Load(const std::string &path, std::string *error);
    ~FilterModule();
    FilterModule(const FilterModule &) = delete;
    FilterModule &operator=(const FilterModule &) = delete;

    const FilterEntries &entries() const { return entries_; }
    const std::string &path() const { return path_; }

  private:
    FilterModule() = default;
    void *library_ = nullptr;
    std::string path_;
    FilterEntries entries_;
};

// Where the module is looked for: the explicit path if given, else the
// environment variable MASS11_MODULE, else PackageLibraryPath of its name.
std::string ResolveModulePath(const std::string &explicitPath);
// The module where ResolveModulePath finds it: how every program of the
// package loads it. Null with a message naming the path on failure.
std::unique_ptr<FilterModule> LoadFilterModule(const std::string &explicitPath, std::string *error);

// Where the program finds a library of its own package (the module, the odt
// renderer): beside the executable, as in the build folder and on Windows;
// otherwise in the package's library folder relative to the executable, as
// installed under any prefix. When neither holds the file, the one a message
// should name: the installed path if that folder exists, else the one beside.
std::string PackageLibraryPath(const std::string &fileName);
// For a host that is a library rather than the program (the Python module):
// the folder that holds the package's libraries, where PackageLibraryPath
// then looks instead. Set before the first lookup.
void SetPackageLibraryFolder(const std::string &folder);

// Sets the host's global option 111 (the filter's stream buffer in KB) through
// tessik. 0 removes the option, so the filter takes its own default.
bool SetStreamBufferKilobytes(uint32_t kilobytes);
}  // namespace mass11

#endif
