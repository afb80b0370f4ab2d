// SPDX-License-Identifier: Apache-2.0
#include "wire.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace mass11::service {

namespace {

// Both ends are the same program on the same machine: native byte order.
class FieldWriter {
  public:
    // Eight zero bytes hold the place of the length, so that Finish can fill it in without moving
    // the fields behind it.
    FieldWriter() { text_.append(sizeof(uint64_t), '\0'); }  // the frame's length, set last
    void U32(uint32_t value) { text_.append(reinterpret_cast<const char *>(&value), sizeof value); }
    void U64(uint64_t value) { text_.append(reinterpret_cast<const char *>(&value), sizeof value); }
    void F64(double value) { text_.append(reinterpret_cast<const char *>(&value), sizeof value); }
    void Text(const std::string &value) {
        U64(value.size());
        text_ += value;
    }
    // The length counts only what follows it. An identity named "Mass 11" takes 4 bytes of mark, 8
    // + 7 of name, 4 of kind and 4 of version: the length says 27 and the string is 35 bytes. The
    // text is moved out, so a writer serves for one frame.
    std::string Finish() {
        const uint64_t length = text_.size() - sizeof(uint64_t);
        memcpy(&text_[0], &length, sizeof length);
        return std::move(text_);
    }

  private:
    std::string text_;
};

// Reads fields in the order they were written, from a frame without its length, as ReadFrame
// delivers it. It holds a reference, so the frame must outlive it. next_ never passes the frame's
// size, which keeps the subtractions below from wrapping.
class FieldReader {
  public:
    explicit FieldReader(const std::string &frame) : frame_(frame) {}
    template <typename T>
    bool Fixed(T *value) {
        if (frame_.size() - next_ < sizeof(T)) return false;
        memcpy(value, frame_.data() + next_, sizeof(T));
        next_ += sizeof(T);
        return true;
    }
    bool Text(std::string *value) {
        uint64_t size;
        // The size comes from the peer: it is compared with what is left, since next_ + size could
        // wrap, and before assign copies anything.
        if (!Fixed(&size) || frame_.size() - next_ < size) return false;
        value->assign(frame_, next_, size);
        next_ += size;
        return true;
    }
    bool AtEnd() const { return next_ == frame_.size(); }

  private:
    const std::string &frame_;
    size_t next_ = 0;
};

// The mark is the first field of each frame, so a decoder given another kind of frame refuses it
// before it reads further.
constexpr uint32_t kJobMark = 0x4A31314D;     // "M11J"
constexpr uint32_t kResultMark = 0x5231314D;  // "M11R"
constexpr uint32_t kHelloMark = 0x4831314D;   // "M11H"

int Remaining(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Waits until fd is ready for events; kDone when it is.
IoStatus Wait(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        struct pollfd p = {fd, events, 0};
        // Worked out anew on each round, so that a wait broken by a signal goes on with the time
        // that is left, not with the full time again.
        const int timeout = Remaining(deadline);
        const int ready = poll(&p, 1, timeout);
        if (ready > 0) return IoStatus::kDone;  // errors and hang-ups show in the read or write
        if (ready == 0) return IoStatus::kTimedOut;
        if (errno != EINTR) return IoStatus::kFailed;
    }
}

// Sends first and waits only when the socket is full, so the deadline counts only once a send
// would block. MSG_DONTWAIT keeps send from blocking even on a blocking descriptor; MSG_NOSIGNAL
// turns a vanished peer into EPIPE instead of a signal.
IoStatus WriteAll(int fd, const char *data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const IoStatus waited = Wait(fd, POLLOUT, deadline);
            if (waited != IoStatus::kDone) return waited;
            continue;
        }
        return n < 0 && (errno == EPIPE || errno == ECONNRESET) ? IoStatus::kClosed
                                                                : IoStatus::kFailed;
    }
    return IoStatus::kDone;
}

IoStatus ReadAll(int fd, char *data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        // The peer closed its end, perhaps in the middle of a frame; what was read so far is of no
        // use to the caller.
        if (n == 0) return IoStatus::kClosed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const IoStatus waited = Wait(fd, POLLIN, deadline);
            if (waited != IoStatus::kDone) return waited;
            continue;
        }
        return errno == ECONNRESET ? IoStatus::kClosed : IoStatus::kFailed;
    }
    return IoStatus::kDone;
}

}  // namespace

// The fields carry no names: their order and widths here must match DecodeJob exactly, so change
// both together.
std::string EncodeJob(const ConversionJob &job) {
    FieldWriter w;
    w.U32(kJobMark);
    w.Text(job.format);
    w.U64(job.options.size());
    for (const auto &[name, value] : job.options) {
        w.Text(name);
        w.Text(value);
    }
    w.U32(job.page);
    w.U32(job.pageLines);
    w.U32(job.keepOutput ? 1 : 0);
    w.Text(job.title);
    w.Text(job.fault);
    w.Text(job.body);
    return w.Finish();
}

