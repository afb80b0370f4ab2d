// SPDX-License-Identifier: Apache-2.0
/*
 * mass11filter.h - the binary interface between the Mass 11 document filter
 * and the host that loads it.
 *
 * A host loads the module (libmass11filter.so / mass11filter.dll), fetches
 * its entry points with VwGetRtns and drives one document per FilterProc:
 *
 *   VwGetRtns -> VwAllocProc -> VwLocalUp -> VwSetSoRtn..., VwSetUser
 *   -> VwStreamOpen -> VwStreamSection -> VwStreamRead... (-1 = end)
 *   -> VwLocalDown -> VwFreeProc
 *
 * After a read that returned 0 the host may keep a resume point
 * (VwStreamTell, then VwGetData) and return to it later, also in another
 * instance (VwSetData, VwStreamSeek, VwStreamRead).
 *
 * This header is plain C and is included as it is by C and C++ hosts.
 */
#ifndef MASS11FILTER_H
#define MASS11FILTER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(MASS11_BUILDING_MODULE)
#define MASS11_API __declspec(dllexport)
#else
#define MASS11_API __declspec(dllimport)
#endif
#elif defined(MASS11_BUILDING_MODULE)
#define MASS11_API __attribute__((visibility("default")))
#else
#define MASS11_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Records shared with the host                                        */
/* ------------------------------------------------------------------ */

/* Filled by VwStreamOpen. Bytes 8 to 11 are the host's and stay as they are. */
typedef struct FilterInfo {
    int32_t kind;         /* 0: 120 */
    int32_t version;      /* 4: 0x10100 */
    uint8_t hostOwned[4]; /* 8: not written by the filter */
    char name[8];         /* 12: "Mass 11" and a zero byte */
} FilterInfo;

/* Tab stop types, from the ruler's markers. */
enum {
    MASS11_TAB_LEFT = 1,    /* 'T', 'W' */
    MASS11_TAB_RIGHT = 2,   /* '>' */
    MASS11_TAB_CENTRED = 3, /* 'V' */
    MASS11_TAB_DECIMAL = 4  /* 'D': aligned on its alignChar */
};

/* Handed to OutTabStop; four little-endian signed 32-bit values. */
typedef struct TabStopRecord {
    int32_t type;       /* MASS11_TAB_... */
    int32_t alignChar;  /* 0, or '.' for type 4 */
    int32_t leaderChar; /* ' ', '-', '.', '_', or the character after a 'D' */
    int32_t position;   /* twips from the start of the ruler text */
} TabStopRecord;

/* What opened the region in force (SaveBlock.regionKind). */
enum {
    MASS11_REGION_NONE = 0,
    MASS11_REGION_SEQUENCE = 1, /* control sequence operand 'F' */
    MASS11_REGION_COMMENT = 5,  /* <BC=1> */
    MASS11_REGION_HEADER = 8,   /* <BH=...> */
    MASS11_REGION_FOOTER = 16   /* <BF=...> */
};

#define MASS11_SAVE_BLOCK_SIZE 260
#define MASS11_RULER_TEXT_SIZE 252

/* All the state a host carries across a stop: what VwGetData hands out and
 * VwSetData takes back. */
typedef struct SaveBlock {
    uint32_t savedPosition; /* stream offset of the next byte, from VwStreamTell */
    int16_t regionKind;     /* MASS11_REGION_... */
    int16_t regionPages;    /* 0, 1 or 3; a read stops at a line end only while 0 */
    uint8_t rulerText[MASS11_RULER_TEXT_SIZE]; /* ruler in force, zero-terminated */
} SaveBlock;

/* ------------------------------------------------------------------ */
/* The host's file object                                              */
/* ------------------------------------------------------------------ */

typedef struct HostFile HostFile;

