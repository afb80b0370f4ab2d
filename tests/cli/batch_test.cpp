// Batches: many inputs, folders, outputs that must never replace an input,
// interruption, resumable runs and the record of a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace {

using namespace mass11test;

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
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                     ", signal " + std::to_string(sig) + " after " + std::to_string(delay.count()) +
                     " us");
        pid_t pid = StartMass11(arguments(format, folder), dir / "out", dir / "err");
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(delay);
        kill(pid, sig);
        const int status = WaitFor(pid);
        EXPECT_TRUE(status == 128 + sig || status == 0) << status << ": " << ReadFile(dir / "err");
        for (const std::string &name : ListFolder(folder)) {
            EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;
            EXPECT_TRUE(ReadFile(folder + "/" + name) ==
                        ReadFile(dir / ("whole-" + format + "/" + name)))
                << name << " differs from the uninterrupted conversion";
        }
    }
}

}  // namespace
