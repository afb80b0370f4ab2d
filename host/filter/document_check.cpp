// SPDX-License-Identifier: Apache-2.0
#include "filter/document_check.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <memory>

#include "filter/document_format.h"

namespace mass11 {

namespace {

// The text a record must carry. A line of a document is printable bytes and
// control sequences; bytes that the filter drops are rare in one. Binary data
// framed as records by chance is mostly dropped bytes.
constexpr uint32_t kWeighedRecordBytes = 16;  // shorter records say too little alone

constexpr size_t kBufferBytes = 64 * 1024;

// Reads a host file from its start, a buffer at a time, as the filter's
// stream does, through the operations the file itself supplies.
class Reader {
  public:
    explicit Reader(HostFile *file) : file_(file), buffer_(new uint8_t[kBufferBytes]) {
        wide_ = file_->fileGetInfo != nullptr &&
                file_->fileGetInfo(file_, MASS11_FILE_INFO_USE_64BIT, nullptr) == 0;
    }

    bool Start() {
        if (wide_) {
            if (file_->fileTell64 != nullptr) file_->fileTell64(file_, &saved_);
            return file_->fileSeek64(file_, 0, 0) == 0;
        }
        uint32_t at = 0;
        if (file_->fileTell != nullptr) file_->fileTell(file_, &at);
        saved_ = at;
        return file_->fileSeek(file_, 0, 0) == 0;
    }
    void Restore() {
        if (wide_)
            file_->fileSeek64(file_, 0, saved_);
        else
            file_->fileSeek(file_, 0, static_cast<uint32_t>(saved_));
    }

    // The next byte, or -1 at the end of the file, at kCheckedBytes, or after
    // a failed read (which of them: atEnd(), atLimit(), failed()).
    int Next() {
        if (next_ == held_ && !Refill()) return -1;
        ++offset_;
        return buffer_[next_++];
    }
    // Reads count bytes as count calls of Next() would, the first room of
    // them into out, a buffer's worth at a time; gives how many it read
    // (fewer only where Next() would have given -1).
    uint32_t Read(uint8_t *out, uint32_t room, uint32_t count) {
        uint32_t done = 0;
        while (done < count) {
            if (next_ == held_ && !Refill()) break;
            const uint32_t step = std::min(held_ - next_, count - done);
            if (done < room) memcpy(out + done, buffer_.get() + next_, std::min(step, room - done));
            next_ += step;
            offset_ += step;
            done += step;
        }
        return done;
    }
    uint64_t offset() const { return offset_; }
    bool atLimit() const { return offset_ >= kCheckedBytes; }
    bool failed() const { return failed_; }

  private:
    bool Refill() {
        if (ended_ || failed_ || atLimit()) return false;
        uint64_t room = kCheckedBytes - offset_;
        uint32_t wanted = static_cast<uint32_t>(room < kBufferBytes ? room : kBufferBytes);
        uint32_t got = 0;
        if (file_->fileRead(file_, buffer_.get(), wanted, &got) != 0) {
            failed_ = true;
            return false;
        }
        if (got == 0) {
            ended_ = true;
            return false;
        }
        next_ = 0;
        held_ = got;
        return true;
    }

    HostFile *file_;
    std::unique_ptr<uint8_t[]> buffer_;
    bool wide_ = false;
    int64_t saved_ = 0;
    uint64_t offset_ = 0;  // file offset of the next byte Next() returns
    uint32_t next_ = 0;
    uint32_t held_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

struct TextCount {
    uint32_t text = 0;     // bytes that decode to characters or spaces
    uint32_t dropped = 0;  // bytes the filter drops, which a writer has no reason to write
};

// The bytes the line decoder sends as text (32 to 125).
constexpr std::array<bool, 256> kTextBytes = [] {
    std::array<bool, 256> text{};
    for (int b = 32; b <= 125; ++b) text[b] = true;
    return text;
}();

// Whether the eight bytes at data are all text: adding 2 to a byte from 126
// up sets its high bit (or it had it), adding 96 to one below 32 leaves it
// clear; a byte carries into the next only when the first test fails anyway.
bool EightAreText(const uint8_t *data) {
    constexpr uint64_t kEvery = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    uint64_t eight;
    memcpy(&eight, data, sizeof eight);
    return (((eight | (eight + 2 * kEvery)) | ~(eight + 0x60 * kEvery)) & kHigh) == 0;
}

// Weighs a text record's stored bytes by the classes the line decoder gives
// them; a control sequence's own bytes are neither. data[n] is 0, which ends
// every stretch of text.
TextCount WeighText(const uint8_t *data, uint32_t n) {
    TextCount count;
    uint32_t p = 0;
    while (p < n) {
        const uint8_t b = data[p];
        switch (b) {
        case 3:
        case 4:
            ++count.text;
            ++p;
            break;
        case 129:
        case 133:
        case 137:
        case 141: {
            // Introducer, a passed byte for 137 and 141, the control byte, an
            // operand for some controls, a character after 129 and 137.
            const uint32_t controlAt = p + (b == 137 || b == 141 ? 2 : 1);
            const uint8_t control = controlAt < n ? data[controlAt] : 0;
            const bool operand = (control & 4) != 0 || control == 52 || control >= 254;
            p = controlAt + 1 + (operand ? 1 : 0) + (b == 129 || b == 137 ? 1 : 0);
            break;
        }
        case 131:
        case 139: ++p; break;
        default:
            if (kTextBytes[b]) {
                // Text, most of a line: the whole stretch of it at once.
                const uint32_t first = p++;
                while (p + 8 <= n && EightAreText(data + p)) p += 8;
                while (kTextBytes[data[p]]) ++p;
                count.text += p - first;
            } else {
                ++count.dropped;
                ++p;
            }
            break;
        }
    }
    return count;
}

// A ruler is a line of marks, letters and digits.
TextCount WeighRuler(const uint8_t *data, uint32_t n) {
    TextCount count;
    for (uint32_t p = 0; p < n; ++p) {
        if (data[p] == 0 && p + 1 == n) break;  // a closing zero
        if (data[p] >= 32 && data[p] <= 126)
            ++count.text;
        else
            ++count.dropped;
    }
    return count;
}

bool MostlyText(const TextCount &c) { return c.dropped * 4 <= c.text; }

class Walk {
  public:
    explicit Walk(HostFile *file) : reader_(file) {}

