// SPDX-License-Identifier: Apache-2.0
// The progress bar on standard error, drawn only on a terminal:
// [########      ] 1234/5000  210 files/s  0:17 left  docs/current.m11
#ifndef MASS11_CLI_PROGRESS_H
#define MASS11_CLI_PROGRESS_H

#include <stddef.h>

#include <chrono>
#include <string>

namespace mass11 {

class ProgressBar {
  public:
    // total 0: not known.
    ProgressBar(size_t total, bool shown);
    bool shown() const { return shown_; }
    // Redraws at most ten times a second, and for the last file.
    void Show(size_t finished, const std::string &current);
    // Takes the bar off the line so that a message can be printed.
    void Clear();

  private:
    size_t total_;
    bool shown_;
    bool visible_ = false;
    size_t columns_ = 80;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_;
};

}  // namespace mass11

#endif
