// SPDX-License-Identifier: Apache-2.0
// The inputs of a run, one at a time: the names given on the command line and
// in a --files-from list, and with -r the files found in folders, walked in
// sorted order without following a link back into a folder above.
#ifndef MASS11_CLI_INPUTS_H
#define MASS11_CLI_INPUTS_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "output_safety.h"
#include "system/folders.h"

namespace mass11 {

struct InputItem {
    std::string path;  // as given or found; "-" is standard input
    // Found in a folder: its path below the place the folder's tree is
    // mirrored to (the folder's own name first when mirrorUnderName).
    std::string mirror;
    bool walked = false;
    std::string root;     // found in a folder: the folder named on the command line or list
    std::string note;     // not an input to convert: skipped, with why
    std::string refusal;  // cannot be converted: failed, with why
    // Found in a folder: the folder as the walk holds it and the entry's name
    // there, by which it is opened (a link only when followLink), so that
    // what the walk looked at is what is read; expected: the file a followed
    // link led to when it was looked at (inode 0: not looked at).
    std::shared_ptr<const HeldFolder> folder;
    std::string name;
    bool followLink = false;
    FileIdentity expected;
};

struct InputOptions {
    std::vector<std::string> names;  // the command line's, then the list's
    bool recursive = false;
    bool followLinks = false;        // links that lead out of a walked folder are followed
    std::vector<std::string> globs;  // a walked or listed file must match one (none: all)
    size_t listedFrom = 0;           // names from this index on came from a list
    bool mirrorUnderName = false;    // each folder's tree under its own name
    bool skipOutputFolder = false;   // never walk into this folder
    FileIdentity outputFolder;
    std::string skipExtension;  // walked files with this ending are not taken
    // The output name of an input's base name, to find two inputs of one
    // folder that would have the same output.
    std::function<std::string(const std::string &)> outputName;
    // A file found in a folder that this gives a note for is skipped with it
    // before it claims an output (the plan's choice of what a walk takes).
    std::function<std::string(const std::string &path)> skipFound;
};

// How a message or a title names an input: "standard input" for "-".
std::string InputName(const std::string &path);

// Whether a name ends in ending (a format's extension, say).
bool EndsWith(const std::string &name, const std::string &ending);

// Reads a list of names, one per line or ending in NUL; "-" reads standard input.
// More than maxBytes fails.
bool ReadNameList(const std::string &path, bool nulSeparated, uint64_t maxBytes,
                  std::vector<std::string> *names, std::string *error);

// Whether name matches the shell pattern (*, ?, [...]); neither * nor ? takes '/'.
bool MatchesGlob(const char *pattern, const char *name);

class InputSource {
  public:
    explicit InputSource(const InputOptions &options);
    ~InputSource();
    InputSource(const InputSource &) = delete;
    InputSource &operator=(const InputSource &) = delete;
    // The next input; false when there is none left.
    bool Next(InputItem *item);

  private:
    struct Folder;
    // Opens a folder for the walk; false with why (a note: skipped; a
    // refusal: the run fails), or with neither when it is left out.
    // held: the folder opened (null: a folder named, opened here by path).
    bool Enter(std::unique_ptr<HeldFolder> held, const std::string &path, const std::string &mirror,
               const std::string &root, std::string *note, std::string *refusal);
    bool Taken(const std::string &relative, const std::string &base) const;

    const InputOptions &options_;
    size_t nextName_ = 0;
    std::vector<std::unique_ptr<Folder>> open_;  // the folders being walked, outermost first
    // Every folder entered, by identity (some 40 bytes each, not its path):
    // each is walked once, whatever the links to it.
    struct IdentityHash {
        size_t operator()(const FileIdentity &id) const {
            return std::hash<uint64_t>()(static_cast<uint64_t>(id.inode) * 1000003u ^
                                         static_cast<uint64_t>(id.device));
        }
    };
    std::unordered_set<FileIdentity, IdentityHash> entered_;
};

}  // namespace mass11

#endif
