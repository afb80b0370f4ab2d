// SPDX-License-Identifier: Apache-2.0
// The host's system interfaces on wasm: loading libraries, starting a child
// process, interruption, renames, folders, links, the terminal and the
// process's start. One file per platform.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "mass11filter.h"
#include "system/child_process.h"
#include "system/dynamic_library.h"
#include "system/file_lock.h"
#include "system/folders.h"
#include "system/input_file.h"
#include "system/interruption.h"
#include "system/links.h"
#include "system/process_start.h"
#include "system/temporary_files.h"
#include "system/terminal.h"

namespace mass11 {

// No fifo waits for a writer here: a plain open.
int OpenInputFile(const std::string &path) { return open(path.c_str(), O_RDONLY); }

int OpenSpecialForWriting(const std::string &path) { return open(path.c_str(), O_WRONLY); }

bool IsRegularFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

bool IsSocket(mode_t mode) { return S_ISSOCK(mode); }

int OpenSpoolFile() {
    FILE *copy = tmpfile();  // removed when closed
    if (copy == nullptr) return -1;
    const int to = dup(fileno(copy));
    fclose(copy);
    return to;
}

int64_t ReadStream(int fd, void *buffer, size_t size) {
    for (;;) {
        const int n = read(fd, buffer, static_cast<unsigned>(size));
        if (n >= 0 || errno != EINTR) return n;
    }
}

int64_t ReadAtOffset(int fd, void *buffer, size_t size, int64_t offset) {
    return pread(fd, buffer, size, static_cast<off_t>(offset));
}

// A change is seen by the seconds alone, as the page has always done.
long ModifiedNanoseconds(const struct stat &) { return 0; }

// WebAssembly has no loader for shared modules that a page can use, so the
// filter module is linked into the same wasm file; "loading" it finds its
// VwGetRtns, and the host reaches every other entry through the routine table
// as it does elsewhere.
namespace {
// Stands for the one module that is linked in.
char linkedModule;
}  // namespace

void *OpenDynamicLibrary(const std::string &path, std::string *error) {
    if (path == DefaultModuleFileName()) return &linkedModule;
    if (error != nullptr) *error = "only the linked-in module is available here";
    return nullptr;
}

void *FindDynamicSymbol(void *library, const char *name) {
    if (library != &linkedModule || strcmp(name, "VwGetRtns") != 0) return nullptr;
    return reinterpret_cast<void *>(&VwGetRtns);
}

void CloseDynamicLibrary(void *) {}

std::string ExecutableDirectory() { return std::string(); }

std::string LibraryDirectoryOf(const void *) { return std::string(); }

const char *DefaultModuleFileName() { return "libmass11filter.wasm"; }

// A page has no other programs to start: every call fails, and callers take
// their answer without one (pandoc's version, for one).
bool ProgramOutput(const std::vector<std::string> &, std::string *output) {
    if (output != nullptr) output->clear();
    return false;
}
ProgramResult RunProgram(const std::vector<std::string> &, const std::vector<std::string> &,
                         const std::string &, int, std::string *messages) {
    messages->clear();
    return ProgramResult::kNotFound;
}

// A page is never interrupted by a signal and writes no files of its own: the
// registry's platform needs here are trivial.
long ProcessNumber() { return 1; }

// No other run shares a page's files: none is ever stale.
void RemoveIfStale(const std::string &) {}

int CreateUniqueFile(std::string *path, int *hold) {
    *hold = -1;
    const int fd = mkstemp(&(*path)[0]);
    if (fd >= 0) {
        // mkstemp makes the file private; give it the permissions a new file gets.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    return fd;
}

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

bool FoldsCase(const std::string &) { return false; }

bool ListedAsRegular(const struct dirent &entry) { return entry.d_type == DT_REG; }

bool MakeFolder(const std::string &path) { return mkdir(path.c_str(), 0777) == 0; }

// The page reads only the document it was handed: it follows no links.
bool IsSymbolicLink(const std::string &) { return false; }
bool IsLinkMode(unsigned) { return false; }
std::string RealPath(const std::string &) { return std::string(); }
std::string LinkText(const std::string &) { return std::string(); }

// A page has no terminal, its streams no line-end translation, and its files
// no size limit that sends a signal.
int TerminalColumns(int) { return 0; }
void StandardStreamsAsBytes() {}
void FileSizeLimitFailsWrites() {}

// A page's streams are the runtime's, never closed.
void HoldStandardDescriptors() {}

int OpenToLock(const std::string &path) { return open(path.c_str(), O_WRONLY | O_CREAT, 0666); }

// A page is the only process: no other can hold a file.
bool LockExclusively(int) { return true; }

}  // namespace mass11
