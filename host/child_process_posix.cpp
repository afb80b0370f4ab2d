/*
 * Starts a program, collects what it writes to standard output through a pipe, and reaps it.
 * Reading ends at the end of the stream, at the size cap or at the deadline, and only the first
 * can lead to success, together with exit status 0. After a false return the output may still hold
 * the bytes read so far.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "child_process.h"

extern char **environ;

namespace mass11 {

namespace {

constexpr size_t kMaxOutputBytes = 64 * 1024;
constexpr int kTimeLimitMilliseconds = 5000;

// The monotonic clock keeps a change of the system time from moving the deadline.
int64_t NowMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool ProgramOutput(const std::vector<std::string> &argv, std::string *output) {
    output->clear();
    if (argv.empty()) return false;
    int fds[2];
    // Close-on-exec, so that other programs started meanwhile hold no end of it.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate at descriptor 1 does not inherit close-on-exec, so it survives into the
    // program.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this copy of the write end stays open, read would never report the end of the stream.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return false;
    }
    const int64_t deadline = NowMilliseconds() + kTimeLimitMilliseconds;
    bool finished = false;
    char buffer[4096];
    // Output that reaches 65,536 bytes leaves the loop with finished still false, so it counts as
    // a failure.
    while (output->size() < kMaxOutputBytes) {
        // Recomputed on each pass, so interrupted polls and slow output share one limit.
        const int64_t left = deadline - NowMilliseconds();
        if (left <= 0) break;
        pollfd ready{fds[0], POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            finished = got == 0;
            break;
        }
        output->append(buffer,
                       std::min(static_cast<size_t>(got), kMaxOutputBytes - output->size()));
    }
    close(fds[0]);
    if (!finished) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace mass11
