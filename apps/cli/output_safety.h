// SPDX-License-Identifier: Apache-2.0
// Output safety: the one place that decides whether a run may write a file.
// No output replaces an input (however its path is spelt: a file is known by
// its identity), another output of the run or the report; an existing file is
// replaced only as the options allow; a failed output leaves nothing behind
// (FileOutput writes under a temporary name and renames when complete).
#ifndef MASS11_CLI_OUTPUT_SAFETY_H
#define MASS11_CLI_OUTPUT_SAFETY_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mass11 {

struct InputOptions;

// A file as the system knows it, whatever the spelling of its path.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity &other) const {
        return device == other.device && inode == other.inode;
    }
};

// False where the system gives no file number (Windows): the file cannot be
// told from others then.
bool IdentityOf(const struct stat &st, FileIdentity *identity);

// Every input of the run by its file identity, gathered the first time an
// output that already exists must be compared with them: a fresh batch never
// pays for it. Safe to ask from several threads.
class InputIndex {
  public:
    // options: the run's, kept by the caller for the whole run.
    explicit InputIndex(const InputOptions &options) : options_(options) {}
    // The name of the run's input that is this file, or empty.
    std::string Find(const FileIdentity &identity);

  private:
    void Build();
    const InputOptions &options_;
    std::once_flag built_;
    std::unordered_map<std::string, std::string> names_;
};

// The outputs claimed so far by the inputs named directly and by each
// folder's tree, so that two inputs with one output are found before either
// is written (files found in one folder are compared by the walk itself).
class OutputClaims {
  public:
    // Empty when input may have output; otherwise the refusal, naming both
    // inputs. Outputs are compared by their folder's identity and their name
    // as that folder compares names (OutputKey).
    std::string Claim(const std::string &output, const std::string &input);
    // The report is an output too: no input's output may be it.
    void ClaimReport(const std::string &report);
    // The tree of the folder root is mirrored under top: empty unless another
    // folder's tree is there already.
    std::string ClaimTree(const std::string &top, const std::string &root, const std::string &input,
                          const std::string &output);

  private:
    struct Claimant {
        std::string input;  // empty: the report
        std::string output;
    };
    std::map<std::string, Claimant> claimed_;
    std::map<std::string, std::string> trees_;  // the folder a tree goes under -> its root
};

// An output as the file system knows it: its folder's device and inode and
// its name, folded where the folder compares names without case; a folder
// that does not exist yet by its path.
std::string OutputKey(const std::string &path);

// What the options allow of a file that exists already.
struct ReplaceRules {
    bool skipExisting = false;  // an existing output is left and the input skipped
    bool noClobber = false;     // an existing output is never replaced
    bool force = false;         // -o FILE may replace a file without the extension
    std::string extension;      // the format's: -o FILE replaces a file with it
    // The name of the run's input that is this file, or empty; asked only
    // about outputs that exist already. Unset: only the job's own input counts.
    std::function<std::string(const FileIdentity &)> inputNamed;
};

struct OutputCheck {
    std::string refusal;   // empty when the output may be written
    bool skip = false;     // the input is skipped rather than failed
    bool replace = false;  // an existing file is to be replaced
    // A device or a fifo: written into as it is (-o /dev/null, -o /dev/stdout),
    // never replaced. Only a regular file is ever replaced.
    bool writeInto = false;
    // The path is a link: the file it leads to, which is written instead
    // (the link stays a link); empty otherwise.
    std::string target;
};

// Decides, before anything is written, whether outputPath may be written for
// input (its identity when known). namedOutput: the path was given with -o FILE.
OutputCheck CheckOutput(const std::string &input, const FileIdentity *inputIdentity,
                        const std::string &outputPath, bool namedOutput, const ReplaceRules &rules);

// The report's file: empty when it may be written; otherwise the refusal
// (it is an input, or the list of inputs, or an existing file the options
// do not let it replace).
std::string CheckReport(const std::string &path, InputIndex &inputs, const std::string &list,
                        bool force);

// Makes the folders above path that are missing below the folder top (a
// mirrored tree's, when first written to; path begins with top).
bool MakeParentFolders(const std::string &path, const std::string &top, std::string *error);

}  // namespace mass11

#endif
