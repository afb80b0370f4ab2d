// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace mass11test;

// --- golden outputs ---

struct GoldenCase {
    // The bare name, as Sample takes it: no folder, no extension.
    std::string sample;
    std::vector<std::string> options;  // the format first
    std::string golden;                // file name in golden/
};

// The fixture holds no state; each GoldenCase becomes a test of its own, so one differing format
// does not hide the others.
class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, MatchesTheKeptOutput) {
    const GoldenCase &c = GetParam();
    std::vector<std::string> args = c.options;
    args.push_back(Sample(c.sample));
    Outcome run = Mass11(args);
    // The assertion ends the test here, so a failed run never replaces a kept file in update mode.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string path = kGolden + "/" + c.golden;
    // With the variable set to anything, even nothing, the new output becomes the kept one, and
    // the comparison below then reads back what was just written.
    if (getenv("MASS11_UPDATE_GOLDEN") != nullptr) WriteFile(path, run.out);
    EXPECT_EQ(run.out, ReadFile(path)) << "differs from " << path;
}

// Each sample gives text, layout, html, md and pandoc cases; all but long add a trace, and
// charsets adds the mono font. That makes 6 + 6 + 7 + 6 + 5 = 30 cases. Only names are stored
// here; the sample's path is built when the test runs.
std::vector<GoldenCase> GoldenCases() {
    std::vector<GoldenCase> cases;
    for (const char *sample : {"memo", "tabs", "charsets", "marks", "long"}) {
        std::string s = sample;
        cases.push_back({s, {"text"}, s + ".txt"});
        cases.push_back({s, {"text", "--layout"}, s + ".layout.txt"});
        cases.push_back({s, {"html"}, s + ".html"});
        if (s == "charsets") cases.push_back({s, {"html", "--font", "mono"}, s + ".mono.html"});
        cases.push_back({s, {"md"}, s + ".md"});
        // The version is given so that the output does not depend on a pandoc found on the PATH.
        cases.push_back({s, {"pandoc", "--pandoc-api", "1.22"}, s + ".json"});
        if (s != "long") cases.push_back({s, {"trace"}, s + ".jsonl"});
    }
    return cases;
}

// Test names may hold only letters, digits and underscores and must be unique in the suite, so
// "memo.layout.txt" becomes "memo_layout_txt". Two golden names that differ only in punctuation
// would collide.
std::string GoldenName(const ::testing::TestParamInfo<GoldenCase> &info) {
    std::string name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // have.
    for (char c : info.param.golden) name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Samples, Golden, ::testing::ValuesIn(GoldenCases()), GoldenName);

// --- usage ---

