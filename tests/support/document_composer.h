// SPDX-License-Identifier: Apache-2.0
// Builds Mass 11 documents from records, so tests and samples never count
// offsets by hand: a 500-byte header, then records, each padded to an even
// offset.
#ifndef MASS11_DOCUMENT_COMPOSER_H
#define MASS11_DOCUMENT_COMPOSER_H

#include <stdint.h>

#include <string>
#include <vector>

class DocumentComposer {
  public:
    static constexpr uint8_t kRulerType = 5;
    static constexpr uint8_t kTextType = 1;

    DocumentComposer() : bytes_(500, 0) {}

    // A record of any type with the given data; L is data + 1 unless given.
    DocumentComposer &Record(uint8_t type, const std::vector<uint8_t> &data);
    DocumentComposer &RecordWithLength(uint16_t length, uint8_t type,
                                       const std::vector<uint8_t> &data);
    DocumentComposer &Text(const std::vector<uint8_t> &data) { return Record(kTextType, data); }
    DocumentComposer &Line(const std::string &text) { return Text(Bytes(text)); }
    DocumentComposer &Ruler(const std::string &text) { return Record(kRulerType, Bytes(text)); }
    // Raw bytes at the end, without framing or padding.
    DocumentComposer &Raw(const std::vector<uint8_t> &raw);
    // Drops the trailing pad byte, if the last record left one.
    DocumentComposer &WithoutFinalPad();

    const std::vector<uint8_t> &bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

    static std::vector<uint8_t> Bytes(const std::string &text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    }

  private:
    std::vector<uint8_t> bytes_;
    bool lastPadded_ = false;
};

#endif
