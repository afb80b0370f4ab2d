#include "jobs.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "host_file.h"
#include "output.h"

namespace mass11 {

namespace {

std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renders one opened document into out.
bool Render(HostFile *file, Output &out, const std::string &input, const JobSettings &settings,
            JobResult *result) {
    RenderOptions options = settings.options;
    if (options.title.empty()) options.title = input == "-" ? "standard input" : BaseName(input);
    std::unique_ptr<Renderer> renderer = settings.renderer->make(out, options);
    if (out.failed()) {  // the renderer could not be made (a library that will not load)
        result->message = input + ": " + out.error();
        return false;
    }
    renderer->Begin();
    ConvertResult converted = ConvertDocument(*settings.module, file, *renderer, settings.page);
    if (!converted.ok) {
        result->message = input + ": " + converted.error;
        return false;
    }
    renderer->End();
    if (!out.Flush()) {
        result->message = out.error();
        return false;
    }
    return true;
}

}  // namespace

// Everything but the guard against exceptions.
static JobResult RunJobUnguarded(const Job &job, const JobSettings &settings) {
    JobResult result;
    std::vector<uint8_t> standardInput;
    FdHostFile fileInput;
    std::unique_ptr<MemoryHostFile> memoryInput;
    HostFile *file = nullptr;
    std::string error;
    if (job.input == "-") {
        if (!ReadAll(0, &standardInput, &error)) {
            result.message = error;
            return result;
        }
        memoryInput = std::make_unique<MemoryHostFile>(standardInput);
        file = memoryInput->host();
    } else {
        if (!fileInput.Open(job.input, &error)) {
            result.message = error;
            return result;
        }
        file = fileInput.host();
    }

    if (!job.outputPath.empty()) {
        std::unique_ptr<FileOutput> out = FileOutput::Create(job.outputPath, &error);
        if (!out) {
            result.message = error;
            return result;
        }
        result.ok = Render(file, *out, job.input, settings, &result) && out->Commit();
        if (!result.ok && result.message.empty()) result.message = out->error();
        if (!result.ok) out->Abandon();
    } else if (settings.streamToStandardOutput) {
        DescriptorOutput out(1, "standard output");
        result.ok = Render(file, out, job.input, settings, &result);
    } else {
        StringOutput out;
        result.ok = Render(file, out, job.input, settings, &result);
        if (result.ok) result.text = out.text();
    }
    return result;
}

JobResult RunJob(const Job &job, const JobSettings &settings) {
    // One input that cannot be converted (out of memory, say) must not stop
    // the others.
    try {
        return RunJobUnguarded(job, settings);
    } catch (const std::exception &e) {
        JobResult result;
        result.message = job.input + ": " + e.what();
        return result;
    }
}

void RunJobs(const std::vector<Job> &jobs, const JobSettings &settings, unsigned threads,
             const std::function<void(size_t, JobResult &)> &done,
             const std::function<void(size_t)> &progress) {
    if (threads <= 1 || jobs.size() <= 1) {
        for (size_t i = 0; i < jobs.size(); ++i) {
            JobResult result = RunJob(jobs[i], settings);
            progress(i + 1);
            done(i, result);
        }
        return;
    }
    std::vector<JobResult> results(jobs.size());
    std::vector<char> finished(jobs.size(), 0);
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<size_t> next{0};
    size_t finishedCount = 0;

    auto worker = [&]() {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            JobResult result = RunJob(jobs[i], settings);
            std::lock_guard<std::mutex> guard(lock);
            results[i] = std::move(result);
            finished[i] = 1;
            ++finishedCount;
            changed.notify_one();
        }
    };
    std::vector<std::thread> pool;
    size_t count = threads < jobs.size() ? threads : jobs.size();
    for (size_t t = 0; t < count; ++t) pool.emplace_back(worker);

    size_t reported = 0;
    size_t shownProgress = 0;
    std::unique_lock<std::mutex> guard(lock);
    while (reported < jobs.size()) {
        changed.wait(guard, [&] { return finishedCount != shownProgress || finished[reported]; });
        size_t nowFinished = finishedCount;
        guard.unlock();
        if (nowFinished != shownProgress) {
            shownProgress = nowFinished;
            progress(nowFinished);
        }
        guard.lock();
        while (reported < jobs.size() && finished[reported]) {
            JobResult result = std::move(results[reported]);
            results[reported] = JobResult();
            guard.unlock();
            done(reported, result);
            guard.lock();
            ++reported;
        }
    }
    guard.unlock();
    for (std::thread &t : pool) t.join();
}

}  // namespace mass11
