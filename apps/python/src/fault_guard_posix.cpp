// SPDX-License-Identifier: Apache-2.0
// On POSIX the module's exception is SIGSEGV sent to the calling thread. A
// handler jumps back to the run that was in progress on that thread; any
// other SIGSEGV goes to whoever handled it before.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "fault_guard.h"
#include "norvale.h"

namespace mass11::python {

namespace {

struct sigaction previousAction;
thread_local sigjmp_buf *runInProgress = nullptr;

void PassOn(int signal, siginfo_t *info, void *context) {
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
        previousAction.sa_sigaction(signal, info, context);
    } else if (previousAction.sa_handler == SIG_DFL) {
        // Returning delivers it again (a fault repeats, a sent signal is
        // pending), now with the default action: the process ends as it would have.
        struct sigaction fallback;
        memset(&fallback, 0, sizeof fallback);
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, nullptr);
        if (info->si_code == SI_TKILL || info->si_code == SI_USER)
            pthread_kill(pthread_self(), signal);
    } else if (previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
    }
}

void OnSegmentationSignal(int signal, siginfo_t *info, void *context) {
    // The module's exception is sent by the thread to itself; a fault of the
    // hardware is not caught here, wherever it happens.
    const bool raised = info->si_code == SI_TKILL && info->si_pid == getpid();
    if (raised && runInProgress != nullptr) siglongjmp(*runInProgress, 1);
    PassOn(signal, info, context);
}

}  // namespace

bool PrepareFaultGuard() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = OnSegmentationSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, &previousAction) != 0) return false;
    Win32VSetUseNewSBOHandler(1);
    return true;
}

bool RunGuarded(const std::function<void()> &work) {
    sigjmp_buf jump;
    sigjmp_buf *const outer = runInProgress;
    // The saved signal mask is restored by the jump: SIGSEGV is not left blocked.
    if (sigsetjmp(jump, 1) != 0) {
        runInProgress = outer;
        return false;
    }
    runInProgress = &jump;
    try {
        work();
    } catch (...) {
        runInProgress = outer;
        throw;
    }
    runInProgress = outer;
    return true;
}

}  // namespace mass11::python
