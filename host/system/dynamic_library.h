// SPDX-License-Identifier: Apache-2.0
// The one place the host touches the system's loader: open a shared module,
// find a symbol in it, close it, and find the folder of the running program
// or of the library that holds the host.
// One source file per platform implements it.
#ifndef MASS11_HOST_DYNAMIC_LIBRARY_H
#define MASS11_HOST_DYNAMIC_LIBRARY_H

#include <string>

namespace mass11 {

// Null on failure, with the system's reason in *error.
void *OpenDynamicLibrary(const std::string &path, std::string *error);
void *FindDynamicSymbol(void *library, const char *name);
void CloseDynamicLibrary(void *library);
// The folder that holds the running executable (empty when unknown).
std::string ExecutableDirectory();
// The folder that holds the loaded file, program or library, whose code holds
// address, as an absolute path (empty when unknown).
std::string LibraryDirectoryOf(const void *address);
// The module's file name on this platform.
const char *DefaultModuleFileName();

}  // namespace mass11

#endif
