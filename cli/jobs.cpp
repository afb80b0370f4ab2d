#include "jobs.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "filter/doubt.h"
#include "filter/host_file.h"
#include "system/output.h"
#include "writers/line_wrap.h"

namespace mass11 {

namespace {

std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What the doubt rule and the report need, from a renderer that takes the
// filter's calls themselves (the trace); the document model counts for the
// others.
class CallCounts : public DocumentEvents {
  public:
    CallCounts(DocumentEvents &inner, DocumentCounts &counts) : inner_(inner), counts_(counts) {}
    // The last line, when it did not end, counts too.
    void Finish() {
        if (lineOpen_) ++counts_.lines;
        lineOpen_ = false;
    }
    void OnChar(uint16_t) override {}
    bool WantsRoutineCalls() const override { return true; }
    void OnEntryResult(const char *entry, int32_t result) override {
        inner_.OnEntryResult(entry, result);
    }
    void OnEntryCall(const char *entry, const char *argument, int64_t value) override {
        inner_.OnEntryCall(entry, argument, value);
    }
    void OnDocumentInfo(const FilterInfo &info) override { inner_.OnDocumentInfo(info); }
    void OnRoutineCall(const RoutineCall &call, int32_t answer) override {
        switch (call.id) {
        case MASS11_OUT_CHAR:
            counts_.text += ShowsText(static_cast<unsigned>(call.args[0] & 0xFF));
            lineOpen_ = true;
            break;
        case MASS11_OUT_SPECIAL_CHAR:
            if (call.args[0] == 4) ++counts_.pageBreaks;
            lineOpen_ = true;
            break;
        case MASS11_OUT_BREAK:
            if (call.args[0] == MASS11_BREAK_LINE) {
                ++counts_.lines;
                lineOpen_ = false;
            }
            break;
        default: break;
        }
        inner_.OnRoutineCall(call, answer);
    }

