/*
 * Carries out one job and sums it up in a JobResult. RunJob times the work and turns exceptions
 * into a failed result, while RunJobUnguarded opens the input, picks a file, standard output or
 * memory as the destination, and hands both to Render. Render chains the renderer, optional line
 * wrapping and the output, drives the document through them, then finishes the wrapping before it
 * flushes the output. The input size must be known before Render starts, because the output limit
 * is worked out from it.
 */
#include "job.h"

#include <errno.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <vector>

#include "filter/host_file.h"
#include "inputs.h"
#include "system/output.h"
#include "writers/line_wrap.h"

namespace mass11 {

namespace {

std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renders one opened document into out.
bool Render(HostFile *file, Output &out, const std::string &input, const JobSettings &settings,
            JobResult *result) {
    // A copy, because the settings are const here and the title derived from this input must not
    // carry over to another job.
    RenderOptions options = settings.options;
    if (options.title.empty()) options.title = input == "-" ? InputName(input) : BaseName(input);
    std::unique_ptr<WrappingOutput> wrapping;
    if (settings.width != 0) wrapping = std::make_unique<WrappingOutput>(out, settings.width);
    // The renderer writes to target, but the limit, the final flush and the byte count belong to
    // out, so they apply to the text after wrapping.
    Output &target = wrapping ? *wrapping : out;
    out.Limit(
        OutputLimit(*settings.renderer, result->inputBytes),
        InputName(input) + ": the " + settings.renderer->name + " output would be more than " +
            std::to_string(settings.renderer->outputMultiple) + " times the input: not written");
    std::unique_ptr<Renderer> renderer = settings.renderer->make(target, options);
    if (target.failed() || out.failed()) {  // the renderer could not be made
        result->message = input + ": " + (target.failed() ? target.error() : out.error());
        return false;
    }
    DocumentRun run = RunDocument(*settings.module, file, *renderer, settings.page);
    if (!run.ok) {
        result->message = input + ": " + run.error;
        return false;
    }
    // Finish comes before out.Flush(), so that anything it still passes on is flushed too. It can
    // fail through either output, hence the choice of message.
    if (wrapping && !wrapping->Finish()) {
        result->message = wrapping->failed() ? wrapping->error() : out.error();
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
        result->message = InputName(input) + ": " + run.doubt + "; is it a Mass 11 document?";
        // By now the output has been flushed. Returning false makes the caller abandon a file or
        // withhold text held in memory, but what was streamed to standard output has already gone
        // out.
        if (settings.strict) {
            result->message += " (--strict)";
            return false;
        }
        result->status = JobStatus::kWarned;
    }
    return true;
}

// Everything but the guard against exceptions.
JobResult RunJobUnguarded(const Job &job, const JobSettings &settings) {
    JobResult result;
    // When both are set the note wins: the job counts as skipped, not failed.
    if (!job.note.empty() || !job.refusal.empty()) {
        result.status = job.note.empty() ? JobStatus::kFailed : JobStatus::kSkipped;
        result.message = job.note.empty() ? job.refusal : job.note;
        return result;
    }
    std::vector<uint8_t> standardInput;
    FdHostFile fileInput;
    std::unique_ptr<MemoryHostFile> memoryInput;
    HostFile *file = nullptr;
    std::string error;
    FileIdentity identity;
    bool identified = false;
    struct stat st;
    if (job.input == "-") {
        // Only a regular file on standard input gets an identity. With "-o a.txt - < a.txt" the
        // check below can then tell that the output is the input; a pipe has no such file.
        identified = fstat(0, &st) == 0 && S_ISREG(st.st_mode) && IdentityOf(st, &identity);
        if (!ReadAll(0, &standardInput, &error)) {
            result.message = error;
            return result;
        }
        memoryInput = std::make_unique<MemoryHostFile>(standardInput);
        file = memoryInput->host();
        result.inputBytes = standardInput.size();
    } else {
        if (!fileInput.Open(job.input, &error)) {
            result.message = error;
            return result;
        }
        // Asks the open descriptor rather than the path, so the identity is that of the file being
        // read even if the path is renamed meanwhile.
        identified = fstat(fileInput.fd, &st) == 0 && IdentityOf(st, &identity);
        file = fileInput.host();
        result.inputBytes = static_cast<uint64_t>(fileInput.Size());
    }

    bool ok = false;
    if (!job.outputPath.empty()) {
        const OutputCheck check = CheckOutput(job.input, identified ? &identity : nullptr,
                                              job.outputPath, job.namedOutput, settings.replace);
        if (!check.refusal.empty()) {
            result.status = check.skip ? JobStatus::kSkipped : JobStatus::kFailed;
            result.message = check.refusal;
            return result;
        }
        // errno is tested right after this call, so nothing that could change it may come in
        // between.
        std::unique_ptr<FileOutput> out = FileOutput::Create(job.outputPath, &error);
        // The folders of a mirrored tree are made when first written to.
        if (!out && errno == ENOENT && job.makeFolders) {
            if (!MakeParentFolders(job.outputPath, &result.message)) return result;
            out = FileOutput::Create(job.outputPath, &error);
        }
        if (!out) {
            result.message = error;
            return result;
        }
        // Set before Render, which may change it to kWarned; set afterwards, it would wipe out the
        // warning.
        result.status = JobStatus::kConverted;
        // Commit is reached only when Render succeeded. Render leaves a message for its own
        // failures, so an empty one afterwards points to Commit.
        ok = Render(file, *out, job.input, settings, &result) && out->Commit(check.replace);
        if (!ok && result.message.empty()) result.message = out->error();
        if (!ok) out->Abandon();
    } else if (settings.streamToStandardOutput) {
        DescriptorOutput out(1, "standard output");
        result.status = JobStatus::kConverted;
        ok = Render(file, out, job.input, settings, &result);
    } else {
        StringOutput out;
        result.status = JobStatus::kConverted;
        ok = Render(file, out, job.input, settings, &result);
        if (ok) result.text = out.text();
    }
    if (!ok) result.status = JobStatus::kFailed;
    return result;
}

}  // namespace

JobResult RunJob(const Job &job, const JobSettings &settings) {
    auto start = std::chrono::steady_clock::now();
    JobResult result;
    // One input that cannot be converted (out of memory, say) must not stop
    // the others.
    try {
        result = RunJobUnguarded(job, settings);
    } catch (const std::exception &e) {
        // Starts afresh, so that no text, counts or status from the broken run remain beside the
        // message.
        result = JobResult();
        result.message = job.input + ": " + e.what();
    }
    result.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace mass11
