// SPDX-License-Identifier: Apache-2.0
// The accounting of a run as a property over random runs: whatever the
// inputs, the jobs, where the outputs go and what fails meanwhile (the file
// size limit cutting outputs, the report or standard output at a random
// point; a full device; a reader gone; SIGTERM at a random moment), the
// summary, the report and the files on disk agree, and no input is counted
// converted whose output did not arrive whole. A fixed seed per shard: a
// failure names its run, which the same seed makes again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace {

using namespace mass11test;

constexpr int kShards = 8;
constexpr int kRunsPerShard = 128;  // 1,024 runs in all

struct Line {
    std::string input, output, status;
};

// The report's lines; false when one is not whole (no line end) or has no status.
bool ParseReport(const std::string &text, std::vector<Line> *lines) {
    std::istringstream in(text);
    std::string line;
    size_t seen = 0;
    const std::regex field("\"(input|output|status)\":(\"([^\"]*)\"|null)");
    while (std::getline(in, line)) {
        seen += line.size() + 1;
        Line parsed;
        for (std::sregex_iterator at(line.begin(), line.end(), field), end; at != end; ++at) {
            const std::string key = (*at)[1], value = (*at)[3];
            (key == "input"    ? parsed.input
             : key == "output" ? parsed.output
                               : parsed.status) = value;
        }
        if (parsed.status.empty()) return false;
        lines->push_back(parsed);
    }
    return seen == text.size();
}

// How many times text follows itself from the start of out, whole.
size_t WholeCopies(const std::string &out, const std::string &text) {
    size_t copies = 0;
    while (out.compare(copies * text.size(), text.size(), text) == 0 &&
           (copies + 1) * text.size() <= out.size())
        ++copies;
    return copies;
}

class AccountingProperty : public ::testing::TestWithParam<int> {};

TEST_P(AccountingProperty, SummaryReportAndFilesAgree) {
    const std::string text = Mass11({"text", Sample("memo")}).out;
    ASSERT_FALSE(text.empty());
    std::mt19937 random(20270104u + static_cast<unsigned>(GetParam()));
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int run = 0; run < kRunsPerShard; ++run) {
        Scratch dir;
        const std::string trace =
            "shard " + std::to_string(GetParam()) + " run " + std::to_string(run) + ": ";
        // Inputs: a tree of documents, or named documents, with missing ones.
        const int documents = 1 + pick(10);
        mkdir((dir / "in").c_str(), 0777);
        for (int i = 0; i < documents; ++i)
            symlink(Sample("memo").c_str(), (dir / ("in/d" + std::to_string(i) + ".m11")).c_str());
        const bool walk = pick(2) == 0;
        std::vector<std::string> args = {"text", "-j", std::to_string(1 + pick(4)), "--report",
                                         dir / "r.jsonl"};
        int inputs = documents;
        if (walk) {
            args.insert(args.end(), {"-r", dir / "in"});
        } else {
            for (int i = 0; i < documents; ++i) {
                if (pick(4) == 0) {
                    args.push_back(dir / ("missing" + std::to_string(i) + ".m11"));
                    ++inputs;
                }
                args.push_back(dir / ("in/d" + std::to_string(i) + ".m11"));
            }
        }
        const bool toFiles = pick(2) == 0;
        if (toFiles) args.insert(args.end(), {"-o", dir / "out/"});  // a folder, for one input too
        // What fails: the file size limit at a random point, standard output
        // on a full device or a pipe without its reader, SIGTERM.
        const int sizeLimit = pick(3) == 0 ? 100 + pick(4000) : 0;
        const int sink = toFiles ? 0 : pick(4);  // 0 a file, 1 /dev/full, 2 and 3 no reader
        const int signalAfter = pick(4) == 0 ? pick(30) : -1;
        int pipeFds[2] = {-1, -1};
        if (sink >= 2 && pipe(pipeFds) == 0) close(pipeFds[0]);
        const std::string out = dir / "stdout", err = dir / "stderr";
        pid_t pid = fork();
        if (pid == 0) {
            int o = sink == 1   ? open("/dev/full", O_WRONLY)
                    : sink >= 2 ? pipeFds[1]
                                : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(o, 1), dup2(e, 2);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
            if (sink == 2) signal(SIGPIPE, SIG_IGN);  // as a shell that ignores it leaves it
            if (sizeLimit > 0) {
                struct rlimit limit = {static_cast<rlim_t>(sizeLimit),
                                       static_cast<rlim_t>(sizeLimit)};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<char *> argv{const_cast<char *>(kExe.c_str())};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(kExe.c_str(), argv.data());
            _exit(127);
        }
        if (pipeFds[1] >= 0) close(pipeFds[1]);
        if (signalAfter >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(signalAfter));
            kill(pid, SIGTERM);
        }
        const int status = WaitFor(pid);
        const std::string said = ReadFile(err);
        std::vector<Line> lines;
        const std::string report = ReadFile(dir / "r.jsonl");
        ASSERT_TRUE(ParseReport(report, &lines)) << trace << "the report: " << report;
        const bool reportFailed = said.find("cannot write the report") != std::string::npos;
        const bool ended = status == 0 || status == 1;  // not by a signal
        size_t converted = 0, warned = 0, skipped = 0, failed = 0;
        for (const Line &line : lines) {
            if (line.status == "converted") ++converted;
            if (line.status == "warned") ++warned;
            if (line.status == "skipped") ++skipped;
            if (line.status == "failed") ++failed;
            // What is counted converted arrived whole.
            if (toFiles && (line.status == "converted" || line.status == "warned")) {
                EXPECT_EQ(ReadFile(line.output), text) << trace << line.input;
            }
        }
        if (toFiles) {
            // Every output left is whole and recorded, unless the report itself failed;
            // no temporary file is left.
            size_t files = 0;
            for (const std::string &name : ListFolder(dir / "out")) {
                EXPECT_NE(name.rfind(".mass11-", 0), 0u) << trace << "left " << name;
                if (name.rfind(".mass11-", 0) != 0) ++files;
                EXPECT_EQ(ReadFile(dir / ("out/" + name)), text) << trace << name;
            }
            if (!reportFailed) {
                EXPECT_EQ(files, converted + warned) << trace << said;
            }
        } else {
            const std::string arrived = sink == 0 ? ReadFile(out) : std::string();
            EXPECT_LE(converted + warned, WholeCopies(arrived, text)) << trace << said;
        }
        if (ended && !reportFailed) {
            EXPECT_EQ(lines.size(), static_cast<size_t>(inputs)) << trace << said;
            EXPECT_EQ(status == 0, failed == 0) << trace << said;
            if (inputs > 1) {
                char summary[160];
                snprintf(summary, sizeof summary,
                         "%d files: %zu converted, %zu warned about, %zu skipped, %zu failed;",
                         inputs, converted, warned, skipped, failed);
                EXPECT_NE(said.find(summary), std::string::npos)
                    << trace << "no \"" << summary << "\" in: " << said;
            }
        }
        if (status == 128 + SIGTERM && !reportFailed) {
            // The note counts what the report records.
            const std::string note = "interrupted after " + std::to_string(lines.size());
            if (said.find("interrupted after") != std::string::npos) {
                EXPECT_NE(said.find(note), std::string::npos) << trace << said;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, AccountingProperty, ::testing::Range(0, kShards));

}  // namespace
