// SPDX-License-Identifier: Apache-2.0
#include "writers/line_wrap.h"

namespace mass11 {

namespace {

constexpr unsigned kTabColumns = 8;

// The bytes that take a column: not a UTF-8 continuation byte, not a control.
bool TakesColumn(unsigned char c) { return (c & 0xC0) != 0x80 && c >= 0x20 && c != 0x7F; }

}  // namespace

// A tab's width depends on where it starts, so the blanks are walked one by one from column: a
// space and a tab from column 5 reach 6, then 8, and give 3.
unsigned WrappingOutput::Advance(const std::string &blanks, unsigned column) {
    unsigned start = column;
    for (char c : blanks)
        column = c == '\t' ? (column / kTabColumns + 1) * kTabColumns : column + 1;
    return column - start;
}

bool WrappingOutput::Sink(const char *data, size_t size) {
    for (size_t i = 0; i < size; ++i) Take(data[i]);
    return !inner_.failed();
}

// indent_ is kept after it is written, because PlaceWord repeats it on continuation lines; only a
// newline clears it.
void WrappingOutput::EndIndent() {
    inIndent_ = false;
    inner_.Write(indent_);
    column_ = indentColumns_;
}

void WrappingOutput::PlaceWord() {
    if (word_.empty()) return;
    unsigned gap = Advance(blanks_, column_);
    // A line's first word never breaks, however wide, since that would leave a line of bare
    // indent. At a break the held blanks are dropped: with width_ 10 and column_ 6, one blank and
    // a 4-column word make 11, so the word moves down.
    if (lineHasWord_ && column_ + gap + wordColumns_ > width_) {
        inner_.Put('\n');
        inner_.Write(indent_);
        column_ = indentColumns_;
    } else {
        inner_.Write(blanks_);
        column_ += gap;
    }
    blanks_.clear();
    inner_.Write(word_);
    column_ += wordColumns_;
    lineHasWord_ = true;
    word_.clear();
    wordColumns_ = 0;
}

void WrappingOutput::Take(char c) {
    if (c == '\n') {
        if (inIndent_) EndIndent();
        PlaceWord();
        inner_.Write(blanks_);  // trailing blanks stay as they were
        inner_.Put('\n');
        blanks_.clear();
        indent_.clear();
        indentColumns_ = 0;
        column_ = 0;
        lineHasWord_ = false;
        overlong_ = false;
        inIndent_ = true;
        return;
    }
    const bool blank = c == ' ' || c == '\t';
    if (inIndent_) {
        if (blank) {
            indent_ += c;
            indentColumns_ += Advance(std::string(1, c), indentColumns_);
            return;
        }
        EndIndent();
    }
    if (blank) {
        PlaceWord();
        overlong_ = false;
        blanks_ += c;
        return;
    }
    if (overlong_) {
        inner_.Put(c);
        return;
    }
    word_ += c;
    if (TakesColumn(static_cast<unsigned char>(c))) ++wordColumns_;
    if (wordColumns_ > width_) {
        // It will not fit on any line: put it out now rather than hold it.
        PlaceWord();
        // The rest of the word bypasses word_ and column_. column_ already exceeds width_, so the
        // next word on this line still breaks.
        overlong_ = true;
    }
}

bool WrappingOutput::Finish() {
    Flush();
    // Input that ended in a newline leaves nothing pending here, so nothing is added to it.
    if (!inIndent_ || !indent_.empty()) {
        if (inIndent_) EndIndent();
        PlaceWord();
        inner_.Write(blanks_);
        blanks_.clear();
    }
    return !failed() && !inner_.failed();
}

}  // namespace mass11
