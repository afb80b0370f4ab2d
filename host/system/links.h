// SPDX-License-Identifier: Apache-2.0
// Symbolic links and real paths, for walks that must not be led out of a
// folder and outputs that must not be written through a link onto an input.
// One file per platform implements it (posix.cpp, windows.cpp, wasm.cpp);
// where the platform has no links, nothing is a link and no real path is
// known.
#ifndef MASS11_HOST_LINKS_H
#define MASS11_HOST_LINKS_H

#include <string>

namespace mass11 {

// Whether path itself (not what it leads to) is a symbolic link.
bool IsSymbolicLink(const std::string &path);

// Whether an lstat's mode is a symbolic link's (never where there are none).
bool IsLinkMode(unsigned mode);

// The absolute path of what path names, every link followed; empty when it
// does not exist or the platform cannot tell.
std::string RealPath(const std::string &path);

// The text of the symbolic link at path, as written in it (it may be relative
// to the link's folder, and lead to nothing); empty when path is no link.
std::string LinkText(const std::string &path);

}  // namespace mass11

#endif
