// The temporary files the run has open, so that an interruption (SIGINT,
// SIGTERM, SIGHUP; Ctrl-C on Windows) can remove every one of them before the
// process ends. The registry is a fixed table of slots with atomic states, so
// the signal handler needs neither a lock nor memory allocation.
#ifndef MASS11_HOST_TEMPORARY_FILES_H
#define MASS11_HOST_TEMPORARY_FILES_H

#include <string>

#include "system/interruption.h"

namespace mass11 {

// Installs the handlers that remove the registered files and end the process
// as the signal would (status 128 + signal number). Call once, early in main.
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

// Removes every registered file at once; safe inside a signal handler. The
// platform's handler calls it. It also waits out every KeptTogether.
void RemoveEveryTemporaryFile();

// While one lives, an interruption waits before the process ends: an output
// committed in its scope and what records it (the report's line, the count)
// stand or fall together. The interruption signals are held on this thread
// meanwhile, so the wait always ends; keep the scope short.
class KeptTogether {
  public:
    KeptTogether();
    ~KeptTogether();
    KeptTogether(const KeptTogether &) = delete;
    KeptTogether &operator=(const KeptTogether &) = delete;

  private:
    SignalsHeld held_;
};

// Set once an interruption has begun: no new temporary file is made after it.
bool Interrupted();

}  // namespace mass11

#endif
