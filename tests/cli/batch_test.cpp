// SPDX-License-Identifier: Apache-2.0
// Batches: many inputs, folders, outputs that must never replace an input,
// interruption, resumable runs and the record of a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "description_composer.h"
#include "document_composer.h"

namespace {

using namespace mass11test;

std::string Document(const std::string &description) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ComposeFromDescription(description, &bytes, &error)) << error;
    return std::string(bytes.begin(), bytes.end());
}

// As the summary gives a number of bytes.
std::string Megabytes(size_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

std::string Text(const std::string &sample) { return Mass11({"text", Sample(sample)}).out; }

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every format, odt when this build has it.
const std::vector<std::pair<std::string, std::string>> kFormats = [] {
    std::vector<std::pair<std::string, std::string>> formats = {
        {"text", ".txt"}, {"html", ".html"}, {"trace", ".jsonl"}};
    if (Mass11({"odt", "--help"}).status == 0) formats.push_back({"odt", ".odt"});
    return formats;
}();

// --- an output never replaces an input ---

// The document, named and reached in every way a path can spell it, is never
// written over; the message names the output and the input; the other input
// still converts.
TEST(OutputSafety, AnOutputThatIsAnInputIsRefused) {
    for (const auto &[format, extension] : kFormats) {
        Scratch dir;
        const std::string memo = ReadFile(Sample("memo"));
        const std::string doc = "doc" + extension;  // a document that happens to carry the ending
        WriteFile(dir / doc, memo);
        symlink(doc.c_str(), (dir / ("soft" + extension)).c_str());
        link((dir / doc).c_str(), (dir / ("hard" + extension)).c_str());
        mkdir((dir / "sub").c_str(), 0755);
        struct Case {
            std::string name;
            std::vector<std::string> args;  // after the format
            std::string output;             // the refused output, as the message names it
        };
        const std::vector<Case> cases = {
            {"-o itself", {"-o", dir / doc, dir / doc}, dir / doc},
            {"-o through ./",
             {"-o", dir.path() + "/./" + doc, dir / doc},
             dir.path() + "/./" + doc},
            {"-o a symbolic link",
             {"-o", dir / ("soft" + extension), dir / doc},
             dir / ("soft" + extension)},
            {"-o a hard link",
             {"-o", dir / ("hard" + extension), dir / doc},
             dir / ("hard" + extension)},
            {"-o the folder it is in", {"-o", dir.path(), dir / doc, Sample("tabs")}, dir / doc},
            {"-o DIR, a later input",
             {"-o", dir.path(), Sample("memo"), dir / ("memo" + extension)},
             dir / ("memo" + extension)},
            {"--beside", {"--beside", dir / doc, dir / "tabs.m11"}, dir / doc},
        };
        WriteFile(dir / ("memo" + extension), memo);
        WriteFile(dir / "tabs.m11", ReadFile(Sample("tabs")));
        for (const Case &c : cases) {
            SCOPED_TRACE(format + ", " + c.name);
            std::vector<std::string> args = {format, "--force"};
            if (c.args[0] == "--beside") args.pop_back();  // --force is for -o
            args.insert(args.end(), c.args.begin(), c.args.end());
            Outcome run = Mass11(args);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(c.output + " is the input"), std::string::npos) << run.err;
            EXPECT_EQ(ReadFile(dir / doc), memo);
            EXPECT_EQ(ReadFile(dir / ("memo" + extension)), memo);
        }
        // The other input of the batch was converted.
        EXPECT_EQ(ReadFile(dir / ("tabs" + extension)).empty(), false);
        // Only what the cases made, and no temporary file.
        for (const std::string &name : ListFolder(dir.path())) EXPECT_NE(name[0], '.') << name;
    }
}

// The shell trap `mass11 text -o *.m11` in a folder of two documents, and an
// existing file without the ending: refused unless --force; a new file may
// have any name.
TEST(OutputSafety, OutputFileWithoutTheFormatsEndingIsNotReplaced) {
    for (const auto &[format, extension] : kFormats) {
        SCOPED_TRACE(format);
        Scratch dir;
        const std::string first = ReadFile(Sample("memo"));
        WriteFile(dir / "a.m11", first);
        WriteFile(dir / "b.m11", ReadFile(Sample("tabs")));
        WriteFile(dir / "notes", "my notes\n");
        Outcome trap = Mass11({format, "-o", dir / "a.m11", dir / "b.m11"});
        EXPECT_EQ(trap.status, 1);
        EXPECT_NE(trap.err.find(dir / "a.m11 exists and does not end in " + extension),
                  std::string::npos)
            << trap.err;
        EXPECT_EQ(ReadFile(dir / "a.m11"), first);
        Outcome notes = Mass11({format, "-o", dir / "notes", dir / "b.m11"});
        EXPECT_EQ(notes.status, 1);
        EXPECT_EQ(ReadFile(dir / "notes"), "my notes\n");
        Outcome fresh = Mass11({format, "-o", dir / "new-name", dir / "b.m11"});
        EXPECT_EQ(fresh.status, 0) << fresh.err;
        Outcome forced = Mass11({format, "--force", "-o", dir / "notes", dir / "b.m11"});
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(ReadFile(dir / "notes"), ReadFile(dir / "new-name"));
        ASSERT_EQ(Mass11({format, "-o", dir / ("b" + extension), dir / "b.m11"}).status, 0);
        Outcome replaced = Mass11({format, "-o", dir / ("b" + extension), dir / "b.m11"});
        EXPECT_EQ(replaced.status, 0) << replaced.err;  // its own ending: replaced
        std::vector<std::string> expected = {"a.m11", "b" + extension, "b.m11", "new-name",
                                             "notes"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ListFolder(dir.path()), expected);
    }
}

