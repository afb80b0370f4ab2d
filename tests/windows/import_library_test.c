// SPDX-License-Identifier: Apache-2.0
/* A C host linked against the import library (libmass11filter.dll.a) rather
 * than loading the module itself: the public header compiles as C with its
 * imports, and the system binds every entry to mass11filter.dll at start. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "mass11filter.h"

static int passed = 0;
static int failed = 0;

static void Expect(int ok, const char *what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s\n", what);
    }
}

int main(void) {
    uint32_t magic = 0;
    Expect(VwGetInfo(&magic, MASS11_INFO_MAGIC) == 1 && magic == 0x12345678u,
           "VwGetInfo answers the magic number through the import");

    RoutineTable table;
    memset(&table, 0, sizeof table);
    VwGetRtns(table.slot, MASS11_VERSION_SLOTS_23_33);
    Expect(table.slot[MASS11_SLOT_STREAM_OPEN] == (void *)VwStreamOpen,
           "the table's VwStreamOpen is the imported entry");
    Expect(table.slot[MASS11_SLOT_ALLOC_PROC] == (void *)VwAllocProc,
           "the table's VwAllocProc is the imported entry");

    FilterProc *proc = VwAllocProc();
    Expect(proc != NULL, "VwAllocProc gives an instance");
    if (proc != NULL) VwFreeProc(proc);

    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
