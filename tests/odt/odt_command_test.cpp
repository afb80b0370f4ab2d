// SPDX-License-Identifier: Apache-2.0
// `mass11 odt` run as a user runs it: where packages go, what is refused, and
// what a failure leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "cli_support.h"
#include "document_composer.h"

#ifndef MASS11_COMMAND
#error "the build names the mass11 executable"
#endif

namespace {

// status is the exit code, or -1 when the shell did not exit normally; out and err hold the full
// text of the two streams.
struct Outcome {
    int status;
    std::string out, err;
};

// A file that cannot be opened gives "", the same as an empty one, so two missing files compare
// equal.
std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class OdtCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_.path();
        DocumentComposer doc;
        doc.Ruler("  20L   T          R");
        doc.Line(
            "Hello\x85\x04"
            "Aworld");  // the line ends inside the record
        Write("one.m11", doc.bytes());
        DocumentComposer other;
        other.Line("Second document");
        Write("two.m11", other.bytes());
    }

    void Write(const std::string &name, const std::vector<uint8_t> &bytes) {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before a command reads it.
        std::ofstream(dir_ + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }

    // Runs in dir_, so relative names in args resolve there; a relative path in MASS11_COMMAND
    // would too. Both arguments reach the shell unquoted, which lets a test pass a redirection
    // such as "- < one.m11" or put a variable assignment before the executable.
    Outcome Mass11(const std::string &args, const std::string &executable = MASS11_COMMAND) {
        const std::string command =
            "cd '" + dir_ + "' && " + executable + " " + args + " >out.log 2>err.log";
        const int raw = std::system(command.c_str());
        return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir_ + "/out.log"),
                       Slurp(dir_ + "/err.log")};
    }

    bool IsPackage(const std::string &name) {
        const std::string bytes = Slurp(dir_ + "/" + name);
        // A zip local header has 30 fixed bytes, then the entry's name and data: "mimetype" (8)
        // and the type (39) make the 47 compared. They are adjacent only if this entry is first,
        // stored uncompressed and has no extra field. The size test keeps offset 30 in range,
        // since compare throws past the end.
        return bytes.size() > 80 && bytes.compare(0, 4, "PK\x03\x04") == 0 &&
               bytes.compare(30, 47, "mimetypeapplication/vnd.oasis.opendocument.text") == 0;
    }

    mass11test::Scratch scratch_;
    // Absolute, with no trailing slash and no single quote, so it can stand inside '...' in shell
    // commands.
    std::string dir_;
};

TEST_F(OdtCommand, RefusesStandardOutput) {
    Outcome run = Mass11("odt one.m11");
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_NE(std::string::npos, run.err.find("not written to standard output")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("--beside")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("usage: mass11")) << run.err;
    EXPECT_FALSE(Exists(dir_ + "/one.odt"));

    // '-o -' names standard output: asked for so, one package goes there when
    // it is no terminal (here a file); two would be one stream of no use.
    run = Mass11("odt one.m11 -o -");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("PK", run.out.substr(0, 2));
    run = Mass11("odt one.m11 two.m11 -o -");
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_NE(std::string::npos, run.err.find("not written to standard output")) << run.err;
}

TEST_F(OdtCommand, WritesBesideTheInputOnlyWhenAsked) {
    mkdir((dir_ + "/sub").c_str(), 0777);
    std::system(("cp '" + dir_ + "/two.m11' '" + dir_ + "/sub/'").c_str());
    // The second input lies in a subfolder to tell the input's folder from the working one.
    Outcome run = Mass11("odt --beside one.m11 sub/two.m11");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(IsPackage("one.odt"));
    EXPECT_TRUE(IsPackage("sub/two.odt"));

    run = Mass11("odt --beside - < one.m11");
    EXPECT_EQ(2, run.status);  // a usage error: standard input has no folder
    EXPECT_NE(std::string::npos, run.err.find("standard input")) << run.err;

    // Two destinations at once are refused. Only x.odt can show that nothing was written, because
    // one.odt is left from the first run.
    run = Mass11("odt --beside one.m11 -o x.odt");
    EXPECT_EQ(2, run.status);
    EXPECT_FALSE(Exists(dir_ + "/x.odt"));
}

