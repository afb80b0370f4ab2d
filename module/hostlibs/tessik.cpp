// SPDX-License-Identifier: Apache-2.0
// Stand-in for the host's utility library: a small table of global options.
#define HOSTLIB_BUILDING
#include "tessik.h"

#include <string.h>

#include <mutex>

namespace {

constexpr int kMaxOptions = 32;
constexpr uint32_t kMaxValueSize = 16;

struct Option {
    int32_t id;
    uint32_t size;
    unsigned char value[kMaxValueSize];
};

// Guards options and optionCount. FindOption does not lock, so its callers must hold this for as
// long as they use the pointer it returns.
std::mutex optionsLock;
Option options[kMaxOptions];
int optionCount = 0;

Option *FindOption(int32_t id) {
    for (int i = 0; i < optionCount; ++i)
        if (options[i].id == id) return &options[i];
    return nullptr;
}

}  // namespace

extern "C" int32_t UTGetGlobalOption(int32_t id, void *answer, uint32_t *size) {
    std::lock_guard<std::mutex> guard(optionsLock);
    const Option *option = FindOption(id);
    if (option == nullptr) return 1;
    // A null size means no room: nothing is copied, but the result still tells whether the option
    // is set. For a 4-byte option, *size 16 gives 4 bytes and *size 2 gives the first 2.
    uint32_t room = size != nullptr ? *size : 0;
    uint32_t copied = option->size < room ? option->size : room;
    if (answer != nullptr && copied > 0) memcpy(answer, option->value, copied);
    if (size != nullptr) *size = copied;
    return 0;
}

extern "C" int32_t UTSetGlobalOption(int32_t id, const void *value, uint32_t size) {
    if (size > kMaxValueSize) return 1;
    std::lock_guard<std::mutex> guard(optionsLock);
    Option *option = FindOption(id);
    if (size == 0) {
        // The last entry fills the gap, keeping the used entries contiguous; order is not kept.
        if (option != nullptr) *option = options[--optionCount];
        return 0;
    }
    if (option == nullptr) {
        // A full table refuses new ids but still accepts new values for existing ones.
        if (optionCount == kMaxOptions) return 1;
        option = &options[optionCount++];
        option->id = id;
    }
    memset(option->value, 0, sizeof option->value);
    memcpy(option->value, value, size);
    option->size = size;
    return 0;
}
