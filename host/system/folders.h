// SPDX-License-Identifier: Apache-2.0
// Folders: making one, how it compares names, what its listing says, and
// holding one for a walk. One file per platform implements it (posix.cpp, windows.cpp, wasm.cpp).
#ifndef MASS11_HOST_FOLDERS_H
#define MASS11_HOST_FOLDERS_H

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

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

// A folder held open for a walk: what is found in it is looked at and opened
// relative to it, so that what was looked at is what is read, even when a
// folder is swapped for a link after it was listed. POSIX: a descriptor;
// where the platform has none, its path.
struct HeldFolder {
    int fd = -1;
    std::string path;
    HeldFolder() = default;
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;
    ~HeldFolder();
};

// An entry of a held folder, as its listing gives it.
struct ListedEntry {
    std::string name;
    bool regular;  // the listing says it is a regular file (ListedAsRegular)
};

// Opens the folder path names (a link to one followed); null with errno set.
std::unique_ptr<HeldFolder> HoldFolder(const std::string &path);

// Opens the folder name in parent, a link to one only when followLink (else
// null with ELOOP or ENOTDIR); path: how messages name it. Null with errno set.
std::unique_ptr<HeldFolder> HoldFolderAt(const HeldFolder &parent, const std::string &name,
                                         const std::string &path, bool followLink);

// The entries of the held folder but "." and ".."; false with errno set.
bool ListHeldFolder(const HeldFolder &folder, std::vector<ListedEntry> *entries);

// stat (followLink) or lstat of the entry name of folder; false with errno set.
bool StatAt(const HeldFolder &folder, const std::string &name, bool followLink, struct stat *st);

}  // namespace mass11

#endif
