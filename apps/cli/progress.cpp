// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <stdio.h>

#include "messages.h"
#include "system/terminal.h"

namespace mass11 {

namespace {

// Rounds to the nearest second and shows hours only when needed: 59.6 gives "1:00" and 3725 gives
// "1:02:05".
std::string Clock(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

ProgressBar::ProgressBar(size_t total, bool shown)
    : total_(total), shown_(shown), start_(std::chrono::steady_clock::now()) {
    const int columns = shown_ ? TerminalColumns(2) : 0;
    if (columns >= 40) columns_ = columns;
}

void ProgressBar::Show(size_t finished, const std::string &shownName) {
    if (!shown_) return;
    const std::string current = TerminalSafe(shownName);
    auto now = std::chrono::steady_clock::now();
    // Draws at most every 100 ms, but the first line and the one that reaches the total are drawn
    // at once.
    if (visible_ && finished != total_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    constexpr size_t kWidth = 20;
    // Multiplying before dividing keeps the fraction: 50 of 200 fills 50 * 20 / 200 = 5 cells. A
    // total of 0 means unknown and leaves the bar empty.
    size_t filled = total_ == 0 ? 0 : std::min(finished, total_) * kWidth / total_;
    std::string line = "[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] ";
    line += std::to_string(finished) + "/" + (total_ == 0 ? "?" : std::to_string(total_));
    double seconds = std::chrono::duration<double>(now - start_).count();
    if (seconds > 0.2 && finished > 0) {
        double rate = finished / seconds;
        char text[64];
        snprintf(text, sizeof text, "  %.0f files/s", rate);
        line += text;
        // The test also keeps the unsigned subtraction from wrapping. With 30 of 90 done in 10
        // seconds, the rate is 3 and 60 / 3 shows "0:20 left".
        if (total_ > finished) line += "  " + Clock((total_ - finished) / rate) + " left";
    }
    line += "  ";
    // The current file's name, its end kept when the line is too short.
    size_t room = columns_ - 1 > line.size() ? columns_ - 1 - line.size() : 0;
    if (current.size() <= room)
        line += current;
    else if (room > 3)
        line += "..." + current.substr(current.size() - (room - 3));
    // The escape sequence erases what a longer earlier line left behind.
    fprintf(stderr, "\r%s\033[K", line.c_str());
    fflush(stderr);
    visible_ = true;
}

void ProgressBar::Clear() {
    if (!visible_) return;
    fprintf(stderr, "\r\033[K");
    fflush(stderr);
    visible_ = false;
}

}  // namespace mass11
