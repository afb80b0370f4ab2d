// SPDX-License-Identifier: Apache-2.0
// How a Mass 11 file is framed, as the filter reads it: the facts the host
// needs for its own looks at a file (whether it is a document, the doubt
// rule, the empty document that asks the module who it is) and for the host
// files it hands the filter.
#ifndef MASS11_HOST_DOCUMENT_FORMAT_H
#define MASS11_HOST_DOCUMENT_FORMAT_H

#include <stdint.h>

namespace mass11 {

// The header, passed over unread; the records follow it.
constexpr uint64_t kHeaderBytes = 500;
// A record starts at an even offset (a pad byte comes before one that would
// not): two bytes of length (little-endian, the type byte and the data), the
// type byte, then the data.
constexpr uint64_t kRecordFramingBytes = 3;
constexpr uint8_t kTextRecord = 1;           // the type documents give a line of text
constexpr uint8_t kRulerRecord = 5;          // the one type the filter tells apart
constexpr uint16_t kStoredDataBytes = 1024;  // the filter decodes no more of a record
constexpr uint64_t kLongestRecord = kRecordFramingBytes + kStoredDataBytes;

// The origins of a host file's seek, as the filter gives them.
constexpr uint16_t kSeekFromStart = 0;
constexpr uint16_t kSeekFromCurrent = 1;
constexpr uint16_t kSeekFromEnd = 2;

}  // namespace mass11

#endif
