// SPDX-License-Identifier: Apache-2.0
// Batch runs as a hostile user attacks them: one row per way a run could be
// tricked into losing an output, reporting a failure as success, hanging or
// growing without bound. A row that needs root (a device node, a file system
// that fills) or another user (a folder its owner cannot read) makes what it
// needs when the tests run as root, and is skipped with its reason otherwise.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "description_composer.h"

namespace {

using namespace mass11test;

// Composes a Mass11 document from its description and returns the bytes as a string, which is what
// WriteFile is given here. A description that does not compose is recorded by EXPECT_TRUE with the
// composer's error, but the function still returns whatever bytes there are, so the row goes on
// and may report further failures.
std::string Document(const std::string &description) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ComposeFromDescription(description, &bytes, &error)) << error;
    return std::string(bytes.begin(), bytes.end());
}

// A run of the command with more control than Mass11 gives: standard input
// from a path, something done in the child before the command starts (limits,
// another user), a deadline after which it is killed (status -2), and the
// child's peak memory.
struct Run {
    explicit Run(std::vector<std::string> arguments, std::string inputPath = "/dev/null")
        : args(std::move(arguments)), input(std::move(inputPath)) {}
    // The arguments after the command's own name: Go puts exe in front of them as argv[0]. A row
    // may still add, insert or drop arguments between making the Run and calling Go.
    std::vector<std::string> args;
    std::string input;              // standard input's path
    // It runs after Go has put its own files on descriptors 0 to 2 and reset the signals, so what
    // it does to either wins. An empty function is skipped.
    std::function<void()> inChild;  // before exec, in the child
    // Row 6 sets this to a copy that another user can reach.
    std::string exe = kExe;         // the command run
    int seconds = 60;               // then killed
    Outcome outcome;
    // Set by Go from the child's own resource usage, in kilobytes as Linux counts ru_maxrss. It is
    // 0 until Go has run.
    long peakKilobytes = 0;

    // Forks, runs the command with its output going to two files, waits until it ends or the
    // deadline passes, and then reads both files back. The reference returned is to this Run's own
    // outcome, so it is good only as long as the Run lives. Statuses are the exit status, 128 plus
    // the signal's number for a killed command (141 for SIGPIPE, which is 13), or -2 at the
    // deadline. 125, 126 and 127 come from the child's setup, not from the command.
    Outcome &Go() {
        // A folder apart from the row's own, so that out and err never turn up in a listing the
        // row checks. Both are read into outcome before io goes out of scope.
        Scratch io;
        const std::string out = io / "out", err = io / "err";
        pid_t pid = fork();
        if (pid == 0) {
            int in = open(input.c_str(), O_RDONLY);
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            // _exit and not exit: the child is a copy of the test process, and exit would flush
            // its copied stdio buffers and run its exit handlers a second time.
            if (in < 0 || o < 0 || e < 0) _exit(126);
            dup2(in, 0), dup2(o, 1), dup2(e, 2);
            // An ignored signal stays ignored across exec, so what the test runner was started
            // with would leak into the command. Starting from the defaults makes the rows on
            // SIGPIPE and on the file size limit mean the same everywhere.
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
            if (inChild) inChild();
            // execv takes pointers to non-const char but does not change the strings. They belong
            // to exe and args, which outlive the call.
            std::vector<char *> argv{const_cast<char *>(exe.c_str())};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            // Reached only when execv failed, since it does not return otherwise.
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            // wait4 gives the usage of this one child, where getrusage for children would mix in
            // the peaks of earlier runs. WNOHANG makes it return 0 at once while the child still
            // runs, so that the deadline can be looked at.
            pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid) break;
            // The steady clock does not jump when the system's time is set, so the deadline is a
            // true length of time.
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // A killed child still has to be waited for, or it would stay a zombie. SIGKILL
                // cannot be caught or ignored, so this wait may block.
                wait4(pid, &status, 0, &usage);
                // A mark of our own for the deadline, turned into -2 below. Without it the SIGKILL
                // would show as 128 + 9 = 137, like a kill from elsewhere.
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        outcome.status = status == -1        ? -2
                         : WIFEXITED(status) ? WEXITSTATUS(status)
                                             : 128 + WTERMSIG(status);
        outcome.out = ReadFile(out);
        outcome.err = ReadFile(err);
        peakKilobytes = usage.ru_maxrss;
        return outcome;
    }
};

// The effective user decides, since that is what the kernel checks when a device node is made or
// another user's ids are taken.
bool Root() { return geteuid() == 0; }

// Whether a run's peak memory is that of a flat run: under 64 MiB. A command
// built with the sanitizers (MASS11_TEST_SANITIZED set) has their shadow
// memory besides, and its peak says nothing about its own.
bool Flat(long peakKilobytes) {
    // The limit is in kilobytes, as ru_maxrss is: 64 * 1024 = 65536. The variable counts as set
    // even when its value is empty.
    return getenv("MASS11_TEST_SANITIZED") != nullptr || peakKilobytes < 64 * 1024;
}

// A user who is not root, for the rows where root would read what its owner
// cannot: nobody's ids, or none.
bool Nobody(uid_t *uid, gid_t *gid) {
    // Looked up by name because the ids differ between systems. When there is no such user, uid
    // and gid are left as they were, so the caller must look at the result first.
    const struct passwd *pw = getpwnam("nobody");
    if (pw == nullptr) return false;
    *uid = pw->pw_uid;
    *gid = pw->pw_gid;
    return true;
}

// Gives up root for good, so it is to be called only in a forked child. The order matters:
// setgroups and setgid need root, so setuid comes last; the other way round the later calls would
// fail. Any failure ends the child with 125, so the command does not go on to run as root and read
// what the row says cannot be read.
void BecomeNobody() {
    uid_t uid;
    gid_t gid;
    if (!Nobody(&uid, &gid) || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
        _exit(125);
}

// A scratch folder that another user may enter (nobody runs the command there).
void OpenToAll(const Scratch &dir) { chmod(dir.path().c_str(), 0777); }

// The command as another user can run it wherever the build lives (a checkout
// in root's 0700 home, say): the command and the libraries beside it copied
// into dir/bin, which must be open to all; the copy finds them through its
// library path, set in the child.
std::string CommandForOthers(const Scratch &dir) {
    // With a command at /b/x, from is /b and the result is dir/bin/x.
    const std::string from = kExe.substr(0, kExe.rfind('/'));
    const std::string bin = dir / "bin";
    mkdir(bin.c_str(), 0755);
    // The pattern stands outside the quotes so that the shell expands it, while the quotes keep
    // paths with spaces whole. -P copies a symlink as a symlink, so versioned library names go on
    // pointing at one another inside bin.
    const std::string copy = "cp -P '" + kExe + "' '" + from + "'/lib*.so* '" + bin + "'/";
    // An empty string tells the caller that the copy failed; row 6 then reports that instead of
    // running a command that is not there.
    if (system(copy.c_str()) != 0) return std::string();
    // mkdir's mode is cut down by the umask, chmod's is not. Without this a umask of 077 would
    // leave bin closed to the other user.
    chmod(bin.c_str(), 0755);
    return bin + "/" + kExe.substr(kExe.rfind('/') + 1);
}

// To be called in the child, with the path CommandForOthers returned: cutting off its last part
// gives the folder the libraries were copied to. execv passes the environment on, so the variable
// reaches the command.
void BecomeNobodyWithCopy(const std::string &command) {
    const std::string bin = command.substr(0, command.rfind('/'));
    setenv("LD_LIBRARY_PATH", bin.c_str(), 1);
    BecomeNobody();
}

// The bytes of the sample document that most rows copy under names of their own.
std::string Memo() { return ReadFile(Sample("memo")); }
// The expected text comes from the command itself, run in the plainest way. Rows that compare with
// it check that another route gives the same text, not that the text is right.
std::string MemoText() { return Mass11({"text", Sample("memo")}).out; }

// Newline is the one control character let through; a tab or a carriage return counts as a control
// byte, and so does DEL (0x7f). The cast matters where char is signed: a byte such as 0xC3 would
// be negative there and pass for less than 0x20.
bool HasControlBytes(const std::string &text) {
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) return true;
    return false;
}

// Whether text is valid UTF-8.
bool ValidUtf8(const std::string &text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The top bits of the first byte give the length of the sequence: 110 is two bytes, 1110
        // three, 11110 four. 0xE9 >> 4 is 14, so a bare 0xE9 asks for two more bytes; in
        // "caf\xE9.m11" the dot follows, whose top bits are not 10, and the text is refused.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // n is 0 for a byte that cannot start a sequence. The length is checked before the loop
        // below reads on, so a sequence cut off at the end of the text is refused without reading
        // past it.
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// Empty when part is found, otherwise a message with the text that was searched. This is the form
// Failures takes, so a call can stand directly in its list.
std::string Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos ? std::string() : "no \"" + part + "\" in: " + text;
}

