// SPDX-License-Identifier: Apache-2.0
#include "source.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "filter/host_file.h"

namespace mass11::python {

namespace {

// A file by its path, or a file object's descriptor (duplicated: the file
// object keeps its own).
class FileSource : public Source {
  public:
    explicit FileSource(std::string name) : name_(std::move(name)) {}
    // Without the GIL: a device or a fifo is copied, up to maxBytes, first.
    bool Open(uint64_t maxBytes, SourceFailure *failure) {
        std::string error;
        if (file_.OpenDocument(name_, maxBytes, &error)) return true;
        failure->error = file_.tooLarge ? EFBIG : file_.lastError;
        failure->message = error + (file_.tooLarge ? " (max_input)" : "");
        return false;
    }
    void Adopt(int fd) { file_.fd = fd; }
    HostFile *host() override { return file_.host(); }
    uint64_t size() const override { return static_cast<uint64_t>(file_.Size()); }
    bool ReadsSucceeded(SourceFailure *failure) override {
        if (file_.lastError == 0) return true;
        failure->error = file_.lastError;
        failure->message = name_ + ": " + strerror(file_.lastError);
        return false;
    }

  private:
    std::string name_;
    FdHostFile file_;
};

class BufferSource : public Source {
  public:
    explicit BufferSource(const py::buffer &buffer)
        : info_(buffer.request()),
          file_(static_cast<const uint8_t *>(info_.ptr),
                static_cast<size_t>(info_.size * info_.itemsize)) {}
    HostFile *host() override { return file_.host(); }
    uint64_t size() const override { return file_.size; }
    bool ReadsSucceeded(SourceFailure *) override { return true; }

  private:
    py::buffer_info info_;  // keeps the bytes exported while the run reads them
    MemoryHostFile file_;
};

// Each refill calls read_at in Python, with the GIL taken for the call only;
// the first exception it raises is kept and ends the reading.
class ReaderSource : public Source {
  public:
    ReaderSource(py::object readAt, int64_t size)
        : readAt_(std::move(readAt)),
          file_([this](int64_t at, void *buffer,
                       uint32_t wanted) { return Read(at, buffer, wanted); },
                size) {}
    ~ReaderSource() override = default;
    HostFile *host() override { return file_.host(); }
    uint64_t size() const override { return static_cast<uint64_t>(file_.Size()); }
    bool ReadsSucceeded(SourceFailure *failure) override {
        if (!file_.failed) return true;
        failure->message = message_;
        return false;
    }
    py::object RaisedBy() const override { return exception_; }

  private:
    // The object is asked for no byte past the size it gave, and the count
    // it answers must fit what it was given: a larger one would hand the
    // filter bytes it never wrote.
    int64_t Read(int64_t at, void *buffer, uint32_t wanted) {
        const int64_t left = file_.size - at;
        if (left <= 0) return 0;
        if (left < static_cast<int64_t>(wanted)) wanted = static_cast<uint32_t>(left);
        memset(buffer, 0, wanted);  // what it does not write is no earlier read's
        py::gil_scoped_acquire gil;
        if (file_.failed) return -1;
        try {
            py::memoryview view = py::memoryview::from_memory(buffer, wanted, false);
            py::object got = readAt_(at, view);
            view.attr("release")();
            const bool count = py::isinstance<py::int_>(got) && !py::isinstance<py::bool_>(got);
            if (count && got.cast<py::int_>() >= py::int_(0) &&
                got.cast<py::int_>() <= py::int_(wanted))
                return got.cast<int64_t>();
            message_ = "the file object's read gave " + std::string(py::repr(got)) +
                       " for a buffer of " + std::to_string(wanted) + " bytes";
        } catch (py::error_already_set &e) {
            message_ = e.what();
            exception_ = e.value();
        } catch (const py::cast_error &e) {
            message_ = std::string("the file object's read gave no count: ") + e.what();
        }
        return -1;
    }

    py::object readAt_;
    ReaderHostFile file_;
    std::string message_;
    py::object exception_ = py::none();
};

}  // namespace

std::unique_ptr<Source> Source::Open(const py::tuple &recipe, SourceFailure *failure) {
    const std::string kind = recipe[0].cast<std::string>();
    if (kind == "path") {
        const std::string path = recipe[1].cast<std::string>();
        if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
        const uint64_t maxBytes = recipe[2].cast<uint64_t>();
        auto source = std::make_unique<FileSource>(path);
        bool opened;
        {
            py::gil_scoped_release released;  // a stream's copy takes its time
            opened = source->Open(maxBytes, failure);
        }
        if (!opened) return nullptr;
        return source;
    }
    if (kind == "descriptor") {
        const int fd = dup(recipe[1].cast<int>());
        if (fd < 0) {
            failure->error = errno;
            failure->message = std::string("the file object's descriptor: ") + strerror(errno);
            return nullptr;
        }
        auto source = std::make_unique<FileSource>("the file object");
        source->Adopt(fd);
        return source;
    }
    if (kind == "bytes") return std::make_unique<BufferSource>(recipe[1].cast<py::buffer>());
    if (kind == "reader")
        return std::make_unique<ReaderSource>(recipe[1], recipe[2].cast<int64_t>());
    throw py::value_error("unknown source kind " + kind);
}

}  // namespace mass11::python
