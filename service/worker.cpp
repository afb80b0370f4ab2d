#include "worker.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "filter/document_check.h"
#include "filter/host_file.h"
#include "filter/module.h"
#include "filter/run_document.h"
#include "filter/session.h"
#include "formats.h"
#include "system/output.h"
#include "wire.h"
#include "writers/line_wrap.h"
#include "writers/renderers.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MASS11_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define MASS11_SANITIZED 1
#endif
#endif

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
    if (fault == "memory") {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (;;) {
            blocks.emplace_back(new char[1 << 24]);
            memset(blocks.back().get(), 1, 1 << 24);
        }
    }
}

// A renderer that builds a file by its own means writes it in the worker's
// own folder; the bytes are read back and the file removed.
class FolderForFiles {
  public:
    ~FolderForFiles() {
        if (!path_.empty()) rmdir(path_.c_str());
    }
    const std::string &Path() {
        if (path_.empty()) {
            const char *tmp = getenv("TMPDIR");
            std::string pattern =
                std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/mass11-worker-XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        }
        return path_;
    }

  private:
    std::string path_;
};

bool ReadFile(const std::string &path, std::string *bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1 << 16];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes->append(buffer, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

ConversionResult Convert(const FilterModule &module, const ConversionJob &job,
                         const WorkerSettings &settings, FolderForFiles &folder) {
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
    unsigned width = 0;
    ApplyOptions(job.options, &options, &width);
    options.title = job.title;
    // A package that would not fit the worker's memory is refused by its
    // renderer with a message, rather than ending the worker.
    if (settings.memoryBytes != 0) options.maxMemory = settings.memoryBytes / 2;

    std::unique_ptr<StringOutput> memory;
    std::unique_ptr<FileOutput> file;
    std::string filePath;
    if (renderer->needsFile) {
        if (folder.Path().empty()) {
            result.message = "no folder for the worker's files";
            return result;
        }
        filePath = folder.Path() + "/document" + renderer->extension;
        std::string error;
        file = FileOutput::Create(filePath, &error);
        if (!file) {
            result.message = "cannot make the output";
            return result;
        }
    } else {
        memory = std::make_unique<StringOutput>();
    }
    Output &out = file ? static_cast<Output &>(*file) : *memory;
    out.Limit(OutputLimit(*renderer, job.body.size()),
              "the " + renderer->name + " output would be more than " +
                  std::to_string(renderer->outputMultiple) + " times the input");
    std::unique_ptr<WrappingOutput> wrapping;
    if (width != 0) wrapping = std::make_unique<WrappingOutput>(out, width);
    Output &target = wrapping ? static_cast<Output &>(*wrapping) : out;

    std::unique_ptr<Renderer> listener = renderer->make(target, options);
    PageRequest page;
    page.page = job.page;
    page.linesPerPage = job.pageLines;
    DocumentRun run;
    bool ok = !target.failed() && !out.failed();
    if (ok) {
        run = RunDocument(module, input.host(), *listener, page);
        ok = run.ok;
        if (ok && wrapping) ok = wrapping->Finish();
        if (ok) ok = out.Flush();
    }
    if (file) {
        if (ok && file->Commit()) {
            ok = ReadFile(filePath, &result.output);
            unlink(filePath.c_str());
        } else {
            file->Abandon();
            ok = false;
        }
    } else if (ok) {
        result.output = memory->text();
    }
    result.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!ok) {
        result.outcome = Outcome::kFailed;
        result.message = !run.error.empty() ? run.error
                         : target.failed()  ? target.error()
                         : out.failed()     ? out.error()
                                            : "the conversion failed";
        result.output.clear();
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
#ifndef MASS11_SANITIZED
    // The sanitizers reserve terabytes of address space for themselves; under
    // them the limit is left to the deadline and the machine.
    if (settings.memoryBytes != 0) {
        struct rlimit limit = {settings.memoryBytes, settings.memoryBytes};
        setrlimit(RLIMIT_AS, &limit);
    }
#endif
    std::set_new_handler(OutOfMemory);

    std::string error;
    std::unique_ptr<FilterModule> module =
        FilterModule::Load(ResolveModulePath(settings.module), &error);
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
    FolderForFiles folder;
    for (;;) {
        std::string frame;
        const IoStatus read =
            ReadFrame(settings.fd, &frame, kMaxJobFrame, Clock::time_point::max());
        if (read == IoStatus::kClosed) return 0;
        ConversionJob job;
        if (read != IoStatus::kDone || !DecodeJob(frame, &job)) return 1;
        frame = std::string();
        Fault(job.fault);
        const ConversionResult result = Convert(*loaded, job, settings, folder);
        if (WriteFrame(settings.fd, EncodeResult(result), Clock::time_point::max()) !=
            IoStatus::kDone)
            return 1;
    }
}

}  // namespace mass11::service
