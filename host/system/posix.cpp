// SPDX-License-Identifier: Apache-2.0
// The host's system interfaces on posix: loading libraries, starting a child
// process, interruption, renames, folders, links, the terminal and the
// process's start. One file per platform.
#include <dirent.h>
#include <dlfcn.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "system/child_process.h"
#include "system/dynamic_library.h"
#include "system/file_lock.h"
#include "system/folders.h"
#include "system/input_file.h"
#include "system/interruption.h"
#include "system/interruption_note.h"
#include "system/links.h"
#include "system/process_start.h"
#include "system/temporary_files.h"
#include "system/terminal.h"

extern char **environ;

namespace mass11 {

namespace {

// An input just opened without blocking, made ready to read; -1 with errno
// set (and fd closed) when it is a fifo whose writer does not come.
int ReadyInput(int fd) {
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int why = errno;
        close(fd);
        errno = why;
        return -1;
    }
    if (S_ISFIFO(st.st_mode)) {
        struct pollfd wait = {fd, POLLIN, 0};
        int ready;
        while ((ready = poll(&wait, 1, kWriterWaitMilliseconds)) < 0 && errno == EINTR) {
        }
        if (ready == 0) {
            close(fd);
            errno = ETIMEDOUT;
            return -1;
        }
    }
    // A file or a device (not a terminal) stays non-blocking: one whose read
    // would wait (/proc/kmsg, /dev/kmsg) says so instead, and CopyStream
    // waits for it a bounded time. Pipes and terminals wait for their writer.
    const bool waitsForWriter = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(fd);
    if (waitsForWriter) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A fifo opened without O_NONBLOCK waits for a writer however long it takes;
// opened with it, it waits for nothing, and the first read is awaited for a
// bounded time instead (ReadyInput).
constexpr int kInputFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The walk holds a descriptor for each folder level, and each job up to
// three (its input, its output and the output's lock): the soft limit is
// raised to the hard one (at most 65536), once, before the first.
void RoomForDescriptors() {
    static const bool raised = [] {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
        if (limit.rlim_cur >= wanted) return true;
        limit.rlim_cur = wanted;
        return setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }();
    (void)raised;
}

std::unique_ptr<HeldFolder> Held(int fd, const std::string &path) {
    if (fd < 0) return nullptr;
    auto folder = std::make_unique<HeldFolder>();
    folder->fd = fd;
    folder->path = path;
    return folder;
}

}  // namespace

int OpenInputFile(const std::string &path) { return ReadyInput(open(path.c_str(), kInputFlags)); }

int OpenInputFileAt(const HeldFolder &folder, const std::string &name, bool followLink) {
    return ReadyInput(openat(folder.fd, name.c_str(), kInputFlags | (followLink ? 0 : O_NOFOLLOW)));
}

HeldFolder::~HeldFolder() {
    if (fd >= 0) close(fd);
}

std::unique_ptr<HeldFolder> HoldFolder(const std::string &path) {
    RoomForDescriptors();
    return Held(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
}

std::unique_ptr<HeldFolder> HoldFolderAt(const HeldFolder &parent, const std::string &name,
                                         const std::string &path, bool followLink) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    return Held(openat(parent.fd, name.c_str(), flags), path);
}

bool ListHeldFolder(const HeldFolder &folder, std::vector<ListedEntry> *entries) {
    // A listing of its own, from the start: the held descriptor stays as it is.
    const int fd = openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int why = errno;
        if (fd >= 0) close(fd);
        errno = why;
        return false;
    }
    errno = 0;
    while (dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            entries->push_back(ListedEntry{entry->d_name, ListedAsRegular(*entry)});
        errno = 0;
    }
    const int why = errno;
    closedir(dir);
    errno = why;
    return why == 0;
}