typedef int32_t (*HostFileReadFn)(HostFile *file, void *buffer, uint32_t wanted, uint32_t *got);
typedef int32_t (*HostFileSeekFn)(HostFile *file, uint16_t origin, uint32_t position);
typedef int32_t (*HostFileTellFn)(HostFile *file, uint32_t *position);
typedef int32_t (*HostFileGetInfoFn)(HostFile *file, int32_t query, void *arg);
typedef int32_t (*HostFileSeek64Fn)(HostFile *file, uint16_t origin, int64_t position);
typedef int32_t (*HostFileTell64Fn)(HostFile *file, int64_t *position);

/* The FileGetInfo query the stream asks before every refill: an answer of 0
 * makes refills use FileTell64/FileSeek64. */
#define MASS11_FILE_INFO_USE_64BIT 24

/* A host file begins with its operation table, entry k at offset
 * k * sizeof(void*). Hosts embed it as the first member of their own object.
 * Entries 0, 2 and 6 are the host's own; the filter never calls them. */
struct HostFile {
    void *entry0;
    HostFileReadFn fileRead; /* 1 */
    void *entry2;
    HostFileSeekFn fileSeek;       /* 3 */
    HostFileTellFn fileTell;       /* 4 */
    HostFileGetInfoFn fileGetInfo; /* 5 */
    void *entry6;
    HostFileSeek64Fn fileSeek64; /* 7 */
    HostFileTell64Fn fileTell64; /* 8 */
};

/* ------------------------------------------------------------------ */
/* Output routines the host installs with VwSetSoRtn                   */
/* ------------------------------------------------------------------ */

enum {
    MASS11_OUT_CHAR = 1,
    MASS11_OUT_SPECIAL_CHAR = 2,
    MASS11_OUT_TAB_STOP = 4,
    MASS11_OUT_BREAK = 5,
    MASS11_OUT_SECTION_START = 18,
    MASS11_OUT_SIZE_PROPERTY = 33,
    MASS11_OUT_REGION_BEGIN = 49,
    MASS11_OUT_REGION_END = 50,
    MASS11_OUT_PROPERTY = 99,
    /* Installing id 121 also installs the routine as OutTabStop. */
    MASS11_OUT_TAB_STOP_ALIAS = 121,
    MASS11_OUT_ROUTINE_COUNT = 123
};

/* OutSpecialChar codes. */
enum {
    MASS11_SPECIAL_TAB = 1,            /* to the next tab stop */
    MASS11_SPECIAL_INSERTION_MARK = 3, /* shows as '*' */
    MASS11_SPECIAL_PAGE_BREAK = 4,
    MASS11_SPECIAL_NO_BREAK_SPACE = 6,
    MASS11_SPECIAL_SOFT_HYPHEN = 7,
    MASS11_SPECIAL_DECIMAL_TAB = 9 /* to the next tab stop, by the decimal tab key */
};

/* OutBreak kinds. */
enum { MASS11_BREAK_LINE = 1, MASS11_BREAK_DOCUMENT = 2 };

/* OutProperty selectors. */
enum {
    MASS11_PROPERTY_ATTRIBUTE = 8,   /* MASS11_ATTRIBUTE_...; 1 on / 0 off; 0 */
    MASS11_PROPERTY_ALIGNMENT = 12,  /* MASS11_ALIGN_...; 0; 0 */
    MASS11_PROPERTY_INDENTS = 13,    /* B mark; right margin - '<' mark; left margin (twips) */
    MASS11_PROPERTY_TABS_BEGIN = 21, /* 0; 0; 0 */
    MASS11_PROPERTY_TABS_END = 23    /* 0; 0; 0 */
};

/* Character attributes, switched on and off with MASS11_PROPERTY_ATTRIBUTE. */
enum {
    MASS11_ATTRIBUTE_BOLD = 2,
    MASS11_ATTRIBUTE_UNDERLINE = 4,
    MASS11_ATTRIBUTE_ITALIC = 5,
    MASS11_ATTRIBUTE_STRUCK = 10,
    MASS11_ATTRIBUTE_FIXED_PITCH = 11
};

