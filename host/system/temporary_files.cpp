#include "system/temporary_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "system/interruption.h"

namespace mass11 {

namespace {

// A slot's life: Free -> Busy (its owner makes the file) -> Live -> Busy (its
// owner renames or removes it) -> Free. An interruption takes a Live slot to
// Cleaning and removes the file; it waits out a Busy one, whose owner has the
// interruption signals blocked, so the wait always ends.
enum SlotState : int { kFree, kBusy, kLive, kCleaning };

struct Slot {
    std::atomic<int> state{kFree};
    char *path = nullptr;  // the temporary file; owned by the slot while not Free
};

// More than the most jobs the command runs at once, each with one file open.
constexpr int kSlots = 2048;
Slot slots[kSlots];
std::atomic<bool> interrupted{false};

int ClaimSlot() {
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kBusy)) return i;
    }
    return -1;
}

void Release(int slot) {
    free(slots[slot].path);
    slots[slot].path = nullptr;
    slots[slot].state.store(kFree);
}

// Takes a Live slot back for its owner; false when an interruption has it.
bool Reclaim(int slot) {
    int expected = kLive;
    return slots[slot].state.compare_exchange_strong(expected, kBusy);
}

int MakeTemporary(std::string *temporary) {
#ifdef _WIN32
    if (_mktemp(&(*temporary)[0]) == nullptr) return -1;
    return open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
#else
    int fd = mkstemp(&(*temporary)[0]);
    if (fd >= 0) {
        // mkstemp makes the file private; give it the permissions a new file gets.
        static const mode_t mask = [] {
            mode_t current = umask(0);
            umask(current);
            return current;
        }();
        fchmod(fd, 0666 & ~mask);
    }
    return fd;
#endif
}

}  // namespace

bool Interrupted() { return interrupted.load(); }

int CreateTemporaryFile(const std::string &path, std::string *temporary, int *slot) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    *temporary = folder + "." + base + ".XXXXXX";

    SignalsHeld held;
    *slot = ClaimSlot();
    if (*slot < 0) {
        errno = EMFILE;
        return -1;
    }
    // Read after the slot is Busy: either the interruption sees the slot Busy
    // and waits, or this sees the interruption and makes nothing.
    if (interrupted.load()) {
        Release(*slot);
        errno = EINTR;
        return -1;
    }
    int fd = MakeTemporary(temporary);
    char *copy = fd >= 0 ? strdup(temporary->c_str()) : nullptr;
    if (copy == nullptr) {
        int why = fd >= 0 ? ENOMEM : errno;
        if (fd >= 0) {
            close(fd);
            unlink(temporary->c_str());
        }
        Release(*slot);
        errno = why;
        return -1;
    }
    slots[*slot].path = copy;
    slots[*slot].state.store(kLive);
    return fd;
}

bool CommitTemporaryFile(int slot, const std::string &temporary, const std::string &path,
                         bool replace) {
    SignalsHeld held;
    if (!Reclaim(slot)) {
        errno = EINTR;
        return false;
    }
    if (interrupted.load()) {
        slots[slot].state.store(kLive);  // the interruption removes it
        errno = EINTR;
        return false;
    }
    bool ok = RenameTemporary(temporary, path, replace);
    int why = errno;
    if (!ok) unlink(temporary.c_str());
    Release(slot);
    errno = why;
    return ok;
}

void DiscardTemporaryFile(int slot, const std::string &temporary) {
    SignalsHeld held;
    if (!Reclaim(slot)) return;
    unlink(temporary.c_str());
    Release(slot);
}

void RemoveEveryTemporaryFile() {
    interrupted.store(true);
    for (Slot &slot : slots) {
        for (;;) {
            int state = slot.state.load();
            if (state == kBusy) {
                PauseBriefly();
                continue;
            }
            if (state == kLive && slot.state.compare_exchange_strong(state, kCleaning))
                unlink(slot.path);
            break;
        }
    }
}

}  // namespace mass11
