// SPDX-License-Identifier: Apache-2.0
// What a run says about itself: the summary, in which every input is counted
// once; the report, a line per input the moment it is finished; the messages,
// the option library's included, in one voice; info's codes by name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace mass11test;

std::string LastLine(const std::string &text) {
    std::istringstream in(text);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
}

// The summary without its time.
std::string Summary(const std::string &err) {
    const std::string last = LastLine(err);
    return last.substr(0, last.rfind(" read in "));
}

std::string Megabytes(size_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

size_t SizeOf(const std::string &path) { return ReadFile(path).size(); }

// Each input in exactly one of converted, warned about, skipped and failed;
// the bytes read are those of the inputs read, so never a skipped one's.
TEST(Accounting, EachInputCountedOnceAndOnlyReadBytes) {
    Scratch dir;
    WriteFile(dir / "notes.txt", std::string(3000, 'x'));  // warned about: not a document
    mkdir((dir / "out").c_str(), 0755);
    WriteFile(dir / "out/tabs.txt", "left alone\n");  // skipped with --skip-existing
    mkfifo((dir / "pipe.m11").c_str(), 0600);         // would block if it were opened
    WriteFile(dir / "out/pipe.txt", "left alone\n");
    const size_t memo = SizeOf(Sample("memo")), notes = 3000;
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string summary;
    } cases[] = {
        {"converted and warned about",
         {"text", "-o", dir / "a", Sample("memo"), dir / "notes.txt"},
         0,
         "mass11: 2 files: 1 converted, 1 warned about, 0 skipped, 0 failed; " +
             Megabytes(memo + notes)},
        {"warned about under --strict fails",
         {"text", "--strict", "-o", dir / "b", Sample("memo"), dir / "notes.txt"},
         1,
         "mass11: 2 files: 1 converted, 0 warned about, 0 skipped, 1 failed; " +
             Megabytes(memo + notes)},
        {"missing, skipped, and a pipe that is not opened",
         {"text", "--skip-existing", "-o", dir / "out", Sample("memo"), Sample("tabs"),
          dir / "missing.m11", dir / "pipe.m11"},
         1,
         "mass11: 4 files: 1 converted, 0 warned about, 2 skipped, 1 failed; " + Megabytes(memo)},
        {"everything skipped reads nothing",
         {"text", "--skip-existing", "-o", dir / "out", Sample("tabs"), dir / "pipe.m11"},
         0,
         "mass11: 2 files: 0 converted, 0 warned about, 2 skipped, 0 failed; 0.0 MB"},
    };
    for (const Case &c : cases) {
        Outcome run = Mass11(c.args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_EQ(Summary(run.err), c.summary) << c.name << ": " << run.err;
    }
    EXPECT_EQ(ReadFile(dir / "out/tabs.txt"), "left alone\n");
}

// The report has a line for every input, written as each finishes; its
// statuses are the summary's.
TEST(Accounting, ReportAgreesWithTheSummary) {
    Scratch dir;
    WriteFile(dir / "notes.txt", std::string(3000, 'x'));
    std::vector<std::string> args = {"text", "--jobs",   "4", "--report", dir / "run.jsonl",
                                     "-o",   dir / "out"};
    for (int i = 0; i < 5; ++i)
        for (const char *sample : {"memo", "tabs", "long"}) {
            const std::string copy = dir / (sample + std::to_string(i) + ".m11");
            WriteFile(copy, ReadFile(Sample(sample)));
            args.push_back(copy);
        }
    args.push_back(dir / "notes.txt");
    args.push_back(dir / "missing.m11");
    Outcome run = Mass11(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Summary(run.err).substr(0, Summary(run.err).find(';')),
              "mass11: 17 files: 15 converted, 1 warned about, 0 skipped, 1 failed");
    std::map<std::string, int> statuses;
    std::istringstream report(ReadFile(dir / "run.jsonl"));
    for (std::string line; std::getline(report, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, std::regex("\"status\":\"([a-z]+)\""))) << line;
        ++statuses[m[1]];
    }
    EXPECT_EQ(statuses,
              (std::map<std::string, int>{{"converted", 15}, {"warned", 1}, {"failed", 1}}));
}