/* Paragraph alignments, sent with MASS11_PROPERTY_ALIGNMENT. */
enum {
    MASS11_ALIGN_LEFT = 1,     /* the start of every read; the ruler's 'R' */
    MASS11_ALIGN_CENTRED = 3,  /* one line, by control sequence operand 'C' */
    MASS11_ALIGN_JUSTIFIED = 4 /* the ruler's 'J' */
};

/* OutSizeProperty's first value; the second is twice the font size in twips. */
#define MASS11_SIZE_FONT 2

/* The one region code, for every kind of region. */
#define MASS11_REGION_CODE 0xA00A0000u

/* Only OutBreak's result is read: its low 16 bits, signed; 1 asks the read to stop. */
typedef int32_t (*OutCharFn)(uint16_t code, void *userPointer, void *userData);
typedef int32_t (*OutSpecialCharFn)(uint16_t code, void *userPointer, void *userData);
typedef int32_t (*OutTabStopFn)(const TabStopRecord *stop, void *userPointer, void *userData);
typedef int32_t (*OutBreakFn)(uint16_t kind, uint16_t zero, void *userPointer, void *userData);
typedef int32_t (*OutSectionStartFn)(int32_t a, int32_t b, int32_t c, void *userPointer,
                                     void *userData);
typedef int32_t (*OutSizePropertyFn)(uint16_t two, int32_t twiceSize, int32_t c, int32_t d,
                                     void *userPointer, void *userData);
typedef int32_t (*OutRegionBeginFn)(uint32_t code, uint32_t position, int32_t zero,
                                    void *userPointer, void *userData);
typedef int32_t (*OutRegionEndFn)(uint32_t code, int32_t minusOne, void *userPointer,
                                  void *userData);
typedef int32_t (*OutPropertyFn)(int32_t selector, int32_t a, int32_t b, int32_t c,
                                 void *userPointer, void *userData);

/* ------------------------------------------------------------------ */
/* Entry points                                                        */
/* ------------------------------------------------------------------ */

typedef struct FilterProc FilterProc;     /* one per document; opaque to the host */
typedef struct FilterStream FilterStream; /* the buffered stream over a HostFile */

/* VwGetRtns fills a table of 34 pointer-sized slots, as far as the version admits. */
#define MASS11_ROUTINE_TABLE_SLOTS 34
typedef struct RoutineTable {
    void *slot[MASS11_ROUTINE_TABLE_SLOTS];
} RoutineTable;

enum {
    MASS11_SLOT_STREAM_OPEN = 0,
    MASS11_SLOT_STREAM_SECTION = 1,
    MASS11_SLOT_STREAM_READ = 2,
    MASS11_SLOT_STREAM_TELL = 3,
    MASS11_SLOT_STREAM_SEEK = 4,
    MASS11_SLOT_GET_INFO = 5,
    MASS11_SLOT_GET_DATA = 6,
    MASS11_SLOT_SET_DATA = 7,
    MASS11_SLOT_LOCAL_UP = 8,
    MASS11_SLOT_LOCAL_DOWN = 9,
    MASS11_SLOT_ALLOC_PROC = 10,
    MASS11_SLOT_FREE_PROC = 11,
    MASS11_SLOT_SET_USER = 12,
    MASS11_SLOT_SET_SO_RTN = 13,
    MASS11_SLOT_STREAM_CLOSE = 14,
    MASS11_SLOT_STREAM_READ_RECORD = 17,
    MASS11_SLOT_DO_SPECIAL = 18 /* version 19 or higher */
};

/* Versions that admit further slots. */
#define MASS11_VERSION_DO_SPECIAL 19u
#define MASS11_VERSION_SLOTS_19_22 23u
#define MASS11_VERSION_SLOTS_23_33 30u

