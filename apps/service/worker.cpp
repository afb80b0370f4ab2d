// SPDX-License-Identifier: Apache-2.0
#include "worker.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "filter/document_check.h"
#include "filter/host_file.h"
#include "filter/module.h"
#include "filter/run_document.h"
#include "filter/session.h"
#include "system/output.h"
#include "wire.h"
#include "writers/registry.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MASS11_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define MASS11_SANITIZED 1
#endif
#endif

extern char **environ;

namespace mass11::service {

namespace {

// Larger than any document the service accepts; a frame beyond it is not ours.
constexpr uint64_t kMaxJobFrame = uint64_t(1) << 36;

// An allocation that fails at the memory limit ends the worker at once with a
// status the supervisor reads as "memory": unwinding through the filter's C
// frames is not possible, and a half-built document is of no use.
void OutOfMemory() {
    static const char message[] = "mass11 serve: a worker reached its memory limit\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(kExitOutOfMemory);
}

void EmptyFolder(const char *folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator entry(folder, ec), end; !ec && entry != end;
         entry.increment(ec)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry->path(), ignored);
    }
}

FilterIdentity Identify(const FilterModule &module) {
    const FilterInfo info = IdentificationOf(module);
    FilterIdentity identity;
    identity.name.assign(info.name, strnlen(info.name, sizeof info.name));
    identity.kind = info.kind;
    identity.version = static_cast<uint32_t>(info.version);
    return identity;
}

void Fault(const std::string &fault) {
    if (fault.empty() || !TestFaultsArmed()) return;
    if (fault == "crash") {
        // What the module's stack-overrun exception does on this platform.
        pthread_kill(pthread_self(), SIGSEGV);
        _exit(128 + SIGSEGV);
    }
    if (fault == "hang")
        for (;;) pause();
    if (fault == "orphan") {
        // What a conversion through pandoc leaves when it is cut short: a
        // child of the worker, and a file of the request in the temporary folder.
        const char *folder = getenv("TMPDIR");
        pid_t child = -1;
        char *const args[] = {const_cast<char *>("sleep"), const_cast<char *>("3600"), nullptr};
        posix_spawnp(&child, "sleep", nullptr, nullptr, args, environ);
        const std::string path =
            std::string(folder != nullptr ? folder : "/tmp") + "/child-" + std::to_string(child);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) close(fd);
        for (;;) pause();
    }
    if (fault == "memory") {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (;;) {
            blocks.emplace_back(new char[1 << 24]);
            memset(blocks.back().get(), 1, 1 << 24);
        }
    }
}