TEST_F(OdtCommand, FolderOutputIsTheSameForAnyNumberOfJobs) {
    ASSERT_EQ(0, Mass11("odt one.m11 two.m11 -o serial --jobs 1").status);
    ASSERT_EQ(0, Mass11("odt one.m11 two.m11 -o parallel --jobs 4").status);
    ASSERT_EQ(0, Mass11("odt one.m11 -o single.odt").status);
    // IsPackage must hold as well as equality, because Slurp would make two missing files look the
    // same.
    for (const char *name : {"one.odt", "two.odt"}) {
        EXPECT_TRUE(IsPackage(std::string("serial/") + name)) << name;
        EXPECT_EQ(Slurp(dir_ + "/serial/" + name), Slurp(dir_ + "/parallel/" + name)) << name;
    }
    // With one input, -o names the file itself; its bytes must not depend on the output's name or
    // on the other input.
    EXPECT_EQ(Slurp(dir_ + "/single.odt"), Slurp(dir_ + "/serial/one.odt"));
}

TEST_F(OdtCommand, AMissingInputFailsAloneAndLeavesNoFile) {
    // The missing input comes first, so two.odt shows that the run went on after the failure.
    // Status 1 is a failed conversion, 2 a usage error.
    Outcome run = Mass11("odt missing.m11 two.m11 -o out");
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find("missing.m11")) << run.err;
    EXPECT_FALSE(Exists(dir_ + "/out/missing.odt"));
    EXPECT_TRUE(IsPackage("out/two.odt"));
    // Nothing but the finished package is left in the folder.
    EXPECT_EQ(0, std::system(("test \"$(ls -A '" + dir_ + "/out')\" = two.odt").c_str()));
}

// The odt libraries are loaded only when the format is used: the executable
// itself must not need them, or every other format pays for loading them.
TEST(OdtLibrary, TheCommandDoesNotNeedTheOdtLibraries) {
    FILE *pipe = popen((std::string("readelf -d ") + MASS11_COMMAND).c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string needed, line;
    char chunk[512];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr) {
        line = chunk;
        if (line.find("(NEEDED)") != std::string::npos) needed += line;
    }
    // pclose returns the command's exit status, so this also fails when readelf could not be run.
    ASSERT_EQ(0, pclose(pipe));
    // A library that must be listed: with an empty list, the checks below would pass without
    // proving anything.
    ASSERT_NE(std::string::npos, needed.find("libc.so")) << needed;
    for (const char *library : {"librevenge", "libodfgen", "libzip", "libmass11odt"})
        EXPECT_EQ(std::string::npos, needed.find(library)) << library << " in\n" << needed;
}

TEST_F(OdtCommand, AMissingOdtLibraryFailsEachOdtConversionAndNothingElse) {
    // A copy of the command with the module beside the real one, but no odt
    // library beside the copy.
    const std::string command = MASS11_COMMAND;
    const std::string module = command.substr(0, command.rfind('/')) + "/libmass11filter.so";
    // The host libraries it is linked with come along: it finds them beside itself.
    const std::string folder = command.substr(0, command.rfind('/'));
    ASSERT_EQ(0, std::system(("cp '" + command + "' '" + dir_ + "/mass11' && cp -P '" + folder +
                              "'/libtessik.so* '" + dir_ + "/'")
                                 .c_str()));
    const std::string copy = "MASS11_MODULE='" + module + "' ./mass11";

    Outcome run = Mass11("odt one.m11 two.m11 -o out --jobs 2", copy);
    EXPECT_EQ(1, run.status);
    const std::string missing = "cannot load the odt renderer from " + dir_ + "/libmass11odt.so";
    for (const char *input : {"one.m11: ", "two.m11: "})
        EXPECT_NE(std::string::npos, run.err.find(input + missing)) << run.err;
    // No package and no partial file.
    const std::string out = "'" + dir_ + "/out'";
    EXPECT_EQ(0,
              std::system(("test ! -e " + out + " || test -z \"$(ls -A " + out + ")\"").c_str()));

    run = Mass11("text one.m11", copy);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("Hello")) << run.out;
}

}  // namespace
