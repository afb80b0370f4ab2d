// SPDX-License-Identifier: Apache-2.0
#include "filter/host_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filter/document_format.h"
#include "system/input_file.h"

namespace mass11 {

namespace {

// Answering 0 to the 64-bit query is what makes a caller such as the document check's Reader use
// fileSeek64 and fileTell64; every other query is refused with -1.
int32_t AnswerInfo(HostFile *, int32_t query, void *) {
    return query == MASS11_FILE_INFO_USE_64BIT ? 0 : -1;
}

// Positions and seeks are the same for both kinds of file: each keeps its own
// 64-bit position and knows its size.
template <typename File>
File &As(HostFile *file) {
    // This works only while ops sits at the very start of File, so that both share one address. A
    // member placed before it would make every operation read the wrong fields.
    return *reinterpret_cast<File *>(file);
}

template <typename File>
int32_t Seek64(HostFile *file, uint16_t origin, int64_t offset) {
    File &f = As<File>(file);
    int64_t base = 0;
    if (origin == kSeekFromCurrent)
        base = f.position;
    else if (origin == kSeekFromEnd)
        base = f.Size();
    else if (origin != kSeekFromStart)
        return -1;
    // Only a target before the start is refused, and the position then stays as it was. In a file
    // of 100 bytes, -20 from the end gives 80, while -120 fails. A target past the end is
    // accepted, and a memory file then reads 0 bytes there.
    if (base + offset < 0) return -1;
    f.position = base + offset;
    return 0;
}

template <typename File>
int32_t Seek(HostFile *file, uint16_t origin, uint32_t position) {
    // 32-bit offsets relative to the current position or the end are signed.
    int64_t offset = origin == kSeekFromStart
                         ? static_cast<int64_t>(position)
                         : static_cast<int64_t>(static_cast<int32_t>(position));
    // The same 32 bits mean different things by origin: 0xFFFFFFF0 is 4294967280 from the start,
    // but 16 bytes back from the current position or the end.
    return Seek64<File>(file, origin, offset);
}

template <typename File>
int32_t Tell64(HostFile *file, int64_t *position) {
    *position = As<File>(file).position;
    return 0;
}

template <typename File>
int32_t Tell(HostFile *file, uint32_t *position) {
    *position = static_cast<uint32_t>(As<File>(file).position);
    return 0;
}

// Each File type gets its own instances of the seek and tell routines, so only the read has to be
// passed in.
template <typename File>
HostFile Operations(HostFileReadFn read) {
    HostFile ops{};
    ops.fileRead = read;
    ops.fileSeek = Seek<File>;
    ops.fileTell = Tell<File>;
    ops.fileGetInfo = AnswerInfo;
    ops.fileSeek64 = Seek64<File>;
    ops.fileTell64 = Tell64<File>;
    return ops;
}

// Fills the buffer from a positioned read of the file's, which may give fewer
// bytes than asked: 0 at the end, -1 when the read failed.
template <typename File>
int32_t ReadAtPosition(HostFile *file, void *buffer, uint32_t wanted, uint32_t *got) {
    File &f = As<File>(file);
    uint32_t total = 0;
    char *to = static_cast<char *>(buffer);
    // A short read does not end the loop: if 100 bytes are wanted and 60 come, the next read asks
    // for 40 at position + 60. Only 0 or a failure stops it early.
    while (total < wanted) {
        int64_t n = f.ReadAt(f.position + total, to + total, wanted - total);
        if (n < 0) {
            *got = 0;
            return -1;
        }
        if (n == 0) break;
        total += static_cast<uint32_t>(n);
    }
    // The position moves only once the whole read has succeeded, so a failure part way leaves it
    // where it was and reports 0 bytes, even if the buffer was partly filled.
    f.position += total;
    *got = total;
    return 0;
}

int32_t MemRead(HostFile *file, void *buffer, uint32_t wanted, uint32_t *got) {
    MemoryHostFile &m = As<MemoryHostFile>(file);
    // Past the end, the subtraction would wrap to a huge unsigned count, so it is made only when
    // the position lies inside. With size 10 and position 8, 2 bytes are left.
    size_t left = m.position < static_cast<int64_t>(m.size) ? m.size - m.position : 0;
    uint32_t n = left < wanted ? static_cast<uint32_t>(left) : wanted;
    // memcpy may not be given a null pointer even for 0 bytes, and an empty file may have no data.
    if (n > 0) memcpy(buffer, m.data + m.position, n);
    m.position += n;
    *got = n;
    return 0;
}

}  // namespace

std::string OpenFailure(int error) {
    if (error == ETIMEDOUT)
        return "no writer came to the fifo within " +
               std::to_string(kWriterWaitMilliseconds / 1000) + " seconds";
    if (error == ETIME)
        return "its read gave nothing for " + std::to_string(kReadWaitMilliseconds / 1000) +
               " seconds: not read";
    return strerror(error);
}

FdHostFile::FdHostFile() { ops = Operations<FdHostFile>(ReadAtPosition<FdHostFile>); }

int64_t FdHostFile::ReadAt(int64_t at, void *buffer, uint32_t wanted) {
    for (;;) {
        const int64_t n = ReadAtOffset(fd, buffer, wanted, at);
        if (n >= 0) return n;
        if (errno != EINTR) {
            // The error is kept until the next OpenDocument, so that ReadAsOpened can still report
            // it after the run.
            lastError = errno;
            return -1;
        }
    }
}

FdHostFile::~FdHostFile() {
    if (fd >= 0) close(fd);
}

bool FdHostFile::Open(const std::string &path, std::string *error) {
    return OpenDocument(path, UINT64_MAX, error);
}

// The new file is held in opened and replaces fd only when every check has passed, so a failed
// call leaves an earlier file open. A descriptor passed as already belongs to this object from
// here on: it is closed on failure too.
bool FdHostFile::OpenDocument(const std::string &path, uint64_t maxBytes, std::string *error,
                              int already) {
    tooLarge = false;
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    auto fail = [&](const std::string &why) {
        if (error != nullptr) *error = name + ": " + why;
        return false;
    };
    // Standard input is duplicated so that closing fd later leaves descriptor 0 open.
    int opened = already >= 0 ? already : standardInput ? dup(0) : OpenInputFile(path);
    lastError = opened < 0 ? errno : 0;
    if (opened < 0) return fail(OpenFailure(errno));
    struct stat st;
    if (fstat(opened, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(opened);
        lastError = EISDIR;
        return fail("is a directory, not a document");
    }
    stream = !IsRegularFile(opened);
    if (stream) {
        // A pipe, a fifo or a device has no size and cannot be read twice:
        // it is read once into a file of its own.
        const int copy = CopyStream(opened, maxBytes, &tooLarge);
        // Saved before close, which may set errno itself.
        const int why = errno;
        close(opened);
        if (copy < 0)
            return fail(tooLarge ? "more than " + std::to_string(maxBytes) + " bytes"
                                 : OpenFailure(why));
        opened = copy;
        // From here st describes the copy, not the pipe it was read from.
        fstat(opened, &st);
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        close(opened);
        tooLarge = true;
        return fail("more than " + std::to_string(maxBytes) + " bytes");
    }
    if (fd >= 0) close(fd);
    fd = opened;
    position = 0;
    openedPath = standardInput ? std::string() : path;
    openedAs = st;
    return true;
}

// Looks twice: at the open descriptor, for a file written in place, and at the path, for one
// replaced by another. A program that saves by renaming a new file over the old leaves the
// descriptor's file as it was, and only the second look finds it.
bool FdHostFile::Unchanged(std::string *why) const {
    if (stream) return true;  // the copy is the run's own
    // Where the system gives no file numbers (Windows), a file is known by
    // its size and time alone.
    const bool numbered = openedAs.st_ino != 0;
    auto identical = [&](const struct stat &now) {
        return now.st_size == openedAs.st_size && now.st_mtime == openedAs.st_mtime &&
               ModifiedNanoseconds(now) == ModifiedNanoseconds(openedAs) &&
               (!numbered || (now.st_dev == openedAs.st_dev && now.st_ino == openedAs.st_ino));
    };
    struct stat now;
    const bool same = fstat(fd, &now) == 0 && identical(now);
    // The name may have been given to another file meanwhile.
    struct stat named;
    // Standard input has no path to look up. A path that no longer exists counts as changed.
    const bool renamed =
        !openedPath.empty() && (stat(openedPath.c_str(), &named) != 0 || !identical(named));
    if (same && !renamed) return true;
    if (why != nullptr)
        *why = (openedPath.empty() ? std::string("standard input") : openedPath) +
               " changed while it was converted";
    return false;
}

// A failed read is reported first, because what was read is incomplete even if the file itself is
// unchanged.
bool FdHostFile::ReadAsOpened(std::string *why) const {
    if (lastError != 0) {
        if (why != nullptr)
            *why = (openedPath.empty() ? std::string("standard input") : openedPath) +
                   ": a read failed part way (" + strerror(lastError) + "): not converted";
        return false;
    }
    return Unchanged(why);
}

// Asked afresh at each call, so a seek from the end follows the file's present size; 0 if the
// system gives none.
int64_t FdHostFile::Size() const {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// The bytes are not copied: they must outlive this object.
MemoryHostFile::MemoryHostFile(const uint8_t *bytes, size_t count) : data(bytes), size(count) {
    ops = Operations<MemoryHostFile>(MemRead);
}

ReaderHostFile::ReaderHostFile(ReadFn reader, int64_t bytes)
    : read(std::move(reader)), size(bytes) {
    ops = Operations<ReaderHostFile>(ReadAtPosition<ReaderHostFile>);
}

namespace {

// The file that a forwarding file hands its operations on to.
HostFile *InnerOf(HostFile *file) { return As<ForwardingHostFile>(file).inner; }

}  // namespace

// The position stays with the inner file, which must outlive this object and supply all five
// operations forwarded below. Each routine passes on the inner file in place of the one it was
// called with, since the inner routines expect their own type.
ForwardingHostFile::ForwardingHostFile(HostFile *file, ReadFn reader)
    : ops(*file), inner(file), read(std::move(reader)) {
    // The reader is given the inner file and decides itself whether and how to read from it.
    ops.fileRead = [](HostFile *f, void *buffer, uint32_t wanted, uint32_t *got) {
        return As<ForwardingHostFile>(f).read(InnerOf(f), buffer, wanted, got);
    };
    ops.fileSeek = [](HostFile *f, uint16_t origin, uint32_t position) {
        return InnerOf(f)->fileSeek(InnerOf(f), origin, position);
    };
    ops.fileTell = [](HostFile *f, uint32_t *position) {
        return InnerOf(f)->fileTell(InnerOf(f), position);
    };
    ops.fileGetInfo = [](HostFile *f, int32_t query, void *arg) {
        return InnerOf(f)->fileGetInfo(InnerOf(f), query, arg);
    };
    ops.fileSeek64 = [](HostFile *f, uint16_t origin, int64_t position) {
        return InnerOf(f)->fileSeek64(InnerOf(f), origin, position);
    };
    ops.fileTell64 = [](HostFile *f, int64_t *position) {
        return InnerOf(f)->fileTell64(InnerOf(f), position);
    };
}

int64_t ReaderHostFile::ReadAt(int64_t at, void *buffer, uint32_t wanted) {
    int64_t n = read(at, buffer, wanted);
    // Stays set once a read has failed, even if later ones succeed.
    if (n < 0) failed = true;
    return n;
}

// Reads straight into the vector, grown by 1 MiB before each read and cut back to what came: a
// first read of 65536 bytes leaves that size, and the next begins there. Empty input succeeds with
// no bytes.
bool ReadAll(int fd, std::vector<uint8_t> *bytes, std::string *error) {
    constexpr size_t kChunk = 1 << 20;
    bytes->clear();
    for (;;) {
        size_t at = bytes->size();
        bytes->resize(at + kChunk);
        ssize_t n = read(fd, bytes->data() + at, kChunk);
        if (n < 0 && errno == EINTR) {
            // Without this the unread chunk would stay in the vector as 1 MiB of zeros before the
            // next data.
            bytes->resize(at);
            continue;
        }
        if (n < 0) {
            // What earlier reads gave stays in bytes when a later one fails.
            bytes->resize(at);
            if (error != nullptr) *error = std::string("standard input: ") + strerror(errno);
            return false;
        }
        bytes->resize(at + static_cast<size_t>(n));
        if (n == 0) return true;
    }
}

}  // namespace mass11
