// SPDX-License-Identifier: Apache-2.0
// A lock a process holds on a file while it writes it (the report, a
// temporary file), that no other process can take meanwhile; it goes with
// the process, however the process ends. One file per platform implements it
// (posix.cpp, windows.cpp, wasm.cpp).
#ifndef MASS11_HOST_FILE_LOCK_H
#define MASS11_HOST_FILE_LOCK_H

#include <string>

namespace mass11 {

// Takes the lock on the open file fd, held until every descriptor of that
// open file is closed; false, with errno EWOULDBLOCK, when another holds it.
// Where the platform has no such lock: true.
bool LockExclusively(int fd);

// Opens path for writing, made when missing and not emptied (the lock comes
// first), never handed to a program the run starts; -1 with errno set.
int OpenToLock(const std::string &path);

}  // namespace mass11

#endif