ConversionResult Convert(const FilterModule &module, const ConversionJob &job,
                         const WorkerSettings &settings) {
    ConversionResult result;
    const Clock::time_point start = Clock::now();
    MemoryHostFile input(reinterpret_cast<const uint8_t *>(job.body.data()), job.body.size());
    // The structure first: a body that is not a document is not converted.
    const DocumentVerdict verdict = CheckDocument(input.host());
    if (verdict.kind == DocumentKind::kNotDocument || verdict.kind == DocumentKind::kUnreadable) {
        result.outcome = Outcome::kNotDocument;
        result.verdict = verdict.Describe();
        return result;
    }
    if (verdict.kind == DocumentKind::kDamaged) result.verdict = verdict.Describe();
    result.outcome = Outcome::kConverted;
    if (job.format.empty()) return result;
    const RendererInfo *renderer = FindRenderer(job.format);
    if (renderer == nullptr) {
        result.outcome = Outcome::kBadOption;
        result.message = "no format named " + job.format;
        return result;
    }

    RenderOptions options;
    for (const auto &[name, value] : job.options) options.values[name] = value;
    options.title = job.title;
    // A package that would not fit the worker's memory is refused by its
    // renderer with a message, rather than ending the worker.
    bool boundByClient = false;  // the client's own max-memory, below the worker's
    for (const FormatOption &option : renderer->options)
        if (option.name == "max-memory" && settings.memoryBytes != 0) {
            std::string &bound = options.values[option.name];
            const uint64_t most = settings.memoryBytes / 2;
            if (bound.empty() || strtoull(bound.c_str(), nullptr, 10) > most)
                bound = std::to_string(most);
            for (const auto &[name, value] : job.options)
                boundByClient |= name == option.name && value == bound;
        }

    StringOutput out;
    const std::string tooLarge = "the " + renderer->name + " output would be more than " +
                                 std::to_string(renderer->outputMultiple) + " times the input";
    out.Limit(OutputLimit(*renderer, job.body.size()), tooLarge);
    std::unique_ptr<Renderer> listener = renderer->make(out, options);
    PageRequest page;
    page.page = job.page;
    page.linesPerPage = job.pageLines;
    DocumentRun run;
    bool ok = !out.failed();
    if (ok) {
        run = RunDocument(module, input.host(), *listener, page);
        ok = run.ok && out.Flush();
    }
    if (ok) result.output = out.text();
    result.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!ok) {
        // Each failure once: the document's (422), the request's (400, 404),
        // else the service's own resources (500), which a client may retry.
        result.output.clear();
        result.outcome = Outcome::kServerFailed;
        result.message = out.failed()        ? out.error()
                         : run.error.empty() ? "the conversion failed"
                                             : run.error;
        if (out.failed() && out.error() == tooLarge) {
            result.outcome = Outcome::kFailed;
        } else if (out.failed() && boundByClient &&
                   out.error().find("(--max-memory)") != std::string::npos) {
            result.outcome = Outcome::kBadOption;
            result.message = "parameter 'max-memory' is too small for this document";
        } else if (!out.failed() && job.page != 0 && run.error.rfind("there is no page", 0) == 0) {
            result.outcome = Outcome::kNoPage;
        }
        return result;
    }
    result.lines = run.counts.lines;
    result.pages = run.pages;
    result.doubt = run.doubt;
    result.outcome = Outcome::kConverted;
    if (!job.keepOutput) result.output.clear();
    return result;
}

}  // namespace

bool TestFaultsArmed() {
    const char *value = getenv(kTestFaultVariable);
    return value != nullptr && strcmp(value, "1") == 0;
}

int RunWorker(const WorkerSettings &settings) {
    // The worker ends with its supervisor, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 1;
    signal(SIGPIPE, SIG_IGN);
    // The supervisor's SIGTERM drains the service; a worker finishes the
    // document it has and ends when its socket closes.
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
#ifndef MASS11_SANITIZED
    // The sanitizers reserve terabytes of address space for themselves; under
    // them the limit is left to the deadline and the machine.
    if (settings.memoryBytes != 0) {
        struct rlimit limit = {settings.memoryBytes, settings.memoryBytes};
        setrlimit(RLIMIT_AS, &limit);
    }
#endif
    std::set_new_handler(OutOfMemory);
    // What a conversion writes (pandoc's files) is for this service alone.
    umask(077);
    const char *folder = getenv("TMPDIR");

    std::string error;
    std::unique_ptr<FilterModule> module = LoadFilterModule(settings.module, &error);
    if (!module) {
        fprintf(stderr, "mass11 serve: %s\n", error.c_str());
        return kExitNoModule;
    }
    if (WriteFrame(settings.fd, EncodeIdentity(Identify(*module)), Clock::time_point::max()) !=
        IoStatus::kDone)
        return 1;
    // The module stays loaded until the process ends: unloading it buys
    // nothing, and its own runtime's buffers would be left behind unreachable.
    static FilterModule *loaded = nullptr;
    loaded = module.release();
    SetStreamBufferKilobytes(kStreamBufferKilobytes);
    for (;;) {
        std::string frame;
        const IoStatus read =
            ReadFrame(settings.fd, &frame, kMaxJobFrame, Clock::time_point::max());
        if (read == IoStatus::kClosed) return 0;
        ConversionJob job;
        if (read != IoStatus::kDone || !DecodeJob(frame, &job)) return 1;
        frame = std::string();
        Fault(job.fault);
        const ConversionResult result = Convert(*loaded, job, settings);
        // Whatever the conversion left in the worker's folder goes with it.
        if (folder != nullptr) EmptyFolder(folder);
        if (WriteFrame(settings.fd, EncodeResult(result), Clock::time_point::max()) !=
            IoStatus::kDone)
            return 1;
    }
}

}  // namespace mass11::service
