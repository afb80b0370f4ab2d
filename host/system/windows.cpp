// SPDX-License-Identifier: Apache-2.0
// The host's system interfaces on windows: loading libraries, starting a child
// process, interruption, renames, folders, links, the terminal and the
// process's start. One file per platform.
#include <direct.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <windows.h>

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

namespace mass11 {

// No fifo waits for a writer here: a plain open.
int OpenInputFile(const std::string &path) { return open(path.c_str(), O_RDONLY | O_BINARY); }

int OpenSpecialForWriting(const std::string &path) {
    return open(path.c_str(), O_WRONLY | O_BINARY);
}

bool IsRegularFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

// No socket has a name in the file system here.
bool IsSocket(mode_t) { return false; }

int OpenSpoolFile() {
    FILE *copy = tmpfile();  // removed when closed
    if (copy == nullptr) return -1;
    const int to = dup(fileno(copy));
    fclose(copy);
    return to;
}

int64_t ReadStream(int fd, void *buffer, size_t size) {
    for (;;) {
        const int n = _read(fd, buffer, static_cast<unsigned>(size));
        if (n >= 0 || errno != EINTR) return n;
    }
}

// No positioned read in the C library here: a seek, then a read.
int64_t ReadAtOffset(int fd, void *buffer, size_t size, int64_t offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return _read(fd, buffer, static_cast<unsigned>(size));
}

// The C library's times are whole seconds here.
long ModifiedNanoseconds(const struct stat &) { return 0; }

void *OpenDynamicLibrary(const std::string &path, std::string *error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr && error != nullptr)
        *error = "cannot load (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void *>(library);
}

void *FindDynamicSymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseDynamicLibrary(void *library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

namespace {

// The folder of a loaded file: the program itself for null.
std::string FolderOfModule(HMODULE module) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return std::string();
    std::string file(path, length);
    size_t slash = file.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

}  // namespace

std::string ExecutableDirectory() { return FolderOfModule(nullptr); }

std::string LibraryDirectoryOf(const void *address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &module))
        return std::string();
    return FolderOfModule(module);
}

const char *DefaultModuleFileName() { return "mass11filter.dll"; }

// Not asked on Windows: callers fall back to their default.
bool ProgramOutput(const std::vector<std::string> &, std::string *) { return false; }
ProgramResult RunProgram(const std::vector<std::string> &, const std::vector<std::string> &,
                         const std::string &, int, std::string *messages) {
    messages->clear();
    return ProgramResult::kNotFound;
}

namespace {

// The console runs this on a thread of its own; the process ends after it.
BOOL WINAPI OnConsoleInterruption(DWORD event) {
    RemoveEveryTemporaryFile();
    WriteInterruptionNote();
    ExitProcess(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 128 + SIGINT : 128 + SIGTERM);
    return TRUE;
}

}  // namespace

long ProcessNumber() { return static_cast<long>(GetCurrentProcessId()); }

// A file another process has open cannot be removed here, and a run keeps
// its temporary files open until they are renamed: one that is old and can
// be removed is no live run's.
void RemoveIfStale(const std::string &path) {
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFREG) != 0 &&
        _time64(nullptr) - st.st_mtime >= kStaleSeconds)
        DeleteFileA(path.c_str());
}

// _mktemp tries the same few names in every thread of a process, so two
// outputs written at once could both pick one and the second fail: the names
// here come from a count of this process's calls (its number is in the name
// already), and one left by an earlier process is stepped over.
int CreateUniqueFile(std::string *path, int *hold) {
    *hold = -1;
    static std::atomic<uint64_t> made{0};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const size_t first = path->size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t n = made.fetch_add(1) * 0x9E3779B97F4A7C15u ^ GetTickCount64();
        for (size_t i = first; i < path->size(); ++i, n /= 36) (*path)[i] = kLetters[n % 36];
        const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool RenameTemporary(const std::string &from, const std::string &to, bool replace) {
    DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExA(from.c_str(), to.c_str(), flags)) return true;
    errno = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST
                                                                                          : EACCES;
    return false;
}

void PauseBriefly() { Sleep(1); }

void RemoveTemporaryFilesOnInterruption() {
    if (SetConsoleCtrlHandler(OnConsoleInterruption, TRUE)) atexit(AwaitInterruptionAtExit);
}

bool FoldsCase(const std::string &) { return true; }

// The C library's listing here gives names only: every entry is looked at.
bool ListedAsRegular(const struct dirent &) { return false; }

bool MakeFolder(const std::string &path) { return _mkdir(path.c_str()) == 0; }

// The host follows no links here: nothing is one, and no real path is asked.
bool IsSymbolicLink(const std::string &) { return false; }
bool IsLinkMode(unsigned) { return false; }
std::string RealPath(const std::string &) { return std::string(); }
std::string LinkText(const std::string &) { return std::string(); }

// The console's width is not asked: the progress line keeps its default.
int TerminalColumns(int) { return 0; }

// Documents' bytes in and out, not text with line-end translation (and a 0x1A
// that would end the input early).
void StandardStreamsAsBytes() {
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
}

// No signal ends a process at a file-size limit here: a write just fails.
void FileSizeLimitFailsWrites() {}

// The C runtime gives a closed standard stream a stand-in of its own.
void HoldStandardDescriptors() {}

int OpenToLock(const std::string &path) { return open(path.c_str(), O_WRONLY | O_CREAT, 0666); }

// One byte far past any data is locked: the lock is mandatory here, and no
// write of the holder's reaches it.
bool LockExclusively(int fd) {
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED at = {};
    at.OffsetHigh = 0x7FFFFFFF;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true;
    errno = EWOULDBLOCK;
    return false;
}

}  // namespace mass11
