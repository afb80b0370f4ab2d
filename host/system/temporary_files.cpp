// SPDX-License-Identifier: Apache-2.0
#include "system/temporary_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "system/interruption.h"

namespace mass11 {

namespace {

// A slot's life: Free -> Busy (its owner makes the file) -> Live -> Busy (its
// owner renames or removes it) -> Free. An interruption takes a Live slot to
// Cleaning and removes the file; it waits out a Busy one, whose owner is never
// stopped by the interruption (it is taken on a thread of its own), so the
// wait always ends.
enum SlotState : int { kFree, kBusy, kLive, kCleaning };

struct Slot {
    std::atomic<int> state{kFree};
    char *path = nullptr;  // the temporary file; owned by the slot while not Free
    int hold = -1;         // keeps the file's lock until it is renamed or removed
};

// More than the most jobs the command runs at once, each with one file open.
constexpr int kSlots = 2048;
Slot slots[kSlots];
std::atomic<bool> interrupted{false};
std::atomic<int> keptTogether{0};  // KeptTogether scopes open now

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
    if (slots[slot].hold >= 0) close(slots[slot].hold);
    slots[slot].hold = -1;
    slots[slot].state.store(kFree);
}

// Takes a Live slot back for its owner; false when an interruption has it.
bool Reclaim(int slot) {
    int expected = kLive;
    return slots[slot].state.compare_exchange_strong(expected, kBusy);
}

constexpr char kPrefix[] = ".mass11-";

bool IsAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ".mass11-PID-XXXXXX": whether the name is one of ours, whatever the
// process number (one digit in a container, say).
bool IsOurs(const std::string &name) {
    const size_t prefix = sizeof kPrefix - 1;
    if (name.size() < prefix + 8 || name.compare(0, prefix, kPrefix) != 0) return false;
    const size_t dash = name.size() - 7;
    if (name[dash] != '-' || dash == prefix) return false;
    for (size_t i = dash + 1; i < name.size(); ++i)
        if (!IsAlphanumeric(name[i])) return false;
    for (size_t i = prefix; i < dash; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// The temporary files that runs which were killed left in a folder are
// removed the first time this run writes there, those that no live run
// owns (RemoveIfStale): whose they are is never told by the number in the
// name, which may be another PID namespace's or machine's.
void RemoveStaleOnce(const std::string &folder) {
    static std::mutex lock;
    static std::set<std::string> cleaned;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!cleaned.insert(folder).second) return;
    }
    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    while (dirent *entry = readdir(dir))
        if (IsOurs(entry->d_name)) RemoveIfStale(folder + entry->d_name);
    closedir(dir);
}

}  // namespace

bool IsTemporaryName(const std::string &name) {
    if (IsOurs(name)) return true;
    // The form before: "." + the output's name + "." + six characters.
    if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') return false;
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        if (!IsAlphanumeric(name[i])) return false;
    const std::string output = name.substr(0, name.size() - 7);
    for (const char *extension :
         {".txt", ".html", ".md", ".json", ".jsonl", ".odt", ".pdf", ".docx", ".epub"}) {
        const size_t n = strlen(extension);
        if (output.size() > n + 1 && output.compare(output.size() - n, n, extension) == 0)
            return true;
    }
    return false;
}

bool Interrupted() { return interrupted.load(); }

int CreateTemporaryFile(const std::string &path, std::string *temporary, int *slot) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    RemoveStaleOnce(folder);
    *temporary = folder + kPrefix + std::to_string(ProcessNumber()) + "-XXXXXX";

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
    int hold = -1;
    int fd = CreateUniqueFile(temporary, &hold);
    char *copy = fd >= 0 ? strdup(temporary->c_str()) : nullptr;
    if (copy == nullptr) {
        int why = fd >= 0 ? ENOMEM : errno;
        if (fd >= 0) {
            unlink(temporary->c_str());
            close(fd);
            if (hold >= 0) close(hold);
        }
        Release(*slot);
        errno = why;
        return -1;
    }
    slots[*slot].path = copy;
    slots[*slot].hold = hold;
    slots[*slot].state.store(kLive);
    return fd;
}

bool CommitTemporaryFile(int slot, const std::string &temporary, const std::string &path,
                         bool replace) {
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
    while (keptTogether.load() > 0) PauseBriefly();
}

void AwaitInterruptionAtExit() {
    while (interrupted.load()) PauseBriefly();
}

KeptTogether::KeptTogether() { keptTogether.fetch_add(1); }
KeptTogether::~KeptTogether() { keptTogether.fetch_sub(1); }

}  // namespace mass11