bool StatAt(const HeldFolder &folder, const std::string &name, bool followLink, struct stat *st) {
    return fstatat(folder.fd, name.c_str(), st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

int OpenSpecialForWriting(const std::string &path) {
    // A fifo without a reader refuses a writer that will not wait (ENXIO):
    // asked again for a bounded time.
    for (int waited = 0;; waited += 10) {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO || waited >= kWriterWaitMilliseconds) return -1;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

bool IsRegularFile(int fd) {
    // A file of the kernel's (/proc, /sys) says it has no size: it is read
    // as a stream, to its end.
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool IsSocket(mode_t mode) { return S_ISSOCK(mode); }

int OpenSpoolFile() {
    // In $TMPDIR (else /tmp), unnamed from the start where the file system
    // allows it; else named for as long as it takes to remove the name.
    const char *given = getenv("TMPDIR");
    const std::string folders[] = {given != nullptr && *given != 0 ? given : "/tmp", "/tmp"};
    int why = 0;
    for (const std::string &folder : folders) {
        int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            std::string name = folder + "/mass11-spool.XXXXXX";
            fd = mkostemp(name.data(), O_CLOEXEC);
            if (fd >= 0) unlink(name.c_str());
        }
        if (fd >= 0) return fd;
        if (why == 0) why = errno;
    }
    errno = why;
    return -1;
}

int64_t ReadStream(int fd, void *buffer, size_t size) {
    timespec idleSince{};  // when a non-blocking read first had nothing
    bool idle = false;
    for (;;) {
        const ssize_t n = read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!idle) idleSince = now, idle = true;
        const int64_t waited = (int64_t{now.tv_sec} - idleSince.tv_sec) * 1000 +
                               (now.tv_nsec - idleSince.tv_nsec) / 1000000;
        if (waited >= kReadWaitMilliseconds) {
            errno = ETIME;
            return -1;
        }
        // A device says when it has more; a file of the kernel's may answer
        // at once without any, hence the pause.
        struct pollfd ready = {fd, POLLIN, 0};
        poll(&ready, 1, 50);
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

int64_t ReadAtOffset(int fd, void *buffer, size_t size, int64_t offset) {
    return pread(fd, buffer, size, static_cast<off_t>(offset));
}

long ModifiedNanoseconds(const struct stat &st) {
#if defined(__linux__)
    return st.st_mtim.tv_nsec;
#else
    (void)st;
    return 0;
#endif
}

void *OpenDynamicLibrary(const std::string &path, std::string *error) {
    // RTLD_LOCAL keeps the module's symbols to itself; the host reaches it only
    // through the symbols it asks for.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) {
        const char *reason = dlerror();
        *error = reason != nullptr ? reason : "cannot load";
    }
    return library;
}

void *FindDynamicSymbol(void *library, const char *name) { return dlsym(library, name); }

void CloseDynamicLibrary(void *library) {
    if (library != nullptr) dlclose(library);
}

namespace {

std::string FolderOf(const std::string &file) {
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

}  // namespace

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string();
    return FolderOf(std::string(path, static_cast<size_t>(length)));
}

std::string LibraryDirectoryOf(const void *address) {
    Dl_info info;
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
    char *path = realpath(info.dli_fname, nullptr);
    if (path == nullptr) return std::string();
    std::string file(path);
    free(path);
    return FolderOf(file);
}

const char *DefaultModuleFileName() { return "libmass11filter.so"; }

namespace {

// The signal mask the process began with: a child program is given it, for
// here every thread keeps the interruption signals blocked.
sigset_t startMask;
std::atomic<bool> watching{false};

constexpr size_t kMaxOutputBytes = 64 * 1024;
constexpr int kTimeLimitMilliseconds = 5000;

int64_t NowMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

namespace {

// Runs argv with the one descriptor `captured` (1 or 2) read back into
// *output, the others on /dev/null, for at most timeLimit milliseconds.
ProgramResult Run(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                  const std::string &input, int captured, int64_t timeLimit, std::string *output) {
    output->clear();
    if (argv.empty()) return ProgramResult::kNotFound;
    int fds[2];
    // Close-on-exec, so that other programs started meanwhile hold no end of it.
    if (pipe2(fds, O_CLOEXEC) != 0) return ProgramResult::kFailed;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], captured);
    posix_spawn_file_actions_addopen(&actions, 3 - captured, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> env;
    for (char **e = environ; *e != nullptr; ++e) env.push_back(*e);
    for (const std::string &e : environment) env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    // The child gets the signal mask the process began with, not the
    // interruption signals this one keeps blocked for its watching thread.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (watching.load()) {
        posix_spawnattr_setsigmask(&attributes, &startMask);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return spawned == ENOENT ? ProgramResult::kNotFound : ProgramResult::kFailed;
    }
    const int64_t deadline = NowMilliseconds() + timeLimit;
    bool finished = false, late = false;
    char buffer[4096];
    for (;;) {
        const int64_t left = deadline - NowMilliseconds();
        if (left <= 0) {
            late = true;
            break;
        }
        pollfd ready{fds[0], POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            late = polled == 0;
            break;
        }
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            finished = got == 0;
            break;
        }
        // Past the first 64 KB the rest is read and dropped, so that the
        // program never waits on a full pipe.
        if (output->size() < kMaxOutputBytes)
            output->append(buffer,
                           std::min(static_cast<size_t>(got), kMaxOutputBytes - output->size()));
    }
    close(fds[0]);
    if (!finished) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) return ProgramResult::kTimedOut;
    return finished && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ProgramResult::kSucceeded
                                                                     : ProgramResult::kFailed;
}

}  // namespace

