// SPDX-License-Identifier: Apache-2.0
#include "system/output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/temporary_files.h"

namespace mass11 {

namespace {

// Writes all of data, retrying short writes and interruptions.
bool WriteFully(int fd, const char *data, size_t size) {
    while (size > 0) {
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

// The buffer is emptied even after a failure: the bytes are dropped, but Put and WriteLarge still
// find room at next_.
bool Output::Flush() {
    size_t used = static_cast<size_t>(next_ - buffer_.get());
    if (used > 0 && !failed_) Hand(buffer_.get(), used);
    next_ = buffer_.get();
    return !failed_;
}

void Output::Hand(const char *data, size_t size) {
    // written_ never exceeds limit_, so the subtraction cannot wrap, as written_ + size could.
    // With a limit of 100 and 90 written, 11 more bytes are refused whole, not cut to 10.
    if (size > limit_ - written_) {
        Fail(limitWhy_);
        return;
    }
    if (Sink(data, size))
        written_ += size;
    else
        failed_ = true;
}

void Output::Limit(uint64_t bytes, const std::string &why) {
    // A limit below what has already gone out is raised to written_, which keeps the subtraction
    // in Hand from wrapping.
    limit_ = bytes > written_ ? bytes : written_;
    limitWhy_ = why;
}

void Output::Fail(const std::string &why) {
    // The first reason is kept; later calls leave it in place.
    if (error_.empty()) error_ = why;
    failed_ = true;
}

void Output::Drain() { Flush(); }

void Output::WriteLarge(const char *data, size_t size) {
    // Flushing first keeps the bytes in order and frees the whole buffer, so anything under
    // kCapacity then fits; a block of 65536 bytes or more goes straight to Hand.
    Flush();
    if (size < kCapacity) {
        memcpy(next_, data, size);
        next_ += size;
    } else if (!failed_) {
        Hand(data, size);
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
    out->fd_ = CreateTemporaryFile(path, &out->temporary_, &out->slot_);
    if (out->fd_ < 0) {
        if (error != nullptr) *error = "cannot write " + path + ": " + strerror(errno);
        // With the name cleared and fd_ negative, the destructor's Abandon has nothing to close or
        // discard.
        out->temporary_.clear();
        return nullptr;
    }
    return out;
}

FileOutput::~FileOutput() { Abandon(); }

void FileOutput::KeepPermissionsOf(const std::string &replaced) {
    struct stat st;
    // Works only before Commit or Abandon, which clear temporary_. The mask passes on just the
    // nine rwx bits, not set-user-ID, set-group-ID or sticky.
    if (!temporary_.empty() && stat(replaced.c_str(), &st) == 0)
        chmod(temporary_.c_str(), st.st_mode & 0777);
}

bool FileOutput::Sink(const char *data, size_t size) {
    if (WriteFully(fd_, data, size)) return true;
    Fail("cannot write " + path_ + ": " + strerror(errno));
    return false;
}

bool FileOutput::Commit(bool replace) {
    if (fd_ < 0) return false;
    bool ok = Flush();
    // close can report a delayed write error, so it is checked before the rename puts the file
    // under its final name.
    if (close(fd_) != 0 && ok) {
        Fail("cannot write " + path_ + ": " + strerror(errno));
        ok = false;
    }
    // Reset even when close failed, so that Abandon cannot close the number again after another
    // file has been given it.
    fd_ = -1;
    if (!ok) {
        DiscardTemporaryFile(slot_, temporary_);
    } else if (!CommitTemporaryFile(slot_, temporary_, path_, replace)) {
        Fail(errno == EEXIST ? path_ + " appeared meanwhile: not replaced"
                             : "cannot write " + path_ + ": " + strerror(errno));
        ok = false;
    }
    temporary_.clear();
    return ok;
}

void FileOutput::Abandon() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        DiscardTemporaryFile(slot_, temporary_);
        temporary_.clear();
    }
}

}  // namespace mass11
