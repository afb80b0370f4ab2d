// SPDX-License-Identifier: Apache-2.0
// measure: runs one command with its standard output sent to a file and
// prints its wall time in seconds and its peak resident memory in KiB:
//   measure OUTPUT COMMAND [ARGS...]   ->   "0.012345 3456"
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: measure OUTPUT COMMAND [ARGS...]\n");
        return 2;
    }
    double start = Now();
    pid_t child = fork();
    if (child < 0) {
        perror("measure: fork");
        return 1;
    }
    if (child == 0) {
        int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
        close(out);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage;
    if (wait4(child, &status, 0, &usage) < 0) {
        perror("measure: wait");
        return 1;
    }
    double elapsed = Now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "measure: %s failed (status %d)\n", argv[2], status);
        return 1;
    }
    printf("%.6f %ld\n", elapsed, usage.ru_maxrss);
    return 0;
}
