// SPDX-License-Identifier: Apache-2.0
// A stream's copy into a spool file, on every platform: the platform gives
// the spool file and the read (OpenSpoolFile, ReadStream, one file each).
#include <errno.h>
#include <unistd.h>

#include "system/input_file.h"

namespace mass11 {

namespace {

// The whole of size bytes, through interruptions and short writes.
bool WriteWhole(int fd, const char *bytes, size_t size) {
    while (size > 0) {
        const auto w = write(fd, bytes, static_cast<unsigned>(size));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        bytes += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

int CopyStream(int fd, uint64_t limit, bool *tooLarge) {
    *tooLarge = false;
    const int to = OpenSpoolFile();
    if (to < 0) return -1;
    constexpr size_t kChunk = 1 << 16;
    static thread_local char chunk[kChunk];  // jobs on several threads copy at once
    uint64_t total = 0;
    for (;;) {
        const int64_t n = ReadStream(fd, chunk, kChunk);
        if (n == 0) return to;
        if (n > 0) total += static_cast<uint64_t>(n);
        if (n < 0 || total > limit || !WriteWhole(to, chunk, static_cast<size_t>(n))) {
            const int why = errno;
            close(to);
            errno = why;
            *tooLarge = n > 0 && total > limit;
            return -1;
        }
    }
}

}  // namespace mass11
