// SPDX-License-Identifier: Apache-2.0
// Opening an input (or a device given as an output) so that nothing it is
// can stall or trick the run: a fifo
// without a writer does not hold the open, and a stream (a pipe, a fifo, a
// device, a terminal) is copied into a temporary file of its own, up to a
// limit, so that it is read like any document, at positions and with a size.
// One source file per platform implements it.
#ifndef MASS11_HOST_INPUT_FILE_H
#define MASS11_HOST_INPUT_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>

namespace mass11 {

// A fifo whose writer has not come within this time fails to open.
constexpr int kWriterWaitMilliseconds = 5000;

// Opens path for reading without waiting on it (a fifo waits for its writer
// at most kWriterWaitMilliseconds, then fails with ETIMEDOUT); -1 with errno set.
int OpenInputFile(const std::string &path);

struct HeldFolder;

// OpenInputFile for the entry name of a held folder, a link only when
// followLink (else -1 with ELOOP).
int OpenInputFileAt(const HeldFolder &folder, const std::string &name, bool followLink);

// Opens a device or a fifo to write into it as it is; a fifo waits for its
// reader at most kWriterWaitMilliseconds. -1 with errno set.
int OpenSpecialForWriting(const std::string &path);

// Whether fd is a regular file: read at positions, its size known (a file
// that says it has none, as the kernel's in /proc do, is read as a stream).
bool IsRegularFile(int fd);

// Whether a stat's mode is a socket's (never where the platform has none in
// its file system), so that a refusal can name what the input is.
bool IsSocket(mode_t mode);

// A non-blocking input that has given nothing for this long fails (ETIME):
// a file or a device whose read would wait without end (/proc/kmsg).
constexpr int kReadWaitMilliseconds = 5000;

// An unnamed temporary file, already removed, open for reading and writing
// (in $TMPDIR, else /tmp, where the platform has them); -1 with errno set.
int OpenSpoolFile();
// Reads up to size bytes of a stream: the count, 0 at its end, or -1 with
// errno set. An interrupted read is asked again; a non-blocking input that
// gives nothing for kReadWaitMilliseconds fails with ETIME.
int64_t ReadStream(int fd, void *buffer, size_t size);

// Copies what fd gives into a spool file (OpenSpoolFile), and returns that
// file's descriptor. More than limit bytes: -1 with *tooLarge
// set; a read or write error: -1 with errno set (ETIME: nothing came for
// kReadWaitMilliseconds).
int CopyStream(int fd, uint64_t limit, bool *tooLarge);

// Reads up to size bytes at offset without moving a position others rely on
// (where the platform has no such read, the descriptor's position moves);
// the count, or -1 with errno set (EINTR included: the caller asks again).
int64_t ReadAtOffset(int fd, void *buffer, size_t size, int64_t offset);

// The part of a second in st's modification time, in nanoseconds; 0 where
// the platform does not say, so that a change is seen by the seconds alone.
long ModifiedNanoseconds(const struct stat &st);

}  // namespace mass11

#endif
