// A lock a process holds on a file while it writes it (the report, a
// temporary file), that no other process can take meanwhile; it goes with
// the process, however the process ends. One file per platform implements it
// (posix.cpp, windows.cpp, wasm.cpp).
#ifndef MASS11_HOST_FILE_LOCK_H
#define MASS11_HOST_FILE_LOCK_H

namespace mass11 {

// Takes the lock on the open file fd, held until every descriptor of that
// open file is closed; false, with errno EWOULDBLOCK, when another holds it.
// Where the platform has no such lock: true.
bool LockExclusively(int fd);

}  // namespace mass11

#endif
