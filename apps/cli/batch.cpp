// SPDX-License-Identifier: Apache-2.0
#include "batch.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "inputs.h"
#include "job.h"
#include "messages.h"
#include "output_safety.h"
#include "plan.h"
#include "pool.h"
#include "progress.h"
#include "system/file_lock.h"
#include "system/folders.h"
#include "system/interruption_note.h"
#include "system/links.h"
#include "system/output.h"

namespace mass11 {

namespace {

bool IsDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char *StatusName(JobStatus status) {
    switch (status) {
    case JobStatus::kConverted: return "converted";
    case JobStatus::kWarned: return "warned";
    case JobStatus::kFailed: return "failed";
    case JobStatus::kSkipped: return "skipped";
    }
    return "failed";
}

// The real path the folder path names or would name once made: its
// parent's real path and its last name when it is not there yet.
std::string RealFolderPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string real = RealPath(path);
    if (!real.empty()) return real;
    const size_t slash = path.find_last_of('/');
    const std::string parent = RealPath(slash == std::string::npos ? "."
                                        : slash == 0               ? "/"
                                                                   : path.substr(0, slash));
    if (parent.empty()) return std::string();
    return (parent == "/" ? "" : parent) + "/" +
           (slash == std::string::npos ? path : path.substr(slash + 1));
}

// Empty unless the output folder lies inside a folder the run walks
// (however either is spelt): the files in it would be dropped from the walk,
// or the run's outputs taken as inputs. The folder walked itself is refused
// by the walk.
std::string OutputFolderInTree(const RunPlan &plan) {
    if (!plan.toFolder || !plan.inputs.recursive) return std::string();
    const std::string output = RealFolderPath(plan.output);
    if (output.empty()) return std::string();
    for (const std::string &name : plan.inputs.names) {
        if (name == "-" || !IsDirectory(name)) continue;
        const std::string root = RealPath(name);
        if (root.empty() || output.size() <= root.size() ||
            output.compare(0, root.size(), root) != 0 ||
            (root != "/" && output[root.size()] != '/'))
            continue;
        return "-o " + plan.output + " is inside the folder walked " + name +
               ": its outputs would be among the inputs, and the files already in it would " +
               "not be converted; nothing was converted (-o must name a folder outside it)";
    }
    return std::string();
}

std::string Megabytes(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

// The record of the run: one JSON object per input, each written whole the
// moment the input is finished (so in the order they finish, not in input
// order), so that an interrupted run's record lists every output it left.
class Report {
  public:
    // Refused when another run holds the report: truncated only once this
    // run holds it, so that two runs never mix their lines in one file.
    bool Open(const std::string &path) {
        path_ = path;
        fd_ = OpenToLock(path);
        if (fd_ < 0) {
            Message("cannot write the report " + path + ": " + strerror(errno));
            return false;
        }
        // A fifo or a device (-o /dev/stdout) is written into as it is.
        std::string why;
        struct stat st;
        if (fstat(fd_, &st) != 0)
            why = strerror(errno);
        else if (!S_ISREG(st.st_mode))
            return true;
        else if (!LockExclusively(fd_))
            why = errno == EWOULDBLOCK ? "another run is writing it" : strerror(errno);
        else if (ftruncate(fd_, 0) != 0)
            why = strerror(errno);
        else
            IdentityOf(st, &identity_);
        if (why.empty()) return true;
        Message("cannot write the report " + path + ": " + why + "; nothing was converted");
        close(fd_);
        fd_ = -1;
        return false;
    }
    // The report's file, which no input may be (none when unknown).
    const FileIdentity &identity() const { return identity_; }
    ~Report() {
        if (fd_ >= 0) close(fd_);
    }
    // False once a write failed (said once).
    // toStandardOutput: where a converted input without an output file went.
    bool Add(const Job &job, const JobResult &result, bool toStandardOutput) {
        if (fd_ < 0) return true;
        nlohmann::ordered_json line;
        AddName(line, "input", job.input);
        if (!job.outputPath.empty())
            AddName(line, "output", job.outputPath);
        else if (toStandardOutput && job.note.empty() && job.refusal.empty())
            line["output"] = "-";
        else
            line["output"] = nullptr;
        line["status"] = StatusName(result.status);
        line["message"] = Utf8Escaped(result.message);
        line["input_bytes"] = result.inputBytes;
        line["output_bytes"] = result.outputBytes;
        line["lines"] = result.lines;
        line["pages"] = result.pages;
        line["milliseconds"] = static_cast<uint64_t>(result.milliseconds * 1000 + 0.5) / 1000.0;
        const std::string text = line.dump() + "\n";
        // One write a line: a line is in the file whole or not at all. A
        // short write (the disk full) is cut back to the last whole line.
        ssize_t n;
        while ((n = write(fd_, text.data(), text.size())) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(text.size())) {
            written_ += text.size();
            return true;
        }
        const int why = n < 0 ? errno : ENOSPC;
        if (ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
        }
        Message("cannot write the report " + path_ + ": " + strerror(why) +
                "; it ends at its last whole line");
        close(fd_);
        fd_ = -1;
        return false;
    }

  private:
    // A name as the report keeps it: as text, with any byte that is not
    // UTF-8 written \xHH; such a name also in base64 (NAME_base64), so that
    // two names never become one.
    static void AddName(nlohmann::ordered_json &line, const char *key, const std::string &name) {
        const std::string text = Utf8Escaped(name);
        line[key] = text;
        if (text != name) line[std::string(key) + "_base64"] = Base64(name);
    }

    std::string path_;
    int fd_ = -1;
    FileIdentity identity_;
    uint64_t written_ = 0;  // bytes of whole lines in the file
};

// The results: recorded in the report and counted for an interruption the
// moment each is finished, on its job's thread; then, as they are handed back
// in input order, counted for the summary, said, and written to standard
// output when that is where they go.
class RunAccount {
  public:
    RunAccount(const RunPlan &plan, bool label, ProgressBar &bar, Report &report)
        : toStandardOutput_(plan.toStandardOutput),
          recordsHere_(plan.toStandardOutput && !plan.job.streamToStandardOutput),
          label_(label),
          bar_(bar),
          report_(report) {}

    // On the job's thread, as it finishes (and is counted for an interruption).
    void Finished(const Job &job, const JobResult &result) {
        std::lock_guard<std::mutex> guard(reportLock_);
        if (!report_.Add(job, result, toStandardOutput_)) reportFailed_.store(true);
    }

    // Results kept for standard output are written there first, and only
    // then recorded and counted, as they arrived or failed.
    void Take(const Job &job, JobResult &result) {
        // The interruption ends the run and has the last word.
        if (result.cutShort) return;
        if (recordsHere_) {
            if ((result.status == JobStatus::kConverted || result.status == JobStatus::kWarned) &&
                !WriteOut(job, result.text)) {
                result.status = JobStatus::kFailed;
                result.message = InputName(job.input) + ": " + standardOutput_.error();
                result.outputBytes = 0;
            }
            result.text.clear();
            if (!RecordFinishedInput(false, [&] { Finished(job, result); })) return;
        }
        ++handed_;
        // A skipped input is not read.
        if (result.status != JobStatus::kSkipped) bytesRead_ += result.inputBytes;
        switch (result.status) {
        case JobStatus::kConverted: ++converted_; break;
        case JobStatus::kWarned: ++warned_; break;
        case JobStatus::kFailed: ++failed_; break;
        case JobStatus::kSkipped: ++skipped_; break;
        }
        // An output left by --skip-existing is counted, not said.
        if (!result.message.empty() &&
            !(result.status == JobStatus::kSkipped && job.note.empty())) {
            bar_.Clear();
            Message(result.status == JobStatus::kWarned ? "warning: " + result.message
                                                        : result.message);
        }
        if (result.status == JobStatus::kFailed) status_ = 1;
        result.text.clear();
    }

    // The summary line, for a run of more than one input: each input in
    // exactly one of the four counts.
    void Summarize() const {
        // An empty list (a find that matched nothing) or empty folders: said, not an error.
        if (handed_ == 0) Message("0 files: the folders and the list given hold none to convert");
        if (handed_ <= 1) return;
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        char line[256];
        snprintf(line, sizeof line,
                 "%zu files: %zu converted, %zu warned about, %zu skipped, %zu failed; %s read in "
                 "%.2f s",
                 handed_, converted_, warned_, skipped_, failed_, Megabytes(bytesRead_).c_str(),
                 seconds);
        Message(line);
    }

    int status() const { return reportFailed_.load() ? 1 : status_; }

  private:
    // False when the text did not arrive whole.
    bool WriteOut(const Job &job, const std::string &text) {
        if (label_) {
            standardOutput_.Write((firstLabel_ ? "" : "\n") + std::string("==> ") +
                                  TerminalSafe(InputName(job.input)) + " <==\n");
            firstLabel_ = false;
        }
        standardOutput_.Write(text);
        return standardOutput_.Flush();
    }

    const bool toStandardOutput_;
    const bool recordsHere_;  // results are recorded as they are handed back
    const bool label_;        // ==> NAME <== before each document
    ProgressBar &bar_;
    Report &report_;
    DescriptorOutput standardOutput_{1, "standard output"};
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    int status_ = 0;
    size_t converted_ = 0, failed_ = 0, skipped_ = 0, warned_ = 0, handed_ = 0;
    uint64_t bytesRead_ = 0;
    bool firstLabel_ = true;
    std::mutex reportLock_;  // jobs finish on several threads at once
    std::atomic<bool> reportFailed_{false};
};

}  // namespace

std::unique_ptr<FilterModule> LoadModuleOrSay(const std::string &path) {
    std::string error;
    std::unique_ptr<FilterModule> module = LoadFilterModule(path, &error);
    if (!module) Message(error + " (choose one with --module PATH or MASS11_MODULE)");
    return module;
}

int Convert(const RendererInfo &renderer, const Settings &settings) {
    RunPlan plan;
    if (!PlanRun(renderer, settings, &plan)) return 1;
    const std::string inTree = OutputFolderInTree(plan);
    if (!inTree.empty()) {
        Message(inTree);
        return 1;
    }
    if (plan.toFolder && !IsDirectory(plan.output) && !MakeFolder(plan.output)) {
        // mass11 text -o *.m11: the shell made the first document the output.
        if (errno == EEXIST)
            Message("-o " + plan.output +
                    ": with several inputs, -o names the folder the "
                    "outputs go into, and " +
                    plan.output + " is a file; nothing was converted (is it one of the inputs?)");
        else
            Message("cannot create the folder " + plan.output + ": " + strerror(errno));
        return 1;
    }
    std::unique_ptr<FilterModule> module = LoadModuleOrSay(settings.module);
    if (!module) return 1;
    SetStreamBufferKilobytes(settings.bufferKb);
    plan.job.module = module.get();

    struct stat st;
    if (plan.toFolder && stat(plan.output.c_str(), &st) == 0) {
        plan.inputs.skipOutputFolder = true;
        IdentityOf(st, &plan.inputs.outputFolder);
    }
    InputIndex index(plan.inputs);
    if (plan.toFolder || plan.beside)
        plan.job.replace.inputNamed = [&index](const FileIdentity &id) { return index.Find(id); };

    size_t total = 0;
    const bool barShown = plan.several && !settings.quiet && isatty(2);
    if (barShown) {
        // Counted beforehand for the bar alone: the folders are walked twice.
        InputOptions listed = plan.inputs;
        listed.skipFound = nullptr;  // a file skipped is counted too: it need not be read
        InputSource counting(listed);
        InputItem item;
        while (counting.Next(&item)) ++total;
    }
    if (plan.several) {
        // Named inputs alone are counted by their number; a walk, only when
        // the bar has counted it. Planned before the report is made: a run
        // interrupted once its report is there always says how far it came.
        const size_t named =
            settings.recursive || !settings.filesFrom.empty() ? total : settings.inputs.size();
        PlanInterruptionNote(named, barShown, plan.toFolder || plan.beside);
    }

    Report report;
    if (!settings.report.empty()) {
        const std::string refusal =
            CheckReport(settings.report, index, settings.filesFrom, settings.force);
        if (!refusal.empty()) {
            Message(refusal);
            return 1;
        }
        if (!report.Open(settings.report)) return 1;
        plan.job.report = report.identity();
        // The run's own report, found in a folder walked, is named as the
        // report by its job rather than skipped as a file that is no document.
        if (plan.inputs.skipFound)
            plan.inputs.skipFound = [skip = plan.inputs.skipFound,
                                     own = plan.job.report](const std::string &path) {
                struct stat st;
                FileIdentity found;
                if (stat(path.c_str(), &st) == 0 && IdentityOf(st, &found) && found == own)
                    return std::string();
                return skip(path);
            };
    }

    ProgressBar bar(total, barShown);

    JobSource source(plan);
    if (!settings.report.empty()) source.ClaimReport(settings.report);
    RunAccount account(plan, settings.label, bar, report);
    plan.job.recordedByCaller = plan.toStandardOutput && !plan.job.streamToStandardOutput;
    if (!plan.job.recordedByCaller)
        plan.job.finished = [&account](const Job &job, const JobResult &result) {
            account.Finished(job, result);
        };
    RunJobs([&](Job *job) { return source.Next(job); }, plan.threads,
            [&](const Job &job) { return RunJob(job, plan.job); },
            [&](const Job &job, JobResult &result) { account.Take(job, result); },
            [&](size_t finished, const std::string &current) { bar.Show(finished, current); });
    bar.Clear();
    if (!settings.quiet) account.Summarize();
    return account.status();
}

}  // namespace mass11
