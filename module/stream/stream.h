// SPDX-License-Identifier: Apache-2.0
// The buffered input stream over the host's file object. Every byte of a
// document comes through StreamReadByte; the host file is called only when the
// buffer is used up or the stream is moved outside it.
#ifndef MASS11_STREAM_H
#define MASS11_STREAM_H

#include <stdint.h>

#include "mass11filter.h"

struct FilterStream {
    int32_t count;       // bytes left after the one last handed out; < 0: refill due
    uint32_t avail;      // bytes the last fill put at the start of buffer
    int64_t bufferPos;   // file position of buffer[0]
    const uint8_t *cur;  // next byte to hand out while count >= 0
    HostFile *hostFile;  // the host's; never closed here
    FilterStream *self;  // the allocation this stream is freed through
    uint8_t *buffer;     // bufferSize bytes from the process heap
    uint32_t bufferSize;
};

constexpr uint32_t kDefaultStreamBufferSize = 2048;

FilterStream *StreamCreate(HostFile *hostFile);
HostFile *StreamDestroy(FilterStream *stream);

// Next byte (0 to 255), or -1 at the end of the file or after a failed read.
int16_t StreamRefill(FilterStream *stream);

inline int16_t StreamReadByte(FilterStream *stream) {
    if (--stream->count >= 0) return *stream->cur++;
    return StreamRefill(stream);
}

// Reads count bytes into bytes exactly as count calls of StreamReadByte would,
// with the same refills, but copies in bulk what the buffer holds. A byte
// that comes back as -1 (end of file, failed read) is stored as 255. With
// bytes null the bytes are passed over.
void StreamReadBytes(FilterStream *stream, uint8_t *bytes, uint32_t count);

inline void StreamSkip(FilterStream *stream, uint32_t count) {
    StreamReadBytes(stream, nullptr, count);
}

// Position of the next byte: the low 32 bits of bufferPos + avail - count.
inline uint32_t StreamPosition(const FilterStream *stream) {
    return static_cast<uint32_t>(stream->bufferPos + stream->avail - stream->count);
}

void StreamReposition(FilterStream *stream, uint32_t position);

#endif
