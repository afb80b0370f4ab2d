// A page is never interrupted by a signal and writes no files of its own: the
// registry's platform needs here are trivial.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include "interruption.h"
#include "temporary_files.h"

namespace mass11 {

SignalsHeld::SignalsHeld() { saved_[0] = 0; }

SignalsHeld::~SignalsHeld() {}

bool RenameTemporary(const std::string &from, const std::string &to, bool replace) {
    struct stat existing;
    if (!replace && stat(to.c_str(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
}

void PauseBriefly() {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
}

void RemoveTemporaryFilesOnInterruption() {}

}  // namespace mass11