  private:
    DocumentEvents &inner_;
    DocumentCounts &counts_;
    bool lineOpen_ = false;
};

// Renders one opened document into out.
bool Render(HostFile *file, Output &out, const std::string &input, const JobSettings &settings,
            JobResult *result) {
    RenderOptions options = settings.options;
    if (options.title.empty()) options.title = input == "-" ? "standard input" : BaseName(input);
    std::unique_ptr<WrappingOutput> wrapping;
    if (settings.width != 0) wrapping = std::make_unique<WrappingOutput>(out, settings.width);
    Output &target = wrapping ? *wrapping : out;
    std::unique_ptr<Renderer> renderer = settings.renderer->make(target, options);
    if (target.failed() || out.failed()) {  // the renderer could not be made
        result->message = input + ": " + (target.failed() ? target.error() : out.error());
        return false;
    }
    DocumentCounts counts;
    CallCounts callCounts(*renderer, counts);
    const bool modelCounts = renderer->CountInto(&counts);
    DocumentEvents &events = modelCounts || !renderer->WantsRoutineCalls()
                                 ? static_cast<DocumentEvents &>(*renderer)
                                 : callCounts;
    renderer->Begin();
    ConvertResult converted = ConvertDocument(*settings.module, file, events, settings.page);
    if (!converted.ok) {
        result->message = input + ": " + converted.error;
        return false;
    }
    renderer->End();
    callCounts.Finish();
    if (wrapping && !wrapping->Finish()) {
        result->message = wrapping->failed() ? wrapping->error() : out.error();
        return false;
    }
    if (!out.Flush()) {
        result->message = out.error();
        return false;
    }
    result->lines = counts.lines;
    if (settings.page.page != 0)
        result->pages = converted.pages;
    else
        result->pages = counts.lines != 0 ? counts.pageBreaks + 1 : 0;
    result->outputBytes = out.written();
    // One page is a part of the document: weighed against the whole file, any
    // page of a real document would look thin.
    const std::string doubt =
        settings.page.page == 0 ? DoubtAbout(counts, result->inputBytes) : std::string();
    if (!doubt.empty()) {
        const std::string name = input == "-" ? "standard input" : input;
        result->message = name + ": " + doubt + "; is it a Mass 11 document?";
        if (settings.strict) {
            result->message += " (--strict)";
            return false;
        }
        result->status = JobStatus::kWarned;
    }
    return true;
}

// False where the system gives no file number (Windows): the file cannot be
// told from others then.
bool Identify(const struct stat &st, FileIdentity *identity) {
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    return st.st_ino != 0;
}

// Decides, before anything is written, whether the output may be written:
// empty when it may; otherwise the reason, and *skip when the input is to be
// skipped rather than failed. *replace: an existing file is to be replaced.
std::string CheckOutput(const Job &job, const JobSettings &settings, const FileIdentity *input,
                        bool *skip, bool *replace) {
    *skip = false;
    *replace = false;
    struct stat st;
    if (stat(job.outputPath.c_str(), &st) != 0) return std::string();  // a new file
    FileIdentity existing;
    const bool known = Identify(st, &existing);
    const std::string name = job.input == "-" ? "standard input" : job.input;
    if (known && input != nullptr && existing == *input)
        return job.outputPath + " is the input " + name + " itself: not written";
    if (known && settings.inputNamed) {
        std::string other = settings.inputNamed(existing);
        if (!other.empty())
            return name + ": its output " + job.outputPath + " is the input " + other +
                   ": not written";
    }
    if (S_ISDIR(st.st_mode)) return name + ": its output " + job.outputPath + " is a folder";
    if (settings.skipExisting) {
        *skip = true;
        return job.outputPath + " exists: skipped";
    }
    if (settings.noClobber)
        return name + ": " + job.outputPath + " exists: not replaced (--no-clobber)";
    if (job.namedOutput && !settings.force &&
        !EndsWith(job.outputPath, settings.renderer->extension))
        return name + ": " + job.outputPath + " exists and does not end in " +
               settings.renderer->extension + ": not replaced (--force replaces it)";
    *replace = true;
    return std::string();
}

// Makes the folders above path that are missing.
bool MakeParentFolders(const std::string &path, std::string *error) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
#ifdef _WIN32
        int made = mkdir(folder.c_str());
#else
        int made = mkdir(folder.c_str(), 0777);
#endif
        if (made != 0 && errno != EEXIST) {
            *error = "cannot create the folder " + folder + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

// Everything but the guard against exceptions.
static JobResult RunJobUnguarded(const Job &job, const JobSettings &settings) {
    JobResult result;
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
        identified = fstat(0, &st) == 0 && S_ISREG(st.st_mode) && Identify(st, &identity);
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
        identified = fstat(fileInput.fd, &st) == 0 && Identify(st, &identity);
        file = fileInput.host();
        result.inputBytes = static_cast<uint64_t>(fileInput.Size());
    }

    bool ok = false;
    if (!job.outputPath.empty()) {
        bool skip = false, replace = false;
        std::string refusal =
            CheckOutput(job, settings, identified ? &identity : nullptr, &skip, &replace);
        if (!refusal.empty()) {
            result.status = skip ? JobStatus::kSkipped : JobStatus::kFailed;
            result.message = refusal;
            return result;
        }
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
        result.status = JobStatus::kConverted;
        ok = Render(file, *out, job.input, settings, &result) && out->Commit(replace);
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

JobResult RunJob(const Job &job, const JobSettings &settings) {
    auto start = std::chrono::steady_clock::now();
    JobResult result;
    // One input that cannot be converted (out of memory, say) must not stop
    // the others.
    try {
        result = RunJobUnguarded(job, settings);
    } catch (const std::exception &e) {
        result = JobResult();
        result.message = job.input + ": " + e.what();
    }
    result.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

void RunJobs(const std::function<bool(Job *)> &next, const JobSettings &settings, unsigned threads,
             const std::function<void(const Job &, JobResult &)> &done,
             const std::function<void(size_t, const std::string &)> &progress) {
    // A job, with its result once finished, from the time it is taken until
    // it is handed back.
    struct Entry {
        Job job;
        JobResult result;
        bool started = false;
        bool finished = false;
    };
    std::deque<Entry> window;  // in input order; the first is the next handed back
    bool exhausted = false;
    size_t finishedCount = 0;
    std::string current;  // the input that finished last

    Job first, second;
    bool haveFirst = next(&first);
    bool haveSecond = haveFirst && next(&second);
    if (threads <= 1 || !haveSecond) {
        // No thread is started for one job, nor with --jobs 1.
        for (bool have = haveFirst; have;) {
            Job &job = first;
            JobResult result = RunJob(job, settings);
            progress(++finishedCount, job.input);
            done(job, result);
            if (haveSecond) {
                first = std::move(second);
                haveSecond = false;
            } else {
                have = next(&first);
            }
        }
        return;
    }
    window.push_back(Entry{std::move(first), {}, false, false});
    window.push_back(Entry{std::move(second), {}, false, false});

    const size_t limit = static_cast<size_t>(threads) * 4;  // jobs held at once
    std::mutex lock;
    std::condition_variable finished;  // a job finished, or the source ran out
    std::condition_variable room;      // a job was handed back
    auto worker = [&]() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            Entry *entry = nullptr;
            for (Entry &e : window)
                if (!e.started) {
                    entry = &e;
                    break;
                }
            if (entry == nullptr) {
                if (exhausted) return;
                if (window.size() >= limit) {
                    room.wait(guard);
                    continue;
                }
                Job job;
                if (!next(&job)) {
                    exhausted = true;
                    finished.notify_one();
                    room.notify_all();  // the others see it too
                    return;
                }
                window.push_back(Entry{std::move(job), {}, false, false});
                entry = &window.back();
            }
            entry->started = true;
            // A deque keeps its elements in place while others are added at
            // the back and the front is removed only once finished.
            guard.unlock();
            JobResult result = RunJob(entry->job, settings);
            guard.lock();
            entry->result = std::move(result);
            entry->finished = true;
            ++finishedCount;
            current = entry->job.input;
            finished.notify_one();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

    size_t shownProgress = 0;
    std::unique_lock<std::mutex> guard(lock);
    auto showProgress = [&] {
        if (finishedCount == shownProgress) return;
        shownProgress = finishedCount;
        std::string name = current;
        guard.unlock();
        progress(shownProgress, name);
        guard.lock();
    };
    for (;;) {
        finished.wait(guard, [&] {
            return finishedCount != shownProgress || (!window.empty() && window.front().finished) ||
                   (exhausted && window.empty());
        });
        showProgress();
        while (!window.empty() && window.front().finished) {
            Entry entry = std::move(window.front());
            window.pop_front();
            room.notify_one();
            guard.unlock();
            done(entry.job, entry.result);
            guard.lock();
        }
        if (exhausted && window.empty()) {
            // The last jobs may have finished while the ones before were
            // handed back: the bar still reaches its end.
            showProgress();
            break;
        }
    }
    guard.unlock();
    for (std::thread &t : pool) t.join();
}

}  // namespace mass11
