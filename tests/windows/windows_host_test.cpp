// SPDX-License-Identifier: Apache-2.0
// A Windows host's view of mass11filter.dll: it loads and unloads cleanly,
// hands out instances from the process heap, decodes through a host file, and
// a stack-protection failure raises the non-continuable 0xC0000409 exception
// that a vectored handler sees (norvale answers non-zero) or ends the process
// with 0xC0000409 (norvale answers 0).
//
// Each overrun runs in a child process (this program, started with "child"),
// since neither outcome lets the process go on.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "mass11filter.h"
#include "norvale.h"

namespace {

int passed = 0;
int failed = 0;

void Expect(bool ok, const char *what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s\n", what);
    }
}

// ---------------------------------------------------------------------------
// A host file over a block of memory.

struct MemoryFile {
    HostFile ops;  // first, as the module expects
    const uint8_t *data;
    int64_t size;
    int64_t position;
    bool overrunTell;  // FileTell64 writes 16 bytes where the module gave it 8
};

MemoryFile *FileOf(HostFile *file) { return reinterpret_cast<MemoryFile *>(file); }

int32_t FileRead(HostFile *file, void *buffer, uint32_t wanted, uint32_t *got) {
    MemoryFile *f = FileOf(file);
    int64_t left = f->size - f->position;
    uint32_t n = left <= 0 ? 0 : (left < wanted ? static_cast<uint32_t>(left) : wanted);
    memcpy(buffer, f->data + f->position, n);
    f->position += n;
    *got = n;
    return 0;
}
int32_t FileSeek(HostFile *file, uint16_t, uint32_t position) {
    FileOf(file)->position = position;
    return 0;
}
int32_t FileTell(HostFile *file, uint32_t *position) {
    *position = static_cast<uint32_t>(FileOf(file)->position);
    return 0;
}
int32_t FileGetInfo(HostFile *, int32_t query, void *) {
    return query == MASS11_FILE_INFO_USE_64BIT ? 0 : -1;
}
int32_t FileSeek64(HostFile *file, uint16_t, int64_t position) {
    FileOf(file)->position = position;
    return 0;
}
int32_t FileTell64(HostFile *file, int64_t *position) {
    MemoryFile *f = FileOf(file);
    position[0] = f->position;
    // A faulty host that stores a 128-bit position: the second half lands on
    // the guard word of the module's frame.
    if (f->overrunTell) position[1] = 0x0BADC0DE0BADC0DEll;
    return 0;
}

MemoryFile MakeFile(const uint8_t *data, int64_t size) {
    MemoryFile f = {};
    f.ops.fileRead = FileRead;
    f.ops.fileSeek = FileSeek;
    f.ops.fileTell = FileTell;
    f.ops.fileGetInfo = FileGetInfo;
    f.ops.fileSeek64 = FileSeek64;
    f.ops.fileTell64 = FileTell64;
    f.data = data;
    f.size = size;
    return f;
}

// ---------------------------------------------------------------------------
// The module, loaded as a host loads it.

struct Module {
    HMODULE dll;
    decltype(&VwAllocProc) allocProc;
    decltype(&VwFreeProc) freeProc;
    decltype(&VwLocalUp) localUp;
    decltype(&VwLocalDown) localDown;
    decltype(&VwSetSoRtn) setSoRtn;
    decltype(&VwSetUser) setUser;
    decltype(&VwStreamOpen) streamOpen;
    decltype(&VwStreamSection) streamSection;
    decltype(&VwStreamRead) streamRead;
};

template <typename F>
void Bind(HMODULE dll, const char *name, F *out) {
    *out = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
}

bool Load(Module *m) {
    m->dll = LoadLibraryA("mass11filter.dll");
    if (m->dll == nullptr) return false;
    Bind(m->dll, "VwAllocProc", &m->allocProc);
    Bind(m->dll, "VwFreeProc", &m->freeProc);
    Bind(m->dll, "VwLocalUp", &m->localUp);
    Bind(m->dll, "VwLocalDown", &m->localDown);
    Bind(m->dll, "VwSetSoRtn", &m->setSoRtn);
    Bind(m->dll, "VwSetUser", &m->setUser);
    Bind(m->dll, "VwStreamOpen", &m->streamOpen);
    Bind(m->dll, "VwStreamSection", &m->streamSection);
    Bind(m->dll, "VwStreamRead", &m->streamRead);
    return m->allocProc && m->freeProc && m->localUp && m->localDown && m->setSoRtn && m->setUser &&
           m->streamOpen && m->streamSection && m->streamRead;
}

int32_t CountChar(uint16_t, void *, void *userData) {
    ++*static_cast<int *>(userData);
    return 0;
}

// A 500-byte header and one text record "Hi" with its line end: enough for
// the stream to refill through FileTell64 and for the decoder to hand out
// characters.
const uint8_t *SmallDocument(int64_t *size) {
    static uint8_t document[508];
    memset(document, 0, sizeof document);
    const uint8_t record[] = {6, 0, 1, 'H', 'i', 133, 4, 'A'};  // length, type 1, data
    memcpy(document + 500, record, sizeof record);
    *size = sizeof document;
    return document;
}

// Opens a document and reads it to its end (or 100 reads); returns the number
// of characters the module handed out.
int DecodeThrough(const Module &m, MemoryFile *file) {
    FilterProc *proc = m.allocProc();
    if (proc == nullptr) return -1;
    FilterStream *stream = nullptr;
    m.localUp(&file->ops, &stream, proc);
    int chars = 0;
    m.setSoRtn(MASS11_OUT_CHAR, reinterpret_cast<void *>(CountChar), proc);
    m.setUser(nullptr, &chars, proc);
    FilterInfo info = {};
    m.streamOpen(stream, nullptr, nullptr, &info, proc);
    m.streamSection(nullptr, proc);
    for (int i = 0; i < 100 && m.streamRead(stream, proc) != -1; ++i) {
    }
    HostFile *back = nullptr;
    m.localDown(stream, &back);
    m.freeProc(proc);
    return chars;
}

