// SPDX-License-Identifier: Apache-2.0
// A stack-protection failure in the module, run in a child process. When the
// host's core library answers non-zero, the failure arrives as SIGSEGV, the
// POSIX stand-in for the non-continuable 0xC0000409 exception; when it
// answers 0, the platform's report ends the process with SIGABRT.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "norvale.h"

extern "C" void __stack_chk_fail(void);

namespace {

const char kMarker[] = "host caught the overrun\n";

void CatchAndExit(int) {
    ssize_t ignored = write(STDERR_FILENO, kMarker, sizeof kMarker - 1);
    (void)ignored;
    _exit(42);
}

void CatchAndReturn(int) {}

volatile size_t smashLength = 64;

// Writes past its own buffer, over the guard value; the check on return
// calls the module's handler.
__attribute__((noinline)) void SmashOwnFrame() {
    char buffer[8];
    volatile char *p = buffer;
    for (size_t i = 0; i < smashLength; ++i) p[i] = 'x';
}

enum class Trigger { kDirectCall, kSmashedFrame };
enum class Handler { kNone, kExits, kReturns };

struct GuardCase {
    const char *name;
    int32_t answer;  // of Win32VGetUseNewSBOHandler
    Trigger trigger;
    Handler handler;  // installed for SIGSEGV in the child
    // How the child ends.
    bool exited;
    int status;  // exit status, or the signal that ended it
    const char *stderrHas;
    bool markerWritten;
};

struct Outcome {
    int waitStatus = 0;
    std::string stderrText;
};

Outcome RunChild(const GuardCase &c) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDERR_FILENO);
        const struct rlimit noCore = {0, 0};  // the deaths are expected: no core files
        setrlimit(RLIMIT_CORE, &noCore);
        Win32VSetUseNewSBOHandler(c.answer);
        if (c.handler != Handler::kNone) {
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_handler = c.handler == Handler::kExits ? CatchAndExit : CatchAndReturn;
            sigaction(SIGSEGV, &action, nullptr);
        }
        if (c.trigger == Trigger::kDirectCall) __stack_chk_fail();
        SmashOwnFrame();
        _exit(0);  // not reached: the failure is not continuable
    }
    close(pipeFds[1]);
    Outcome outcome;
    char chunk[256];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        outcome.stderrText.append(chunk, static_cast<size_t>(n));
    close(pipeFds[0]);
    EXPECT_EQ(waitpid(child, &outcome.waitStatus, 0), child);
    return outcome;
}

class StackGuard : public testing::TestWithParam<GuardCase> {};

TEST_P(StackGuard, EndsAsTheHostsCoreLibraryDecides) {
    const GuardCase &c = GetParam();
    Outcome outcome = RunChild(c);
    if (c.exited) {
        ASSERT_TRUE(WIFEXITED(outcome.waitStatus)) << outcome.stderrText;
        EXPECT_EQ(WEXITSTATUS(outcome.waitStatus), c.status);
    } else {
        ASSERT_TRUE(WIFSIGNALED(outcome.waitStatus)) << outcome.stderrText;
        EXPECT_EQ(WTERMSIG(outcome.waitStatus), c.status);
    }
    EXPECT_NE(outcome.stderrText.find(c.stderrHas), std::string::npos) << outcome.stderrText;
    EXPECT_EQ(outcome.stderrText.find(kMarker) != std::string::npos, c.markerWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StackGuard,
    testing::Values(GuardCase{"raisedSignalReachesTheHost", 1, Trigger::kDirectCall,
                              Handler::kExits, true, 42, kMarker, true},
                    GuardCase{"smashedFrameRaisesTheSignal", 1, Trigger::kSmashedFrame,
                              Handler::kExits, true, 42, kMarker, true},
                    GuardCase{"anyNonZeroAnswerRaises", -5, Trigger::kDirectCall, Handler::kExits,
                              true, 42, kMarker, true},
                    GuardCase{"uncaughtSignalEndsTheProcess", 1, Trigger::kDirectCall,
                              Handler::kNone, false, SIGSEGV, "", false},
                    GuardCase{"handlerThatReturnsCannotContinue", 1, Trigger::kDirectCall,
                              Handler::kReturns, true, 128 + SIGSEGV, "", false},
                    GuardCase{"answerZeroReportsAndAborts", 0, Trigger::kDirectCall,
                              Handler::kExits, false, SIGABRT, "stack smashing detected", false},
                    GuardCase{"smashedFrameWithAnswerZeroAborts", 0, Trigger::kSmashedFrame,
                              Handler::kExits, false, SIGABRT, "stack smashing detected", false}),
    [](const testing::TestParamInfo<GuardCase> &info) { return std::string(info.param.name); });

}  // namespace