/* Information codes of VwGetInfo. */
enum {
    MASS11_INFO_SAVE_BLOCK_SIZE = 1,    /* 16-bit: 260 */
    MASS11_INFO_DECODER_STATE_SIZE = 2, /* 16-bit: 2024 */
    MASS11_INFO_BUILD_DATE = 8,         /* 12 bytes */
    MASS11_INFO_BUILD_TIME = 9,         /* 9 bytes */
    MASS11_INFO_MAGIC = 12              /* 32-bit: 0x12345678 */
};

MASS11_API void VwGetRtns(void **table, uint16_t version);
MASS11_API FilterProc *VwAllocProc(void);
MASS11_API void VwFreeProc(FilterProc *proc);
MASS11_API void VwLocalUp(HostFile *hostFile, FilterStream **streamOut, FilterProc *proc);
MASS11_API void VwLocalDown(FilterStream *stream, HostFile **hostFileOut);
MASS11_API void VwSetSoRtn(int16_t id, void *routine, FilterProc *proc);
MASS11_API void VwSetUser(void *userPointer, void *userData, FilterProc *proc);
MASS11_API int16_t VwGetInfo(void *out, uint16_t code);
MASS11_API void VwGetData(void *saveOut, FilterProc *proc);
MASS11_API void VwSetData(const void *saveIn, FilterProc *proc);
MASS11_API int16_t VwStreamOpen(FilterStream *stream, void *reserved1, void *reserved2,
                                FilterInfo *info, FilterProc *proc);
MASS11_API int16_t VwStreamSection(void *reserved, FilterProc *proc);
MASS11_API int16_t VwStreamRead(FilterStream *stream, FilterProc *proc);
MASS11_API int16_t VwStreamTell(FilterStream *stream, FilterProc *proc);
MASS11_API int16_t VwStreamSeek(FilterStream *stream, FilterProc *proc);
MASS11_API void VwStreamClose(void);
MASS11_API void VwStreamReadRecord(void);
MASS11_API void VwDoSpecial(void);
MASS11_API void VwGetSectionDataFunc(void);
MASS11_API void VwSetSectionDataFunc(void);

/* Types of the table slots, for hosts that call through the RoutineTable. */
typedef FilterProc *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(FilterProc *);
typedef void (*VwLocalUpFn)(HostFile *, FilterStream **, FilterProc *);
typedef void (*VwLocalDownFn)(FilterStream *, HostFile **);
typedef void (*VwSetSoRtnFn)(int16_t, void *, FilterProc *);
typedef void (*VwSetUserFn)(void *, void *, FilterProc *);
typedef int16_t (*VwGetInfoFn)(void *, uint16_t);
typedef void (*VwGetDataFn)(void *, FilterProc *);
typedef void (*VwSetDataFn)(const void *, FilterProc *);
typedef int16_t (*VwStreamOpenFn)(FilterStream *, void *, void *, FilterInfo *, FilterProc *);
typedef int16_t (*VwStreamSectionFn)(void *, FilterProc *);
typedef int16_t (*VwStreamReadFn)(FilterStream *, FilterProc *);
typedef int16_t (*VwStreamTellFn)(FilterStream *, FilterProc *);
typedef int16_t (*VwStreamSeekFn)(FilterStream *, FilterProc *);
typedef void (*VwGetRtnsFn)(void **, uint16_t);

