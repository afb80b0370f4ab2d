// SPDX-License-Identifier: Apache-2.0
// The temporary files the run has open, so that an interruption (SIGINT,
// SIGTERM, SIGHUP; Ctrl-C on Windows) can remove every one of them before the
// process ends. The registry is a fixed table of slots with atomic states: the
// interruption, on a thread of its own, needs no lock that a job could hold.
#ifndef MASS11_HOST_TEMPORARY_FILES_H
#define MASS11_HOST_TEMPORARY_FILES_H

#include <string>

namespace mass11 {

// Has an interruption remove the registered files and end the process as the
// signal would (status 128 + signal number). Call once, in main, before any
// other thread starts (POSIX: the signals are blocked on every thread from
// then on, and one thread of its own takes them).
void RemoveTemporaryFilesOnInterruption();

// Creates a new temporary file for path (".mass11-PID-XXXXXX" beside it,
// short enough beside any name the file system allows) and
// registers it, with no moment at which an interruption could leave it
// behind. Returns the open descriptor, or -1 with errno set; *slot receives
// the registration to hand to CommitTemporaryFile or DiscardTemporaryFile.
int CreateTemporaryFile(const std::string &path, std::string *temporary, int *slot);

// Renames the temporary file to path and unregisters it, as one step that an
// interruption cannot split: afterwards either the complete output stands or
// nothing does. Without replace, an existing path is left alone (EEXIST).
// False with errno set; the temporary file is removed then.
bool CommitTemporaryFile(int slot, const std::string &temporary, const std::string &path,
                         bool replace);

// Whether name is a temporary file's, of this program or of one before it
// (".NAME.EXT.XXXXXX"): an output being written, or left by a run that was
// killed. Walks never take one as an input.
bool IsTemporaryName(const std::string &name);

// Removes the temporary file and unregisters it.
void DiscardTemporaryFile(int slot, const std::string &temporary);

// Registered with atexit by the platform: once an interruption has begun, the
// process is ended by it (the note, status 128 + signal), never by the main
// thread finishing meanwhile; this waits for that.
void AwaitInterruptionAtExit();

// Marks the interruption begun, removes every registered file and waits out
// every KeptTogether. The platform's interruption thread calls it, then ends
// the process.
void RemoveEveryTemporaryFile();

// While one lives, an interruption waits before the process ends: an output
// committed in its scope and what records it (the report's line, the count)
// stand or fall together. Keep the scope short.
class KeptTogether {
  public:
    KeptTogether();
    ~KeptTogether();
    KeptTogether(const KeptTogether &) = delete;
    KeptTogether &operator=(const KeptTogether &) = delete;
};

// Set once an interruption has begun: no new temporary file is made or
// committed after it. Read inside a KeptTogether scope, a false answer holds
// until the scope ends: the interruption waits for it.
bool Interrupted();

}  // namespace mass11

#endif