TEST(OutputSafety, NoClobberRefusesEveryExistingFile) {
    Scratch dir;
    WriteFile(dir / "memo.txt", "kept\n");
    Outcome run =
        Mass11({"text", "--no-clobber", "-o", dir.path(), Sample("memo"), Sample("tabs")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(dir / "memo.txt exists: not replaced (--no-clobber)"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(dir / "memo.txt"), "kept\n");
    EXPECT_EQ(ReadFile(dir / "tabs.txt"), Text("tabs"));
}

// --- folders ---

// A tree: two files of the same name in different folders, a named pipe, a
// link back to a folder above, a file that --match leaves out.
class Tree {
  public:
    Tree() {
        for (const char *folder : {"archive", "archive/1987", "archive/1988", "archive/1988/deep"})
            mkdir((dir / folder).c_str(), 0755);
        WriteFile(dir / "archive/1987/memo.m11", ReadFile(Sample("memo")));
        WriteFile(dir / "archive/1988/memo.m11", ReadFile(Sample("tabs")));
        WriteFile(dir / "archive/1988/deep/LONG.DOC", ReadFile(Sample("long")));
        WriteFile(dir / "archive/index.m11", ReadFile(Sample("marks")));
        mkfifo((dir / "archive/pipe").c_str(), 0644);
        symlink("..", (dir / "archive/1988/deep/up").c_str());
    }
    Scratch dir;
};

TEST(Folders, RecursionMirrorsTheTreeUnderDashO) {
    Tree tree;
    Outcome run = Mass11({"text", "-r", "-o", tree.dir / "out", tree.dir / "archive"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ListTree(tree.dir / "out"),
              (std::vector<std::string>{"1987/memo.txt", "1988/deep/LONG.txt", "1988/memo.txt",
                                        "index.txt"}));
    EXPECT_EQ(ReadFile(tree.dir / "out/1987/memo.txt"), Text("memo"));
    EXPECT_EQ(ReadFile(tree.dir / "out/1988/memo.txt"), Text("tabs"));
    // The pipe and the link back up are named once each, and the run goes on.
    EXPECT_NE(run.err.find(tree.dir / "archive/pipe: a named pipe: skipped"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(tree.dir / "archive/1988/deep/up: a link to the folder"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("mass11: 6 files: 4 converted, 0 warned about, 2 skipped, 0 failed"),
              std::string::npos)
        << run.err;
}

// What is neither a file nor a folder is named by its kind and skipped; a
// socket too, which the listing does not call a regular file.
TEST(Folders, ASocketIsNamedAndSkipped) {
    Scratch dir;
    mkdir((dir / "in").c_str(), 0755);
    WriteFile(dir / "in/memo.m11", ReadFile(Sample("memo")));
    const std::string path = dir / "in/sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    Outcome run = Mass11({"text", "-r", "-o", dir / "out", dir / "in"});
    close(listening);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(path + ": a socket: skipped"), std::string::npos) << run.err;
    EXPECT_EQ(ListTree(dir / "out"), (std::vector<std::string>{"memo.txt"}));
}

TEST(Folders, SortedOnStandardOutputMatchAndSeveralFolders) {
    Tree tree;
    Outcome all = Mass11({"text", "-r", "--quiet", tree.dir / "archive"});
    EXPECT_EQ(all.out, Text("memo") + Text("long") + Text("tabs") + Text("marks"));
    Outcome matched = Mass11(
        {"text", "-r", "--quiet", "--match", "*.m11", "--match", "1988/*/*", tree.dir / "archive"});
    EXPECT_EQ(matched.out, Text("memo") + Text("long") + Text("tabs") + Text("marks"));
    Outcome some = Mass11({"text", "-r", "--quiet", "--match", "[m]emo.m11", tree.dir / "archive"});
    EXPECT_EQ(some.out, Text("memo") + Text("tabs"));
    // Named files are taken whatever --match says; several folders go under their names.
    mkdir((tree.dir / "more").c_str(), 0755);
    WriteFile(tree.dir / "more/memo.m11", ReadFile(Sample("charsets")));
    Outcome two = Mass11({"text", "-r", "--match", "memo*", "-o", tree.dir / "out",
                          tree.dir / "more", Sample("marks"), tree.dir / "archive/1987"});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(ListTree(tree.dir / "out"),
              (std::vector<std::string>{"1987/memo.txt", "marks.txt", "more/memo.txt"}));
    // A folder named through ".." goes under its real name, inside the output folder.
    Outcome dots = Mass11(
        {"text", "-r", "-o", tree.dir / "dots", tree.dir / "archive/1987/..", Sample("marks")});
    EXPECT_EQ(dots.status, 0) << dots.err;
    EXPECT_EQ(ListFolder(tree.dir / "dots"), (std::vector<std::string>{"archive", "marks.txt"}));
    EXPECT_EQ(ReadFile(tree.dir / "dots/archive/1987/memo.txt"), Text("memo"));
    // Without -r a folder is refused.
    Outcome plain = Mass11({"text", tree.dir / "archive"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("is a folder: -r converts the files in it"), std::string::npos);
}

// A folder of documents holds other files too (notes, indexes, scans, the
// descriptions beside the samples). Under -r each one the structural check
// calls no document is skipped with a note, before it can take a document's
// output; a damaged document is still converted, with its warning; a file
// named on the command line or in a list is converted with its warning; and
// --all-files takes every file, as runs did before.
TEST(Folders, FilesThatAreNotDocumentsAreSkippedUnderR) {
    Scratch dir;
    mkdir((dir / "in").c_str(), 0755);
    mkdir((dir / "in/scans").c_str(), 0755);
    const std::string memo = ReadFile(Sample("memo"));
    const std::string damaged = memo.substr(0, memo.size() - 7);
    WriteFile(dir / "in/memo.m11", memo);
    WriteFile(dir / "in/memo.desc",
              ReadFile(std::string(MASS11_SOURCE_DIR) + "/samples/memo.desc"));
    WriteFile(dir / "in/cut.m11", damaged);
    WriteFile(dir / "in/empty", "");
    WriteFile(dir / "in/short.txt", "index of the archive\n");
    WriteFile(dir / "in/scans/page1.png",
              ReadFile(std::string(MASS11_SOURCE_DIR) + "/docs/html-tabs.png").substr(0, 3000));
    // Strangers of every size, the same on every run.
    std::mt19937 random(39);
    std::vector<std::string> strangers = {"memo.desc", "empty", "short.txt", "scans/page1.png"};
    for (int i = 0; i < 6; ++i) {
        std::string bytes(std::uniform_int_distribution<size_t>(0, 6000)(random), '\0');
        for (char &c : bytes) c = static_cast<char>(random());
        const std::string name = "noise" + std::to_string(i);
        WriteFile(dir / "in" + "/" + name, bytes);
        strangers.push_back(name);
    }
    Outcome damagedIs = Mass11({"identify", dir / "in/cut.m11"});
    ASSERT_NE(damagedIs.out.find("damaged after byte"), std::string::npos) << damagedIs.out;

    Outcome run = Mass11({"text", "-r", "-o", dir / "out", dir / "in"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ListTree(dir / "out"), (std::vector<std::string>{"cut.txt", "memo.txt"}));
    EXPECT_EQ(ReadFile(dir / "out/memo.txt"), Text("memo"));
    for (const std::string &name : strangers)
        EXPECT_NE(run.err.find(dir / "in" + "/" + name + ": not a Mass 11 document: "),
                  std::string::npos)
            << name << "\n"
            << run.err;
    EXPECT_EQ(Lines(run.err).size(), strangers.size() + 2) << run.err;  // the warning, the sum
    EXPECT_NE(run.err.find("warning: " + dir / "in/cut.m11" + ": a Mass 11 document, damaged"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("skipped (--all-files converts it)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("12 files: 1 converted, 1 warned about, 10 skipped, 0 failed"),
              std::string::npos)
        << run.err;
    // Under --strict the strangers are still skipped, not failed; the damaged one fails.
    Outcome strict = Mass11({"text", "-r", "--strict", "-o", dir / "strict", dir / "in"});
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_EQ(ListTree(dir / "strict"), (std::vector<std::string>{"memo.txt"}));

    // Named, a stranger is converted with its warning, from the command line or a list.
    WriteFile(dir / "list", dir / "in/short.txt" + "\n");
    for (const std::vector<std::string> &named :
         {std::vector<std::string>{"text", "-o", dir / "named/", dir / "in/short.txt"},
          std::vector<std::string>{"text", "-r", "--files-from", dir / "list", "-o",
                                   dir / "named/"}}) {
        Outcome one = Mass11(named);
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_NE(one.err.find("warning: " + dir / "in/short.txt" + ": not a Mass 11 document"),
                  std::string::npos)
            << one.err;
        EXPECT_EQ(ListFolder(dir / "named"), (std::vector<std::string>{"short.txt"}));
    }

    // --all-files takes them all: the description converts first and claims memo.txt.
    Outcome all = Mass11({"text", "-r", "--all-files", "-o", dir / "all", dir / "in"});
    EXPECT_EQ(all.status, 1) << all.err;
    EXPECT_NE(all.err.find(dir / "in/memo.m11" + ": its output is already that of " +
                           dir / "in/memo.desc"),
              std::string::npos)
        << all.err;
    EXPECT_EQ(ReadFile(dir / "all/scans/page1.txt").empty(), false);
}

TEST(Folders, FilesFromAListOfNames) {
    Scratch dir;
    const std::string names = Sample("memo") + "\n" + Sample("tabs") + "\n\n";
    WriteFile(dir / "list", names);
    Outcome lines = Mass11({"text", "--quiet", "--files-from", dir / "list"});
    EXPECT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(lines.out, Text("memo") + Text("tabs"));
    std::string nul = Sample("marks") + '\0' + Sample("memo") + '\0';
    Outcome fromStdin = Mass11({"text", "--quiet", "-0", "--files-from", "-"}, nul);
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, Text("marks") + Text("memo"));
    Outcome toFolder = Mass11({"text", "--files-from", dir / "list", "-o", dir / "out"});
    EXPECT_EQ(ListFolder(dir / "out"), (std::vector<std::string>{"memo.txt", "tabs.txt"}));
    // A list that names nothing (find matched nothing) is said, and no failure.
    Outcome empty = Mass11({"html", "-0", "--files-from", "-", "-o", dir / "pages"}, "");
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.err, "mass11: 0 files: the folders and the list given hold none to convert\n");
}

// --- resumable runs and the record ---

TEST(Resume, SkipExistingFinishesWhatIsLeft) {
    Tree tree;
    const std::vector<std::string> args = {"text",
                                           "-r",
                                           "--skip-existing",
                                           "--report",
                                           tree.dir / "run.jsonl",
                                           "-o",
                                           tree.dir / "out",
                                           tree.dir / "archive"};
    ASSERT_EQ(Mass11(args).status, 0);
    unlink((tree.dir / "out/1988/memo.txt").c_str());
    WriteFile(tree.dir / "out/index.txt", "left alone\n");
    Outcome again = Mass11(args);
    EXPECT_EQ(again.status, 0) << again.err;
    // The skipped inputs are not read: the bytes read are the one converted's.
    EXPECT_NE(again.err.find("mass11: 6 files: 1 converted, 0 warned about, 5 skipped, 0 failed; " +
                             Megabytes(ReadFile(Sample("tabs")).size()) + " read in "),
              std::string::npos)
        << again.err;
    EXPECT_EQ(ReadFile(tree.dir / "out/1988/memo.txt"), Text("tabs"));
    EXPECT_EQ(ReadFile(tree.dir / "out/index.txt"), "left alone\n");
    // A line per input, in the order they finished: 1987/memo, 1988/deep/LONG.DOC,
    // 1988/deep/up, 1988/memo, index and pipe in some order.
    std::vector<std::string> report = Lines(ReadFile(tree.dir / "run.jsonl"));
    ASSERT_EQ(report.size(), 6u) << ReadFile(tree.dir / "run.jsonl");
    auto lineOf = [&report](const std::string &input) {
        for (const std::string &line : report)
            if (line.rfind("{\"input\":\"" + input + "\",", 0) == 0) return line;
        return std::string();
    };
    EXPECT_EQ(
        lineOf(tree.dir / "archive/1987/memo.m11")
            .rfind("{\"input\":\"" + tree.dir / "archive/1987/memo.m11" + "\",\"output\":\"" +
                       tree.dir / "out/1987/memo.txt" + "\",\"status\":\"skipped\",\"message\":\"" +
                       tree.dir / "out/1987/memo.txt exists: skipped\",\"input_bytes\":0,",
                   0),
        0u)
        << report[0];
    EXPECT_NE(lineOf(tree.dir / "archive/1988/memo.m11")
                  .find("\"status\":\"converted\",\"message\":\"\",\"input_bytes\":" +
                        std::to_string(ReadFile(Sample("tabs")).size()) +
                        ",\"output_bytes\":" + std::to_string(Text("tabs").size()) +
                        ",\"lines\":6,\"pages\":1,\"milliseconds\":"),
              std::string::npos)
        << ReadFile(tree.dir / "run.jsonl");
    EXPECT_NE(lineOf(tree.dir / "archive/pipe")
                  .find("\"output\":null,\"status\":\"skipped\",\"message\":\"" +
                        tree.dir / "archive/pipe: a named pipe: skipped\""),
              std::string::npos)
        << ReadFile(tree.dir / "run.jsonl");
    // --help names the fields a line has, in their order.
    std::string fields;
    const std::string line = lineOf(tree.dir / "archive/1988/memo.m11");
    for (size_t at = 0; (at = line.find("\"", at)) != std::string::npos;) {
        const size_t end = line.find("\":", at + 1);
        if (end == std::string::npos) break;
        if (line[at - 1] == '{' || line[at - 1] == ',')
            fields += (fields.empty() ? "" : ", ") + line.substr(at + 1, end - at - 1);
        at = line.find_first_of(",}", end + 2) + 1;
        if (line[end + 2] == '"') at = line.find("\",", line.find('"', end + 3) - 1) + 1;
    }
    std::string help = Mass11({"text", "--help"}).out;
    for (size_t at; (at = help.find("\n ")) != std::string::npos;) {  // unwrapped
        const size_t text = help.find_first_not_of(' ', at + 1);
        help.replace(at, text - at, " ");
    }
    EXPECT_NE(help.find("(a .jsonl file): " + fields + " -q,--quiet"), std::string::npos)
        << fields << "\n"
        << help;
}

// --- what is said ---

TEST(Messages, SummaryAndQuiet) {
    Outcome run = Mass11({"text", "-o", "/dev/null/x", Sample("memo"), Sample("tabs")});
    EXPECT_EQ(run.status, 1);
    Outcome two = Mass11({"text", Sample("memo"), "/nonexistent.m11"});
    std::vector<std::string> lines = Lines(two.err);
    ASSERT_EQ(lines.size(), 2u) << two.err;
    EXPECT_EQ(lines[1].rfind("mass11: 2 files: 1 converted, 0 warned about, 0 skipped, 1 failed; "
                             "0.0 MB read in ",
                             0),
              0u)
        << lines[1];
    Outcome quiet = Mass11({"text", "--quiet", Sample("memo"), "/nonexistent.m11"});
    EXPECT_EQ(quiet.err, "mass11: /nonexistent.m11: No such file or directory\n");
    Outcome one = Mass11({"text", Sample("memo")});
    EXPECT_EQ(one.err, "");
}

// A document of exactly size bytes whose text never ends a line.
std::string UnendedLine(size_t size) {
    DocumentComposer doc;
    while (size - doc.size() > 1027) doc.Text(std::vector<uint8_t>(1000, 'x'));
    doc.Text(std::vector<uint8_t>(size - doc.size() - 3, 'x'));
    if (doc.size() > size) doc.WithoutFinalPad();
    EXPECT_EQ(doc.size(), size);
    return std::string(doc.bytes().begin(), doc.bytes().end());
}

// Forty lines of four letters among spaces: 160 characters of text in 5120
// bytes of records, 32 for each, and extra bytes more.
std::string ThinText(size_t extra) {
    DocumentComposer doc;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> line(4, 'x');
        line.insert(line.end(), 118 + (i == 39 ? extra : 0), ' ');
        line.insert(line.end(), {133, 4, 'A'});
        doc.Text(line);
    }
    doc.WithoutFinalPad();
    EXPECT_EQ(doc.size(), 500 + 5120 + extra);
    return std::string(doc.bytes().begin(), doc.bytes().end());
}

// Files that are not documents are named in a warning; no sample is. The
// rule's limits, a row each: the header's 500 bytes, a single line in more
// than two records' room (2054 bytes after the header), and text that is
// less than one character in 32 bytes.
TEST(Messages, DoubtfulResultsAreWarnedAbout) {
    Scratch dir;
    std::string prose;
    while (prose.size() < 3000) prose += "Plain prose, as a README has it, with no records.\n";
    WriteFile(dir / "README.md", prose);
    WriteFile(dir / "empty.m11", "");
    WriteFile(dir / "controls.m11", Document("line {x10}{x11}{set1}  {/}\n"));
    // Records that hold together, and yet: a line that never ends, or a
    // document of attribute switches with a word now and then.
    std::string unended, switches;
    for (int i = 0; i < 80; ++i) unended += "text a line of words that goes on and on\n";
    for (int i = 0; i < 200; ++i)
        switches += "line {b}{/}{u}{/}{i}{/}{b}{/}{u}{/}{i}{/}" +
                    std::string(i % 50 == 0 ? "word" : "") + "\n";
    WriteFile(dir / "spaces.m11", Document("line {x04}{x04}{x03}{x04}\nline {x03}{x03}\n"));
    WriteFile(dir / "unended.m11", Document(unended));
    WriteFile(dir / "switches.m11", Document(switches));
    WriteFile(dir / "header.m11", std::string(500, '\0'));
    WriteFile(dir / "header+1.m11", std::string(501, '\0'));
    WriteFile(dir / "line2554.m11", UnendedLine(2554));
    WriteFile(dir / "line2555.m11", UnendedLine(2555));
    WriteFile(dir / "thin32.m11", ThinText(0));
    WriteFile(dir / "thinner.m11", ThinText(1));
    struct Case {
        std::string path, why;  // why empty: not doubted
    } cases[] = {
        // The structure of the records says it first.
        {kExe, "not a Mass 11 document: its bytes do not form a document's records"},
        {dir / "README.md", "not a Mass 11 document: its bytes do not form a document's records"},
        {dir / "empty.m11", "not a Mass 11 document: the file is empty"},
        {dir / "controls.m11", "not a Mass 11 document: its records do not decode to text"},
        // Then the text the filter gives.
        {dir / "spaces.m11",
         "no text, only spaces and control characters; is it a Mass 11 document?"},
        {dir / "unended.m11", "a single line in "},
        {dir / "switches.m11", "only "},
        // The rule's limits.
        {dir / "header.m11", "not a Mass 11 document: nothing follows the 500-byte header"},
        {dir / "header+1.m11",
         "not a Mass 11 document: its bytes do not form a document's records"},
        {dir / "line2554.m11", ""},
        {dir / "line2555.m11", "a single line in 2055 bytes"},
        {dir / "thin32.m11", ""},
        {dir / "thinner.m11", "only 160 characters of text in 5121 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Outcome run = Mass11({"text", c.path});
        EXPECT_EQ(run.status, 0);
        Outcome strict = Mass11({"text", "--strict", "-o", dir / "out.txt", c.path});
        if (c.why.empty()) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(strict.status, 0) << strict.err;
            unlink((dir / "out.txt").c_str());
            continue;
        }
        EXPECT_EQ(run.err.rfind("mass11: warning: " + c.path + ": " + c.why, 0), 0u) << run.err;
        EXPECT_EQ(strict.status, 1);
        EXPECT_NE(strict.err.find("(--strict)"), std::string::npos) << strict.err;
        EXPECT_NE(access((dir / "out.txt").c_str(), F_OK), 0) << "a failed output was left";
    }
    for (const char *sample : {"memo", "tabs", "charsets", "marks", "long"}) {
        for (const auto &[format, extension] : kFormats) {
            Outcome run =
                Mass11({format, "--strict", "-o", dir / ("s" + extension), Sample(sample)});
            EXPECT_EQ(run.status, 0) << sample << " " << format << ": " << run.err;
            EXPECT_EQ(run.err, "");
        }
    }
    // A page is weighed as nothing: it is a part of the document, not a file.
    for (const char *page : {"1", "3", "12"}) {
        Outcome run = Mass11({"text", "--strict", "--page", page, "--page-lines", "5", "-o",
                              dir / "page.txt", Sample("long")});
        EXPECT_EQ(run.status, 0) << "page " << page << ": " << run.err;
        EXPECT_EQ(run.err, "");
    }
}

// Every format counts what the report says in the document model, the trace
// included: the trace reports the same lines and pages as text for the
// samples and for documents at the edges.
TEST(Messages, TraceAndTextReportTheSameLinesAndPages) {
    Scratch dir;
    std::vector<std::string> inputs;
    for (const char *sample : {"memo", "tabs", "charsets", "marks", "long"})
        inputs.push_back(Sample(sample));
    const struct {
        const char *name;
        std::string content;
    } edges[] = {
        {"empty", ""},
        {"header only", std::string(500, '\0')},
        {"an unfinished line", Document("text no line end")},
        {"an unfinished line of a special", Document("line a\ntext {nbsp}")},
        {"page breaks", Document("line a{page}{page}\nline {page}\nline b\n")},
        {"a page break last", Document("line a\ntext {page}")},
        {"a region to the end", Document("line {region}open to the end")},
        {"a page break in a region", Document("line {region}a{page}b{/region}\nline c\n")},
        {"empty lines", Document("line\nline\nline\n")},
    };
    for (const auto &edge : edges) {
        WriteFile(dir / edge.name, edge.content);
        inputs.push_back(dir / edge.name);
    }
    auto counts = [&](const std::string &format) {
        std::vector<std::string> args = {format, "--quiet",   "--report", dir / (format + ".jsonl"),
                                         "-o",   dir / format};
        args.insert(args.end(), inputs.begin(), inputs.end());
        EXPECT_EQ(Mass11(args).status, 0) << format;
        // The report is in the order the inputs finished; these are in input order.
        std::vector<std::string> found(inputs.size());
        for (const std::string &line : Lines(ReadFile(dir / (format + ".jsonl")))) {
            const size_t from = line.find("\"lines\":"), to = line.find(",\"milliseconds\"");
            const std::string input = line.substr(0, line.find(",\"output\""));
            for (size_t i = 0; i < inputs.size(); ++i)
                if (input == "{\"input\":\"" + inputs[i] + "\"")
                    found[i] = input + " " + line.substr(from, to - from);
        }
        return found;
    };
    const std::vector<std::string> text = counts("text");
    ASSERT_EQ(text.size(), inputs.size());
    EXPECT_EQ(counts("trace"), text);
    // The edges are counted as the model counts: an unfinished line is a line.
    EXPECT_NE(text[7].find("\"lines\":1,\"pages\":1"), std::string::npos) << text[7];
}

// The bar is drawn on a terminal (here one that script(1) provides), and is
// taken off the line before the summary; elsewhere it is not drawn at all.
TEST(Messages, ProgressBarOnlyOnATerminal) {
    if (system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    Tree tree;
    const std::string command =
        kExe + " text -r -o '" + tree.dir / "out" + "' '" + tree.dir / "archive" + "'";
    const std::string shown = tree.dir / "terminal";
    ASSERT_EQ(system(("script -qec \"" + command + "\" /dev/null >'" + shown + "'").c_str()), 0);
    const std::string terminal = ReadFile(shown);
    EXPECT_NE(terminal.find("\r[####################] 6/6  "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("\r\033[Kmass11: "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("mass11: 6 files: 4 converted, 0 warned about, 2 skipped, 0 failed"),
              std::string::npos);
    Outcome plain = Mass11({"text", "-r", "-o", tree.dir / "again", tree.dir / "archive"});
    EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
}

TEST(Messages, LabelsBetweenDocumentsOnStandardOutput) {
    Outcome run =
        Mass11({"text", "--quiet", "--label", Sample("memo"), "-"}, ReadFile(Sample("tabs")));
    EXPECT_EQ(run.out, "==> " + Sample("memo") + " <==\n" + Text("memo") +
                           "\n==> standard input <==\n" + Text("tabs"));
}

// --- text --width ---

TEST(Width, WrapsAtSpacesKeepingTheIndent) {
    Scratch dir;
    WriteFile(dir / "doc.m11",
              Document("line   An indented paragraph of words that runs on past the width.\n"
                       "line short line\n"
                       "line Unbreakable-word-longer-than-the-width here\n"
                       "line {tab}tabbed text that is wrapped too\n"));
    Outcome run = Mass11({"text", "--width", "20", dir / "doc.m11"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "  An indented\n"
              "  paragraph of words\n"
              "  that runs on past\n"
              "  the width.\n"
              "short line\n"
              "Unbreakable-word-longer-than-the-width\n"
              "here\n"
              "\ttabbed text\n"
              "\tthat is\n"
              "\twrapped too\n");
    // 0 does not wrap; a width wider than every line changes nothing.
    EXPECT_EQ(Mass11({"text", "--width", "0", Sample("long")}).out, Text("long"));
    EXPECT_EQ(Mass11({"text", "--width", "1000", Sample("long")}).out, Text("long"));
    // With --layout: every line fits, and the words are the same.
    for (const char *width : {"30", "45"}) {
        std::string wrapped = Mass11({"text", "--layout", "--width", width, Sample("long")}).out;
        std::string whole = Mass11({"text", "--layout", Sample("long")}).out;
        auto words = [](const std::string &text) {
            std::istringstream in(text);
            std::vector<std::string> all;
            for (std::string w; in >> w;) all.push_back(w);
            return all;
        };
        EXPECT_EQ(words(wrapped), words(whole));
        for (const std::string &line : Lines(wrapped))
            if (line.find(' ', line.find_first_not_of(' ')) != std::string::npos) {
                EXPECT_LE(line.size(), static_cast<size_t>(atoi(width)) + 2) << line;
            }
    }
}

// --- usage ---

TEST(Usage, MistakesExitWith2AndSayWhat) {
    struct Case {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"rtf", "x.m11"},
         "unknown command 'rtf': the commands are text|html|md|pandoc|docx-pandoc|epub|trace|"},
        {{"html", "--layout", "x.m11"}, "--layout is an option of 'text', not of 'html'"},
        {{"html", "--width", "3", "x.m11"}, "--width is an option of 'text', not of 'html'"},
        {{"info", "--jobs", "3"}, "--jobs is an option of "},
        {{"text", "--beside", "-"}, "standard input has no folder to write beside"},
        {{"text", "-0", "x.m11"}, "-0 is for the names of a --files-from list"},
        {{"text", "--match", "*.m11", "x.m11"}, "--match chooses among files found with -r"},
        {{"text", "--skip-existing", "x.m11"}, "--skip-existing is about output files"},
        {{"text", "--skip-existing", "--no-clobber", "-o", "d", "x.m11"},
         "--skip-existing and --no-clobber cannot be given together"},
        {{"text", "--label", "-o", "d", "x.m11"}, "-o and --label cannot be given together"},
        {{"text", "--files-from", "-", "-"}, "cannot be both a document and the --files-from list"},
    };
    for (const Case &c : cases) {
        Outcome run = Mass11(c.args);
        EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.args[1] << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage: mass11"), std::string::npos) << run.err;
    }
}

TEST(Usage, EachCommandsHelpHasExamplesInPlainWords) {
    for (const auto &[command, extension] : kFormats) {
        Outcome help = Mass11({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("Examples:\n  mass11 "), std::string::npos) << help.out;
        for (const char *notation : {"UINT", "TEXT", ":INT", "Excludes:", "[1 - "})
            EXPECT_EQ(help.out.find(notation), std::string::npos) << command << ": " << notation;
        EXPECT_NE(help.out.find("-j,--jobs N"), std::string::npos) << help.out;
    }
    EXPECT_NE(Mass11({"--help"}).out.find("\n  129, 130, 143 ended by SIGHUP"), std::string::npos);
}

// --- interruption ---

// Signals a real batch of large documents at random moments: afterwards only
// complete outputs exist, each the same bytes as an uninterrupted conversion,
// and the command ends as the signal would.
TEST(Interruption, LeavesOnlyCompleteOutputs) {
    const std::string makeDocument = MASS11_MAKE_DOCUMENT;
    if (access(makeDocument.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << makeDocument;
    Scratch dir;
    std::vector<std::string> documents;
    for (int i = 1; i <= 6; ++i) {
        std::string path = dir / ("d" + std::to_string(i) + ".m11");
        std::string command =
            makeDocument + " 6M '" + path + "' --seed " + std::to_string(i) + " >/dev/null";
        ASSERT_EQ(system(command.c_str()), 0) << command;
        documents.push_back(path);
    }
    auto arguments = [&](const std::string &format, const std::string &folder) {
        std::vector<std::string> args = {format, "--jobs", "3", "-o", folder};
        args.insert(args.end(), documents.begin(), documents.end());
        return args;
    };
    const std::vector<std::string> formats = {"text", "html"};
    std::vector<double> seconds;
    for (const std::string &format : formats) {
        auto start = std::chrono::steady_clock::now();
        Outcome whole = Mass11(arguments(format, dir / ("whole-" + format)));
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ASSERT_EQ(whole.status, 0) << whole.err;
    }

    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int round = 0; round < 8; ++round) {
        const size_t which = round % formats.size();
        const std::string &format = formats[which];
        const int sig = kSignals[random() % 3];
        const auto delay = std::chrono::microseconds(static_cast<long>(
            std::uniform_real_distribution<double>(0, seconds[which])(random) * 1e6));
        const std::string folder = dir / ("cut-" + std::to_string(round));
        const std::string report = folder + ".jsonl";
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                     ", signal " + std::to_string(sig) + " after " + std::to_string(delay.count()) +
                     " us");
        std::vector<std::string> args = arguments(format, folder);
        args.insert(args.begin() + 1, {"--report", report});
        pid_t pid = StartMass11(args, dir / "out", dir / "err");
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(delay);
        kill(pid, sig);
        const int status = WaitFor(pid);
        const std::string said = ReadFile(dir / "err");
        EXPECT_TRUE(status == 128 + sig || status == 0) << status << ": " << said;
        const bool begun = access(report.c_str(), F_OK) == 0;
        const std::string recorded = begun ? ReadFile(report) : std::string();
        for (const std::string &name : ListFolder(folder)) {
            EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;
            EXPECT_TRUE(ReadFile(folder + "/" + name) ==
                        ReadFile(dir / ("whole-" + format + "/" + name)))
                << name << " differs from the uninterrupted conversion";
            // Every complete output is in the report, whatever order they finished in.
            EXPECT_NE(recorded.find("\"output\":\"" + folder + "/" + name +
                                    "\",\"status\":\"converted\""),
                      std::string::npos)
                << name << " is not in the report:\n"
                << recorded;
        }
        // Only complete outputs are recorded: an input the interruption cut
        // short is left for --skip-existing, not reported as failed.
        for (const std::string &line : Lines(recorded))
            EXPECT_NE(line.find("\"status\":\"converted\""), std::string::npos) << line;
        if (status != 128 + sig) continue;
        if (!begun) {
            // Ended before the run began (its report is made first): nothing
            // was written, and there is nothing to say.
            EXPECT_TRUE(ListFolder(folder).empty());
            continue;
        }
        // The run says how far it came, and how to finish, counting every
        // line of the report; nothing follows.
        ASSERT_FALSE(Lines(said).empty()) << "no note";
        EXPECT_EQ(Lines(said).back(), "mass11: interrupted after " +
                                          std::to_string(Lines(recorded).size()) +
                                          " of 6; rerun with --skip-existing to finish")
            << said;
    }
}

// The moment that made the note and the report disagree, made on purpose: the
// first input's output is committed and its report line waits (the report is
// a full pipe) when the signal comes; the second input, waiting for its
// writer, arrives after it. The interruption waits for the first line; the
// second input, cut short, is neither recorded nor counted, and the note
// counts exactly the report's lines.
TEST(Interruption, CountsWhatTheReportRecordsEvenWhenAJobEndsMeanwhile) {
    Scratch dir;
    const std::string report = dir / "run.jsonl";
    const std::string late = dir / "late.m11";
    ASSERT_EQ(mkfifo(report.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(late.c_str(), 0600), 0);
    // The report's pipe, made small and filled, so that the first line waits.
    const int reader = open(report.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int filler = open(report.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    fcntl(filler, F_SETPIPE_SZ, 4096);
    const std::string block(4096, 'x');
    size_t filled = 0;
    for (ssize_t n; (n = write(filler, block.data(), block.size())) > 0;)
        filled += static_cast<size_t>(n);
    close(filler);

    const std::string out = dir / "out";
    pid_t pid =
        StartMass11({"text", "--jobs", "2", "--report", report, "-o", out, Sample("memo"), late},
                    dir / "stdout", dir / "err");
    ASSERT_GT(pid, 0);
    // memo.txt stands: its commit is done, and its report line is waiting.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access((out + "/memo.txt").c_str(), F_OK) != 0 &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(access((out + "/memo.txt").c_str(), F_OK), 0) << ReadFile(dir / "err");
    kill(pid, SIGTERM);
    // The second input arrives after the signal and finishes while the first
    // line still waits.
    const int writer = open(late.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string document = ReadFile(Sample("tabs"));
    EXPECT_EQ(write(writer, document.data(), document.size()),
              static_cast<ssize_t>(document.size()));
    close(writer);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Read the report to its end: the filler, then the run's lines.
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    std::string recorded;
    char chunk[4096];
    for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;)
        recorded.append(chunk, static_cast<size_t>(n));
    close(reader);
    EXPECT_EQ(WaitFor(pid), 128 + SIGTERM);
    ASSERT_GE(recorded.size(), filled);
    recorded.erase(0, filled);

    const std::vector<std::string> lines = Lines(recorded);
    const std::vector<std::string> outputs = ListFolder(out);
    for (const std::string &line : lines)
        EXPECT_NE(line.find("\"status\":\"converted\""), std::string::npos) << line;
    EXPECT_NE(recorded.find("\"output\":\"" + out + "/memo.txt\""), std::string::npos) << recorded;
    EXPECT_EQ(lines.size(), outputs.size()) << recorded;
    const std::vector<std::string> said = Lines(ReadFile(dir / "err"));
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "mass11: interrupted after " + std::to_string(lines.size()) +
                               " of 2; rerun with --skip-existing to finish");
    // Nothing said about an input that was cut short. (The signal may also
    // come late enough that both were converted; then the summary precedes.)
    if (lines.size() == 1) {
        EXPECT_EQ(ReadFile(dir / "err").find("late.m11"), std::string::npos)
            << ReadFile(dir / "err");
    }
}

// On a terminal the progress line goes before the line that says how far the
// run came (script(1) gives one). The run waits on a named pipe with no
// writer, so the signal finds it part way whatever the machine's speed; a
// background job ignores SIGINT, so SIGTERM ends it.
TEST(Interruption, ClearsTheProgressLineAndSaysHowFarItCame) {
    if (system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    Scratch dir;
    ASSERT_EQ(mkfifo((dir / "waits.m11").c_str(), 0600), 0);
    const std::string command = kExe + " text -o '" + dir / "out" + "' '" + Sample("memo") + "' '" +
                                Sample("tabs") + "' '" + dir / "waits.m11" + "'";
    // The signal comes once both outputs are there (bounded: 60 s), not after a
    // fixed time a loaded machine may not convert them in.
    const std::string out = dir / "out";
    const std::string shell = command + " & for i in \\$(seq 600); do [ -e '" + out +
                              "/memo.txt' ] && [ -e '" + out +
                              "/tabs.txt' ] && break; sleep 0.1; done; kill -TERM \\$!; wait \\$!";
    const std::string shown = dir / "terminal.log";
    system(("script -qec \"" + shell + "\" /dev/null >'" + shown + "'").c_str());
    const std::string terminal = ReadFile(shown);
    EXPECT_NE(terminal.find("\r\033[Kmass11: interrupted after 2 of 3; rerun with --skip-existing "
                            "to finish"),
              std::string::npos)
        << terminal;
    EXPECT_EQ(ListFolder(dir / "out"), (std::vector<std::string>{"memo.txt", "tabs.txt"}));
}

}  // namespace
