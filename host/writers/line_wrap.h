// SPDX-License-Identifier: Apache-2.0
// text --width N: a stage over the text writer's bytes that breaks each line
// longer than N columns at spaces, repeating the line's leading indent on the
// lines it continues on. Lines that fit pass unchanged, byte for byte; a word
// longer than the width stays whole. A column is one character (a UTF-8
// sequence); a tab reaches the next multiple of 8.
#ifndef MASS11_HOST_LINE_WRAP_H
#define MASS11_HOST_LINE_WRAP_H

#include <string>

#include "system/output.h"

namespace mass11 {

class WrappingOutput : public Output {
  public:
    WrappingOutput(Output &inner, unsigned width) : inner_(inner), width_(width) {}
    ~WrappingOutput() override = default;
    // Hands the rest of an unfinished last line on to inner; false once
    // inner failed.
    bool Finish();

  protected:
    bool Sink(const char *data, size_t size) override;

  private:
    void Take(char c);
    void PlaceWord();
    void EndIndent();
    static unsigned Advance(const std::string &blanks, unsigned column);

    Output &inner_;
    unsigned width_;
    bool inIndent_ = true;  // still in the line's leading spaces and tabs
    std::string indent_;    // those spaces and tabs, repeated on continuations
    unsigned indentColumns_ = 0;
    unsigned column_ = 0;       // columns put out on the current output line
    bool lineHasWord_ = false;  // a word stands on the current output line
    std::string blanks_;        // spaces and tabs since the last word
    std::string word_;          // the word being read
    unsigned wordColumns_ = 0;
    bool overlong_ = false;  // the word is wider than a line: it goes out as it comes
};

}  // namespace mass11

#endif
