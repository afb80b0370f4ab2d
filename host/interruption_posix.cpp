#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "interruption.h"
#include "temporary_files.h"

namespace mass11 {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t InterruptionSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    return set;
}

void OnInterruption(int sig) {
    int saved = errno;
    RemoveEveryTemporaryFile();
    // End as the signal would, so that the shell sees it (status 128 + sig).
    signal(sig, SIG_DFL);
    raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    errno = saved;
    _exit(128 + sig);
}

}  // namespace

static_assert(sizeof(sigset_t) <= 128, "SignalsHeld keeps a sigset_t");

SignalsHeld::SignalsHeld() {
    sigset_t set = InterruptionSignals();
    pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t *>(saved_));
}

SignalsHeld::~SignalsHeld() {
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t *>(saved_), nullptr);
}

bool RenameTemporary(const std::string &from, const std::string &to, bool replace) {
    if (replace) return rename(from.c_str(), to.c_str()) == 0;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails on an existing name too.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

void PauseBriefly() {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
}

void RemoveTemporaryFilesOnInterruption() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterruption;
    action.sa_mask = InterruptionSignals();  // one interruption at a time per thread
    for (int sig : kSignals) {
        // A signal the caller ignores (nohup, a background job) stays ignored.
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

}  // namespace mass11
