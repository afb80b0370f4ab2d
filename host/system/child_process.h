// SPDX-License-Identifier: Apache-2.0
// The one place the host starts another program: with a fixed argument list
// (no shell), nothing on its standard input, and its standard output read
// back. One source file per platform implements it.
#ifndef MASS11_HOST_CHILD_PROCESS_H
#define MASS11_HOST_CHILD_PROCESS_H

#include <string>
#include <vector>

namespace mass11 {

// Runs argv[0], found on the PATH, with argv. True when it ran and exited
// with status 0; *output holds the first 64 KB it wrote. A program that has
// not finished after a few seconds is ended, and the call fails.
bool ProgramOutput(const std::vector<std::string> &argv, std::string *output);

// Runs a program that does its work by itself (it writes a file it is
// given): its standard output is discarded and the first 64 KB of its
// standard error read back into *messages. Ended, and failed, after
// timeLimitSeconds (kTimedOut). kNotFound when there is no such program on
// the PATH.
// environment: NAME=VALUE entries it gets beside the host's own; input: the
// file it reads as its standard input.
enum class ProgramResult { kSucceeded, kFailed, kNotFound, kTimedOut };
ProgramResult RunProgram(const std::vector<std::string> &argv,
                         const std::vector<std::string> &environment, const std::string &input,
                         int timeLimitSeconds, std::string *messages);

}  // namespace mass11

#endif
