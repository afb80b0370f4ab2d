// SPDX-License-Identifier: Apache-2.0
// Running the mass11 command as a user runs it, for the command's tests:
// arguments and standard input in; standard output, standard error, exit
// status and files out.
#ifndef MASS11_TESTS_CLI_SUPPORT_H
#define MASS11_TESTS_CLI_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace mass11test {

extern const std::string kExe;
extern const std::string kSamples;
extern const std::string kGolden;

struct Outcome {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);
// The names in a folder, sorted, without . and ..
std::vector<std::string> ListFolder(const std::string &path);
// Every file below a folder, as paths relative to it, sorted.
std::vector<std::string> ListTree(const std::string &path);

// A scratch folder per test, made in /tmp and removed with all it holds
// (whatever its modes). Written here whole, so that any test includes it
// without the rest of this file's code: the one scratch folder of the tests.
class Scratch {
  public:
    Scratch() {
        char pattern[] = "/tmp/mass11-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        path_ = pattern;
    }
    ~Scratch() {
        const std::string command = "chmod -R u+rwx '" + path_ + "'; rm -rf '" + path_ + "'";
        (void)system(command.c_str());
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Runs the command with the given arguments and standard input.
Outcome Mass11(const std::vector<std::string> &args, const std::string &input = "",
               const std::vector<std::string> &extraEnvironment = {});

// Starts the command without waiting: standard input from /dev/null, standard
// output and error to the files given; the interruption signals at their
// defaults whatever the test runner's are.
pid_t StartMass11(const std::vector<std::string> &args, const std::string &outPath,
                  const std::string &errPath);
// Waits for it: the exit status, 128 + signal when a signal ended it.
int WaitFor(pid_t pid);

std::string Sample(const std::string &name);

}  // namespace mass11test

#endif
