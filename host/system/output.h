// SPDX-License-Identifier: Apache-2.0
// Where a renderer's bytes go: a buffer in front of standard output, a file
// written under a temporary name and renamed when complete, or memory.
#ifndef MASS11_HOST_OUTPUT_H
#define MASS11_HOST_OUTPUT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>

namespace mass11 {

class Output {
  public:
    virtual ~Output() = default;

    void Write(const char *data, size_t size) {
        if (size <= static_cast<size_t>(end_ - next_)) {
            memcpy(next_, data, size);
            next_ += size;
        } else {
            WriteLarge(data, size);
        }
    }
    void Write(std::string_view text) { Write(text.data(), text.size()); }
    void Put(char c) {
        if (next_ == end_) Drain();
        *next_++ = c;
    }
    // Hands everything buffered to the destination; false once a write failed.
    bool Flush();
    bool failed() const { return failed_; }
    // Bytes handed to the destination so far.
    uint64_t written() const { return written_; }
    const std::string &error() const { return error_; }

    // Marks the output failed with the reason; also for a renderer that cannot
    // complete what it writes.
    void Fail(const std::string &why);
    // The most bytes the destination may receive: past them the output fails
    // with why, and nothing more is handed on.
    void Limit(uint64_t bytes, const std::string &why);
    // Gives another output (one that stands in for this one) the same limit.
    void CopyLimitTo(Output &other) const { other.Limit(limit_, limitWhy_); }

  protected:
    Output();
    virtual bool Sink(const char *data, size_t size) = 0;

  private:
    static constexpr size_t kCapacity = 1 << 16;
    void Drain();
    void WriteLarge(const char *data, size_t size);
    void Hand(const char *data, size_t size);  // to Sink, within the limit
    std::unique_ptr<char[]> buffer_;
    char *next_;  // where the next byte goes
    char *end_;   // the end of buffer_
    bool failed_ = false;
    uint64_t written_ = 0;
    uint64_t limit_ = UINT64_MAX;
    std::string limitWhy_;
    std::string error_;
};

// Standard output, or any descriptor the caller keeps open.
class DescriptorOutput : public Output {
  public:
    DescriptorOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~DescriptorOutput() override { Flush(); }

  protected:
    bool Sink(const char *data, size_t size) override;

  private:
    int fd_;
    std::string name_;
};

// A file that appears under its name only when Commit succeeds; otherwise the
// temporary file is removed and nothing is left behind, an interruption of the
// run included (temporary_files.h).
class FileOutput : public Output {
  public:
    ~FileOutput() override;
    // False with a message naming the path when the file cannot be created.
    static std::unique_ptr<FileOutput> Create(const std::string &path, std::string *error);
    // Without replace, a file that has appeared under the name meanwhile is
    // left alone and the commit fails.
    bool Commit(bool replace = true);
    void Abandon();
    // Where the bytes are until Commit: for another program to read them.
    const std::string &TemporaryPath() const { return temporary_; }
    // The file replaces one whose permissions it takes (a private 0600 output
    // stays private), rather than those of a new file.
    void KeepPermissionsOf(const std::string &replaced);

  protected:
    bool Sink(const char *data, size_t size) override;

  private:
    FileOutput() = default;
    int fd_ = -1;
    int slot_ = -1;  // the temporary file's registration
    std::string path_;
    std::string temporary_;
};

class StringOutput : public Output {
  public:
    ~StringOutput() override { Flush(); }
    const std::string &text() {
        Flush();
        return text_;
    }
    // The text so far, handed over without a copy; the output starts empty again.
    std::string Take() {
        Flush();
        std::string taken;
        taken.swap(text_);
        return taken;
    }

  protected:
    bool Sink(const char *data, size_t size) override {
        text_.append(data, size);
        return true;
    }

  private:
    std::string text_;
};

}  // namespace mass11

#endif
