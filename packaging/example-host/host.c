// SPDX-License-Identifier: Apache-2.0
/*
 * A minimal host of the Mass 11 filter, built against an installed copy:
 * loads the module by path, reads one document from a file and writes its
 * text, ASCII only, to standard output. Usage: host MODULE DOCUMENT
 *
 *   cc host.c $(pkg-config --cflags --libs mass11filter) -o host
 *   ./host "$(pkg-config --variable=module mass11filter)" memo.m11
 *
 * or with CMake: the CMakeLists.txt beside this file.
 */
#include <dlfcn.h>
#include <mass11filter.h>
#include <stdio.h>
#include <string.h>
#include <tessik.h>

/* The host's file object: the operation table first, then the host's own fields. */
typedef struct {
    HostFile ops;
    FILE *file;
} StdioFile;

static int32_t Read(HostFile *f, void *buffer, uint32_t wanted, uint32_t *got) {
    *got = (uint32_t)fread(buffer, 1, wanted, ((StdioFile *)f)->file);
    return ferror(((StdioFile *)f)->file) ? -1 : 0;
}
static int32_t Seek(HostFile *f, uint16_t origin, uint32_t position) {
    long offset = origin == 0 ? (long)position : (long)(int32_t)position;
    return fseek(((StdioFile *)f)->file, offset, origin) == 0 ? 0 : -1;
}
static int32_t Tell(HostFile *f, uint32_t *position) {
    long at = ftell(((StdioFile *)f)->file);
    *position = (uint32_t)at;
    return at < 0 ? -1 : 0;
}
static int32_t Seek64(HostFile *f, uint16_t origin, int64_t position) {
    return fseek(((StdioFile *)f)->file, (long)position, origin) == 0 ? 0 : -1;
}
static int32_t Tell64(HostFile *f, int64_t *position) {
    *position = ftell(((StdioFile *)f)->file);
    return *position < 0 ? -1 : 0;
}
static int32_t GetInfo(HostFile *f, int32_t query, void *arg) {
    (void)f;
    (void)arg;
    return query == MASS11_FILE_INFO_USE_64BIT ? 0 : -1; /* 0: use the 64-bit forms */
}

static int32_t OutChar(uint16_t code, void *userPointer, void *userData) {
    (void)userData;
    fputc(code == 0 ? ' ' : code < 127 ? code : '?', (FILE *)userPointer);
    return 0;
}
static int32_t OutSpecialChar(uint16_t code, void *userPointer, void *userData) {
    (void)userData;
    fputc(code == 1 || code == 9 ? '\t'
          : code == 3            ? '*'
          : code == 4            ? '\f'
                                 : ' ',
          (FILE *)userPointer);
    return 0;
}
static int32_t OutBreak(uint16_t kind, uint16_t zero, void *userPointer, void *userData) {
    (void)zero;
    (void)userData;
    if (kind == MASS11_BREAK_LINE) fputc('\n', (FILE *)userPointer);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODULE DOCUMENT\n", argv[0]);
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 1;
    }
    VwGetRtnsFn getRtns = (VwGetRtnsFn)dlsym(module, "VwGetRtns");
    StdioFile document;
    memset(&document, 0, sizeof document);
    document.file = fopen(argv[2], "rb");
    if (getRtns == NULL || document.file == NULL) {
        fprintf(stderr, "host: no VwGetRtns in %s, or cannot open %s\n", argv[1], argv[2]);
        return 1;
    }
    document.ops.fileRead = Read;
    document.ops.fileSeek = Seek;
    document.ops.fileTell = Tell;
    document.ops.fileGetInfo = GetInfo;
    document.ops.fileSeek64 = Seek64;
    document.ops.fileTell64 = Tell64;

    /* The filter's read buffer, in KB: a host's own setting, through tessik. */
    uint32_t kilobytes = 64;
    UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, &kilobytes, sizeof kilobytes);

    RoutineTable table;
    memset(&table, 0, sizeof table);
    getRtns(table.slot, MASS11_VERSION_SLOTS_23_33);
    FilterProc *proc = ((VwAllocProcFn)table.slot[MASS11_SLOT_ALLOC_PROC])();
    FilterStream *stream = NULL;
    ((VwLocalUpFn)table.slot[MASS11_SLOT_LOCAL_UP])(&document.ops, &stream, proc);
    if (proc == NULL || stream == NULL) {
        fprintf(stderr, "host: out of memory\n");
        return 1;
    }
    VwSetSoRtnFn setRoutine = (VwSetSoRtnFn)table.slot[MASS11_SLOT_SET_SO_RTN];
    setRoutine(MASS11_OUT_CHAR, (void *)OutChar, proc);
    setRoutine(MASS11_OUT_SPECIAL_CHAR, (void *)OutSpecialChar, proc);
    setRoutine(MASS11_OUT_BREAK, (void *)OutBreak, proc);
    ((VwSetUserFn)table.slot[MASS11_SLOT_SET_USER])(stdout, NULL, proc);

    FilterInfo info;
    memset(&info, 0, sizeof info);
    ((VwStreamOpenFn)table.slot[MASS11_SLOT_STREAM_OPEN])(stream, NULL, NULL, &info, proc);
    ((VwStreamSectionFn)table.slot[MASS11_SLOT_STREAM_SECTION])(NULL, proc);
    VwStreamReadFn read = (VwStreamReadFn)table.slot[MASS11_SLOT_STREAM_READ];
    while (read(stream, proc) != -1) {
    }

    HostFile *back = NULL;
    ((VwLocalDownFn)table.slot[MASS11_SLOT_LOCAL_DOWN])(stream, &back);
    ((VwFreeProcFn)table.slot[MASS11_SLOT_FREE_PROC])(proc);
    fclose(document.file);
    return fflush(stdout) == 0 ? 0 : 1;
}