// Without pandoc, docx-pandoc and epub fail each input with a message that
// names the package to install, and leave no output.
TEST(Usage, WithoutPandocTheMessageNamesThePackage) {
    Scratch dir;
    for (const char *format : {"docx", "epub"}) {
        const std::string output = dir / (std::string("memo.") + format);
        // The command is docx-pandoc, but the message and the output's extension say docx.
        const std::string command = format == std::string("docx") ? "docx-pandoc" : format;
        // The PATH names a folder that is never made, so no pandoc can be found. The slash binds
        // tighter than the plus: this is "PATH=" followed by the scratch path.
        Outcome run = Mass11({command, "-o", output, Sample("memo")}, "", {"PATH=" + dir / "none"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("memo.m11: pandoc is not installed (it writes " +
                               std::string(format) + "; on Debian: apt-get install pandoc)"),
                  std::string::npos)
            << run.err;
        // access fails when the file does not exist, which is what is wanted here.
        EXPECT_NE(access(output.c_str(), F_OK), 0) << output;
    }
}

TEST(Usage, HelpAndVersion) {
    Outcome help = Mass11({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *word : {"text", "html", "md ", "pandoc", "trace", "info", "Exit status:\n",
                             "\n  2             bad usage", "\n  3             identify only"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    Outcome version = Mass11({"--version"});
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(version.out.rfind("mass11 ", 0), 0u) << version.out;
    Outcome textHelp = Mass11({"text", "--help"});
    EXPECT_EQ(textHelp.status, 0);
    EXPECT_NE(textHelp.out.find("--page-lines"), std::string::npos);
    EXPECT_NE(Mass11({"pandoc", "--help"}).out.find("--pandoc-api"), std::string::npos);
}

TEST(Usage, BadUsageGivesTheUsageAndStatus2) {
    // In turn: no command, an unknown one, no input, an unknown option, values out of range or not
    // numbers, options given to a format that does not take them, and an unsupported API version.
    // No x.m11 is made for these: status 2, not the 1 of a failed input, shows that the arguments
    // are judged first.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"convert", "x.m11"},
        {"text"},
        {"text", "--no-such-option", "x.m11"},
        {"text", "--page", "0", "x.m11"},
        {"text", "--page", "two", "x.m11"},
        {"text", "--jobs", "0", "x.m11"},
        {"html", "--layout", "x.m11"},
        {"html", "--font", "sans", "x.m11"},
        {"text", "--font", "mono", "x.m11"},
        {"pandoc", "--pandoc-api", "1.21", "x.m11"},
        {"md", "--pandoc-api", "1.22", "x.m11"},
    };
    for (const auto &args : cases) {
        Outcome run = Mass11(args);
        std::string shown;
        // The arguments are joined only to tell the cases apart in a failure message.
        for (const auto &a : args) shown += a + " ";
        EXPECT_EQ(run.status, 2) << shown << run.err;
        EXPECT_NE(run.err.find("usage: mass11"), std::string::npos) << shown << run.err;
        EXPECT_EQ(run.out, "") << shown;
    }
}

TEST(Info, NamesTheFilterAndItsModule) {
    Outcome run = Mass11({"info"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Mass 11"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("libmass11filter"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0x12345678"), std::string::npos) << run.out;
}

TEST(Module, ChosenByOptionOrEnvironment) {
    // The path does not exist, so finding it in the error shows that the option decided which
    // module was loaded.
    Outcome bad = Mass11({"text", "--module", "/nonexistent/module.so", Sample("memo")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("/nonexistent/module.so"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
    // The same check for the variable, with another path so that the two messages cannot be
    // confused.
    Outcome badEnvironment =
        Mass11({"text", Sample("memo")}, "", {"MASS11_MODULE=/nonexistent/env-module.so"});
    EXPECT_EQ(badEnvironment.status, 1);
    EXPECT_NE(badEnvironment.err.find("/nonexistent/env-module.so"), std::string::npos)
        << badEnvironment.err;
    // Takes the folder of the executable, so kExe must contain a slash and the module must lie
    // beside the command.
    std::string beside = kExe.substr(0, kExe.rfind('/')) + "/libmass11filter.so";
    Outcome good = Mass11({"text", "--module", beside, Sample("memo")});
    EXPECT_EQ(good.status, 0) << good.err;
    // Naming that module outright must give the same text as leaving the choice to the command.
    EXPECT_EQ(good.out, Mass11({"text", Sample("memo")}).out);
}

// --- inputs and outputs ---

TEST(Inputs, StandardInputIsTheSameDocument) {
    std::string bytes = ReadFile(Sample("memo"));
    Outcome fromFile = Mass11({"text", Sample("memo")});
    // A dash stands for standard input, which Mass11 fills with the sample's exact bytes.
    Outcome fromStdin = Mass11({"text", "-"}, bytes);
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, fromFile.out);
}

TEST(Inputs, EachBadInputIsNamedAndTheOthersStillConvert) {
    Scratch dir;
    // A folder with a document's extension: the name alone must not make it an input.
    mkdir((dir / "folder.m11").c_str(), 0755);
    Outcome run =
        Mass11({"text", Sample("memo"), dir / "missing.m11", dir / "folder.m11", Sample("tabs")});
    EXPECT_EQ(run.status, 1);
    // The good inputs stand first and last, so this also shows that failures in between neither
    // stop the run nor change the order.
    EXPECT_EQ(run.out, Mass11({"text", Sample("memo")}).out + Mass11({"text", Sample("tabs")}).out);
    std::istringstream lines(run.err);
    std::string first, second, summary, extra;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, summary);
    // A fourth read must fail: two messages and the summary are all there is.
    EXPECT_FALSE(std::getline(lines, extra)) << run.err;
    EXPECT_EQ(first, "mass11: " + dir / "missing.m11" + ": No such file or directory");
    EXPECT_EQ(second,
              "mass11: " + dir / "folder.m11" + " is a folder: -r converts the files in it");
    // Only the start is compared, because the summary goes on with the time taken.
    EXPECT_EQ(summary.rfind("mass11: 4 files: 2 converted, 0 warned about, 0 skipped, 2 failed", 0),
              0u)
        << summary;
}

TEST(Inputs, UnreadableFileIsNamed) {
    // Permission bits do not stop root from reading, so the refusal could not be provoked.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    Scratch dir;
    WriteFile(dir / "locked.m11", ReadFile(Sample("memo")));
    chmod((dir / "locked.m11").c_str(), 0);
    Outcome run = Mass11({"text", dir / "locked.m11"});
    EXPECT_EQ(run.status, 1);
    // The whole of standard error is compared, so a single input must bring no summary line.
    EXPECT_EQ(run.err, "mass11: " + dir / "locked.m11" + ": Permission denied\n");
}

TEST(Outputs, OneFileWithDashO) {
    Scratch dir;
    Outcome run = Mass11({"html", "-o", dir / "memo.html", Sample("memo")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(dir / "memo.html"), Mass11({"html", Sample("memo")}).out);
    // The listing must hold the result alone, with no temporary file beside it.
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"memo.html"});
}

TEST(Outputs, SeveralInputsGoToAFolderWithNewExtensions) {
    Scratch dir;
    std::string copy = dir / "stdin-source.m11";
    // The folder out does not exist beforehand; the command has to make it.
    Outcome run = Mass11({"text", "-o", dir / "out", Sample("memo"), Sample("tabs"), "-"},
                         ReadFile(Sample("charsets")));
    EXPECT_EQ(run.status, 0) << run.err;
    // ListFolder sorts, so the order is by name, not by argument. Standard input has no file name
    // and becomes stdin.txt.
    EXPECT_EQ(ListFolder(dir / "out"),
              (std::vector<std::string>{"memo.txt", "stdin.txt", "tabs.txt"}));
    EXPECT_EQ(ReadFile(dir / "out/tabs.txt"), Mass11({"text", Sample("tabs")}).out);
    EXPECT_EQ(ReadFile(dir / "out/stdin.txt"), Mass11({"text", Sample("charsets")}).out);
}

TEST(Outputs, UnwritableOutputIsNamedAndLeavesNothing) {
    Scratch dir;
    Outcome run = Mass11({"text", "-o", dir / "no/such/folder/memo.txt", Sample("memo")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write " + dir / "no/such/folder/memo.txt"), std::string::npos)
        << run.err;
    // One newline means one message: the failure is reported once and without a summary.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST(Outputs, FailedConversionLeavesNoPartialFile) {
    Scratch dir;
    // Page 99 of a short document does not exist: the conversion fails after
    // the output was opened.
    Outcome run = Mass11({"text", "--page", "99", "-o", dir / "memo.txt", Sample("memo")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no page 99"), std::string::npos) << run.err;
    // An empty listing rules out both memo.txt and any temporary file under another name.
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{});
}

TEST(Outputs, SameBaseNameTwiceIsRefusedForTheSecond) {
    Scratch dir;
    mkdir((dir / "a").c_str(), 0755);
    // The second memo.m11 holds the text of tabs, so if it overwrote the first one's output the
    // last check would see it.
    WriteFile(dir / "a/memo.m11", ReadFile(Sample("tabs")));
    Outcome run = Mass11({"text", "-o", dir / "out", Sample("memo"), dir / "a/memo.m11"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(dir / "a/memo.m11"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir / "out/memo.txt"), Mass11({"text", Sample("memo")}).out);
}

// --- many files ---

TEST(Jobs, OutputDoesNotDependOnTheNumberOfJobs) {
    std::vector<std::string> inputs;
    for (int round = 0; round < 6; ++round)
        for (const char *s : {"memo", "tabs", "charsets", "marks", "long"})
            inputs.push_back(Sample(s));
    // Six rounds of five samples give 30 inputs, and the missing one goes in at index 7, after the
    // second tabs, making 31. Being among good inputs, its message has to keep its place when four
    // jobs run.
    inputs.insert(inputs.begin() + 7, "/nonexistent/x.m11");
    std::vector<std::string> one = {"html", "--jobs", "1"}, four = {"html", "--jobs", "4"};
    one.insert(one.end(), inputs.begin(), inputs.end());
    four.insert(four.end(), inputs.begin(), inputs.end());
    Outcome a = Mass11(one), b = Mass11(four);
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(a.out, b.out);
    // The same messages in the same order, before the summary (which has the time).
    auto messages = [](const std::string &err) {
        // Cuts the text off where the summary begins. If the summary is not found, rfind gives
        // npos and the whole text comes back.
        return err.substr(0, err.rfind("mass11: 31 files: 30 converted"));
    };
    EXPECT_EQ(messages(a.err), messages(b.err));
    // The cut must have removed something, which proves that the summary was there with just these
    // counts; otherwise the comparison above would include the time.
    EXPECT_NE(messages(a.err), a.err);

    Scratch dir;
    // Here the output folder already exists, unlike in the tests that let the command make it.
    std::vector<std::string> toFolder = {"text", "--jobs", "4", "-o", dir.path()};
    for (const char *s : {"memo", "tabs", "charsets", "marks", "long"})
        toFolder.push_back(Sample(s));
    EXPECT_EQ(Mass11(toFolder).status, 0);
    for (const char *s : {"memo", "tabs", "charsets", "marks", "long"})
        EXPECT_EQ(ReadFile(dir / (std::string(s) + ".txt")),
                  Mass11({"text", "--jobs", "1", Sample(s)}).out)
            << s;
}

TEST(Jobs, MarkdownAndPandocHaveTheConventionsOfEveryFormat) {
    for (const char *format : {"md", "pandoc"}) {
        const std::string extension = std::string(format) == "md" ? ".md" : ".json";
        Scratch dir;
        std::vector<std::string> args = {format, "--jobs", "4", "-o", dir / "out"};
        for (const char *s : {"memo", "tabs", "charsets", "marks", "long"})
            args.push_back(Sample(s));
        // The missing input makes the status 1, yet the five samples must still be written.
        args.push_back("/nonexistent/x.m11");
        Outcome run = Mass11(args);
        EXPECT_EQ(run.status, 1) << format;
        EXPECT_NE(run.err.find("/nonexistent/x.m11"), std::string::npos) << run.err;
        EXPECT_EQ(ListFolder(dir / "out").size(), 5u) << format;
        for (const char *s : {"memo", "tabs", "charsets", "marks", "long"})
            EXPECT_EQ(ReadFile(dir / "out" + "/" + s + extension),
                      Mass11({format, "--jobs", "1", Sample(s)}).out)
                << format << " " << s;
        // With a single input, -o names the file itself. The conversion fails, so the listing
        // below may show only the earlier out folder.
        Outcome missingPage = Mass11({format, "--page", "99", "-o", dir / "page", Sample("memo")});
        EXPECT_EQ(missingPage.status, 1) << format;
        EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"out"}) << format;
        // With five lines to a page, the heading belongs to page 1. Finding a later word without
        // the heading shows that the right page was cut out.
        Outcome page = Mass11({format, "--page", "2", "--page-lines", "5", Sample("memo")});
        EXPECT_EQ(page.status, 0) << page.err;
        EXPECT_NE(page.out.find("filing"), std::string::npos) << page.out;
        EXPECT_EQ(page.out.find("MEMORANDUM"), std::string::npos) << page.out;
    }
}

// The pandoc-api-version: chosen, or asked once per run of the pandoc on the
// PATH (a stand-in here that counts its runs), or the default without one.
TEST(PandocApi, ChosenAskedOnceOrTheDefault) {
    Scratch dir;
    // The script adds a line to the runs file each time it is started, then answers as pandoc does
    // when asked for its version.
    WriteFile(dir / "pandoc", "#!/bin/sh\necho run >> \"" + dir / "runs" +
                                  "\"\necho 'pandoc 3.1.2'\necho 'Features: +server +lua'\n");
    // WriteFile creates files without execute permission, and the script could not be started
    // without it.
    chmod((dir / "pandoc").c_str(), 0755);
    // Keeps the text through the first closing bracket, which ends the version list:
    // {"pandoc-api-version":[1,23,1]. Output without a bracket gives an empty string, since npos +
    // 1 is 0.
    auto apiOf = [](const Outcome &run) { return run.out.substr(0, run.out.find(']') + 1); };
    const std::string fakePath = "PATH=" + dir.path();
    // Three inputs on three jobs, so that asking once per file or once per job would leave more
    // than one line in runs.
    Outcome asked = Mass11(
        {"pandoc", "--jobs", "3", Sample("memo"), Sample("tabs"), Sample("marks")}, "", {fakePath});
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(apiOf(asked), "{\"pandoc-api-version\":[1,23,1]");
    EXPECT_EQ(ReadFile(dir / "runs"), "run\n");
    Outcome chosen = Mass11({"pandoc", "--pandoc-api", "1.22", Sample("memo")}, "", {fakePath});
    EXPECT_EQ(apiOf(chosen), "{\"pandoc-api-version\":[1,22,2,1]");
    EXPECT_EQ(ReadFile(dir / "runs"), "run\n") << "a chosen version asks nothing";
    // This folder does not exist, so there is no pandoc to ask and the default must appear, the
    // same list that choosing 1.22 gives.
    Outcome none = Mass11({"pandoc", Sample("memo")}, "", {"PATH=" + dir / "empty"});
    EXPECT_EQ(apiOf(none), "{\"pandoc-api-version\":[1,22,2,1]");
    const std::string memo = Mass11({"pandoc", "--pandoc-api", "1.23", Sample("memo")}).out;
    // Outputs follow each other in argument order, so the first part is memo's. It must match a
    // run with 1.23 chosen: asking and choosing lead to the same document.
    EXPECT_EQ(asked.out.substr(0, memo.size()), memo);
}

// --- paging ---

TEST(Paging, APageHasItsLinesUnlessARegionHoldsTheStop) {
    Outcome first = Mass11({"text", "--page", "1", "--page-lines", "25", Sample("long")});
    EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 25);
    // Lines 124 to 127 hold a header region that the filter does not stop in.
    Outcome fifth = Mass11({"text", "--page", "5", "--page-lines", "25", Sample("long")});
    EXPECT_EQ(std::count(fifth.out.begin(), fifth.out.end(), '\n'), 27);
}

// --- any bytes ---

TEST(AnyInput, FilesThatAreNotDocumentsDecodeWithoutHarm) {
    Scratch dir;
    // The fixed seed gives the same files on every run, so a failure can be repeated.
    std::mt19937 random(11);
    // An empty file, and the null device where it is one (some containers
    // give a regular file there, which other programs write to meanwhile).
    WriteFile(dir / "empty", "");
    // The command's own executable serves as a large binary that is no document.
    std::vector<std::string> inputs = {kExe, dir / "empty"};
    struct stat null;
    if (stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode)) inputs.push_back("/dev/null");
    for (int i = 0; i < 20; ++i) {
        // Lengths run from 0 to 4999 bytes.
        std::string bytes(static_cast<size_t>(random() % 5000), '\0');
        for (char &c : bytes) c = static_cast<char>(random());
        std::string path = dir / ("random" + std::to_string(i) + ".bin");
        WriteFile(path, bytes);
        inputs.push_back(path);
    }
    for (const char *format : {"text", "html", "trace", "md", "pandoc"}) {
        // Each format gets its own folder, named after it. The inputs need different base names,
        // because a second one with the same name would be refused and spoil the status.
        std::vector<std::string> args = {format, "-o", dir / format};
        args.insert(args.end(), inputs.begin(), inputs.end());
        Outcome run = Mass11(args);
        EXPECT_EQ(run.status, 0) << format << ": " << run.err;
    }
    Outcome empty = Mass11({"text", "-"}, "");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
}

// What a trace's pages show of the document, joined, is the whole trace's:
// the characters and special characters the filter reported, in order, none
// twice and none lost, in both ways of paging. (The layout calls are reported
// again at the top of every page, and the host's answers to OutBreak differ
// where a page stops, so they are not compared.)
std::string TracedCharacters(const std::string &trace) {
    std::string shown;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // The quotes around the name keep longer names from matching. This is a plain text search,
        // so it relies on the trace having no space after the colon.
        const bool character = line.find("\"name\":\"OutChar\"") != std::string::npos;
        const bool special = line.find("\"name\":\"OutSpecialChar\"") != std::string::npos;
        if (!character && !special) continue;
        const size_t code = line.find("\"code\":");
        // The key with its quotes and colon is 7 characters long, and the value ends at the next
        // comma or brace: "code":65, gives "c65 ", or "s65 " for a special character. The trailing
        // space keeps neighbouring codes apart, so the pages' strings can simply be appended. The
        // line must hold a code key.
        shown += (special ? "s" : "c") +
                 line.substr(code + 7, line.find_first_of(",}", code) - code - 7) + " ";
    }
    return shown;
}

TEST(Trace, PagesJoinedEqualTheWholeTrace) {
    // Page breaks alone, line counts alone and both together. The counts are small for each sample
    // so that every case has several pages.
    const struct {
        const char *sample;
        std::vector<std::string> paging;
    } cases[] = {
        {"marks", {"--page-breaks"}},
        {"marks", {"--page-breaks", "--page-lines", "3"}},
        {"marks", {"--page-lines", "2"}},
        {"memo", {"--page-lines", "5"}},
        {"tabs", {"--page-breaks", "--page-lines", "4"}},
        {"long", {"--page-breaks", "--page-lines", "40"}},
        {"charsets", {"--page-lines", "1"}},
    };
    for (const auto &c : cases) {
        std::string name = c.sample;
        for (const std::string &a : c.paging) name += " " + a;
        SCOPED_TRACE(name);
        const std::string whole = TracedCharacters(Mass11({"trace", Sample(c.sample)}).out);
        // Two empty strings would be equal, so an empty trace must not pass as a match.
        ASSERT_FALSE(whole.empty());
        std::string joined;
        int page = 1;
        // The number of pages is not known beforehand: pages are asked for one by one until the
        // command refuses.
        for (;; ++page) {
            std::vector<std::string> args = {"trace", "--page", std::to_string(page)};
            args.insert(args.end(), c.paging.begin(), c.paging.end());
            args.push_back(Sample(c.sample));
            Outcome run = Mass11(args);
            if (run.status != 0) {
                // Only this message is the expected end; any other error is reported before the
                // loop is left.
                EXPECT_NE(run.err.find("there is no page"), std::string::npos) << run.err;
                break;
            }
            joined += TracedCharacters(run.out);
            // A bound for a command that never refuses a page: the test stops once page 400 has
            // been given.
            ASSERT_LT(page, 400) << "pages never end";
        }
        // The loop stops at the first page that does not exist, so a value of 3 means two pages.
        // With one page the comparison below would say nothing about the joins.
        EXPECT_GT(page, 2) << "one page only: the case pages nothing";
        EXPECT_EQ(joined, whole);
    }
}

}  // namespace
