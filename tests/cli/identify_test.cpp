// SPDX-License-Identifier: Apache-2.0
// mass11 identify, and the warning every converting command gives a file that
// is not a document: the verdicts, the media types and the exit statuses that
// scripts read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_support.h"
#include "description_composer.h"

namespace {

using namespace mass11test;

std::string Document(const std::string &description) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ComposeFromDescription(description, &bytes, &error)) << error;
    return std::string(bytes.begin(), bytes.end());
}

std::string Prose(size_t size) {
    std::string text;
    while (text.size() < size) text += "Plain prose, as a README has it, with no records.\n";
    text.resize(size);
    return text;
}

const std::string kLetter = Document(
    "ruler   12  L         T                  R\n"
    "line Dear reader,\n"
    "line this letter is short, and it ends here.\n");

struct IdentifyCase {
    std::string name;     // file name in the scratch folder
    std::string content;  // its bytes
    std::string verdict;  // what identify says after "NAME: "
};

// One table for identify and for the warning: every file that is not a
// document is named so by both, and the documents by neither.
const std::vector<IdentifyCase> &Cases() {
    static const std::vector<IdentifyCase> cases = {
        {"letter.m11", kLetter, "application/x-mass11: a Mass 11 document"},
        {"passwd", Prose(1300),
         "application/octet-stream: not a Mass 11 document: its bytes do not form a "
         "document's records"},
        {"picture.png",
         ReadFile(std::string(MASS11_SOURCE_DIR) + "/docs/html-tabs.png").substr(0, 1700),
         "application/octet-stream: not a Mass 11 document: its bytes do not form a "
         "document's records"},
        {"empty.m11", "", "application/octet-stream: not a Mass 11 document: the file is empty"},
        {"one.m11", "x",
         "application/octet-stream: not a Mass 11 document: 1 byte, shorter than the 500-byte "
         "header a document begins with"},
        {"cut.m11", kLetter.substr(0, kLetter.size() - 10),
         "application/x-mass11: a Mass 11 document, damaged after byte " +
             std::to_string(kLetter.size() - 46) + ": a record that runs past the end of the file"},
        {"junk.m11", kLetter + "appended",
         "application/x-mass11: a Mass 11 document, damaged after byte " +
             std::to_string(kLetter.size()) +
             ": a record of type 112, which documents do not have"},
    };
    return cases;
}

TEST(Identify, NamesEachFileWithItsVerdictAndMediaType) {
    Scratch dir;
    std::vector<std::string> args = {"identify"};
    std::string expected;
    for (const IdentifyCase &c : Cases()) {
        WriteFile(dir / c.name, c.content);
        args.push_back(dir / c.name);
        expected += dir / c.name + ": " + c.verdict + "\n";
    }
    for (const char *sample : {"memo", "tabs", "charsets", "marks", "long"}) {
        args.push_back(Sample(sample));
        expected += Sample(sample) + ": application/x-mass11: a Mass 11 document\n";
    }
    Outcome run = Mass11(args);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
}