bool ProgramOutput(const std::vector<std::string> &argv, std::string *output) {
    return Run(argv, {}, "", 1, kTimeLimitMilliseconds, output) == ProgramResult::kSucceeded;
}

ProgramResult RunProgram(const std::vector<std::string> &argv,
                         const std::vector<std::string> &environment, const std::string &input,
                         int timeLimitSeconds, std::string *messages) {
    return Run(argv, environment, input, 2, int64_t{timeLimitSeconds} * 1000, messages);
}

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The interruption is taken by a thread of its own, waiting for the signals
// that every other thread keeps blocked: it breaks into no thread in the
// middle of anything (a lock, an allocation, a commit), so it may wait for
// the outputs being committed like any other thread.
void *WatchForInterruption(void *signals) {
    const sigset_t set = *static_cast<sigset_t *>(signals);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    RemoveEveryTemporaryFile();
    // Standard error's lock is kept until the process ends: no message or
    // progress line comes after the note.
    flockfile(stderr);
    WriteInterruptionNote();
    // End as the signal would, so that the shell sees it (status 128 + sig).
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace

int CreateUniqueFile(std::string *path, int *hold) {
    RoomForDescriptors();
    *hold = -1;
    const std::string pattern = *path;
    for (int attempt = 0; attempt < 16; ++attempt) {
        *path = pattern;
        const int fd = mkostemp(&(*path)[0], O_CLOEXEC);
        if (fd < 0) return -1;
        // Locked, then checked to be still the file its name names: a run
        // that found it unlocked in between may have removed it.
        struct stat opened, named;
        if (LockExclusively(fd) && fstat(fd, &opened) == 0 && lstat(path->c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            *hold = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (*hold < 0) {
                const int why = errno;
                close(fd);
                unlink(path->c_str());
                errno = why;
                return -1;
            }
            // mkstemp makes the file private; give it the permissions a new file gets.
            static const mode_t mask = [] {
                mode_t current = umask(0);
                umask(current);
                return current;
            }();
            fchmod(fd, 0666 & ~mask);
            return fd;
        }
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

void RemoveIfStale(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat opened, named;
    // The lock is held until the descriptor closes: no run can take the file
    // meanwhile, and the name is checked to be still that file.
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        time(nullptr) - opened.st_mtime >= kStaleSeconds && LockExclusively(fd) &&
        lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        unlink(path.c_str());
    close(fd);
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

long ProcessNumber() { return static_cast<long>(getpid()); }

void PauseBriefly() {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
}

void RemoveTemporaryFilesOnInterruption() {
    static sigset_t set;
    sigemptyset(&set);
    int taken = 0;
    for (int sig : kSignals) {
        // A signal the caller ignores (nohup, a background job) stays ignored.
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaddset(&set, sig);
        ++taken;
    }
    if (taken == 0) return;
    // Blocked before any other thread starts, so that every thread has them
    // blocked and only the watching thread takes them.
    pthread_sigmask(SIG_BLOCK, &set, &startMask);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t watcher;
    if (pthread_create(&watcher, &attributes, WatchForInterruption, &set) == 0) {
        watching.store(true);
        atexit(AwaitInterruptionAtExit);
    } else {
        pthread_sigmask(SIG_SETMASK, &startMask, nullptr);  // the signals end the run as they would
    }
    pthread_attr_destroy(&attributes);
}

int OpenToLock(const std::string &path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
}

bool LockExclusively(int fd) {
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return locked == 0;
}

bool MakeFolder(const std::string &path) { return mkdir(path.c_str(), 0777) == 0; }

bool ListedAsRegular(const struct dirent &entry) { return entry.d_type == DT_REG; }

bool FoldsCase(const std::string &folder) {
#if defined(__linux__) && defined(FS_CASEFOLD_FL)
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool folds = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
    close(fd);
    return folds;
#elif defined(__APPLE__)
    return pathconf(folder.c_str(), _PC_CASE_SENSITIVE) == 0;
#else
    (void)folder;
    return false;
#endif
}

bool IsSymbolicLink(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsLinkMode(unsigned mode) { return S_ISLNK(mode); }
std::string RealPath(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::string();
    std::string resolved(real);
    free(real);
    return resolved;
}

std::string LinkText(const std::string &path) {
    std::string text(4096, '\0');
    const ssize_t n = readlink(path.c_str(), &text[0], text.size());
    if (n <= 0) return std::string();
    text.resize(static_cast<size_t>(n));
    return text;
}

int TerminalColumns(int fd) {
    struct winsize size;
    return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// Bytes are bytes here already.
void StandardStreamsAsBytes() {}

void FileSizeLimitFailsWrites() { signal(SIGXFSZ, SIG_IGN); }

void HoldStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number: fd itself, the ones below being open.
        const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

}  // namespace mass11
