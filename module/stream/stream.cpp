// SPDX-License-Identifier: Apache-2.0
// The buffered input stream: byte reading with refill, position and
// repositioning.
#include "stream.h"

#include <string.h>

#include "platform.h"
#include "tessik.h"

namespace {

constexpr uint16_t kSeekFromStart = 0;

// Option 111, in KB. The default serves when the option cannot be read, when
// it is 0 (a zero-byte buffer would read every document as empty) and when
// its size in bytes would not fit in 32 bits.
uint32_t ConfiguredBufferSize() {
    uint32_t answer[4] = {0, 0, 0, 0};
    uint32_t size = sizeof answer;
    if (UTGetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, answer, &size) != 0)
        return kDefaultStreamBufferSize;
    uint32_t kilobytes = answer[0];
    if (kilobytes == 0 || kilobytes > UINT32_MAX / 1024) return kDefaultStreamBufferSize;
    return kilobytes * 1024;
}

}  // namespace

FilterStream *StreamCreate(HostFile *hostFile) {
    uint32_t bufferSize = ConfiguredBufferSize();
    FilterStream *stream = static_cast<FilterStream *>(PlatformHeapAlloc(sizeof(FilterStream)));
    if (stream == nullptr) return nullptr;
    stream->self = stream;
    stream->buffer = static_cast<uint8_t *>(PlatformHeapAlloc(bufferSize));
    if (stream->buffer == nullptr) {
        PlatformHeapFree(stream);
        return nullptr;
    }
    stream->hostFile = hostFile;
    stream->bufferSize = bufferSize;
    stream->bufferPos = 0;
    stream->avail = 0;
    stream->count = 0;
    stream->cur = stream->buffer;
    return stream;
}

HostFile *StreamDestroy(FilterStream *stream) {
    HostFile *hostFile = stream->hostFile;
    if (stream->buffer != nullptr) PlatformHeapFree(stream->buffer);
    PlatformHeapFree(stream->self);
    return hostFile;
}

int16_t StreamRefill(FilterStream *stream) {
    HostFile *file = stream->hostFile;
    bool use64 = file->fileGetInfo(file, MASS11_FILE_INFO_USE_64BIT, nullptr) == 0;
    stream->bufferPos += stream->avail;
    // The host may have used its file since the last refill: move it back.
    if (use64) {
        int64_t at = 0;
        file->fileTell64(file, &at);
        if (at != stream->bufferPos) file->fileSeek64(file, kSeekFromStart, stream->bufferPos);
    } else {
        uint32_t at = 0;
        file->fileTell(file, &at);
        if (static_cast<int64_t>(at) != stream->bufferPos)
            file->fileSeek(file, kSeekFromStart, static_cast<uint32_t>(stream->bufferPos));
    }
    if (file->fileRead(file, stream->buffer, stream->bufferSize, &stream->avail) != 0) {
        stream->avail = 0;
        stream->count = -1;
    }
    // A host that reports more than it was asked for is taken at its word only
    // up to the buffer's size.
    if (stream->avail > stream->bufferSize) stream->avail = stream->bufferSize;
    if (stream->avail == 0) {
        stream->count = -1;
        return -1;
    }
    stream->count = static_cast<int32_t>(stream->avail - 1);
    stream->cur = stream->buffer + 1;
    return stream->buffer[0];
}

void StreamReadBytes(FilterStream *stream, uint8_t *bytes, uint32_t count) {
    while (count > 0) {
        if (stream->count > 0) {
            uint32_t inBuffer = static_cast<uint32_t>(stream->count);
            uint32_t step = inBuffer < count ? inBuffer : count;
            if (bytes != nullptr) {
                memcpy(bytes, stream->cur, step);
                bytes += step;
            }
            stream->count -= static_cast<int32_t>(step);
            stream->cur += step;
            count -= step;
        } else {
            int16_t byte = StreamReadByte(stream);  // the refill, or -1 again
            if (bytes != nullptr) *bytes++ = static_cast<uint8_t>(byte);
            --count;
        }
    }
}

void StreamReposition(FilterStream *stream, uint32_t position) {
    int64_t target = position;
    if (stream->bufferPos <= target && target < stream->bufferPos + stream->avail) {
        stream->count = static_cast<int32_t>(stream->bufferPos + stream->avail - target);
        stream->cur = stream->buffer + (target - stream->bufferPos);
        return;
    }
    stream->avail = 0;
    stream->count = 0;
    HostFile *file = stream->hostFile;
    file->fileSeek(file, kSeekFromStart, position);
    // Positions that pass through the save block are 32-bit and signed.
    stream->bufferPos = static_cast<int32_t>(position);
}
