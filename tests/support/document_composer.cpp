// SPDX-License-Identifier: Apache-2.0
#include "document_composer.h"

DocumentComposer &DocumentComposer::Record(uint8_t type, const std::vector<uint8_t> &data) {
    // The length counts the type byte but neither itself nor the pad: three data bytes give 4.
    return RecordWithLength(static_cast<uint16_t>(data.size() + 1), type, data);
}

DocumentComposer &DocumentComposer::RecordWithLength(uint16_t length, uint8_t type,
                                                     const std::vector<uint8_t> &data) {
    bytes_.push_back(static_cast<uint8_t>(length & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(length >> 8));
    bytes_.push_back(type);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    lastPadded_ = (bytes_.size() & 1) != 0;
    if (lastPadded_) bytes_.push_back(0);
    return *this;
}

DocumentComposer &DocumentComposer::Raw(const std::vector<uint8_t> &raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    lastPadded_ = false;
    return *this;
}

DocumentComposer &DocumentComposer::WithoutFinalPad() {
    if (lastPadded_) bytes_.pop_back();
    lastPadded_ = false;
    return *this;
}