/* ------------------------------------------------------------------ */
/* Layout checks: hosts depend on these sizes and offsets.             */
/* ------------------------------------------------------------------ */
#if defined(__cplusplus)
#define MASS11_STATIC_ASSERT static_assert
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MASS11_STATIC_ASSERT _Static_assert
#endif
#ifdef MASS11_STATIC_ASSERT
MASS11_STATIC_ASSERT(sizeof(FilterInfo) == 20, "FilterInfo is 20 bytes");
MASS11_STATIC_ASSERT(offsetof(FilterInfo, kind) == 0, "FilterInfo.kind at 0");
MASS11_STATIC_ASSERT(offsetof(FilterInfo, version) == 4, "FilterInfo.version at 4");
MASS11_STATIC_ASSERT(offsetof(FilterInfo, hostOwned) == 8, "FilterInfo host bytes at 8");
MASS11_STATIC_ASSERT(offsetof(FilterInfo, name) == 12, "FilterInfo.name at 12");
MASS11_STATIC_ASSERT(sizeof(TabStopRecord) == 16, "TabStopRecord is 16 bytes");
MASS11_STATIC_ASSERT(offsetof(TabStopRecord, alignChar) == 4, "alignChar at 4");
MASS11_STATIC_ASSERT(offsetof(TabStopRecord, leaderChar) == 8, "leaderChar at 8");
MASS11_STATIC_ASSERT(offsetof(TabStopRecord, position) == 12, "position at 12");
MASS11_STATIC_ASSERT(sizeof(SaveBlock) == MASS11_SAVE_BLOCK_SIZE, "SaveBlock is 260 bytes");
MASS11_STATIC_ASSERT(offsetof(SaveBlock, savedPosition) == 0, "savedPosition at 0");
MASS11_STATIC_ASSERT(offsetof(SaveBlock, regionKind) == 4, "regionKind at 4");
MASS11_STATIC_ASSERT(offsetof(SaveBlock, regionPages) == 6, "regionPages at 6");
MASS11_STATIC_ASSERT(offsetof(SaveBlock, rulerText) == 8, "rulerText at 8");
MASS11_STATIC_ASSERT(sizeof(RoutineTable) == 34 * sizeof(void *), "34 slots");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileRead) == 1 * sizeof(void *), "FileRead entry 1");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileSeek) == 3 * sizeof(void *), "FileSeek entry 3");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileTell) == 4 * sizeof(void *), "FileTell entry 4");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileGetInfo) == 5 * sizeof(void *), "GetInfo entry 5");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileSeek64) == 7 * sizeof(void *), "Seek64 entry 7");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileTell64) == 8 * sizeof(void *), "Tell64 entry 8");
/* The same layouts in bytes, for the two pointer sizes the module is built for. */
#if defined(__wasm32__)
/* WebAssembly (wasm32): 4-byte pointers. */
MASS11_STATIC_ASSERT(sizeof(void *) == 4, "wasm32 pointers are 4 bytes");
MASS11_STATIC_ASSERT(sizeof(RoutineTable) == 136, "RoutineTable is 136 bytes on wasm32");
MASS11_STATIC_ASSERT(sizeof(HostFile) == 36, "HostFile is 36 bytes on wasm32");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileRead) == 4, "FileRead at 4 on wasm32");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileSeek) == 12, "FileSeek at 12 on wasm32");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileTell) == 16, "FileTell at 16 on wasm32");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileGetInfo) == 20, "GetInfo at 20 on wasm32");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileSeek64) == 28, "Seek64 at 28 on wasm32");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileTell64) == 32, "Tell64 at 32 on wasm32");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/* 64-bit hosts (x86-64 Linux and Windows): 8-byte pointers. */
MASS11_STATIC_ASSERT(sizeof(RoutineTable) == 272, "RoutineTable is 272 bytes on 64-bit");
MASS11_STATIC_ASSERT(sizeof(HostFile) == 72, "HostFile is 72 bytes on 64-bit");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileRead) == 8, "FileRead at 8 on 64-bit");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileSeek) == 24, "FileSeek at 24 on 64-bit");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileTell) == 32, "FileTell at 32 on 64-bit");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileGetInfo) == 40, "GetInfo at 40 on 64-bit");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileSeek64) == 56, "Seek64 at 56 on 64-bit");
MASS11_STATIC_ASSERT(offsetof(HostFile, fileTell64) == 64, "Tell64 at 64 on 64-bit");
#endif
#endif

#ifdef __cplusplus
}
#endif

#endif /* MASS11FILTER_H */
