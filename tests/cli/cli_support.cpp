// SPDX-License-Identifier: Apache-2.0
#include "cli_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

// Starts the command under test as a child process and collects what it leaves behind. Mass11
// writes the input to a scratch file, has Spawn start the child with its three standard streams on
// files, waits through WaitFor, then reads the output files back. StartMass11 takes the same path
// but returns the running pid, which the caller hands to WaitFor. The file and folder helpers
// serve both this and the tests' own checks.
extern char **environ;

namespace mass11test {

// MASS11_TEST_EXE runs the tests against another build of the command (the
// one before a change, say).
const std::string kExe =
    getenv("MASS11_TEST_EXE") != nullptr ? getenv("MASS11_TEST_EXE") : MASS11_EXE;
const std::string kSamples = MASS11_SAMPLES;
const std::string kGolden = MASS11_GOLDEN;

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::vector<std::string> ListFolder(const std::string &path) {
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Folders are only descended into, so an empty one leaves no entry: a/b.txt beside an empty c
// gives just "a/b.txt".
std::vector<std::string> ListTree(const std::string &path) {
    std::vector<std::string> files;
    for (const std::string &name : ListFolder(path)) {
        struct stat st;
        // lstat does not follow links, so a link to a folder counts as a file and cannot lead the
        // recursion in circles.
        if (lstat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const std::string &below : ListTree(path + "/" + name))
                files.push_back(name + "/" + below);
        } else {
            files.push_back(name);
        }
    }
    return files;
}

namespace {

pid_t Spawn(const std::vector<std::string> &args, const std::string &inPath,
            const std::string &outPath, const std::string &errPath,
            const std::vector<std::string> &extraEnvironment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so a runner that ignores SIGINT would pass that
    // on without this reset.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Blocked signals are inherited too; the empty mask lets them reach the child.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags posix_spawn disregards the signal set and the mask stored above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(kExe.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> env;
    // The extra variables replace inherited ones of the same name.
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Names are compared with their equals sign: "PATH=/x" replaces "PATH=/bin" but leaves
        // "PATHS=/y" alone.
        for (const std::string &extra : extraEnvironment)
            replaced |=
                entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
        // This keeps the pointer into environ, since entry is gone after this round.
        if (!replaced) env.push_back(*e);
    }
    for (const std::string &e : extraEnvironment) env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    // The path is used as it is, without a PATH search, so a test may replace PATH and still start
    // the command.
    if (posix_spawn(&pid, kExe.c_str(), &actions, &attributes, argv.data(), env.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

// A child that never started gives -1; one ended by SIGTERM (15) gives 143.
int WaitFor(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Outcome Mass11(const std::vector<std::string> &args, const std::string &input,
               const std::vector<std::string> &extraEnvironment) {
    Scratch io;
    WriteFile(io / "in", input);
    Outcome run;
    // Files instead of pipes mean that a child with much output never blocks on a reader. Waiting
    // first makes them complete before they are read.
    run.status = WaitFor(Spawn(args, io / "in", io / "out", io / "err", extraEnvironment));
    run.out = ReadFile(io / "out");
    run.err = ReadFile(io / "err");
    return run;
}

pid_t StartMass11(const std::vector<std::string> &args, const std::string &outPath,
                  const std::string &errPath) {
    return Spawn(args, "/dev/null", outPath, errPath, {});
}

std::string Sample(const std::string &name) { return kSamples + "/" + name + ".m11"; }

}  // namespace mass11test