// On false the job may be partly filled and must not be used.
bool DecodeJob(const std::string &frame, ConversionJob *job) {
    FieldReader r(frame);
    uint32_t mark = 0, keep = 0;
    uint64_t options = 0;
    if (!r.Fixed(&mark) || mark != kJobMark || !r.Text(&job->format) || !r.Fixed(&options))
        return false;
    // Checked before resize, so that a damaged count cannot ask for a huge allocation.
    if (options > 256) return false;
    job->options.resize(options);
    for (auto &[name, value] : job->options)
        if (!r.Text(&name) || !r.Text(&value)) return false;
    // The comma expression sets keepOutput only after every field has been read and nothing is
    // left over, and then yields true.
    return r.Fixed(&job->page) && r.Fixed(&job->pageLines) && r.Fixed(&keep) &&
           r.Text(&job->title) && r.Text(&job->fault) && r.Text(&job->body) && r.AtEnd() &&
           ((job->keepOutput = keep != 0), true);
}

std::string EncodeResult(const ConversionResult &result) {
    FieldWriter w;
    w.U32(kResultMark);
    w.U32(static_cast<uint32_t>(result.outcome));
    w.Text(result.output);
    w.Text(result.message);
    w.Text(result.verdict);
    w.Text(result.doubt);
    w.U64(result.lines);
    w.U64(result.pages);
    w.F64(result.milliseconds);
    return w.Finish();
}

bool DecodeResult(const std::string &frame, ConversionResult *result) {
    FieldReader r(frame);
    uint32_t mark = 0, outcome = 0;
    // The range is checked before the cast to Outcome. kNoWorker is the upper bound here: an
    // outcome added with a higher value is refused until this test names it.
    if (!r.Fixed(&mark) || mark != kResultMark || !r.Fixed(&outcome) ||
        outcome > static_cast<uint32_t>(Outcome::kNoWorker))
        return false;
    result->outcome = static_cast<Outcome>(outcome);
    return r.Text(&result->output) && r.Text(&result->message) && r.Text(&result->verdict) &&
           r.Text(&result->doubt) && r.Fixed(&result->lines) && r.Fixed(&result->pages) &&
           r.Fixed(&result->milliseconds) && r.AtEnd();
}

std::string EncodeIdentity(const FilterIdentity &identity) {
    FieldWriter w;
    w.U32(kHelloMark);
    w.Text(identity.name);
    w.U32(static_cast<uint32_t>(identity.kind));
    w.U32(identity.version);
    return w.Finish();
}

bool DecodeIdentity(const std::string &frame, FilterIdentity *identity) {
    FieldReader r(frame);
    uint32_t mark = 0, kind = 0;
    if (!r.Fixed(&mark) || mark != kHelloMark || !r.Text(&identity->name) || !r.Fixed(&kind) ||
        !r.Fixed(&identity->version) || !r.AtEnd())
        return false;
    // The signed kind travels as 32 unsigned bits: -1 goes out as 0xFFFFFFFF and comes back as -1.
    identity->kind = static_cast<int32_t>(kind);
    return true;
}

// Adds no length of its own: the frame must come from an Encode function, whose Finish has put it
// in front.
IoStatus WriteFrame(int fd, const std::string &frame, Clock::time_point deadline) {
    return WriteAll(fd, frame.data(), frame.size(), deadline);
}

IoStatus ReadFrame(int fd, std::string *frame, uint64_t maxSize, Clock::time_point deadline) {
    // A frame is read only when its peer is waiting for it to be answered,
    // so that the first read is a wait, and what it brings, the length and
    // most often the whole frame, is taken in one call: a conversion of a
    // short document costs few system calls.
    char first[16384];
    ssize_t n = -1;
    for (;;) {
        const IoStatus waited = Wait(fd, POLLIN, deadline);
        if (waited != IoStatus::kDone) return waited;
        n = recv(fd, first, sizeof first, MSG_DONTWAIT);
        // Poll may report the socket ready and recv still find nothing; then the wait starts again
        // under the same deadline.
        if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    if (n == 0) return IoStatus::kClosed;
    if (n < 0) return errno == ECONNRESET ? IoStatus::kClosed : IoStatus::kFailed;
    const size_t got = static_cast<size_t>(n);
    uint64_t length = 0;
    // The length itself may arrive in pieces: if 3 bytes came, ReadAll fetches the other 5 and no
    // payload is in hand yet.
    size_t have = std::min(got, sizeof length);
    memcpy(&length, first, have);
    if (have < sizeof length) {
        const IoStatus status =
            ReadAll(fd, reinterpret_cast<char *>(&length) + have, sizeof length - have, deadline);
        if (status != IoStatus::kDone) return status;
    }
    // More than the frame: the peer spoke out of turn.
    if (length > maxSize || got - have > length) return IoStatus::kFailed;
    frame->resize(length);
    // From here have counts payload bytes. For a payload of 20000, a full first read of 16384
    // brings 16376 of them after the length, and ReadAll fetches the last 3624; with nothing left
    // to fetch it returns kDone at once.
    memcpy(frame->data(), first + have, got - have);
    have = got - have;
    return ReadAll(fd, frame->data() + have, length - have, deadline);
}

}  // namespace mass11::service
