// SPDX-License-Identifier: Apache-2.0
#include "inputs.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "filter/host_file.h"
#include "system/folders.h"
#include "system/input_file.h"
#include "system/links.h"
#include "system/temporary_files.h"

namespace mass11 {

struct InputSource::Folder {
    std::string path;
    std::string mirror;    // where its entries go, relative; may be empty
    std::string root;      // the folder named, that this one was found in
    std::string realRoot;  // that folder's real path: links may lead only inside it
    FileIdentity identity;
    std::shared_ptr<const HeldFolder> held;  // shared with the jobs of its files
    std::vector<ListedEntry> entries;        // sorted by name
    size_t next = 0;
    std::map<std::string, std::string> outputs;  // output name -> the entry that has it
    bool foldsCase = false;                      // the folder compares names without case
};

namespace {

std::string Join(const std::string &folder, const std::string &name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string LastName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a folder's tree goes under in the output folder: its own last
// name, found through its real path for ".", ".." and the like, so that no
// output lands outside the output folder.
std::string MirrorName(const std::string &path) {
    std::string name = LastName(path);
    if (name != "." && name != ".." && name != "/" && !name.empty()) return name;
    const std::string real = RealPath(path);
    if (!real.empty()) {
        name = LastName(real);
        if (name != "/" && !name.empty()) return name;
    }
    return "root";
}

const char *KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (IsSocket(mode)) return "a socket";
    return "not a regular file";
}

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// The longest path the system takes: a walk deeper than that fails, for its
// outputs could not be named.
#ifdef PATH_MAX
constexpr size_t kLongestPath = PATH_MAX;
#else
constexpr size_t kLongestPath = 4096;
#endif

// A symbolic link whose target lies outside the tree of realRoot: *note
// says so. Links inside the tree are followed like what they lead to.
bool LeadsOutOf(const std::string &path, const std::string &realRoot, std::string *note) {
    if (!IsSymbolicLink(path)) return false;
    const std::string target = RealPath(path);
    if (target.empty()) return false;  // a broken link: its stat says why
    const bool inside =
        target == realRoot || (target.compare(0, realRoot.size(), realRoot) == 0 &&
                               (realRoot.back() == '/' || target[realRoot.size()] == '/'));
    if (inside) return false;
    *note = path + ": a link out of the folder, to " + target +
            ": not followed (--follow-links follows it)";
    return true;
}

// One element of a pattern (a character, ?, \x or [...]) against c; moves
// *pattern past it.
bool MatchOne(const char **pattern, char c) {
    const char *p = *pattern;
    if (*p == '?') {
        *pattern = p + 1;
        return c != '/';
    }
    if (*p == '\\' && p[1] != 0) {
        *pattern = p + 2;
        return p[1] == c;
    }
    if (*p == '[') {
        const char *r = p + 1;
        const bool negate = *r == '!' || *r == '^';
        if (negate) ++r;
        const char *first = r;
        bool found = false;
        while (*r != 0 && (*r != ']' || r == first)) {
            if (r[1] == '-' && r[2] != 0 && r[2] != ']') {
                if (Byte(c) >= Byte(r[0]) && Byte(c) <= Byte(r[2])) found = true;
                r += 3;
            } else {
                if (*r == c) found = true;
                ++r;
            }
        }
        if (*r == ']') {
            *pattern = r + 1;
            return found != negate && c != '/';
        }
        // Without its closing bracket a '[' stands for itself.
    }
    *pattern = p + 1;
    return *p == c;
}

}  // namespace

std::string InputName(const std::string &path) { return path == "-" ? "standard input" : path; }

bool EndsWith(const std::string &name, const std::string &ending) {
    return name.size() >= ending.size() &&
           name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

bool MatchesGlob(const char *pattern, const char *name) {
    const char *star = nullptr;    // just after the last '*' seen
    const char *resume = nullptr;  // the first character that '*' has not taken
    while (*name != 0) {
        if (*pattern == '*') {
            star = ++pattern;
            resume = name;
            continue;
        }
        const char *p = pattern;
        if (*p != 0 && MatchOne(&p, *name)) {
            pattern = p;
            ++name;
        } else if (star != nullptr && *resume != '/') {
            pattern = star;  // the '*' takes one more character
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

bool ReadNameList(const std::string &path, bool nulSeparated, uint64_t maxBytes,
                  std::vector<std::string> *names, std::string *error) {
    // Opened and capped as a document is: a fifo does not hold the open, and
    // an endless stream ends at the cap.
    FdHostFile list;
    if (!list.OpenDocument(path, maxBytes, error)) {
        if (list.tooLarge) *error += " (--max-list)";
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(list.Size()));
    size_t got = 0;
    lseek(list.fd, 0, SEEK_SET);
    while (got < bytes.size()) {
        const auto n = read(list.fd, bytes.data() + got, static_cast<unsigned>(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    const char end = nulSeparated ? '\0' : '\n';
    std::string name;
    for (uint8_t b : bytes) {
        if (static_cast<char>(b) != end) {
            name += static_cast<char>(b);
            continue;
        }
        if (!nulSeparated && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names->push_back(name);
        name.clear();
    }
    if (!name.empty()) names->push_back(name);
    return true;
}

InputSource::InputSource(const InputOptions &options) : options_(options) {}

InputSource::~InputSource() = default;

bool InputSource::Taken(const std::string &relative, const std::string &base) const {
    if (options_.globs.empty()) return true;
    for (const std::string &glob : options_.globs) {
        const bool wholePath = glob.find('/') != std::string::npos;
        if (MatchesGlob(glob.c_str(), wholePath ? relative.c_str() : base.c_str())) return true;
    }
    return false;
}

bool InputSource::Enter(std::unique_ptr<HeldFolder> held, const std::string &path,
                        const std::string &mirror, const std::string &root, std::string *note,
                        std::string *refusal) {
    // A folder that cannot be read fails the run: its documents would be
    // missing from the result without a word.
    if (!held) held = HoldFolder(path);
    struct stat st;
    if (!held || fstat(held->fd >= 0 ? held->fd : -1, &st) != 0) {
        if (held && held->fd < 0 && stat(path.c_str(), &st) == 0) {
            // Held by its path, where the platform has no descriptors.
        } else {
            *refusal = path + ": " + strerror(errno);
            return false;
        }
    }
    FileIdentity identity{st.st_dev, st.st_ino};
    for (const auto &above : open_) {
        if (above->identity == identity) {
            *note = path + ": a link to the folder " + above->path + " around it: not followed";
            return false;
        }
    }
    // Reached below, through a link: it is not walked, and the run says so
    // (the files in it are not converted).
    if (options_.skipOutputFolder && identity == options_.outputFolder) {
        *refusal = open_.empty() ? path + " is the output folder itself: its outputs would be " +
                                       "among its inputs (-o must name another folder)"
                                 : path + " leads to the output folder: not walked, its files " +
                                       "not converted (-o must name a folder outside the tree)";
        return false;
    }
    // Links that are no loop may still lead to one folder many times (each
    // folder holding two links to the next): each folder is walked once.
    if (!entered_.insert(identity).second) {
        *note = path + ": a folder walked already, by another path: not walked again";
        return false;
    }
    auto folder = std::make_unique<Folder>();
    if (!ListHeldFolder(*held, &folder->entries)) {
        *refusal = path + ": " + strerror(errno);
        return false;
    }
    folder->path = path;
    folder->mirror = mirror;
    folder->root = root;
    folder->identity = identity;
    folder->held = std::move(held);
    if (options_.outputName) folder->foldsCase = FoldsCase(path);
    if (open_.empty()) {
        // Links are followed only to what lies inside the folder named.
        const std::string real = RealPath(path);
        folder->realRoot = real.empty() ? path : real;
    } else {
        folder->realRoot = open_.back()->realRoot;
    }
    std::sort(folder->entries.begin(), folder->entries.end(),
              [](const ListedEntry &a, const ListedEntry &b) { return a.name < b.name; });
    open_.push_back(std::move(folder));
    return true;
}

bool InputSource::Next(InputItem *item) {
    *item = InputItem();
    for (;;) {
        if (open_.empty()) {
            if (nextName_ >= options_.names.size()) return false;
            const size_t index = nextName_++;
            const std::string &name = options_.names[index];
            item->path = name;
            struct stat st;
            if (name == "-" || stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                // The conversion names what is wrong with a file that cannot be read.
                if (index >= options_.listedFrom && name != "-" && !Taken(name, LastName(name)))
                    continue;
                return true;
            }
            if (!options_.recursive) {
                item->refusal = name + " is a folder: -r converts the files in it";
                return true;
            }
            if (Enter(nullptr, name, options_.mirrorUnderName ? MirrorName(name) : std::string(),
                      name, &item->note, &item->refusal))
                continue;
            if (item->note.empty() && item->refusal.empty()) continue;
            return true;
        }
        Folder &folder = *open_.back();
        if (folder.next >= folder.entries.size()) {
            open_.pop_back();
            continue;
        }
        const ListedEntry &entry = folder.entries[folder.next++];
        const std::string path = Join(folder.path, entry.name);
        const std::string mirror = Join(folder.mirror, entry.name);
        if (IsTemporaryName(entry.name)) continue;  // an output being written, or left
        // Deeper than the system's paths: its outputs could not be named.
        if (path.size() >= kLongestPath) {
            item->path = path;
            item->refusal = path.substr(0, 200) + "...: " + strerror(ENAMETOOLONG);
            return true;
        }
        bool followLink = false;
        struct stat st {};
        if (!entry.regular) {
            item->path = path;
            // Looked at in the folder held, without following a link.
            if (!StatAt(*folder.held, entry.name, false, &st)) {
                item->refusal = path + ": " + strerror(errno);
                return true;
            }
            followLink = IsLinkMode(st.st_mode);
            if (followLink) {
                if (!options_.followLinks && LeadsOutOf(path, folder.realRoot, &item->note))
                    return true;
                if (!StatAt(*folder.held, entry.name, true, &st)) {
                    item->refusal = path + ": " + strerror(errno);
                    return true;
                }
            }
            if (S_ISDIR(st.st_mode)) {
                std::unique_ptr<HeldFolder> held =
                    HoldFolderAt(*folder.held, entry.name, path, followLink);
                struct stat now;
                // What is opened must be what was looked at: a folder swapped
                // for a link, or a link for another, meanwhile is not walked.
                if (held && held->fd >= 0 &&
                    (fstat(held->fd, &now) != 0 || now.st_dev != st.st_dev ||
                     now.st_ino != st.st_ino)) {
                    item->refusal = path + " changed while the folder was walked: not walked";
                    return true;
                }
                if (!held) {
                    item->refusal = path + ": " + strerror(errno);
                    return true;
                }
                if (!Enter(std::move(held), path, mirror, folder.root, &item->note,
                           &item->refusal) &&
                    (!item->note.empty() || !item->refusal.empty()))
                    return true;
                continue;
            }
            if (!S_ISREG(st.st_mode)) {
                item->note = path + ": " + KindOf(st.st_mode) + ": skipped";
                return true;
            }
        }
        const std::string relative = mirror;
        if (!options_.skipExtension.empty() && entry.name.size() > options_.skipExtension.size() &&
            EndsWith(entry.name, options_.skipExtension))
            continue;
        if (!Taken(relative, entry.name)) continue;
        item->path = path;
        if (options_.skipFound) {
            item->note = options_.skipFound(path);
            if (!item->note.empty()) return true;
        }
        item->mirror = mirror;
        item->walked = true;
        item->root = folder.root;
        item->folder = folder.held;
        item->name = entry.name;
        item->followLink = followLink;
        if (followLink) item->expected = FileIdentity{st.st_dev, st.st_ino};
        if (options_.outputName) {
            std::string output = options_.outputName(entry.name);
            if (folder.foldsCase)  // its names compared as the folder compares them
                for (char &c : output)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            auto [at, fresh] = folder.outputs.emplace(output, path);
            if (!fresh) item->refusal = path + ": its output is already that of " + at->second;
        }
        return true;
    }
}

}  // namespace mass11
