// SPDX-License-Identifier: Apache-2.0
#include "output_safety.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inputs.h"
#include "system/folders.h"
#include "system/links.h"

namespace mass11 {

namespace {

std::string Key(const FileIdentity &id) {
    return std::to_string(id.device) + ":" + std::to_string(id.inode);
}

// Where a symbolic link at path leads, as a path (empty when path is no
// link): the file its target's rules apply to.
std::string LinkTarget(const std::string &path) {
    if (!IsSymbolicLink(path)) return std::string();
    std::string target = RealPath(path);
    if (!target.empty()) return target;
    // A link to a file not made yet: its text, from the link's folder.
    const std::string text = LinkText(path);
    if (text.empty()) return std::string();
    const size_t slash = path.find_last_of('/');
    if (text[0] == '/' || slash == std::string::npos) return text;
    return path.substr(0, slash + 1) + text;
}

}  // namespace

bool IdentityOf(const struct stat &st, FileIdentity *identity) {
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    return st.st_ino != 0;
}

std::string InputIndex::Find(const FileIdentity &identity) {
    std::call_once(built_, [this] { Build(); });
    auto at = names_.find(Key(identity));
    return at == names_.end() ? std::string() : at->second;
}

void InputIndex::Build() {
    InputSource source(options_);
    InputItem item;
    while (source.Next(&item)) {
        struct stat st;
        bool known = item.path == "-" ? fstat(0, &st) == 0 && S_ISREG(st.st_mode)
                                      : stat(item.path.c_str(), &st) == 0;
        FileIdentity identity;
        if (known && item.note.empty() && IdentityOf(st, &identity))
            names_.emplace(Key(identity), InputName(item.path));
    }
}

std::string OutputKey(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st;
    FileIdentity identity;
    // A folder not made yet (a mirrored tree's) is known by its path.
    if (stat(folder.c_str(), &st) != 0 || !IdentityOf(st, &identity)) return "path:" + path;
    if (FoldsCase(folder))
        for (char &c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return Key(identity) + "/" + name;
}

std::string OutputClaims::Claim(const std::string &output, const std::string &input) {
    auto [at, fresh] = claimed_.emplace(OutputKey(output), Claimant{input, output});
    if (fresh) return std::string();
    if (at->second.input.empty())
        return InputName(input) + ": its output " + output + " is the report: not written";
    return InputName(input) + ": its output " + output + " is already that of " +
           InputName(at->second.input) + " (" + at->second.output + ")";
}

void OutputClaims::ClaimReport(const std::string &report) {
    claimed_.emplace(OutputKey(report), Claimant{std::string(), report});
}

std::string OutputClaims::ClaimTree(const std::string &top, const std::string &root,
                                    const std::string &input, const std::string &output) {
    auto [at, fresh] = trees_.emplace(OutputKey(top), root);
    if (fresh || at->second == root) return std::string();
    return input + ": its output " + output + " is in the tree of " + at->second;
}

OutputCheck CheckOutput(const std::string &input, const FileIdentity *inputIdentity,
                        const std::string &outputPath, bool namedOutput,
                        const ReplaceRules &rules) {
    OutputCheck check;
    check.target = LinkTarget(outputPath);
    struct stat st;
    if (stat(outputPath.c_str(), &st) != 0) return check;  // a new file
    FileIdentity existing;
    const bool known = IdentityOf(st, &existing);
    const std::string name = InputName(input);
    if (known && inputIdentity != nullptr && existing == *inputIdentity) {
        check.refusal = outputPath + " is the input " + name + " itself: not written";
        return check;
    }
    if (known && rules.inputNamed) {
        const std::string other = rules.inputNamed(existing);
        if (!other.empty()) {
            check.refusal =
                name + ": its output " + outputPath + " is the input " + other + ": not written";
            return check;
        }
    }
    if (S_ISDIR(st.st_mode)) {
        check.refusal = name + ": its output " + outputPath + " is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        check.writeInto = true;
        check.target.clear();
    } else if (rules.skipExisting) {
        check.skip = true;
        check.refusal = outputPath + " exists: skipped";
    } else if (rules.noClobber) {
        check.refusal = name + ": " + outputPath + " exists: not replaced (--no-clobber)";
    } else if (namedOutput && !rules.force && !EndsWith(outputPath, rules.extension)) {
        check.refusal = name + ": " + outputPath + " exists and does not end in " +
                        rules.extension + ": not replaced (--force replaces it)";
    } else {
        check.replace = true;
    }
    return check;
}

std::string CheckReport(const std::string &path, InputIndex &inputs, const std::string &list,
                        bool force) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string();
    FileIdentity identity;
    if (IdentityOf(st, &identity)) {
        const std::string input = inputs.Find(identity);
        if (!input.empty())
            return "the report " + path + " is the input " + input + ": not written";
        struct stat listed;
        FileIdentity listIdentity;
        if (!list.empty() && (list == "-" ? fstat(0, &listed) : stat(list.c_str(), &listed)) == 0 &&
            IdentityOf(listed, &listIdentity) && listIdentity == identity)
            return "the report " + path + " is the list of inputs " + InputName(list) +
                   ": not written";
    }
    if (!force && !EndsWith(path, ".jsonl"))
        return "the report " + path +
               " exists and does not end in .jsonl: not replaced (--force replaces it)";
    return std::string();
}

bool MakeParentFolders(const std::string &path, const std::string &top, std::string *error) {
    if (path.compare(0, top.size(), top) != 0 || top.empty()) {
        *error = "cannot write " + path + ": No such file or directory";
        return false;
    }
    for (size_t slash = path.find('/', top.size()); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (!MakeFolder(folder) && errno != EEXIST) {
            *error = "cannot create the folder " + folder + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace mass11
