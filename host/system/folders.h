// Folders, the one call the host makes that differs by platform beyond the
// loader, processes and interruption. One file per platform implements it
// (posix.cpp, windows.cpp, wasm.cpp).
#ifndef MASS11_HOST_FOLDERS_H
#define MASS11_HOST_FOLDERS_H

#include <string>

namespace mass11 {

// Makes one folder (readable and writable as the user's mask allows); false
// with errno set, EEXIST when something is there already.
bool MakeFolder(const std::string &path);

// Whether the folder compares the names in it without regard to case (a
// case-folding folder on Linux; every folder on Windows).
bool FoldsCase(const std::string &folder);

}  // namespace mass11

#endif