TEST(Identify, ExitStatusesForScripts) {
    Scratch dir;
    WriteFile(dir / "letter.m11", kLetter);
    WriteFile(dir / "notes.txt", Prose(3000));
    mkdir((dir / "folder").c_str(), 0755);
    ASSERT_EQ(mkfifo((dir / "lonely").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"identify", dir / "letter.m11", Sample("memo")},
         0,
         dir / "letter.m11: application/x-mass11: a Mass 11 document\n" + Sample("memo") +
             ": application/x-mass11: a Mass 11 document\n",
         ""},
        {{"identify", "-q", dir / "letter.m11"}, 0, "", ""},
        {{"identify", "-q", dir / "letter.m11", dir / "notes.txt"}, 1, "", ""},
        {{"identify", "--quiet", dir / "notes.txt"}, 1, "", ""},
        // Unreadable wins over "not a document": something went wrong.
        {{"identify", "-q", dir / "notes.txt", dir / "missing.m11"},
         3,
         "",
         "mass11: " + dir / "missing.m11" + ": No such file or directory\n"},
        {{"identify", dir / "folder", dir / "letter.m11"},
         3,
         dir / "letter.m11: application/x-mass11: a Mass 11 document\n",
         "mass11: " + dir / "folder" + ": is a folder, not a document\n"},
        // A pipe nobody writes to does not hold the command.
        {{"identify", dir / "lonely", dir / "letter.m11"},
         3,
         dir / "letter.m11: application/x-mass11: a Mass 11 document\n",
         "mass11: " + dir / "lonely" + ": no writer came to the fifo within 5 seconds\n"},
    };
    for (const Case &c : cases) {
        Outcome run = Mass11(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.args.back();
        EXPECT_EQ(run.err, c.err) << c.args.back();
    }
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"identify"}, {"identify", "--layout", "x.m11"}}) {
        Outcome run = Mass11(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("usage: mass11"), std::string::npos) << run.err;
    }
}

// Every converting command warns about each file that is not a document,
// whatever its size, with the words of identify; --strict refuses it before a
// byte is written, to standard output too.
TEST(Identify, ConvertingCommandsWarnAndStrictRefuses) {
    Scratch dir;
    for (const IdentifyCase &c : Cases()) {
        WriteFile(dir / c.name, c.content);
        const std::string verdict = c.verdict.substr(c.verdict.find(": ") + 2);
        const bool document = verdict == "a Mass 11 document";
        for (const char *format : {"text", "html", "md", "pandoc", "trace"}) {
            Outcome run = Mass11({format, dir / c.name});
            EXPECT_EQ(run.status, 0) << c.name << " " << format << ": " << run.err;
            EXPECT_EQ(run.err,
                      document ? "" : "mass11: warning: " + dir / c.name + ": " + verdict + "\n")
                << c.name << " " << format;
            Outcome strict = Mass11({format, "--strict", dir / c.name});
            EXPECT_EQ(strict.status, document ? 0 : 1) << c.name << " " << format;
            if (document) continue;
            EXPECT_EQ(strict.out, "") << c.name << " " << format;
            EXPECT_EQ(strict.err, "mass11: " + dir / c.name + ": " + verdict + " (--strict)\n");
            Outcome file = Mass11({format, "--strict", "-o", dir / "out", dir / c.name});
            EXPECT_EQ(file.status, 1);
            EXPECT_NE(access((dir / "out").c_str(), F_OK), 0) << "a refused output was left";
        }
    }
}

// Standard input and a named pipe are read as streams, and only as much of
// them as the check weighs: a long stream is not held.
TEST(Identify, StandardInputAndPipes) {
    Outcome letter = Mass11({"identify", "-"}, kLetter);
    EXPECT_EQ(letter.out, "standard input: application/x-mass11: a Mass 11 document\n");
    EXPECT_EQ(letter.status, 0);
    Scratch dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string command = "(cat '" + Sample("long") + "' > '" + fifo + "') &";
    ASSERT_EQ(system(command.c_str()), 0);
    Outcome piped = Mass11({"identify", fifo});
    EXPECT_EQ(piped.out, fifo + ": application/x-mass11: a Mass 11 document\n") << piped.err;
    // Names are printed so that a control character (C0, DEL, C1) cannot move
    // the cursor, escaped as every message escapes them.
    const struct {
        const char *name, *shown;
    } names[] = {
        {"a\nb\033[2J.m11", "a\\nb\\033[2J.m11"},
        {"c\xC2\x9B"
         "2J\x7F.m11",
         "c\\302\\2332J\\177.m11"},
    };
    for (const auto &n : names) {
        const std::string odd = dir / n.name;
        WriteFile(odd, kLetter);
        Outcome named = Mass11({"identify", odd});
        EXPECT_EQ(named.out, dir / n.shown + ": application/x-mass11: a Mass 11 document\n");
    }
}

}  // namespace