    DocumentVerdict Run() {
        if (!reader_.Start()) return Unreadable();
        DocumentVerdict verdict = Records();
        reader_.Restore();
        verdict.records = records_;
        verdict.bytesRead = reader_.offset();
        return verdict;
    }

  private:
    DocumentVerdict Records() {
        // The header is passed over unread, a buffer's worth at a time.
        if (reader_.Read(nullptr, 0, kHeaderBytes) < kHeaderBytes) {
            if (reader_.failed()) return Unreadable();
            const uint64_t size = reader_.offset();
            if (size == 0) return Not("the file is empty");
            return Not(std::to_string(size) + (size == 1 ? " byte" : " bytes") +
                       ", shorter than the 500-byte header a document begins with");
        }
        for (;;) {
            uint64_t start = reader_.offset();
            if ((start & 1) != 0) {  // a pad byte
                if (reader_.Next() < 0) return End();
                start = reader_.offset();
            }
            const int low = reader_.Next();
            if (low < 0) return End();
            const int high = reader_.Next();
            const int type = high < 0 ? -1 : reader_.Next();
            if (type < 0) return Cut(start, "a record cut short in its first bytes");
            if (type != kTextRecord && type != kRulerRecord)
                return Bad(start, "a record of type " + std::to_string(type) +
                                      ", which documents do not have");
            const uint16_t dataBytes = static_cast<uint16_t>((low | high << 8) - 1);
            if (reader_.Read(data_.data(), kStoredDataBytes, dataBytes) < dataBytes) {
                if (reader_.failed()) return Unreadable();
                if (reader_.atLimit()) return End();
                return Cut(start, "a record that runs past the end of the file");
            }
            const uint32_t stored = std::min<uint32_t>(dataBytes, kStoredDataBytes);
            data_[stored] = 0;
            const TextCount c = type == kRulerRecord ? WeighRuler(data_.data(), stored)
                                                     : WeighText(data_.data(), stored);
            if (stored >= kWeighedRecordBytes && c.dropped > c.text) {
                notText_ = true;
                return Bad(start, type == kRulerRecord ? "a ruler that is not text"
                                                       : "a line that does not decode to text");
            }
            if (type == kTextRecord) {
                text_.text += c.text;
                text_.dropped += c.dropped;
            }
            shown_ += c.text;
            ++records_;
        }
    }

    // The walk ended at the end of the file or of the part weighed.
    DocumentVerdict End() {
        if (reader_.failed()) return Unreadable();
        if (records_ == 0) return Not("nothing follows the 500-byte header");
        if (!MostlyText(text_)) return Not("its records do not decode to text");
        DocumentVerdict v;
        v.kind = DocumentKind::kDocument;
        v.wholeFile = !reader_.atLimit();
        return v;
    }

    // Bytes at start are not a record. After records that read as a document
    // (a line or a ruler's worth of text) that is damage; otherwise the file is
    // something else, framed as a record or two by chance.
    DocumentVerdict Bad(uint64_t start, const std::string &what) {
        if (shown_ < kWeighedRecordBytes)
            return Not(notText_ ? "its records do not decode to text"
                                : "its bytes do not form a document's records");
        if (!MostlyText(text_)) return Not("its records do not decode to text");
        DocumentVerdict v;
        v.kind = DocumentKind::kDamaged;
        v.goodBytes = start;
        v.reason = what;
        return v;
    }
    DocumentVerdict Cut(uint64_t start, const std::string &what) {
        if (reader_.failed()) return Unreadable();
        return Bad(start, what);
    }

    static DocumentVerdict Not(const std::string &why) {
        DocumentVerdict v;
        v.kind = DocumentKind::kNotDocument;
        v.reason = why;
        return v;
    }
    static DocumentVerdict Unreadable() {
        DocumentVerdict v;
        v.kind = DocumentKind::kUnreadable;
        v.reason = "the file could not be read";
        return v;
    }

    Reader reader_;
    std::array<uint8_t, kStoredDataBytes + 1> data_{};  // the stored bytes, then a 0
    uint64_t records_ = 0;
    TextCount text_;        // over the text records walked
    uint64_t shown_ = 0;    // text and ruler bytes walked: the evidence of a document
    bool notText_ = false;  // the walk ended at a record that is not text
};

}  // namespace

std::string DocumentVerdict::Describe() const {
    switch (kind) {
    case DocumentKind::kDocument: return "a Mass 11 document";
    case DocumentKind::kDamaged:
        return "a Mass 11 document, damaged after byte " + std::to_string(goodBytes) + ": " +
               reason;
    case DocumentKind::kNotDocument: return "not a Mass 11 document: " + reason;
    case DocumentKind::kUnreadable: return reason;
    }
    return reason;
}

DocumentVerdict CheckDocument(HostFile *file) { return Walk(file).Run(); }

}  // namespace mass11
