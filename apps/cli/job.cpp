// SPDX-License-Identifier: Apache-2.0
#include "job.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "filter/document_check.h"
#include "filter/host_file.h"
#include "inputs.h"
#include "system/input_file.h"
#include "system/interruption_note.h"
#include "system/output.h"
#include "system/temporary_files.h"

namespace mass11 {

namespace {

std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renders one opened document into out.
bool Render(HostFile *file, Output &out, const std::string &input, const JobSettings &settings,
            JobResult *result) {
    // Refused before a byte is written, standard output included.
    if (settings.strict) {
        const DocumentVerdict structure = CheckDocument(file);
        if (!structure.IsDocument() && structure.kind != DocumentKind::kUnreadable) {
            result->message = InputName(input) + ": " + structure.Describe() + " (--strict)";
            return false;
        }
    }
    RenderOptions options = settings.options;
    if (options.title.empty()) options.title = input == "-" ? InputName(input) : BaseName(input);
    out.Limit(
        OutputLimit(*settings.renderer, result->inputBytes),
        InputName(input) + ": the " + settings.renderer->name + " output would be more than " +
            std::to_string(settings.renderer->outputMultiple) + " times the input: not written");
    std::unique_ptr<Renderer> renderer = settings.renderer->make(out, options);
    if (out.failed()) {  // the renderer could not be made
        result->message = input + ": " + out.error();
        return false;
    }
    DocumentRun run = RunDocument(*settings.module, file, *renderer, settings.page);
    if (!run.ok) {
        result->message = input + ": " + run.error;
        return false;
    }
    if (!out.Flush()) {
        result->message = out.error();
        return false;
    }
    result->lines = run.counts.lines;
    result->pages = run.pages;
    result->outputBytes = out.written();
    if (!run.doubt.empty()) {
        result->message = InputName(input) + ": " + run.doubt;
        if (settings.strict) {
            result->message += " (--strict)";
            return false;
        }
        result->status = JobStatus::kWarned;
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// The job is finished: its time taken, and the run told and the input counted,
// unless an interruption came first. committed: its output was committed in
// the KeptTogether scope around this call.
void Finish(const Job &job, const JobSettings &settings, Clock::time_point start, JobResult *result,
            bool committed) {
    result->milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (settings.recordedByCaller) return;
    result->cutShort = !RecordFinishedInput(committed, [&] {
        if (settings.finished) settings.finished(job, *result);
    });
}

// Everything but the guard against exceptions. *finished: Finish was called.
JobResult RunJobUnguarded(const Job &job, const JobSettings &settings, Clock::time_point start,
                          bool *finished) {
    JobResult result;
    if (!job.note.empty() || !job.refusal.empty()) {
        result.status = job.note.empty() ? JobStatus::kFailed : JobStatus::kSkipped;
        result.message = job.note.empty() ? job.refusal : job.note;
        return result;
    }
    // --skip-existing: an output that is there already is left, and its input
    // not even opened. (An output that is the input itself is found below.)
    if (!job.outputPath.empty() && settings.replace.skipExisting) {
        const OutputCheck early =
            CheckOutput(job.input, nullptr, job.outputPath, job.namedOutput, settings.replace);
        if (early.skip) {
            result.status = JobStatus::kSkipped;
            result.message = early.refusal;
            return result;
        }
    }
    // Made by this run, or named as an input too: the report is no document
    // (looked at before it is opened: while empty, it would be read as a
    // stream, with no identity).
    struct stat named;
    FileIdentity namedIdentity;
    if (settings.report.inode != 0 && job.input != "-" && stat(job.input.c_str(), &named) == 0 &&
        IdentityOf(named, &namedIdentity) && namedIdentity == settings.report) {
        result.message = InputName(job.input) + " is this run's report: not converted";
        return result;
    }
    FdHostFile input;
    std::string error;
    int opened = -1;
    if (job.folder) {
        // Where the walk found it: what it looked at is what is read.
        opened = OpenInputFileAt(*job.folder, job.name, job.followLink);
        struct stat at;
        if (opened < 0) {
            result.message = job.input + ": " +
                             (errno == ELOOP ? "became a link after the walk found it: not read"
                                             : OpenFailure(errno));
            return result;
        }
        if (job.expected.inode != 0 &&
            (fstat(opened, &at) != 0 || at.st_dev != job.expected.device ||
             at.st_ino != job.expected.inode)) {
            close(opened);
            result.message = job.input + " changed while the folder was walked: not read";
            return result;
        }
    }
    if (!input.OpenDocument(job.input, settings.maxInputBytes, &error, opened)) {
        result.message = error + (input.tooLarge ? " (--max-input)" : "");
        return result;
    }
    FileIdentity identity;
    struct stat st;
    const bool identified = !input.stream && fstat(input.fd, &st) == 0 && IdentityOf(st, &identity);
    HostFile *file = input.host();
    result.inputBytes = static_cast<uint64_t>(input.Size());
    // An input that changed while it was read gave a mixture of two files,
    // and one whose read failed only its start.
    auto unchanged = [&] { return input.ReadAsOpened(&result.message); };

    bool ok = false;
    if (!job.outputPath.empty()) {
        const OutputCheck check = CheckOutput(job.input, identified ? &identity : nullptr,
                                              job.outputPath, job.namedOutput, settings.replace);
        if (!check.refusal.empty()) {
            result.status = check.skip ? JobStatus::kSkipped : JobStatus::kFailed;
            result.message = check.refusal;
            return result;
        }
        if (check.writeInto) {
            // A device or a fifo is written into as it is, never replaced.
            const int fd = OpenSpecialForWriting(job.outputPath);
            if (fd < 0) {
                result.message = "cannot write " + job.outputPath + ": " + strerror(errno);
                return result;
            }
            DescriptorOutput out(fd, job.outputPath);
            result.status = JobStatus::kConverted;
            ok = Render(file, out, job.input, settings, &result) && unchanged();
            if (!ok && result.message.empty()) result.message = out.error();
            close(fd);
            if (!ok) result.status = JobStatus::kFailed;
            return result;
        }
        // A link is followed: the file it leads to is the one replaced.
        const std::string &path = check.target.empty() ? job.outputPath : check.target;
        std::unique_ptr<FileOutput> out = FileOutput::Create(path, &error);
        // The folders of a mirrored tree are made when first written to:
        // those of the output's own path below the output folder, never
        // those a link there leads to.
        if (!out && errno == ENOENT && job.makeFolders && check.target.empty()) {
            if (!MakeParentFolders(path, settings.outputFolder, &result.message)) return result;
            out = FileOutput::Create(path, &error);
        }
        if (!out) {
            // A link there is named with where it leads.
            result.message = check.target.empty()
                                 ? error
                                 : InputName(job.input) + ": its output " + job.outputPath +
                                       " is a link to " + check.target + ": " + strerror(errno);
            return result;
        }
        if (check.replace) out->KeepPermissionsOf(path);
        result.status = JobStatus::kConverted;
        ok = Render(file, *out, job.input, settings, &result) && unchanged();
        if (ok) {
            KeptTogether together;  // the output and its record
            ok = out->Commit(check.replace);
            if (ok) {
                Finish(job, settings, start, &result, true);
                *finished = true;
            }
        }
        if (!ok && result.message.empty()) result.message = out->error();
        if (!ok) out->Abandon();
    } else if (settings.streamToStandardOutput) {
        DescriptorOutput out(1, "standard output");
        result.status = JobStatus::kConverted;
        ok = Render(file, out, job.input, settings, &result) && unchanged();
    } else {
        StringOutput out;
        result.status = JobStatus::kConverted;
        ok = Render(file, out, job.input, settings, &result) && unchanged();
        if (ok) result.text = out.text();
    }
    if (!ok) result.status = JobStatus::kFailed;
    return result;
}

}  // namespace

JobResult RunJob(const Job &job, const JobSettings &settings) {
    const Clock::time_point start = Clock::now();
    JobResult result;
    bool finished = false;
    // One input that cannot be converted (out of memory, say) must not stop
    // the others.
    try {
        result = RunJobUnguarded(job, settings, start, &finished);
    } catch (const std::exception &e) {
        result = JobResult();
        result.message = job.input + ": " + e.what();
    }
    if (!finished) Finish(job, settings, start, &result, false);
    return result;
}

}  // namespace mass11
