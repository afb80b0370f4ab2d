// Folders: making one, how it compares names, and what its listing says. One
// file per platform implements it (posix.cpp, windows.cpp, wasm.cpp).
#ifndef MASS11_HOST_FOLDERS_H
#define MASS11_HOST_FOLDERS_H

#include <string>

struct dirent;

namespace mass11 {

// Makes one folder (readable and writable as the user's mask allows); false
// with errno set, EEXIST when something is there already.
bool MakeFolder(const std::string &path);

// Whether the folder compares the names in it without regard to case (a
// case-folding folder on Linux; every folder on Windows).
bool FoldsCase(const std::string &folder);

// Whether a folder's listing says already that the entry is a regular file, so
// that it needs no stat of its own (never, where listings do not say).
bool ListedAsRegular(const struct dirent &entry);

}  // namespace mass11

#endif
