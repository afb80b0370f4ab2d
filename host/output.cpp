/*
 * Collects output in a buffer and hands it to Sink, which writes to an open descriptor or to a
 * temporary file. A failure sticks: failed_ stops further Sink calls, and error_ keeps the first
 * reason given. For a file, the target path changes only in Commit, which flushes, closes and then
 * renames the temporary file to it. A FileOutput destroyed without Commit deletes its temporary
 * file instead.
 */
#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mass11 {

namespace {

// Writes all of data, retrying short writes and interruptions.
bool WriteFully(int fd, const char *data, size_t size) {
    while (size > 0) {
        // write may take only part: if it accepts 60 of 100 bytes, the next round sends the other
        // 40.
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Output::Output()
    : buffer_(new char[kCapacity]), next_(buffer_.get()), end_(buffer_.get() + kCapacity) {}

bool Output::Flush() {
    size_t used = static_cast<size_t>(next_ - buffer_.get());
    if (used > 0 && !failed_) {
        if (!Sink(buffer_.get(), used)) failed_ = true;
    }
    // Emptied even after a failure, so that callers can go on writing; the bytes are dropped.
    next_ = buffer_.get();
    return !failed_;
}

void Output::Fail(const std::string &why) {
    if (error_.empty()) error_ = why;
    failed_ = true;
}

void Output::Drain() { Flush(); }

void Output::WriteLarge(const char *data, size_t size) {
    Flush();
    // The flush left the buffer empty, so a piece below kCapacity fits whole. A larger one goes
    // straight to Sink, behind the older bytes.
    if (size < kCapacity) {
        memcpy(next_, data, size);
        next_ += size;
    } else if (!failed_ && !Sink(data, size)) {
        failed_ = true;
    }
}

bool DescriptorOutput::Sink(const char *data, size_t size) {
    if (WriteFully(fd_, data, size)) return true;
    Fail("cannot write " + name_ + ": " + strerror(errno));
    return false;
}

std::unique_ptr<FileOutput> FileOutput::Create(const std::string &path, std::string *error) {
    std::unique_ptr<FileOutput> out(new FileOutput);
    out->path_ = path;
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The same folder keeps the rename within one file system: "out/a.odt" gives
    // "out/.a.odt.XXXXXX".
    out->temporary_ = folder + "." + base + ".XXXXXX";
#ifdef _WIN32
    out->fd_ = _mktemp(&out->temporary_[0]) != nullptr
                   ? open(out->temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666)
                   : -1;
#else
    out->fd_ = mkstemp(&out->temporary_[0]);
#endif
    if (out->fd_ < 0) {
        if (error != nullptr) *error = "cannot write " + path + ": " + strerror(errno);
        return nullptr;
    }
#ifndef _WIN32
    // mkstemp makes the file private; give it the permissions a new file gets.
    mode_t mask = umask(0);
    umask(mask);
    // A mask of 022 gives 0644.
    fchmod(out->fd_, 0666 & ~mask);
#endif
    return out;
}

FileOutput::~FileOutput() { Abandon(); }

bool FileOutput::Sink(const char *data, size_t size) {
    if (WriteFully(fd_, data, size)) return true;
    Fail("cannot write " + path_ + ": " + strerror(errno));
    return false;
}

bool FileOutput::Commit() {
    if (fd_ < 0) return false;
    bool ok = Flush();
    // Closes even after a failed flush, whose error then stands.
    if (close(fd_) != 0 && ok) {
        Fail("cannot write " + path_ + ": " + strerror(errno));
        ok = false;
    }
    fd_ = -1;
#ifdef _WIN32
    // rename does not replace an existing file there.
    if (ok) remove(path_.c_str());
#endif
    if (ok && rename(temporary_.c_str(), path_.c_str()) != 0) {
        Fail("cannot write " + path_ + ": " + strerror(errno));
        ok = false;
    }
    if (!ok) unlink(temporary_.c_str());
    // With the name cleared, the destructor's Abandon has nothing to delete.
    temporary_.clear();
    return ok;
}

void FileOutput::Abandon() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace mass11