// Every message in one voice: "mass11: " and a lowercase word, the option as
// it was given, and the usage line after a usage error.
TEST(Messages, UsageErrorsInTheHouseStyle) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "no command: the commands are "},
        {{"text", "--jobs", "0", "x.m11"}, "--jobs 0: give a number from 1 to 1024"},
        {{"text", "--jobs", "two", "x.m11"}, "--jobs two: give a number from 1 to 1024"},
        {{"text", "--page", "0", "x.m11"}, "--page 0: give a number from 1 to "},
        {{"text", "x.m11", "--page"}, "--page needs a value"},
        {{"html", "--font", "sans", "x.m11"}, "--font sans: the choices are serif, mono"},
        {{"pandoc", "--pandoc-api", "1.21", "x.m11"},
         "--pandoc-api 1.21: the choices are 1.22, 1.23"},
        {{"text", "--no-such-option", "x.m11"},
         "--no-such-option is not an option of 'text' (see mass11 text --help)"},
        {{"serve", "--port", "21950"},
         "--port is not an option of 'serve' (see mass11 serve --help)"},
        {{"text", "--no-such", "value", "x.m11"},
         "--no-such is not an option of 'text' (see mass11 text --help)"},
        {{"info", "extra"}, "'info' takes no extra"},
        {{"text", "--beside", "-o", "x", "x.m11"}, "-o and --beside cannot be given together"},
        {{"text", "--label", "-o", "x", "x.m11"}, "-o and --label cannot be given together"},
        {{"text", "--skip-existing", "--no-clobber", "-o", "x", "x.m11"},
         "--skip-existing and --no-clobber cannot be given together"},
        {{"text", "--force", "--no-clobber", "-o", "x", "x.m11"},
         "--no-clobber and --force cannot be given together"},
        {{"identify"}, "no input: name the files to identify"},
    };
    for (const Case &c : cases) {
        Outcome run = Mass11(c.args);
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        EXPECT_EQ(run.status, 2) << shown << run.err;
        EXPECT_EQ(run.err.rfind("mass11: " + c.message, 0), 0u) << shown << run.err;
        EXPECT_NE(run.err.find("\nusage: mass11 "), std::string::npos) << shown << run.err;
        // No message of the library's own: they begin with a capital.
        EXPECT_FALSE(std::regex_search(run.err, std::regex("mass11: [A-Z]"))) << run.err;
    }
}

// mass11 text -o *.m11: the shell has made the first document the output.
TEST(Messages, DashOWithSeveralInputsNamesAFolder) {
    Scratch dir;
    for (const char *name : {"a.m11", "b.m11", "c.m11"})
        WriteFile(dir / name, ReadFile(Sample("memo")));
    Outcome run = Mass11({"text", "-o", dir / "a.m11", dir / "b.m11", dir / "c.m11"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "mass11: -o " + dir / "a.m11" +
                           ": with several inputs, -o names the folder the outputs go into, and " +
                           dir / "a.m11" +
                           " is a file; nothing was converted (is it one of the inputs?)\n");
    EXPECT_EQ(ReadFile(dir / "a.m11"), ReadFile(Sample("memo")));
}

// info names every code it prints.
TEST(Info, NamesEachCode) {
    Outcome run = Mass11({"info"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::regex code("^ +([0-9]+) ([a-z][a-z ,]+): +(.+)$");
    std::istringstream in(run.out.substr(run.out.find("information codes")));
    std::string line, heading;
    std::getline(in, heading);
    std::vector<std::string> names;
    for (int expected = 1; std::getline(in, line); ++expected) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, code)) << line;
        EXPECT_EQ(std::stoi(m[1]), expected) << line;
        names.push_back(m[2]);
    }
    ASSERT_EQ(names.size(), 13u) << run.out;
    EXPECT_EQ(names[0], "save block, bytes");
    EXPECT_EQ(names[1], "decoder state, bytes");
    EXPECT_EQ(names[7], "build date");
    EXPECT_EQ(names[8], "build time");
    EXPECT_EQ(names[11], "magic number");
    EXPECT_NE(run.out.find("  12 magic number:          0x12345678\n"), std::string::npos)
        << run.out;
    // The date and time are the filter's fixed identification, and said to be.
    EXPECT_NE(run.out.find("   8 build date:            Apr 27 2008 (fixed: the filter's "
                           "identification, not when this copy was built)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("   9 build time:            22:48:21 (fixed)\n"), std::string::npos)
        << run.out;
}

}  // namespace
