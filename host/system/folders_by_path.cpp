// SPDX-License-Identifier: Apache-2.0
// Folders held by their path, for the platforms whose walk has no folder
// descriptors (windows.cpp, wasm.cpp use it; posix.cpp holds descriptors):
// the entries are looked at and opened by their paths, as before any walk
// held folders.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "system/folders.h"
#include "system/input_file.h"

namespace mass11 {

HeldFolder::~HeldFolder() = default;

namespace {

std::string EntryPath(const HeldFolder &folder, const std::string &name) {
    return folder.path.empty() || folder.path.back() == '/' ? folder.path + name
                                                            : folder.path + "/" + name;
}

std::unique_ptr<HeldFolder> HeldByPath(const std::string &at, const std::string &path) {
    struct stat st;
    if (stat(at.c_str(), &st) != 0) return nullptr;
    if ((st.st_mode & S_IFMT) != S_IFDIR) {
        errno = ENOTDIR;
        return nullptr;
    }
    auto folder = std::make_unique<HeldFolder>();
    folder->path = path;
    return folder;
}

}  // namespace

std::unique_ptr<HeldFolder> HoldFolder(const std::string &path) { return HeldByPath(path, path); }

std::unique_ptr<HeldFolder> HoldFolderAt(const HeldFolder &parent, const std::string &name,
                                         const std::string &path, bool) {
    return HeldByPath(EntryPath(parent, name), path);
}

bool ListHeldFolder(const HeldFolder &folder, std::vector<ListedEntry> *entries) {
    DIR *dir = opendir(folder.path.c_str());
    if (dir == nullptr) return false;
    while (dirent *entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            entries->push_back(ListedEntry{entry->d_name, ListedAsRegular(*entry)});
    closedir(dir);
    return true;
}

bool StatAt(const HeldFolder &folder, const std::string &name, bool, struct stat *st) {
    return stat(EntryPath(folder, name).c_str(), st) == 0;
}

int OpenInputFileAt(const HeldFolder &folder, const std::string &name, bool) {
    return OpenInputFile(EntryPath(folder, name));
}

}  // namespace mass11