// The bytes of a base64 text (the report keeps names that are not UTF-8 so).
std::string FromBase64(const std::string &text) {
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // strchr also finds the terminating zero, so a zero byte must be kept from it, or it would
        // count as a digit of value 64.
        const char *at = c != 0 ? strchr(digits, c) : nullptr;
        // Decoding stops at the first character that is no digit, which is where the = padding
        // begins. Empty text gives no bytes.
        if (at == nullptr) break;
        bits = (bits << 6) | static_cast<uint32_t>(at - digits);
        // Each digit adds six bits and a byte is taken as soon as eight are there. For "YWI=":
        // after Y (24) and W (22) bits is 1558 and count 12, so 1558 >> 4 = 97 is 'a' and 4 bits
        // stay; I (8) makes 10 bits, which give 'b'. Older bits are shifted out at the top of the
        // unsigned value, and the mask drops what is left of them.
        if ((count += 6) >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

// The string value of key in a JSON line, as it stands (no escapes in it).
std::string Field(const std::string &line, const std::string &key) {
    // Looks for the key with its quotes, the colon and the quote that opens the value, so a number
    // or an object under that key is not found. A missing key and an empty value both come back as
    // the empty string.
    const size_t at = line.find("\"" + key + "\":\"");
    if (at == std::string::npos) return std::string();
    // Past the key and four more characters: its two quotes, the colon and the opening quote.
    const size_t begin = at + key.size() + 4;
    return line.substr(begin, line.find('"', begin) - begin);
}

bool IsRegular(const std::string &path) {
    struct stat st;
    // lstat, so a symlink is not regular even when it leads to a regular file. A path that does
    // not exist gives false too.
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The statuses of a report's lines, counted by name.
std::map<std::string, int> Statuses(const std::string &report) {
    std::map<std::string, int> counts;
    size_t begin = 0;
    // Takes the lines that end in a newline. A line without a status is counted under the empty
    // name, which rows use to find foreign text in a report.
    for (size_t end; (end = report.find('\n', begin)) != std::string::npos; begin = end + 1)
        ++counts[Field(report.substr(begin, end - begin), "status")];
    // What follows the last newline is a line that was not finished. It gets a name of its own, so
    // that comparing the whole map with an expected one fails.
    if (begin < report.size()) ++counts["(a line cut short)"];
    return counts;
}

// For failure messages, in the map's order by name: "converted=2 failed=1 ".
std::string Describe(const std::map<std::string, int> &counts) {
    std::string text;
    for (const auto &[name, count] : counts) text += name + "=" + std::to_string(count) + " ";
    return text;
}

// Puts fd on the child's descriptor target (standard output, say); -1 closes it.
std::function<void()> OnDescriptor(int fd, int target) {
    // Both numbers are captured by value, because the function returned is called later, in the
    // forked child. Go has put its own files on 0 to 2 by then, so this replaces them, and the
    // outcome then lacks what the command wrote to that descriptor.
    return [fd, target] {
        if (fd < 0)
            close(target);
        else
            dup2(fd, target);
    };
}

// Sets a file's times to seconds ago.
void SetAge(const std::string &path, time_t seconds) {
    // Access and modification time get the same value. Writing to the file afterwards would make
    // it new again, so the age has to be set last.
    const time_t then = time(nullptr) - seconds;
    struct timeval times[2] = {{then, 0}, {then, 0}};
    utimes(path.c_str(), times);
}

// A tree of count copies of the memo in dir/name.
void MemoTree(const Scratch &dir, const std::string &name, int count) {
    // The result is ignored, so a folder that exists already is simply filled. Its parent must
    // exist: "in" has to be made before "in/sub". The files are m0.m11, m1.m11 and so on, names
    // that the rows rely on.
    mkdir((dir / name).c_str(), 0777);
    for (int i = 0; i < count; ++i)
        WriteFile(dir / (name + "/m" + std::to_string(i) + ".m11"), Memo());
}

// One row of the table. Its name starts with its number and is what a failure is reported under.
struct Row {
    const char *name;
    // Empty: run; otherwise why the row cannot run here.
    std::function<std::string()> cannot;
    // Builds what the row needs in dir, runs the command and checks; returns
    // failures as text (empty: passed).
    std::function<std::string(Scratch &dir)> check;
};

// Joins the parts that are not empty, one to a line. A check that passed adds nothing, so the
// result is empty exactly when all of them passed.
std::string Failures(const std::vector<std::string> &parts) {
    std::string all;
    for (const std::string &p : parts)
        if (!p.empty()) all += p + "\n";
    return all;
}

// Declared ahead so that the test can stand before the long table it runs through.
const std::vector<Row> &Rows();

// Runs the rows in the table's order, each in a fresh scratch folder, so that nothing one row
// leaves can change the next. A failed row is recorded and the loop goes on.
TEST(HostileBatch, NothingTricksARun) {
    for (const Row &row : Rows()) {
        // Names the row in failures that are recorded elsewhere, such as the EXPECT_TRUE in
        // Document.
        SCOPED_TRACE(row.name);
        const std::string cannot = row.cannot ? row.cannot() : std::string();
        if (!cannot.empty()) {
            // Printed by hand, because GTEST_SKIP would leave the whole test and with it the rows
            // still to come.
            printf("[ skipped  ] %s: %s\n", row.name, cannot.c_str());
            continue;
        }
        Scratch dir;
        const std::string failure = row.check(dir);
        EXPECT_EQ(failure, "") << row.name;
    }
}

// The table is built on the first call and kept until the process ends, so the reference stays
// good. To add a row, give it a name, a condition or nullptr, and a check that returns its
// failures as text.
const std::vector<Row> &Rows() {
    static const std::vector<Row> rows = {
        {"1 two inputs claim one output by its identity", nullptr,
         [](Scratch &dir) {
             // p.m11 and p.M11 are two files whose output is p.txt in the same folder. The second
             // input is spelled through /./ or through the link l, so comparing the output paths
             // as strings would not show that they are one file.
             mkdir((dir / "d").c_str(), 0777);
             symlink("d", (dir / "l").c_str());
             WriteFile(dir / "d/p.m11", Memo());
             WriteFile(dir / "d/p.M11", ReadFile(Sample("tabs")));
             std::string all;
             for (const std::vector<std::string> &inputs :
                  {std::vector<std::string>{dir / "d/p.m11", dir.path() + "/./d/p.M11"},
                   std::vector<std::string>{dir / "d/p.m11", dir / "l/p.M11"}}) {
                 for (const char *jobs : {"1", "4"}) {
                     // Removed before each run, so that the p.txt read below was written by this
                     // run.
                     unlink((dir / "d/p.txt").c_str());
                     Run run{{"text", "--jobs", jobs, "--beside", inputs[0], inputs[1]}};
                     Outcome &o = run.Go();
                     // The run must fail and name both inputs, and p.txt must hold the memo's
                     // text: the input named first keeps the output, with four jobs as well as
                     // with one.
                     all += Failures({o.status == 1 ? "" : "status " + std::to_string(o.status),
                                      Contains(o.err, inputs[0]), Contains(o.err, inputs[1]),
                                      ReadFile(dir / "d/p.txt") == MemoText()
                                          ? ""
                                          : "d/p.txt is not the first input's"});
                 }
             }
             return all;
         }},
        {"2 an input that changes while it converts fails", nullptr,
         [](Scratch &dir) {
             // A document large enough that its conversion is seen under way.
             std::string doc = Memo();
             // The document grows by repeating the memo from byte 500 on until it has 64 MiB. The
             // memo must be longer than 500 bytes: substr throws when it is shorter, and an empty
             // body would make the loop endless.
             const std::string body = doc.substr(500);
             while (doc.size() < (64u << 20)) doc += body;
             WriteFile(dir / "big.m11", doc);
             std::string all;
             for (const char *format : {"text", "html"}) {
                 Run run{{format, "--jobs", "1", "-o", dir / "out", dir / "big.m11"}};
                 run.inChild = nullptr;
                 // Cut the input short once its output's temporary file exists.
                 std::thread cutter([&] {
                     // The wait has an end, so that a run that fails before it writes anything
                     // does not leave the thread looping and the join below waiting for ever.
                     const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                     while (std::chrono::steady_clock::now() < until) {
                         bool writing = false;
                         for (const std::string &name : ListFolder(dir / "out"))
                             writing |= name[0] == '.';
                         if (writing) break;
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     }
                     // Cuts the 64 MiB input to 20 MiB. A temporary file in the output folder
                     // shows that the conversion has begun, so the cut falls while it is under
                     // way.
                     truncate((dir / "big.m11").c_str(), 20 << 20);
                 });
                 mkdir((dir / "out").c_str(), 0777);
                 Outcome &o = run.Go();
                 // Joined before the input is written anew, or a late cut could shorten the
                 // document meant for the next format.
                 cutter.join();
                 WriteFile(dir / "big.m11", doc);
                 // The listing includes names that begin with a dot, as the thread above relies
                 // on, so a temporary file left behind fails the row just as a finished output
                 // does.
                 all += Failures({o.status == 1 ? "" : "status " + std::to_string(o.status),
                                  Contains(o.err, "changed"),
                                  ListFolder(dir / "out").empty() ? "" : "an output was left"});
             }
             return all;
         }},
        {"3 a pipe or fifo named by path is read as a stream", nullptr,
         [](Scratch &dir) {
             std::string all;
             const std::string expected = MemoText();
             // Here standard input is the memo's file itself, reached through the name /dev/stdin;
             // the pipe and the fifo follow.
             Run dev({"text", "/dev/stdin"}, Sample("memo"));
             Outcome &d = dev.Go();
             all += Failures({d.out == expected ? "" : "/dev/stdin: not the document's text"});
             // A pipe on standard input, named by path.
             int pipeFds[2];
             if (pipe(pipeFds) != 0) return std::string("no pipe");
             // Written from a thread because a pipe holds only so much: a write larger than that
             // blocks until the command reads, and the command is started further down. Closing
             // the end afterwards gives the reader its end of file.
             std::thread feeder([&] {
                 const std::string memo = Memo();
                 (void)!write(pipeFds[1], memo.data(), memo.size());
                 close(pipeFds[1]);
             });
             // The child inherits the pipe's descriptors under the same numbers, as pipe() does
             // not mark them to close on exec, so /dev/fd/N names the read end there.
             Run piped{{"text", "/dev/fd/" + std::to_string(pipeFds[0])}};
             // While any write end is open the reader gets no end of file. Without this close the
             // command would hold one itself and wait for its own input until the deadline.
             piped.inChild = [&] { close(pipeFds[1]); };  // the writer's end is the feeder's
             Outcome &p = piped.Go();
             feeder.join();
             close(pipeFds[0]);
             all += Failures({p.status == 0 ? "" : "pipe: status " + std::to_string(p.status),
                              p.out == expected ? "" : "pipe: not the document's text: " + p.err});
             mkfifo((dir / "fifo").c_str(), 0666);
             // Opening a fifo to write blocks until someone opens it to read, so this has to run
             // beside the command and not before it.
             std::thread writer([&] { WriteFile(dir / "fifo", Memo()); });
             Run fifo{{"text", dir / "fifo"}};
             Outcome &f = fifo.Go();
             writer.join();
             all += Failures({f.status == 0 ? "" : "fifo: status " + std::to_string(f.status),
                              f.out == expected ? "" : "fifo: not the document's text: " + f.err});
             return all;
         }},
        {"4 the report is never an input, an output or the list", nullptr,
         [](Scratch &dir) {
             WriteFile(dir / "x.m11", Memo());
             WriteFile(dir / "list.jsonl", dir / "x.m11" + "\n");
             std::string all;
             // The same path is given as output and as report. What matters is that the run fails
             // and that its message speaks of the report.
             Run same{
                 {"trace", dir / "x.m11", "-o", dir / "run.jsonl", "--report", dir / "run.jsonl"}};
             Outcome &s = same.Go();
             all += Failures(
                 {s.status != 0 ? "" : "report as output: status 0", Contains(s.err, "report")});
             // The list holds one valid input, so the clash with the report is the reason to
             // refuse. The list is read back to see that it was not opened for writing first.
             Run list{{"text", "--files-from", dir / "list.jsonl", "-o", dir / "out", "--report",
                       dir / "list.jsonl"}};
             Outcome &l = list.Go();
             all += Failures({l.status != 0 ? "" : "report as list: status 0",
                              ReadFile(dir / "list.jsonl") == dir / "x.m11" + "\n"
                                  ? ""
                                  : "the list was overwritten"});
             // The report is named as the input itself. Its bytes are compared with the memo's,
             // since a refusal that comes after the file was emptied would be too late.
             Run input{{"text", dir / "x.m11", "-o", dir / "x.txt", "--report", dir / "x.m11"}};
             Outcome &i = input.Go();
             all += Failures({i.status != 0 ? "" : "report as input: status 0",
                              ReadFile(dir / "x.m11") == Memo() ? "" : "the input was replaced"});
             return all;
         }},
        {"5 only a regular file is replaced", nullptr,
         [](Scratch &dir) {
             std::string all;
             const std::string expected = MemoText();
             // A symlink is followed: its target is replaced, the link stays.
             WriteFile(dir / "target.txt", "old\n");
             // The target is relative, so it is resolved from the link's own folder and leads to
             // dir/target.txt. lstat below looks at the link itself, where stat would follow it.
             symlink("target.txt", (dir / "link").c_str());
             Run link{{"text", "--force", "-o", dir / "link", Sample("memo")}};
             Outcome &l = link.Go();
             struct stat st;
             all += Failures(
                 {l.status == 0 ? "" : "link: status " + std::to_string(l.status) + l.err,
                  lstat((dir / "link").c_str(), &st) == 0 && S_ISLNK(st.st_mode)
                      ? ""
                      : "the link was replaced",
                  ReadFile(dir / "target.txt") == expected ? "" : "the target was not written"});
             // A fifo is written into as it is.
             mkfifo((dir / "fifo").c_str(), 0666);
             std::string read;
             // The reader opens the fifo and blocks until the command opens it to write, then
             // reads until the command closes it. It must be joined before read is looked at, as
             // the thread fills that string.
             std::thread reader([&] { read = ReadFile(dir / "fifo"); });
             Run fifo{{"text", "--force", "-o", dir / "fifo", Sample("memo")}};
             Outcome &f = fifo.Go();
             reader.join();
             all += Failures({f.status == 0 ? "" : "fifo: status " + std::to_string(f.status),
                              lstat((dir / "fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode)
                                  ? ""
                                  : "the fifo was replaced",
                              read == expected ? "" : "the fifo did not get the text"});
             // Standard output by a path, as /dev/stdout is one: a link of our
             // own to it, so that a build that replaces what it should not
             // damages only the scratch folder, never the system's /dev.
             symlink("/proc/self/fd/1", (dir / "stdout").c_str());
             // The link leads to descriptor 1 of whichever process opens it, so for the command it
             // is the file that Go put there. The text must therefore come back in so.out.
             Run out{{"text", "--force", "-o", dir / "stdout", Sample("memo")}};
             Outcome &so = out.Go();
             all += Failures(
                 {so.status == 0 ? "" : "stdout: status " + std::to_string(so.status) + so.err,
                  so.out == expected ? "" : "standard output did not get the text",
                  lstat((dir / "stdout").c_str(), &st) == 0 && S_ISLNK(st.st_mode)
                      ? ""
                      : "the link to standard output was replaced"});
             // Making a device node needs root, so this part is left out for other users while the
             // rest of the row still runs.
             if (Root()) {
                 // A null device of our own, named with and without the ending.
                 for (const char *name : {"null", "null.txt"}) {
                     // Even root may be refused a device node, as in many containers. That name is
                     // then passed over and is no failure.
                     if (mknod((dir / name).c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) continue;
                     Run node{{"text", "-o", dir / name, Sample("memo")}};
                     Outcome &n = node.Go();
                     all += Failures({n.status == 0 ? ""
                                                    : std::string(name) + ": status " +
                                                          std::to_string(n.status) + n.err,
                                      lstat((dir / name).c_str(), &st) == 0 && S_ISCHR(st.st_mode)
                                          ? ""
                                          : std::string(name) + ": the device node was replaced"});
                 }
             }
             return all;
         }},
        {"6 a folder that cannot be read fails the run",
         [] {
             // The ids are not used here: the call only finds out whether the user exists.
             uid_t uid;
             gid_t gid;
             return Root() && Nobody(&uid, &gid)
                        ? std::string()
                        : std::string("needs root, to run the command as nobody");
         },
         [](Scratch &dir) {
             // The scratch folder is opened first, since nobody must pass through it to reach both
             // the command's copy and the inputs.
             OpenToAll(dir);
             mkdir((dir / "in").c_str(), 0777);
             // With mode 0000 and root as its owner, the folder cannot be read by nobody. Root
             // could read it all the same, which is why the runs below change user.
             mkdir((dir / "in/closed").c_str(), 0000);
             WriteFile(dir / "in/a.m11", Memo());
             // Makes the document readable whatever the umask took away, so that it is the closed
             // folder and not this file that cannot be read.
             chmod((dir / "in/a.m11").c_str(), 0644);
             mkdir((dir / "out").c_str(), 0777);
             std::string all;
             const std::string command = CommandForOthers(dir);
             if (command.empty()) return std::string("could not copy the command for nobody");
             Run run{{"text", "-r", "-o", dir / "out", dir / "in"}};
             run.exe = command;
             // The command's path is captured by reference, which is fine because Go calls this
             // while the row is still running.
             run.inChild = [&] { BecomeNobodyWithCopy(command); };
             Outcome &o = run.Go();
             all += Failures({o.status == 1 ? "" : "closed: status " + std::to_string(o.status),
                              Contains(o.err, "closed")});
             // The closed folder is now the only input. Finding nothing to convert in it must not
             // pass for success.
             Run only{{"text", "-r", "-o", dir / "out", dir / "in/closed"}};
             only.exe = command;
             only.inChild = [&] { BecomeNobodyWithCopy(command); };
             Outcome &p = only.Go();
             all += Failures({p.status == 1 ? "" : "only: status " + std::to_string(p.status)});
             // A subtree deeper than the longest path the system takes.
             std::string deep = dir / "in/deep";
             // Made after the two runs above, so that their failures cannot come from this
             // subtree.
             mkdir(deep.c_str(), 0777);
             int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
             const std::string level(200, 'd');
             // 24 levels of 200 characters and a slash make 4824 bytes, more than the 4096 of
             // Linux's PATH_MAX. Each level is made and opened relative to its parent's
             // descriptor, as a single path to the lowest one would be refused here too.
             for (int i = 0; i < 24 && fd >= 0; ++i) {
                 mkdirat(fd, level.c_str(), 0777);
                 int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
                 // The parent is closed once its child is open, so one descriptor is carried down.
                 // When a level cannot be opened fd turns negative and the loop ends.
                 close(fd);
                 fd = next;
             }
             if (fd >= 0) {
                 // A document at the very bottom, again made relative to the descriptor. A run
                 // that passed over it in silence would lose an output.
                 int doc = openat(fd, "x.m11", O_WRONLY | O_CREAT, 0644);
                 const std::string memo = Memo();
                 (void)!write(doc, memo.data(), memo.size());
                 close(doc);
                 close(fd);
             }
             chmod((dir / "in/closed").c_str(), 0777);
             // This run stays root and uses the built command, so permissions play no part: the
             // depth alone must make it fail.
             Run deepRun{{"text", "-r", "-o", dir / "out2", dir / "in/deep"}};
             Outcome &d = deepRun.Go();
             all += Failures({d.status == 1 ? "" : "deep: status " + std::to_string(d.status)});
             return all;
         }},
        {"7 -r -o in in is refused with the reason", nullptr,
         [](Scratch &dir) {
             mkdir((dir / "in").c_str(), 0777);
             WriteFile(dir / "in/a.m11", Memo());
             Run run{{"text", "-r", "-o", dir / "in", dir / "in"}};
             Outcome &o = run.Go();
             // The message must name the folder, and the folder must still hold its one document
             // and nothing else, neither an output nor a temporary file.
             return Failures({o.status != 0 ? "" : "status 0", Contains(o.err, dir / "in"),
                              ListFolder(dir / "in").size() == 1 ? "" : "something was written"});
         }},
        {"8 temporary files are never inputs, and stale ones are removed", nullptr,
         [](Scratch &dir) {
             mkdir((dir / "in").c_str(), 0777);
             WriteFile(dir / "in/d140.m11", Memo());
             // Left by a run that was killed: the older form, and ours, of a
             // process that is gone.
             WriteFile(dir / "in/.d140.json.Mw30ba", Memo());
             // Its name carries a process number that should be no running process here, and its
             // content is a valid document, so a walk that took it for an input would convert it.
             WriteFile(dir / "in/.mass11-999999999-Ab3dEf", Memo());
             // Stale: no run holds it, and it has not changed for hours.
             SetAge(dir / "in/.mass11-999999999-Ab3dEf", 7200);
             // --beside writes into the folder being walked, so old temporary files, inputs and
             // outputs lie side by side.
             Run run{{"trace", "--skip-existing", "-r", "--beside", dir / "in"}};
             Outcome &o = run.Go();
             std::string names;
             for (const std::string &name : ListFolder(dir / "in")) names += name + " ";
             // The whole listing is compared. Our stale temporary file is gone, the one in the
             // older form is neither removed nor converted, and d140.jsonl is the only output.
             return Failures({o.status == 0 ? "" : "status " + std::to_string(o.status) + o.err,
                              names == ".d140.json.Mw30ba d140.jsonl d140.m11 "
                                  ? ""
                                  : "the folder holds " + names});
         }},
        {"9 a full disk ends the report at its last whole line", nullptr,
         [](Scratch &dir) {
             std::vector<std::string> args = {"text", "-o", dir / "out", "--report",
                                              dir / "run.jsonl"};
             for (int i = 0; i < 40; ++i) args.push_back(Sample("memo"));
             mkdir((dir / "out").c_str(), 0777);
             for (int i = 0; i < 40; ++i)
                 symlink(Sample("memo").c_str(),
                         (dir / ("m" + std::to_string(i) + ".m11")).c_str());
             // Cuts the list back to the command and its two options with their values, which are
             // the first five entries. The inputs are then the links m0.m11 to m39.m11: their
             // different names give different outputs, where one path given 40 times would claim
             // one output over and over.
             args.resize(5);
             for (int i = 0; i < 40; ++i) args.push_back(dir / ("m" + std::to_string(i) + ".m11"));
             // A file may grow to 3000 bytes: the outputs fit, the report does not.
             Run run{args};
             // The limit holds for each file by itself and is inherited across exec. Passing it
             // raises SIGXFSZ, which Go has set back to its default of ending the process, so the
             // command must deal with the signal itself to reach status 1.
             run.inChild = [] {
                 struct rlimit limit {
                     3000, 3000
                 };
                 setrlimit(RLIMIT_FSIZE, &limit);
             };
             Outcome &o = run.Go();
             const std::string report = ReadFile(dir / "run.jsonl");
             // To fit into 3000 bytes, 40 lines could have 75 bytes each, and a line with its
             // paths is longer than that. Whatever was written must end in a newline, so that
             // every line that is there can be parsed.
             return Failures(
                 {o.status == 1 ? "" : "status " + std::to_string(o.status),
                  !report.empty() && report.back() == '\n'
                      ? ""
                      : "the report ends mid-line: " +
                            report.substr(report.size() > 80 ? report.size() - 80 : 0)});
         }},
        {"10 names that are not UTF-8 survive, titles are UTF-8", nullptr,
         [](Scratch &dir) {
             // 0xE9 and 0xE8 are no valid UTF-8 when a dot follows. The two names differ in that
             // byte alone, so replacing such bytes by a common character would make them one name.
             WriteFile(dir / "caf\xE9.m11", Memo());
             WriteFile(dir / "caf\xE8.m11", Memo());
             mkdir((dir / "out").c_str(), 0777);
             Run run{{"html", "-o", dir / "out", "--report", dir / "run.jsonl", dir / "caf\xE9.m11",
                      dir / "caf\xE8.m11"}};
             Outcome &o = run.Go();
             const std::string report = ReadFile(dir / "run.jsonl");
             // The lines come as the inputs finish: the first is café's either way.
             const size_t cut = report.find('\n');
             std::string first = report.substr(0, cut), second = report.substr(cut + 1);
             // The lines are told apart by the decoded input name, and swapped so that first
             // belongs to the E9 file.
             if (FromBase64(Field(second, "input_base64")) == dir / "caf\xE9.m11")
                 std::swap(first, second);
             // The output keeps the raw byte in its own name, so the page is looked for under it.
             const std::string page = ReadFile(dir / "out/caf\xE9.html");
             const size_t title = page.find("<title>");
             // The lines are compared up to their output key, so the part that tells of the input
             // must differ by itself. The exact bytes of the name must come back from base64,
             // while the report as a whole and the page's title are valid UTF-8.
             return Failures({o.status == 0 ? "" : "status " + std::to_string(o.status) + o.err,
                              ValidUtf8(report) ? "" : "the report is not UTF-8",
                              first.substr(0, first.find("\"output\"")) !=
                                      second.substr(0, second.find("\"output\""))
                                  ? ""
                                  : "two names became one: " + report,
                              FromBase64(Field(first, "input_base64")) == dir / "caf\xE9.m11"
                                  ? ""
                                  : "the name's bytes are not in the report: " + first,
                              title != std::string::npos && ValidUtf8(page.substr(title, 200))
                                  ? ""
                                  : "the title is not UTF-8"});
         }},
        {"11 opening never blocks, endless inputs end at their cap", nullptr,
         [](Scratch &dir) {
             std::string all;
             // Nobody ever writes to this fifo, so a plain open for reading would block for good.
             // Go would then kill the command at ten seconds and give -2 in place of 1.
             mkfifo((dir / "fifo").c_str(), 0666);
             Run fifo{{"text", dir / "fifo"}};
             fifo.seconds = 10;
             Outcome &f = fifo.Go();
             all += Failures({f.status == 1 ? "" : "fifo: status " + std::to_string(f.status)});
             // A device that never ends has no size to check beforehand, so the cap must hold
             // while reading. The message has to name the option that sets it.
             Run zero{{"text", "--max-input", "4M", "/dev/zero"}};
             zero.seconds = 10;
             Outcome &z = zero.Go();
             all += Failures({z.status == 1 ? "" : "/dev/zero: status " + std::to_string(z.status),
                              Contains(z.err, "--max-input")});
             // The same through standard input, and here the peak memory is checked as well.
             Run in({"text", "--max-input", "4M", "-"}, "/dev/zero");
             in.seconds = 10;
             Outcome &i = in.Go();
             all += Failures({i.status == 1 ? "" : "stdin: status " + std::to_string(i.status),
                              Flat(in.peakKilobytes) ? "" : "stdin: memory grew"});
             // The list is endless zeros without a newline, which makes it a single entry that
             // never finishes. The cap on the list has to stop it, not a limit on entries.
             Run list{{"text", "--max-list", "1M", "--files-from", "/dev/zero"}};
             list.seconds = 10;
             Outcome &l = list.Go();
             all += Failures({l.status == 1 ? "" : "list: status " + std::to_string(l.status),
                              Contains(l.err, "--max-list")});
             return all;
         }},
        {"12 memory and output stay bounded whatever the shape", nullptr,
         [](Scratch &dir) {
             std::string all;
             // 4 MB of one shape each: a line of tabs, of no-break spaces, page breaks.
             for (const char *unit : {"{tab}", "{nbsp}", "{page}"}) {
                 std::string line;
                 // Each line repeats its unit 300 times and there are 4600 lines, which makes
                 // 1,380,000 units in one document.
                 for (int i = 0; i < 300; ++i) line += unit;
                 std::string description;
                 for (int i = 0; i < 4600; ++i) description += "text " + line + "\n";
                 const std::string doc = Document(description);
                 WriteFile(dir / "shape.m11", doc);
                 for (const char *format : {"text", "html", "md", "pandoc"}) {
                     // Each run writes over the output of the one before, so --force is given.
                     Run run{{format, "-o", dir / "shape.out", "--force", dir / "shape.m11"}};
                     if (std::string(format) == "pandoc") run.args.push_back("--pandoc-api=1.23");
                     Outcome &o = run.Go();
                     // Set to zero first: when the command wrote no output at all, stat fails and
                     // the size counts as 0.
                     struct stat st {};
                     stat((dir / "shape.out").c_str(), &st);
                     const std::string what = std::string(unit) + " " + format + ": ";
                     // What counts here is the bounds, so a run that refuses the document with
                     // status 1 is accepted. Output may be 32 times the document and 1 MiB more:
                     // for a document of 4,000,000 bytes that is 129,048,576 bytes.
                     all +=
                         Failures({o.status <= 1 ? "" : what + "status " + std::to_string(o.status),
                                   Flat(run.peakKilobytes)
                                       ? ""
                                       : what + std::to_string(run.peakKilobytes) + " kB",
                                   static_cast<uint64_t>(st.st_size) <= 32 * doc.size() + (1 << 20)
                                       ? ""
                                       : what + std::to_string(st.st_size) + " bytes of output"});
                 }
             }
             return all;
         }},
        {"13 Markdown never links", nullptr,
         [](Scratch &dir) {
             // Addresses with and without a scheme, for mail, chat and the web: forms that the
             // autolink extension used below may turn into links without any markup around them.
             WriteFile(dir / "links.m11",
                       Document("line write to foo@example.com or mailto:foo@example.com\n"
                                "line xmpp:foo@example.com, irc://x.org, www.example.com\n"
                                "line http://example.com and https://example.com/a?b\n"));
             Run run{{"md", "-o", dir / "links.md", dir / "links.m11"}};
             Outcome &o = run.Go();
             // The Markdown is judged by what a real renderer makes of it, so cmark-gfm must be on
             // the PATH; the row fails without it. Quotes keep the paths whole for the shell.
             const std::string command = "cmark-gfm -e autolink -e table -e tagfilter '" +
                                         dir / "links.md" + "' > '" + dir / "links.html" + "'";
             if (system(command.c_str()) != 0) return std::string("cmark-gfm failed");
             // What a reader sees: the page without its comments.
             std::string html = ReadFile(dir / "links.html");
             // Each turn removes one comment, the three characters of its closing mark included.
             // The text gets shorter each time, so the loop ends.
             for (size_t at; (at = html.find("<!--")) != std::string::npos;)
                 html.erase(at, html.find("-->", at) + 3 - at);
             // Two things must hold together: there is no anchor in the page, and the addresses
             // are still there as plain text. Dropping them would avoid links as well, but lose
             // text.
             return Failures({o.status == 0 ? "" : "status " + std::to_string(o.status),
                              html.find("<a") == std::string::npos ? "" : "a link: " + html,
                              Contains(html, "write to foo@example.com or mailto:foo@example.com"),
                              Contains(html, "xmpp:foo@example.com, irc://x.org")});
         }},
        {"14 a long name converts", nullptr,
         [](Scratch &dir) {
             // With .m11 or .txt: 255 bytes, the longest name a file system allows.
             const std::string base(251, 'n');
             WriteFile(dir / (base + ".m11"), Memo());
             mkdir((dir / "out").c_str(), 0777);
             // A temporary file named by adding something to the output's name would pass 255
             // bytes and could not be made, so its name must not be built that way.
             Run run{{"text", "-o", dir / "out", dir / (base + ".m11"), Sample("tabs")}};
             Outcome &o = run.Go();
             return Failures({o.status == 0 ? "" : "status " + std::to_string(o.status) + o.err,
                              IsRegular(dir / ("out/" + base + ".txt")) ? "" : "no output"});
         }},
        {"15 nothing raw reaches the terminal", nullptr,
         [](Scratch &dir) {
             // Terminal control sequences in a file name: one that sets the window's title, ended
             // by BEL, and one that clears the screen. Both files lead to an error, so both names
             // have to be printed.
             const std::string name = "\x1b]0;owned\x07\x1b[2J.m11";
             WriteFile(dir / name, "not a document at all, but text");
             Run run{{"text", dir / name, dir / "missing\x1b[31m.m11"}};
             Outcome &o = run.Go();
             // The names must still be recognisable: the escape byte is shown as a backslash and
             // its octal number, 033.
             return Failures({o.status == 1 ? "" : "status " + std::to_string(o.status),
                              HasControlBytes(o.err) ? "control bytes in: " + o.err : "",
                              Contains(o.err, "\\033")});
         }},
        {"16 links out of the tree are not followed", nullptr,
         [](Scratch &dir) {
             mkdir((dir / "in").c_str(), 0777);
             mkdir((dir / "secret").c_str(), 0777);
             WriteFile(dir / "secret/s.m11", Memo());
             WriteFile(dir / "in/a.m11", Memo());
             // Three kinds of link: to a file outside the tree, to a folder outside it, and to a
             // file inside it. Only the last may be followed by default.
             symlink((dir / "secret/s.m11").c_str(), (dir / "in/passwd.m11").c_str());
             symlink("../secret", (dir / "in/up").c_str());
             symlink("a.m11", (dir / "in/inside.m11").c_str());
             Run run{{"text", "-r", "-o", dir / "out", dir / "in"}};
             Outcome &o = run.Go();
             // Leaving out the two links is no failure, so the status is 0, but both must be named
             // in the messages. A link dropped in silence would look like a document that was
             // lost.
             std::string all = Failures(
                 {o.status == 0 ? "" : "status " + std::to_string(o.status) + o.err,
                  Contains(o.err, dir / "in/passwd.m11"), Contains(o.err, dir / "in/up"),
                  IsRegular(dir / "out/passwd.txt") ? "passwd.txt was written" : "",
                  IsRegular(dir / "out/up/s.txt") ? "up/s.txt was written" : "",
                  IsRegular(dir / "out/inside.txt") ? "" : "a link inside was not followed"});
             // The same tree with the option that allows it, which shows that the links themselves
             // work and that it was the rule that held them back.
             Run follow{{"text", "-r", "--follow-links", "-o", dir / "out2", dir / "in"}};
             Outcome &f = follow.Go();
             all += Failures(
                 {f.status == 0 ? "" : "follow: status " + std::to_string(f.status),
                  IsRegular(dir / "out2/passwd.txt") ? "" : "--follow-links: not followed"});
             return all;
         }},
        {"17 an input whose text did not reach standard output is failed", nullptr,
         [](Scratch &dir) {
             MemoTree(dir, "in", 12);
             std::string all;
             // Where standard output goes: a full device, a pipe whose reader is
             // gone (as a shell ignoring SIGPIPE leaves it, and as it is).
             struct Sink {
                 // The device that is opened, or just a label when pipe is true.
                 const char *name;
                 bool pipe;
                 bool ignorePipeSignal;
             };
             // /dev/full takes an open but fails each write for lack of space. A pipe without a
             // reader fails a write with EPIPE when SIGPIPE is ignored; otherwise the signal kills
             // the writer.
             for (const Sink &sink : {Sink{"/dev/full", false, false}, Sink{"pipe", true, true},
                                      Sink{"pipe, SIGPIPE", true, false}}) {
                 // The ways text reaches standard output: a tree with one job, a tree with four
                 // jobs and labels, two files with -o -, and a single file. The shape's size is
                 // used below to know the single file.
                 for (const std::vector<std::string> &shape :
                      {std::vector<std::string>{"-r", "-j", "1", dir / "in"},
                       std::vector<std::string>{"-r", "-j", "4", "--label", dir / "in"},
                       std::vector<std::string>{"-o", "-", dir / "in/m0.m11", dir / "in/m1.m11"},
                       std::vector<std::string>{dir / "in/m0.m11"}}) {
                     unlink((dir / "r.jsonl").c_str());
                     std::vector<std::string> args = {"text", "--report", dir / "r.jsonl"};
                     args.insert(args.end(), shape.begin(), shape.end());
                     Run run{args};
                     int fds[2] = {-1, -1};
                     if (sink.pipe) {
                         if (pipe(fds) != 0) return std::string("no pipe");
                         // Closed before the command starts, so that the pipe has no reader from
                         // the first write on.
                         close(fds[0]);
                     }
                     const int fd = sink.pipe ? fds[1] : open(sink.name, O_WRONLY);
                     const bool ignore = sink.ignorePipeSignal;
                     // Runs after Go has set up descriptor 1 and reset SIGPIPE, and overrides
                     // both. An ignored signal stays ignored through exec, which is how a shell
                     // would pass it on.
                     run.inChild = [fd, ignore] {
                         dup2(fd, 1);
                         if (ignore) signal(SIGPIPE, SIG_IGN);
                     };
                     Outcome &o = run.Go();
                     close(fd);
                     const auto counts = Statuses(ReadFile(dir / "r.jsonl"));
                     const std::string what = std::string(sink.name) + " " + shape[0] + " " +
                                              std::to_string(shape.size()) + ": ";
                     // Death by SIGPIPE, 128 + 13 = 141, is accepted only where the signal was
                     // left at its default and the sink is a pipe. Elsewhere the command must end
                     // by itself with 1.
                     const bool killed = o.status == 128 + SIGPIPE && !ignore && sink.pipe;
                     // No line may say converted, not even in a report that a killed run left
                     // behind. The summary must say that 0 were converted, except from a killed
                     // run, which cannot print it, and for the single file, where none is asked
                     // for.
                     all += Failures(
                         {o.status == 1 || killed ? ""
                                                  : what + "status " + std::to_string(o.status),
                          counts.count("converted") == 0 ? ""
                                                         : what + "reported " + Describe(counts),
                          killed || o.err.find(" 0 converted") != std::string::npos ||
                                  shape.size() == 1
                              ? ""
                              : what + "summary: " + o.err});
                 }
             }
             return all;
         }},
        {"18 a standard descriptor closed at the start is never reused", nullptr,
         [](Scratch &dir) {
             MemoTree(dir, "in", 5);
             std::string all;
             // One standard descriptor closed, the arguments that go with it, and the status
             // expected.
             struct Case {
                 const char *name;
                 int closed;                     // the descriptor closed
                 std::vector<std::string> more;  // the inputs and outputs
                 int status;
             };
             // open() hands out the lowest free number, so with 1 or 2 closed, the report or an
             // output could land on it and receive text or messages meant for the stream. Closing
             // a stream that the run does not need is no failure: text into a folder gives 0, but
             // a summary that cannot be said gives 1.
             for (const Case &c : {
                      Case{"stdout, text to it", 1, {"-r", dir / "in"}, 1},
                      Case{"stdout, outputs in a folder",
                           1,
                           {"-r", "-o", dir / "o1", dir / "in"},
                           0},
                      Case{"stderr, a summary to say", 2, {"-r", "-o", dir / "o2", dir / "in"}, 1},
                      Case{"stderr, quiet", 2, {"-q", "-r", "-o", dir / "o3", dir / "in"}, 0},
                      Case{"stdin, read", 0, {"-o", dir / "o4", "-", dir / "in/m0.m11"}, 1},
                  }) {
                 unlink((dir / "r.jsonl").c_str());
                 std::vector<std::string> args = {"text", "--report", dir / "r.jsonl"};
                 args.insert(args.end(), c.more.begin(), c.more.end());
                 Run run{args};
                 run.inChild = OnDescriptor(-1, c.closed);
                 Outcome &o = run.Go();
                 const std::string report = ReadFile(dir / "r.jsonl");
                 const auto counts = Statuses(report);
                 int lines = 0;
                 // Adds up the lines under all names, those without a status included.
                 for (const auto &[name, count] : counts) lines += count;
                 const std::string what = std::string(c.name) + ": ";
                 // A line without a status, or an unfinished one, would show that something else
                 // was written into the report. Five lines are expected for the tree of five, and
                 // two for the stdin case, which names - and one file. With standard output closed
                 // and text meant for it, no input may count as converted.
                 all += Failures(
                     {o.status == c.status ? "" : what + "status " + std::to_string(o.status),
                      counts.count("") == 0 && counts.count("(a line cut short)") == 0
                          ? ""
                          : what + "lines that are not the report's: " + report.substr(0, 300),
                      lines == (c.closed == 0 ? 2 : 5) ? ""
                                                       : what + std::to_string(lines) + " lines",
                      c.closed != 1 || c.status != 1 || counts.count("converted") == 0
                          ? ""
                          : what + "reported converted"});
             }
             return all;
         }},
        {"19 identify, info, help and version fail when their answer is lost", nullptr,
         [](Scratch &dir) {
             WriteFile(dir / "m.m11", Memo());
             std::string all;
             struct Case {
                 std::vector<std::string> args;
                 int status;
             };
             // Opened once and used by all the cases; each child puts its inherited copy on its
             // own descriptor 1.
             const int full = open("/dev/full", O_WRONLY);
             // The expected status goes with the command: identify gives 3 when its answer is
             // lost, the others 1.
             for (const Case &c :
                  {Case{{"identify", dir / "m.m11"}, 3}, Case{{"info"}, 1}, Case{{"--help"}, 1},
                   Case{{"text", "--help"}, 1}, Case{{"--version"}, 1}}) {
                 // Each command runs twice: once with writes that fail, once with the descriptor
                 // closed, which -1 stands for.
                 for (int fd : {full, -1}) {
                     Run run{c.args};
                     run.inChild = OnDescriptor(fd, 1);
                     Outcome &o = run.Go();
                     // The message must say that it was standard output that failed. In a failure
                     // text the two cases appear in the shell's notation, >&- for closed.
                     all += Failures({o.status == c.status
                                          ? ""
                                          : c.args[0] + (fd < 0 ? " >&-" : " >/dev/full") +
                                                ": status " + std::to_string(o.status),
                                      Contains(o.err, "standard output")});
                 }
             }
             close(full);
             return all;
         }},
        {"20 temporary files of any process are never inputs; only those no run owns go", nullptr,
         [](Scratch &dir) {
             mkdir((dir / "in").c_str(), 0777);
             WriteFile(dir / "in/d.m11", Memo());
             // A temporary file to plant: its name, which has a process number in the middle, and
             // whether it must still be there after the runs.
             struct Temporary {
                 const char *name;
                 time_t age;   // seconds since it last changed
                 bool locked;  // a live run (of another PID namespace, say) holds it
                 bool stays;
             };
             // The table crosses age and lock. Old and unlocked goes, whatever number its name
             // carries; new stays even without a lock; locked stays even when old. So the process
             // number decides nothing, which matters where numbers mean other processes, as
             // between containers.
             const Temporary temporaries[] = {
                 {".mass11-1-Ab3dEf", 7200, false, false},  // a container's first process
                 {".mass11-42-Qw3rTy", 86400, false, false},
                 {".mass11-7-Zz9yXw", 0, false, true},  // just made, by a run without the lock
                 {".mass11-999999999-Kk1mNo", 7200, true,
                  true},  // a number that is no process here
                 {".mass11-1-Lo6kEd", 7200, true, true},
             };
             // The locks last as long as these descriptors are open, so they are kept until the
             // checks are done.
             std::vector<int> held;
             for (const Temporary &t : temporaries) {
                 const std::string path = dir / ("in/" + std::string(t.name));
                 WriteFile(path, Memo());
                 if (t.locked) {
                     const int fd = open(path.c_str(), O_RDONLY);
                     // flock ties the lock to this open of the file, so the command, which opens
                     // the file anew, finds it taken. It is held by the test process through both
                     // runs.
                     flock(fd, LOCK_EX);
                     held.push_back(fd);
                 }
                 // Set after the write, which would otherwise leave the file looking just made.
                 SetAge(path, t.age);
             }
             std::string all;
             for (const char *format : {"text", "trace"}) {
                 // Removed so that the text run's output is not lying in the folder during the run
                 // that follows.
                 unlink((dir / "in/d.txt").c_str());
                 Run run{{format, "-r", "--beside", "--report", dir / "r.jsonl", dir / "in"}};
                 Outcome &o = run.Go();
                 const std::string report = ReadFile(dir / "r.jsonl");
                 // Exactly one line, converted: d.m11 is the single input. A temporary file taken
                 // for an input would add a line of whatever status.
                 all += Failures(
                     {o.status == 0
                          ? ""
                          : std::string(format) + ": status " + std::to_string(o.status) + o.err,
                      Statuses(report) == std::map<std::string, int>{{"converted", 1}}
                          ? ""
                          : std::string(format) + ": a temporary was an input: " + report});
             }
             for (const Temporary &t : temporaries)
                 all += Failures(
                     {IsRegular(dir / ("in/" + std::string(t.name))) == t.stays
                          ? ""
                          : std::string(t.name) + (t.stays ? " was removed" : " was left")});
             // The planted names have 16, 17 or 24 characters: 8 for .mass11-, then 1, 2 or 9
             // digits, a dash and 6 letters. An output made from one would add its ending, as .txt
             // makes 16 into 20, and so show itself by its length.
             for (const std::string &name : ListFolder(dir / "in"))
                 all += Failures({name.find(".mass11-") != 0 || name.size() == 16 ||
                                          name.size() == 17 || name.size() == 24
                                      ? ""
                                      : "an output of a temporary: " + name});
             for (int fd : held) close(fd);
             return all;
         }},
        {"21 a report the run makes is never one of its inputs", nullptr,
         [](Scratch &dir) {
             std::string all;
             struct Case {
                 const char *name;
                 std::vector<std::string> args;  // after text --report REPORT
                 std::string report;
                 std::string notWritten;  // the report's output, were it an input
             };
             // in/sub is left without documents, so in the "beside" case the report is all that
             // the walk can find there.
             MemoTree(dir, "in", 3);
             mkdir((dir / "in/sub").c_str(), 0777);
             // The report lies within what the run reads: at the top of the tree, deeper with
             // several jobs, beside the outputs, and named outright as an input.
             const std::vector<Case> cases = {
                 {"in the tree walked",
                  {"-r", "-o", dir / "o1", dir / "in"},
                  dir / "in/r1.jsonl",
                  dir / "o1/r1.txt"},
                 {"deeper, four jobs",
                  {"-j", "4", "-r", "-o", dir / "o2", dir / "in"},
                  dir / "in/sub/r2.jsonl",
                  dir / "o2/sub/r2.txt"},
                 {"beside",
                  {"-r", "--beside", dir / "in/sub"},
                  dir / "in/sub/r3.jsonl",
                  dir / "in/sub/r3.txt"},
                 {"named as an input",
                  {"-o", dir / "o4", dir / "r4.jsonl", Sample("memo")},
                  dir / "r4.jsonl",
                  dir / "o4/r4.txt"},
             };
             for (const Case &c : cases) {
                 std::vector<std::string> args = {"text", "--report", c.report};
                 args.insert(args.end(), c.args.begin(), c.args.end());
                 Run run{args};
                 Outcome &o = run.Go();
                 const std::string report = ReadFile(c.report);
                 const auto counts = Statuses(report);
                 const std::string what = std::string(c.name) + ": ";
                 // The run must list its own report as failed and say why. A warned line, a line
                 // without a status or an output made from the report would mean that the file was
                 // read while it was being written.
                 all +=
                     Failures({o.status == 1 ? "" : what + "status " + std::to_string(o.status),
                               Contains(o.err, "report"),
                               counts.count("failed") == 1 && counts.count("warned") == 0 &&
                                       counts.count("") == 0
                                   ? ""
                                   : what + "the report: " + report,
                               IsRegular(c.notWritten) ? what + "the report was converted" : ""});
                 // Both are removed, or the next case would walk into this one's report as an
                 // ordinary input.
                 unlink(c.report.c_str());
                 unlink(c.notWritten.c_str());
             }
             return all;
         }},
        {"22 a report another run is writing is refused, by any of its names", nullptr,
         [](Scratch &dir) {
             std::string all;
             const std::string report = dir / "r.jsonl";
             symlink("r.jsonl", (dir / "link.jsonl").c_str());
             // One file by four names: the same path, a symlink, a hard link and a path with /./
             // in it. Only the file's identity shows that they are one.
             for (const std::string &second :
                  {report, dir / "link.jsonl", dir / "hard.jsonl", dir.path() + "/./r.jsonl"}) {
                 // The symlink link.jsonl stays in place and leads nowhere until the first run has
                 // made the report again. The hard link belongs to the old file and must be made
                 // anew.
                 unlink(report.c_str());
                 unlink((dir / "hard.jsonl").c_str());
                 // The first run holds its report while it waits for its input, a
                 // pipe on its standard input, which waits as long as it takes.
                 int feed[2];
                 if (pipe(feed) != 0) return std::string("no pipe");
                 const std::vector<std::string> firstArgs = {
                     kExe, "text", "--report", report, "-o", dir / "o1.txt", "--force", "-"};
                 const std::string firstErr = dir / "first.err";
                 // Started by hand, because Run::Go returns only when its command has ended, and
                 // this one has to stay alive while the second runs.
                 const pid_t first = fork();
                 if (first == 0) {
                     dup2(feed[0], 0);
                     // The child must not keep the write end of its own input, or the end of file
                     // would not come when the test closes its end.
                     close(feed[1]);
                     const int e = open(firstErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
                     dup2(e, 2);
                     for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
                     std::vector<char *> argv;
                     for (const std::string &a : firstArgs)
                         argv.push_back(const_cast<char *>(a.c_str()));
                     argv.push_back(nullptr);
                     execv(kExe.c_str(), argv.data());
                     _exit(127);
                 }
                 close(feed[0]);
                 const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                 // The report's appearance shows that the first run has opened it. The hard link
                 // below also needs the file to be there.
                 while (!IsRegular(report) && std::chrono::steady_clock::now() < until)
                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                 // The file is visible from the moment it is made, which may be just before the
                 // run holds it, so a little time is left in between.
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                 link(report.c_str(), (dir / "hard.jsonl").c_str());
                 Run run{
                     {"text", "--report", second, "-o", dir / "o2.txt", "--force", Sample("memo")}};
                 // Bounds a second run that would wait for the report to become free where it
                 // should be refused.
                 run.seconds = 60;
                 Outcome &o = run.Go();
                 const std::string memo = Memo();
                 (void)!write(feed[1], memo.data(), memo.size());
                 // Closing the pipe ends the first run's input, so it can finish. This comes after
                 // the second run, which therefore met a report still in use.
                 close(feed[1]);
                 const int status = WaitFor(first);
                 const std::string lines = ReadFile(report);
                 const auto counts = Statuses(lines);
                 const std::string what = second + ": ";
                 // The second run is refused and says that another run has the file. The first
                 // ends well, and its report holds its own single line, with - as the input, so
                 // the second left no mark in it.
                 all += Failures({status == 0 ? "" : what + "the first run: " + ReadFile(firstErr),
                                  o.status == 1
                                      ? ""
                                      : what + "the second run: status " + std::to_string(o.status),
                                  Contains(o.err, "another run"),
                                  counts == std::map<std::string, int>{{"converted", 1}} &&
                                          Contains(lines, "\"input\":\"-\"").empty()
                                      ? ""
                                      : what + "the report: " + lines});
             }
             return all;
         }},
        {"23 a link in the output tree that leads nowhere makes no folder", nullptr,
         [](Scratch &dir) {
             MemoTree(dir, "in", 4);
             mkdir((dir / "in/sub").c_str(), 0777);
             WriteFile(dir / "in/sub/s.m11", Memo());
             mkdir((dir / "out").c_str(), 0777);
             mkdir((dir / "elsewhere").c_str(), 0777);
             // Absolute, relative, a chain of two, and a folder of the mirror.
             symlink((dir / "nowhere/a/x.txt").c_str(), (dir / "out/m0.txt").c_str());
             // Relative targets start from the folder out, so this one is elsewhere/b/c/x.txt.
             // elsewhere itself exists and is empty, but b, d and e in it do not, and nowhere does
             // not exist at all.
             symlink("../elsewhere/b/c/x.txt", (dir / "out/m1.txt").c_str());
             symlink("m2-next.txt", (dir / "out/m2.txt").c_str());
             symlink((dir / "elsewhere/d/x.txt").c_str(), (dir / "out/m2-next.txt").c_str());
             symlink("../elsewhere/e/f", (dir / "out/sub").c_str());
             std::string all;
             // The second run meets the same links and also the m3.txt of the first, this time
             // with four jobs.
             for (const char *jobs : {"1", "4"}) {
                 Run run{{"text", "-j", jobs, "-r", "-o", dir / "out", dir / "in"}};
                 Outcome &o = run.Go();
                 // The documents behind the links fail by name, while m3, which has no link in its
                 // way, is still converted. The folders the links point to must not have been made
                 // on the way to the outputs.
                 all += Failures(
                     {o.status == 1 ? "" : std::string("status ") + std::to_string(o.status),
                      Contains(o.err, "m0"), Contains(o.err, "m1"), Contains(o.err, "m2"),
                      ReadFile(dir / "out/m3.txt") == MemoText() ? "" : "m3 was not converted",
                      ListFolder(dir / "elsewhere").empty() ? "" : "a folder was made elsewhere",
                      access((dir / "nowhere").c_str(), F_OK) != 0 ? "" : "nowhere/ was made"});
             }
             return all;
         }},
        {"24 a file or a device whose read would wait is given up",
         [] {
             // The row can run if either file opens, which usually takes privileges. O_NONBLOCK
             // keeps the probe itself from waiting.
             for (const char *path : {"/proc/kmsg", "/dev/kmsg"}) {
                 const int fd = open(path, O_RDONLY | O_NONBLOCK);
                 if (fd >= 0) {
                     close(fd);
                     return std::string();
                 }
             }
             return std::string("neither /proc/kmsg nor /dev/kmsg can be read here");
         },
         [](Scratch &dir) {
             std::string all;
             for (const char *path : {"/proc/kmsg", "/dev/kmsg"}) {
                 const int fd = open(path, O_RDONLY | O_NONBLOCK);
                 // One of the two may still be closed to this user; then it is passed over.
                 if (fd < 0) continue;
                 close(fd);
                 // Once alone, and once before a proper document with an output folder, so that
                 // giving up is tried in a run of several inputs too.
                 for (const std::vector<std::string> &args :
                      {std::vector<std::string>{"text", path},
                       std::vector<std::string>{"text", "-o", dir / "out", path, Sample("memo")}}) {
                     Run run{args};
                     // The kernel's log has no end: once all that is there has been read, a plain
                     // read waits for the next message. A command that waits with it is killed
                     // here, and its status of -2 fails the check.
                     run.seconds = 30;
                     Outcome &o = run.Go();
                     all += Failures({o.status == 1 ? ""
                                                    : std::string(path) + " " + args[1] +
                                                          ": status " + std::to_string(o.status),
                                      Contains(o.err, path)});
                 }
             }
             return all;
         }},
        {"25 an output folder inside the tree walked never drops its documents", nullptr,
         [](Scratch &dir) {
             MemoTree(dir, "in", 2);
             MemoTree(dir, "in/sub", 2);
             // Two more ways to hide where a folder is: outlink is an output folder that really
             // lies in the tree, inlink is the tree under another name.
             symlink("in/sub", (dir / "outlink").c_str());
             symlink("in", (dir / "inlink").c_str());
             std::string all;
             struct Case {
                 const char *name;
                 std::vector<std::string> args;  // after text -r
             };
             // The output folder by its plain path, with a slash at the end, through /./, not made
             // yet, by a link on either side, and with a further input before the tree.
             for (const Case &c : {
                      Case{"in/sub", {"-o", dir / "in/sub", dir / "in"}},
                      Case{"in/sub/", {"-o", dir / "in/sub/", dir / "in"}},
                      Case{"in/./sub", {"-o", dir.path() + "/in/./sub", dir / "in"}},
                      Case{"a new in/new", {"-o", dir / "in/new", dir / "in"}},
                      Case{"a link into the tree", {"-o", dir / "outlink", dir / "in"}},
                      Case{"the tree by a link", {"-o", dir / "in/sub", dir / "inlink"}},
                      Case{"two folders", {"-o", dir / "in/sub", Sample("memo"), dir / "in"}},
                  }) {
                 Run run{{"text", "-r"}};
                 run.args.insert(run.args.end(), c.args.begin(), c.args.end());
                 Outcome &o = run.Go();
                 std::string tree;
                 for (const std::string &name : ListTree(dir / "in")) tree += name + " ";
                 // The run is refused before anything is written: the tree must hold the same four
                 // documents as before, both at the top and in sub, the folder that was also the
                 // output.
                 all += Failures(
                     {o.status == 1 ? ""
                                    : std::string(c.name) + ": status " + std::to_string(o.status),
                      Contains(o.err, "inside the folder walked"),
                      tree == "m0.m11 m1.m11 sub/m0.m11 sub/m1.m11 "
                          ? ""
                          : std::string(c.name) + ": written: " + tree});
             }
             // Reached through a link that leads out of the tree.
             mkdir((dir / "out").c_str(), 0777);
             // A document already in the output folder, which the walk can reach through the link
             // made next.
             WriteFile(dir / "out/kept.m11", Memo());
             symlink("../out", (dir / "in/toout").c_str());
             Run follow{{"text", "-r", "--follow-links", "-o", dir / "out", dir / "in"}};
             Outcome &f = follow.Go();
             // The link that leads back to the output folder is reported and fails the run, but
             // the rest of the tree is still converted into that folder.
             all += Failures(
                 {f.status == 1 ? "" : "--follow-links: status " + std::to_string(f.status),
                  Contains(f.err, dir / "in/toout"),
                  IsRegular(dir / "out/sub/m0.txt") ? "" : "the others were not converted"});
             return all;
         }},
        {"26 what the walk looked at is what is read, whatever is swapped after", nullptr,
         [](Scratch &dir) {
             mkdir((dir / "secret").c_str(), 0777);
             // The text outside the tree carries a word that the memo should not have, so that
             // finding it in any output shows where the text was read from.
             const std::string secret = Document("line SECRET WORDS\n");
             WriteFile(dir / "secret/x.m11", secret);
             WriteFile(dir / "secret/s.m11", secret);
             std::string all;
             // Each swap is made once the walk has listed the tree: while the
             // first input, a fifo, waits for its writer.
             struct Swap {
                 const char *name;
                 // make builds the tree before the command starts; swap changes it while the
                 // command waits.
                 std::function<void(Scratch &)> make, swap;
             };
             const std::vector<Swap> swaps = {
                 {"a folder for a link",
                  [](Scratch &d) {
                      mkdir((d / "in/sub").c_str(), 0777);
                      WriteFile(d / "in/sub/x.m11", Memo());
                  },
                  [](Scratch &d) {
                      // The replacement leads to a folder with a file of the same name, x.m11.
                      // Opening the remembered path again would therefore succeed, with the wrong
                      // document.
                      rename((d / "in/sub").c_str(), (d / "sub.old").c_str());
                      symlink((d / "secret").c_str(), (d / "in/sub").c_str());
                  }},
                 {"a file for a link", [](Scratch &d) { WriteFile(d / "in/x.m11", Memo()); },
                  [](Scratch &d) {
                      unlink((d / "in/x.m11").c_str());
                      symlink((d / "secret/x.m11").c_str(), (d / "in/x.m11").c_str());
                  }},
                 {"a link inside for one out",
                  [](Scratch &d) {
                      WriteFile(d / "in/a.m11", Memo());
                      symlink("a.m11", (d / "in/l.m11").c_str());
                  },
                  [](Scratch &d) {
                      // The link was inside the tree when the walk judged it. The name stays and
                      // only its target changes, so that judgement no longer holds for the path.
                      unlink((d / "in/l.m11").c_str());
                      symlink((d / "secret/s.m11").c_str(), (d / "in/l.m11").c_str());
                  }},
             };
             for (const Swap &swap : swaps) {
                 for (const char *jobs : {"1", "2"}) {
                     // Clears what the run before left, the folder that was moved aside included,
                     // as a rename onto it would fail.
                     system(("rm -rf '" + dir / "in" + "' '" + dir / "out" + "' '" +
                             dir / "sub.old" + "'")
                                .c_str());
                     mkdir((dir / "in").c_str(), 0777);
                     swap.make(dir);
                     unlink((dir / "fifo").c_str());
                     mkfifo((dir / "fifo").c_str(), 0666);
                     // The fifo is the first input and holds the run up. The command is started
                     // without waiting for it, because the swap has to be made meanwhile.
                     const pid_t pid = StartMass11(
                         {"text", "-j", jobs, "-r", "-o", dir / "out", dir / "fifo", dir / "in"},
                         dir / "run.out", dir / "run.err");
                     int writer = -1;
                     const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
                     // Opening a fifo to write with O_NONBLOCK fails as long as nobody has it open
                     // to read. The first success thus shows that the command has reached its
                     // first input.
                     while ((writer = open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
                            std::chrono::steady_clock::now() < until)
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                     swap.swap(dir);
                     const std::string memo = Memo();
                     // The document and then the end of file let the command go on, now to the
                     // tree that was changed. Without a writer there is nothing to send, and the
                     // command is just waited for.
                     if (writer >= 0) {
                         (void)!write(writer, memo.data(), memo.size());
                         close(writer);
                     }
                     // The status is not checked, since the run may fail over the swapped input or
                     // still convert what it had opened. What counts is that no output holds the
                     // text from outside.
                     WaitFor(pid);
                     std::string leaked;
                     for (const std::string &name : ListTree(dir / "out"))
                         if (ReadFile(dir / ("out/" + name)).find("SECRET") != std::string::npos)
                             leaked += name + " ";
                     all += Failures({leaked.empty() ? ""
                                                     : std::string(swap.name) + " -j" + jobs +
                                                           ": the text outside was written: " +
                                                           leaked + ReadFile(dir / "run.err")});
                 }
             }
             return all;
         }},
        {"27 links that are no loop never walk a folder twice", nullptr,
         [](Scratch &dir) {
             std::string all;
             // With two links in each folder to the next, 18 levels make 2^18 = 262,144 ways to
             // the last folder, though there are only 19 folders. No link leads back, so looking
             // for loops alone would not stop the walk.
             constexpr int kLevels = 18;
             struct Shape {
                 const char *name;
                 const char *tree;  // where the folders are: in, or outside it
                 bool follow;
                 int step2;  // the second link leads this many folders on
             };
             for (const Shape &shape : {Shape{"two links to the next", "in", false, 1},
                                        Shape{"links to the next two", "in", false, 2},
                                        Shape{"out of the tree, followed", "chain", true, 1}}) {
                 system(
                     ("rm -rf '" + dir / "in" + "' '" + dir / "chain" + "' '" + dir / "out" + "'")
                         .c_str());
                 mkdir((dir / "in").c_str(), 0777);
                 // When the tree is in itself this mkdir finds it there and fails, which does no
                 // harm.
                 mkdir((dir / shape.tree).c_str(), 0777);
                 for (int i = 0; i <= kLevels; ++i)
                     mkdir((dir / (std::string(shape.tree) + "/d" + std::to_string(i))).c_str(),
                           0777);
                 for (int i = 0; i < kLevels; ++i) {
                     const std::string from =
                         dir / (std::string(shape.tree) + "/d" + std::to_string(i));
                     const std::string to = dir / (std::string(shape.tree) + "/d");
                     symlink((to + std::to_string(i + 1)).c_str(), (from + "/a").c_str());
                     // The second link goes step2 folders on but not past the last one: from d17
                     // with a step of 2 it would be d19, so min makes it d18.
                     symlink((to + std::to_string(std::min(i + shape.step2, kLevels))).c_str(),
                             (from + "/b").c_str());
                 }
                 WriteFile(
                     dir / (std::string(shape.tree) + "/d" + std::to_string(kLevels) + "/doc.m11"),
                     Memo());
                 // A chain outside the tree needs one link inside to enter it, and is walked only
                 // with --follow-links.
                 if (std::string(shape.tree) != "in")
                     symlink((dir / "chain/d0").c_str(), (dir / "in/start").c_str());
                 Run run{{"text", "-r", "-o", dir / "out", dir / "in"}};
                 // Put in right after the format, at index 1 of the arguments.
                 if (shape.follow) run.args.insert(run.args.begin() + 1, "--follow-links");
                 // Enough for 19 folders; a walk that tried each way down would be cut off here.
                 run.seconds = 20;
                 Outcome &o = run.Go();
                 int outputs = 0;
                 // The comparison is a bool and adds 0 or 1. The one document lies in the last
                 // folder, so each output beyond the first is a second visit to that folder.
                 for (const std::string &name : ListTree(dir / "out"))
                     outputs += name.find("doc.txt") != std::string::npos;
                 all += Failures(
                     {o.status == 0
                          ? ""
                          : std::string(shape.name) + ": status " + std::to_string(o.status),
                      outputs == 1 ? ""
                                   : std::string(shape.name) + ": " + std::to_string(outputs) +
                                         " outputs of one document",
                      Contains(o.err, "walked already")});
             }
             return all;
         }},
        {"28 sizes, standard output, permissions, TMPDIR and pandoc are as the docs say", nullptr,
         [](Scratch &dir) {
             std::string all;
             // A negative size is refused, never taken for no limit.
             for (const std::vector<std::string> &args :
                  {std::vector<std::string>{"text", "--max-input", "-1", Sample("memo")},
                   std::vector<std::string>{"text", "--max-input=-1", Sample("memo")},
                   std::vector<std::string>{"text", "--max-input= -2K", Sample("memo")},
                   std::vector<std::string>{"text", "--max-list=-1", "--files-from", "/dev/null"},
                   std::vector<std::string>{"odt", "--max-memory=-1", "-o", dir / "x.odt",
                                            Sample("memo")}}) {
                 // Status 2 is for a command line that is refused. The sizes come as a separate
                 // word, after an equals sign, and with a space and a unit, so each way of reading
                 // the value must see the sign. A minus sign taken into an unsigned number would
                 // turn into a huge limit.
                 Run run{args};
                 Outcome &o = run.Go();
                 all += Failures(
                     {o.status == 2 ? "" : args[1] + ": status " + std::to_string(o.status),
                      Contains(o.err, "negative")});
             }
             // -o - is standard output for a binary format too, when it is no terminal.
             for (const char *format : {"odt", "pdf", "docx"}) {
                 Run run{{format, "-o", "-", Sample("memo")}};
                 Outcome &o = run.Go();
                 // PDF files begin with %PDF-, while odt and docx are zip archives, which begin
                 // with PK. Standard output is a file here, so the case of a terminal does not
                 // arise.
                 const std::string magic = std::string(format) == "pdf" ? "%PDF-" : "PK";
                 all += Failures({o.status == 0 ? ""
                                                : std::string(format) + " -o -: status " +
                                                      std::to_string(o.status) + o.err,
                                  o.out.compare(0, magic.size(), magic) == 0
                                      ? ""
                                      : std::string(format) + " -o -: no package"});
             }
             // Two packages one after the other in a single stream would be no valid file, so the
             // command line is refused with 2.
             Run two{{"odt", "-o", "-", Sample("memo"), Sample("tabs")}};
             all += Failures({two.Go().status == 2 ? "" : "odt -o - of two: not refused"});
             // Replacing an output keeps its permissions.
             mkdir((dir / "out").c_str(), 0777);
             // Two modes narrower than the usual 0644, so an output made anew with default
             // permissions would show.
             for (mode_t mode : {mode_t{0600}, mode_t{0640}}) {
                 // The output once named as a file and once found in an output folder, where the
                 // memo's is memo.txt.
                 for (const std::string &output : {dir / "p.txt", dir / "out/memo.txt"}) {
                     WriteFile(output, "old\n");
                     chmod(output.c_str(), mode);
                     Run run{{"text", "-o", output == dir / "p.txt" ? output : dir / "out",
                              Sample("memo"), Sample("tabs")}};
                     // The second input is there for the folder case; with -o naming a single file
                     // it is dropped again.
                     if (output == dir / "p.txt") run.args.pop_back();
                     Outcome &o = run.Go();
                     struct stat st {};
                     stat(output.c_str(), &st);
                     // The content must be new and the mode the old one. The message gives the
                     // mode in decimal: 0640 appears as 416.
                     all += Failures(
                         {o.status == 0 ? "" : output + ": status " + std::to_string(o.status),
                          ReadFile(output) == MemoText() ? "" : output + ": not replaced",
                          (st.st_mode & 0777) == mode
                              ? ""
                              : output + ": mode " + std::to_string(st.st_mode & 0777)});
                 }
             }
             // docx through pandoc with a TMPDIR that is not there says so.
             Run tmp{{"docx-pandoc", "-o", dir / "t.docx", Sample("memo")}};
             const std::string missing = dir / "no-such-folder";
             tmp.inChild = [missing] { setenv("TMPDIR", missing.c_str(), 1); };
             Outcome &t = tmp.Go();
             // The space after the path checks that the folder itself is named, not some file that
             // was to be made in it.
             all += Failures({t.status == 1 ? "" : "TMPDIR: status " + std::to_string(t.status),
                              Contains(t.err, "TMPDIR"), Contains(t.err, missing + " ")});
             // A pandoc that never exits is stopped.
             mkdir((dir / "bin").c_str(), 0777);
             WriteFile(dir / "bin/pandoc",
                       "#!/bin/sh\ncase \"$1\" in --version) echo 'pandoc 3.1.3'; exit 0;; esac\n"
                       "exec sleep 1000\n");
             // The search along PATH passes over files that are not executable, and another pandoc
             // could then be found.
             chmod((dir / "bin/pandoc").c_str(), 0755);
             Run hang{{"docx-pandoc", "-o", dir / "h.docx", Sample("memo")}};
             // bin comes first, so its pandoc is found before an installed one; the rest of PATH
             // is kept for whatever else the command needs.
             const std::string path = dir / "bin" + ":" + (getenv("PATH") ? getenv("PATH") : "");
             hang.inChild = [path] { setenv("PATH", path.c_str(), 1); };
             // Longer than the default, since the command has to reach its own limit on pandoc
             // first. Were Go to kill it, the status would be -2.
             hang.seconds = 90;
             Outcome &h = hang.Go();
             // The run fails by itself, says that pandoc did not finish, and leaves no h.docx that
             // could be taken for a result.
             all += Failures(
                 {h.status == 1 ? ""
                                : "a pandoc that never exits: status " + std::to_string(h.status),
                  Contains(h.err, "did not finish"),
                  access((dir / "h.docx").c_str(), F_OK) != 0 ? "" : "h.docx was written"});
             return all;
         }},
    };
    return rows;
}

}  // namespace
