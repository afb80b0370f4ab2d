// SPDX-License-Identifier: Apache-2.0
// What the temporary-file registry needs from the platform: a file made under
// a new name and owned by a lock, the removal of one no run owns, the rename that may refuse to
// replace, a short pause, and the process's number. The interruption itself is taken on a thread of
// its own (POSIX: one that waits for the signals every other thread keeps blocked; Windows: the
// console's), never in the middle of another thread's work. One file per platform: posix.cpp,
// windows.cpp, wasm.cpp.
#ifndef MASS11_HOST_INTERRUPTION_H
#define MASS11_HOST_INTERRUPTION_H

#include <string>

namespace mass11 {

// Creates the file *path names, its last six characters (XXXXXX) first
// replaced to make the name new, for writing, with the permissions a new file
// gets under the user's mask, and takes the lock that says a live run owns it
// (file_lock.h); the descriptor, or -1 with errno set. *hold: a second
// descriptor of the same open file, that keeps the lock after the first is
// closed, until the file is renamed (-1 where there is no lock).
int CreateUniqueFile(std::string *path, int *hold);

// Removes the temporary file at path when no live run can own it: no process
// holds its lock, and it has not changed for kStaleSeconds (for a run of a
// build or a file system without the lock). Never where the platform cannot
// tell.
constexpr long kStaleSeconds = 3600;
void RemoveIfStale(const std::string &path);

// rename(from, to); without replace it fails with EEXIST when to exists.
bool RenameTemporary(const std::string &from, const std::string &to, bool replace);

// About a millisecond.
void PauseBriefly();

// This process's number, for the temporary files' names: it tells a person
// whose a file is, never whether it is stale (a number is another process's
// in another PID namespace or on another machine).
long ProcessNumber();

}  // namespace mass11

#endif
