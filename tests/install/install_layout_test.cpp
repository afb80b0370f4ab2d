// SPDX-License-Identifier: Apache-2.0
// An installed mass11 finds the module and the odt renderer in the package's
// library folder relative to its own, under any prefix and from any working
// directory, with no environment variable; --module and MASS11_MODULE still
// choose another module.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli_support.h"

namespace {

const std::string kPackageLibdir = MASS11_PACKAGE_LIBDIR_FROM_BINDIR;
const std::string kOdtFile = MASS11_ODT_FILE;

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string BaseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The host libraries of the build, which the command and the module find in
// the library folder above the package's, as installed.
std::string HostLibraries(const std::string &command) {
    const std::string folder = "'" + command.substr(0, command.rfind('/')) + "'";
    return folder + "/libtessik.so* " + folder + "/libnorvale.so*";
}

// A scratch prefix: PREFIX/bin/mass11 and PREFIX/bin/<package libdir>/ with
// the module and, when built, the odt renderer; a working folder elsewhere.
class InstalledLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = scratch_.path();
        bin_ = root_ + "/prefix/bin";
        libdir_ = bin_ + "/" + kPackageLibdir;
        ASSERT_EQ(
            Shell("mkdir -p '" + bin_ + "' '" + libdir_ + "' '" + root_ + "/work' && cp '" +
                  MASS11_EXE + "' '" + bin_ + "/' && cp '" + MASS11_MODULE_FILE + "' '" + libdir_ +
                  "/' && cp -P " + HostLibraries(MASS11_EXE) + " '" + libdir_ + "/../'"),
            0);
    }

    int Shell(const std::string &command) {
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // Runs the installed copy from the working folder with nothing in its
    // environment but what is given.
    Outcome Mass11(const std::string &arguments, const std::string &environment = "") {
        Outcome run;
        run.status = Shell("cd '" + root_ + "/work' && env -i " + environment + " '" + bin_ +
                           "/mass11' " + arguments + " >out.log 2>err.log");
        run.out = Slurp(root_ + "/work/out.log");
        run.err = Slurp(root_ + "/work/err.log");
        return run;
    }

    mass11test::Scratch scratch_;
    std::string root_, bin_, libdir_;
};

TEST_F(InstalledLayout, FindsTheModuleInThePackagesLibraryFolder) {
    Outcome run = Mass11(std::string("text '") + MASS11_SAMPLES + "/memo.m11'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Slurp(std::string(MASS11_GOLDEN) + "/memo.txt"));

    run = Mass11("info");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("module:  " + libdir_ + "/libmass11filter.so\n"), std::string::npos)
        << run.out;
}

TEST_F(InstalledLayout, TheModuleGivenStillComesFirst) {
    const std::string other = root_ + "/other.so";
    for (const std::string &environment : {std::string(), "MASS11_MODULE='" + other + "'"}) {
        const std::string option = environment.empty() ? "--module '" + other + "' " : "";
        Outcome run = Mass11("text " + option + "'" MASS11_SAMPLES "/memo.m11'", environment);
        EXPECT_EQ(run.status, 1) << environment;
        EXPECT_NE(run.err.find("cannot load the filter module " + other), std::string::npos)
            << run.err;
    }
}

TEST_F(InstalledLayout, FindsTheOdtRendererBesideTheModule) {
    if (kOdtFile.empty()) GTEST_SKIP() << "built without the odt renderer";
    // Without it (the odt package not installed) the message names where it belongs.
    Outcome run = Mass11("odt -o memo.odt '" MASS11_SAMPLES "/memo.m11'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(
        run.err.find("cannot load the odt renderer from " + libdir_ + "/" + BaseName(kOdtFile)),
        std::string::npos)
        << run.err;

    ASSERT_EQ(Shell("cp '" + kOdtFile + "' '" + libdir_ + "/'"), 0);
    run = Mass11("odt -o memo.odt '" MASS11_SAMPLES "/memo.m11'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Slurp(root_ + "/work/memo.odt").compare(0, 4, "PK\x03\x04"), 0);
}

}  // namespace