DWORD WINAPI IdleThread(LPVOID) { return 0; }

void TestLoadedModule() {
    Module m = {};
    Expect(Load(&m), "mass11filter.dll loads and has its entries");
    if (m.dll == nullptr) return;

    // Instances come from the process heap, where the host can see them.
    FilterProc *proc = m.allocProc();
    Expect(proc != nullptr, "VwAllocProc gives an instance");
    Expect(proc != nullptr && HeapSize(GetProcessHeap(), 0, proc) != static_cast<SIZE_T>(-1),
           "the instance is a block of the process heap");
    if (proc != nullptr) m.freeProc(proc);
    Expect(HeapValidate(GetProcessHeap(), 0, nullptr), "the process heap is sound after a free");

    int64_t size = 0;
    const uint8_t *document = SmallDocument(&size);
    MemoryFile file = MakeFile(document, size);
    int chars = DecodeThrough(m, &file);
    Expect(chars == 2, "a small document decodes through the DLL to its two characters");

    // Threads that start and end while the module is loaded reach its attach
    // routine, which must not refuse them.
    HANDLE thread = CreateThread(nullptr, 0, IdleThread, nullptr, 0, nullptr);
    Expect(thread != nullptr, "a thread starts while the module is loaded");
    if (thread != nullptr) {
        Expect(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0, "the thread ends");
        CloseHandle(thread);
    }
    Expect(FreeLibrary(m.dll) != 0, "the module unloads");
    Module again = {};
    Expect(Load(&again), "the module loads a second time");
    if (again.dll != nullptr) FreeLibrary(again.dll);
}

// ---------------------------------------------------------------------------
// Stack-protection failures, each in a child process.

// Exit codes of a child whose vectored handler saw the exception.
constexpr DWORD kCaughtAsRaised = 0x7E57;  // 0xC0000409, non-continuable, no arguments
constexpr DWORD kCaughtOtherwise = 0x7E58;
constexpr DWORD kNoOverrunSeen = 3;

LONG CALLBACK OnException(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *record = info->ExceptionRecord;
    if (record->ExceptionCode != STATUS_STACK_BUFFER_OVERRUN) return EXCEPTION_CONTINUE_SEARCH;
    bool asRaised =
        record->ExceptionFlags == EXCEPTION_NONCONTINUABLE && record->NumberParameters == 0;
    // A host ends the failed work here; it cannot continue the exception.
    TerminateProcess(GetCurrentProcess(), asRaised ? kCaughtAsRaised : kCaughtOtherwise);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Out of line, so the compiler cannot see that the guarded frame overflows.
__attribute__((noinline)) void Fill(char *buffer, size_t length) { memset(buffer, 'x', length); }

volatile size_t overrunLength = 32;

// A guarded frame of this program: 32 bytes into a 16-byte buffer reach the
// guard word right above it.
__attribute__((noinline)) int OverrunOwnFrame() {
    char buffer[16];
    Fill(buffer, overrunLength);
    return buffer[3];
}

// A guarded frame of the module: its refill hands FileTell64 an 8-byte
// position that this host overfills.
void OverrunModuleFrame() {
    Module m = {};
    if (!Load(&m)) ExitProcess(4);
    int64_t size = 0;
    const uint8_t *document = SmallDocument(&size);
    MemoryFile file = MakeFile(document, size);
    file.overrunTell = true;
    DecodeThrough(m, &file);
}

// The handler is installed for both answers: with 0 the system's report must
// end the process without any handler of it running.
int RunChild(const char *where, int32_t answer) {
    Win32VSetUseNewSBOHandler(answer);
    AddVectoredExceptionHandler(1, OnException);
    if (strcmp(where, "program") == 0) OverrunOwnFrame();
    if (strcmp(where, "module") == 0) OverrunModuleFrame();
    return static_cast<int>(kNoOverrunSeen);
}

DWORD RunInChild(const char *where, int32_t answer) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    char command[MAX_PATH + 64];
    snprintf(command, sizeof command, "\"%s\" child %s %d", self, where, static_cast<int>(answer));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(self, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 0xFFFFFFFF;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

struct OverrunCase {
    const char *name;
    const char *where;  // "program": a frame of this program; "module": a frame of the DLL
    int32_t answer;     // norvale's answer
    DWORD exitCode;
};

const OverrunCase kOverrunCases[] = {
    {"own frame, norvale 1: the handler catches the raised exception", "program", 1,
     kCaughtAsRaised},
    {"own frame, norvale 7: any non-zero answer raises", "program", 7, kCaughtAsRaised},
    {"own frame, norvale 0: the process ends with 0xC0000409", "program", 0,
     STATUS_STACK_BUFFER_OVERRUN},
    {"module frame, norvale 1: the handler catches the raised exception", "module", 1,
     kCaughtAsRaised},
    {"module frame, norvale 0: the process ends with 0xC0000409", "module", 0,
     STATUS_STACK_BUFFER_OVERRUN},
};

void TestOverruns() {
    for (const OverrunCase &c : kOverrunCases) {
        DWORD code = RunInChild(c.where, c.answer);
        char what[256];
        snprintf(what, sizeof what, "%s (child exit code 0x%lX, expected 0x%lX)", c.name,
                 static_cast<unsigned long>(code), static_cast<unsigned long>(c.exitCode));
        Expect(code == c.exitCode, what);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "child") == 0) return RunChild(argv[2], atoi(argv[3]));
    TestLoadedModule();
    TestOverruns();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
