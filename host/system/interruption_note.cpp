// SPDX-License-Identifier: Apache-2.0
#include "system/interruption_note.h"

#include <string.h>
#include <unistd.h>

#include <atomic>

#include "system/temporary_files.h"

namespace mass11 {

namespace {

std::atomic<bool> planned{false};
std::atomic<bool> clearLine{false};
std::atomic<bool> resumable{false};
std::atomic<uint64_t> total{0};
std::atomic<uint64_t> finished{0};

// Appends text, or the decimal digits of n, to the line; no allocation.
struct Line {
    char text[160];
    size_t size = 0;
    void Add(const char *s) {
        const size_t n = strlen(s);
        if (size + n < sizeof text) {
            memcpy(text + size, s, n);
            size += n;
        }
    }
    void Add(uint64_t n) {
        char digits[24];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (count > 0 && size + 1 < sizeof text) text[size++] = digits[--count];
    }
};

}  // namespace

void PlanInterruptionNote(uint64_t inputs, bool clear, bool resume) {
    total.store(inputs);
    clearLine.store(clear);
    resumable.store(resume);
    planned.store(true);
}

bool RecordFinishedInput(bool committed, const std::function<void()> &record) {
    // The scope is open before Interrupted() is read: either the interruption
    // waits for this record, or this sees the interruption and records nothing.
    KeptTogether together;
    if (!committed && Interrupted()) return false;
    if (record) record();
    finished.fetch_add(1);
    return true;
}

void WriteInterruptionNote() {
    if (!planned.load()) return;
    Line line;
    // The terminal has echoed ^C onto the progress line: the whole line goes.
    if (clearLine.load()) line.Add("\r\033[K");
    line.Add("mass11: interrupted after ");
    line.Add(finished.load());
    if (total.load() != 0) {
        line.Add(" of ");
        line.Add(total.load());
    } else {
        line.Add(finished.load() == 1 ? " input" : " inputs");
    }
    if (resumable.load()) line.Add("; rerun with --skip-existing to finish");
    line.Add("\n");
    const char *at = line.text;
    size_t left = line.size;
    while (left > 0) {
        const ssize_t n = write(2, at, left);
        if (n <= 0) break;
        at += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace mass11
