// SPDX-License-Identifier: Apache-2.0
// The host's file objects handed to the filter: one over an open file
// descriptor, one over bytes in memory, one read through a function of the
// caller's (a Python file object). Each begins with the HostFile table,
// as the filter requires, and answers FileGetInfo(24) with 0 so that refills
// use the 64-bit tell and seek.
#ifndef MASS11_HOST_HOST_FILE_H
#define MASS11_HOST_HOST_FILE_H

#include <stdint.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "mass11filter.h"

namespace mass11 {

// Why an input could not be opened (OpenInputFile's errno), in words.
std::string OpenFailure(int error);

// A file read with large positioned reads; the host keeps its own 64-bit
// position, so tell costs no system call.
struct FdHostFile {
    HostFile ops;  // first: the filter sees this object as a HostFile
    int fd = -1;
    int64_t position = 0;
    int lastError = 0;       // errno of the last failed open or read, 0 if none
    std::string openedPath;  // as opened; empty for standard input
    struct stat openedAs;    // what fstat said at the open

    FdHostFile();
    ~FdHostFile();
    FdHostFile(const FdHostFile &) = delete;
    FdHostFile &operator=(const FdHostFile &) = delete;

    // Opens path for reading; false with a message naming the path.
    bool Open(const std::string &path, std::string *error);
    // Opens path ("-": standard input) as a document: never waiting without
    // end (system/input_file.h), a stream copied into a file of its own
    // first. More than maxBytes, of a file or a stream, fails (tooLarge).
    // opened: path opened already (OpenInputFileAt), which this takes over.
    bool OpenDocument(const std::string &path, uint64_t maxBytes, std::string *error,
                      int opened = -1);
    // After its conversion: whether the file is still the one opened, of the
    // same size and time, and its path still names it; false with why.
    bool Unchanged(std::string *why) const;
    // After its conversion: no read failed (the filter takes a failed read
    // for the document's end, so the output would lack the rest) and the
    // file is Unchanged; false with why.
    bool ReadAsOpened(std::string *why) const;
    bool stream = false;    // a pipe, fifo or device, read through its copy
    bool tooLarge = false;  // the last open failed on maxBytes
    HostFile *host() { return &ops; }
    int64_t Size() const;
    // One read at a position: the count read, 0 at the end, -1 on failure.
    int64_t ReadAt(int64_t at, void *buffer, uint32_t wanted);
};

struct MemoryHostFile {
    HostFile ops;  // first: the filter sees this object as a HostFile
    const uint8_t *data = nullptr;
    size_t size = 0;
    int64_t position = 0;

    MemoryHostFile(const uint8_t *bytes, size_t count);
    explicit MemoryHostFile(const std::vector<uint8_t> &bytes)
        : MemoryHostFile(bytes.data(), bytes.size()) {}
    HostFile *host() { return &ops; }
    int64_t Size() const { return static_cast<int64_t>(size); }
};

// A file whose bytes a function of the caller's reads: up to wanted bytes at
// position into buffer, giving the count read (0 at the end) or -1 when the
// read failed. Its size is known when it is made.
struct ReaderHostFile {
    using ReadFn = std::function<int64_t(int64_t position, void *buffer, uint32_t wanted)>;
    HostFile ops;  // first: the filter sees this object as a HostFile
    ReadFn read;
    int64_t size = 0;
    int64_t position = 0;
    bool failed = false;  // a read failed

    ReaderHostFile(ReadFn reader, int64_t bytes);
    HostFile *host() { return &ops; }
    int64_t Size() const { return size; }
    int64_t ReadAt(int64_t at, void *buffer, uint32_t wanted);
};

// A host file that hands every operation on to another (inner) but the read,
// which read makes: inner's read around something of the caller's (a report
// of progress, a stop). Inner's own entries come along.
struct ForwardingHostFile {
    using ReadFn =
        std::function<int32_t(HostFile *inner, void *buffer, uint32_t wanted, uint32_t *got)>;
    HostFile ops;  // first: the filter sees this object as a HostFile
    HostFile *inner;
    ReadFn read;

    ForwardingHostFile(HostFile *file, ReadFn reader);
    ForwardingHostFile(const ForwardingHostFile &) = delete;  // the filter holds its address
    ForwardingHostFile &operator=(const ForwardingHostFile &) = delete;
    HostFile *host() { return &ops; }
};

// Reads all of a descriptor (standard input) with large reads.
bool ReadAll(int fd, std::vector<uint8_t> *bytes, std::string *error);

}  // namespace mass11

#endif
