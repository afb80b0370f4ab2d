// What the temporary-file registry needs from the platform: a file made under
// a new name, the rename that may refuse to replace, a short pause, and the
// process's number. The interruption itself is taken on a thread of its own
// (POSIX: one that waits for the signals every other thread keeps blocked;
// Windows: the console's), never in the middle of another thread's work.
// One file per platform: posix.cpp, windows.cpp, wasm.cpp.
#ifndef MASS11_HOST_INTERRUPTION_H
#define MASS11_HOST_INTERRUPTION_H

#include <string>

namespace mass11 {

// Creates the file *path names, its last six characters (XXXXXX) first
// replaced to make the name new, for writing, with the permissions a new file
// gets under the user's mask; the descriptor, or -1 with errno set.
int CreateUniqueFile(std::string *path);

// rename(from, to); without replace it fails with EEXIST when to exists.
bool RenameTemporary(const std::string &from, const std::string &to, bool replace);

// About a millisecond.
void PauseBriefly();

// This process's number, and whether the process of that number has ended
// (where the platform cannot tell: never), for the temporary files' names.
long ProcessNumber();
bool ProcessEnded(long number);

}  // namespace mass11

#endif
