// SPDX-License-Identifier: Apache-2.0
#include "worker_pool.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "worker.h"

extern char **environ;

namespace mass11::service {

namespace {

// The worker's socket, as the worker is told to find it.
constexpr int kWorkerFd = 3;
// A worker loads the module and says so within this time, or is not started.
constexpr std::chrono::seconds kStartTime{10};
// Output is bounded by the writers as a multiple of the input; this is only a
// guard against a frame that is not one.
constexpr uint64_t kMaxResultFrame = uint64_t(1) << 36;

void RemoveFolder(const std::string &folder) {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::string SelfExecutable() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    return std::string(path, static_cast<size_t>(n));
}

}  // namespace

WorkerPool::WorkerPool(PoolSettings settings, Metrics &metrics)
    : settings_(std::move(settings)), metrics_(metrics), executable_(SelfExecutable()) {}

WorkerPool::~WorkerPool() { Stop(Clock::now()); }

bool WorkerPool::Spawn(Worker *worker, std::string *error) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = std::string("cannot make a socket pair: ") + strerror(errno);
        return false;
    }
    if (ends[1] == kWorkerFd) {  // dup2 onto itself would keep close-on-exec set
        const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, kWorkerFd + 1);
        close(ends[1]);
        ends[1] = moved;
    }
    const std::string memory = std::to_string(settings_.memoryBytes);
    std::vector<std::string> args = {
        executable_, "serve", "--worker-fd", std::to_string(kWorkerFd), "--worker-memory", memory};
    if (!settings_.module.empty()) {
        args.push_back("--module");
        args.push_back(settings_.module);
    }
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kWorkerFd);
    // Client sockets and the listener stay out of the worker.
    posix_spawn_file_actions_addclosefrom_np(&actions, kWorkerFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The worker leads a process group of its own: what it starts (pandoc)
    // is in it, and ends with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // Its temporary files go to a folder of its own in the service's.
    std::string folder = folder_ + "/worker.XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(ends[0]);
        close(ends[1]);
        *error = std::string("cannot make a worker's temporary folder: ") + strerror(errno);
        return false;
    }
    std::vector<std::string> variables = {"TMPDIR=" + folder};
    for (char **v = environ; *v != nullptr; ++v)
        if (strncmp(*v, "TMPDIR=", 7) != 0) variables.emplace_back(*v);
    std::vector<char *> env;
    for (std::string &v : variables) env.push_back(v.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, executable_.c_str(), &actions, &attributes, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (spawned != 0) {
        RemoveFolder(folder);
        close(ends[0]);
        *error = "cannot start a worker (" + executable_ + "): " + strerror(spawned);
        return false;
    }
    std::string hello;
    FilterIdentity identity;
    if (ReadFrame(ends[0], &hello, 1 << 12, Clock::now() + kStartTime) != IoStatus::kDone ||
        !DecodeIdentity(hello, &identity)) {
        kill(-pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(ends[0]);
        RemoveFolder(folder);
        moduleRefused_ = WIFEXITED(status) && WEXITSTATUS(status) == kExitNoModule;
        *error = moduleRefused_ ? "a worker could not load the filter module (its message is "
                                  "above); is --worker-memory large enough?"
                                : "a worker did not start";
        return false;
    }
    worker->pid = pid;
    worker->fd = ends[0];
    worker->folder = folder;
    if (identity_.name.empty()) identity_ = identity;
    return true;
}

std::string WorkerPool::Reap(Worker *worker, bool killedHere) {
    close(worker->fd);
    worker->fd = -1;
    // A worker whose socket closed is ending; one that lingers is ended. It is
    // waited for without being reaped, so that its process id still names its
    // group when what it started is ended with it.
    siginfo_t info;
    bool over = false;
    for (int i = 0; i < 200 && !over; ++i) {
        info.si_pid = 0;
        over = waitid(P_PID, static_cast<id_t>(worker->pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                   0 &&
               info.si_pid == worker->pid;
        if (!over) usleep(10000);
    }
    kill(-worker->pid, SIGKILL);
    int status = 0;
    waitpid(worker->pid, &status, 0);
    worker->pid = -1;
    RemoveFolder(worker->folder);
    worker->folder.clear();
    if (killedHere) return "timeout";
    if (!over) return "crash";  // it lingered after its socket closed
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitOutOfMemory) return "memory";
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "killed";
    return "crash";
}

bool WorkerPool::Healthy(const Worker &worker) {
    if (worker.fd < 0) return false;
    // An idle worker has nothing to say: anything readable is its end.
    struct pollfd p = {worker.fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

void WorkerPool::Replace(size_t slot, const std::string &cause) {
    metrics_.CountRestart(cause);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;  // the pool is ending: no new worker
    }
    std::string error;
    Worker fresh;
    if (Spawn(&fresh, &error)) {
        std::lock_guard<std::mutex> lock(mutex_);
        workers_[slot] = fresh;
    } else {
        fprintf(stderr, "mass11 serve: %s\n", error.c_str());
    }
}

bool WorkerPool::Start(std::string *error) {
    if (executable_.empty()) {
        *error = "cannot find this program's own file to start workers from";
        return false;
    }
    // What the workers write (pandoc's files) is the service's alone: a
    // folder only it can enter, removed when it stops.
    const char *tmp = getenv("TMPDIR");
    folder_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mass11-serve.XXXXXX";
    if (mkdtemp(folder_.data()) == nullptr) {
        *error = "cannot make the service's temporary folder in " +
                 folder_.substr(0, folder_.rfind('/')) + ": " + strerror(errno);
        folder_.clear();
        return false;
    }
    workers_.resize(settings_.workers);
    busy_.assign(settings_.workers, false);
    waiting_ = std::make_unique<Waiting[]>(settings_.workers);
    for (Worker &worker : workers_)
        if (!Spawn(&worker, error)) return false;
    for (size_t slot = 0; slot < workers_.size(); ++slot)
        threads_.emplace_back([this, slot] { Serve(slot); });
    return true;
}

bool WorkerPool::Submit(ConversionJob job, Done done, Clock::time_point deadline,
                        std::shared_ptr<std::atomic<bool>> abandoned) {
    Pending pending{std::move(job), std::move(done), deadline, std::move(abandoned)};
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return false;
    if (idle_.empty()) {
        // Waiting beyond the busy workers is what the queue length bounds.
        if (queue_.size() >= settings_.queueLength) return false;
        queue_.push_back(std::move(pending));
        return true;
    }
    const size_t slot = idle_.back();
    idle_.pop_back();
    Waiting &waiting = waiting_[slot];
    waiting.idle = false;
    waiting.handed = std::move(pending);
    busy_[slot] = true;
    lock.unlock();
    waiting.wake.notify_one();
    return true;
}

ConversionResult WorkerPool::Run(size_t slot, const ConversionJob &job,
                                 Clock::time_point requestDeadline) {
    ConversionResult result;
    Worker worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        worker = workers_[slot];
    }
    if (worker.pid >= 0 && !Healthy(worker)) {  // ended while idle: not this job's doing
        Worker dead = worker;
        const std::string cause = Reap(&dead, false);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            workers_[slot] = dead;
        }
        Replace(slot, cause);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        worker = workers_[slot];
    }
    if (worker.pid < 0) {
        std::string error;
        if (!Spawn(&worker, &error)) {
            // Short of descriptors or processes: the service's, for now.
            metrics_.CountRestart("start");
            fprintf(stderr, "mass11 serve: %s\n", error.c_str());
            result.outcome = Outcome::kNoWorker;
            result.message = "no worker could be started; try again shortly";
            return result;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        workers_[slot] = worker;
    }
    const Clock::time_point ownDeadline = Clock::now() + settings_.deadline;
    const bool requestFirst = requestDeadline < ownDeadline;
    const Clock::time_point deadline = requestFirst ? requestDeadline : ownDeadline;
    IoStatus status = WriteFrame(worker.fd, EncodeJob(job), deadline);
    std::string frame;
    if (status == IoStatus::kDone) status = ReadFrame(worker.fd, &frame, kMaxResultFrame, deadline);
    if (status == IoStatus::kDone && DecodeResult(frame, &result)) return result;

    const bool timedOut = status == IoStatus::kTimedOut;
    if (timedOut) kill(-worker.pid, SIGKILL);
    const std::string cause = Reap(&worker, timedOut);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers_[slot] = worker;
    }
    Replace(slot, cause);
    result = ConversionResult();
    if (timedOut && requestFirst) {
        result.outcome = Outcome::kExpired;
        result.message = "the request passed its deadline (--request-timeout); try again shortly";
    } else if (timedOut) {
        result.outcome = Outcome::kTimedOut;
        result.message = "the conversion did not finish within " +
                         std::to_string(settings_.deadline.count() / 1000.0).substr(0, 5) + " s";
    } else if (cause == "memory") {
        result.outcome = Outcome::kOutOfMemory;
        result.message = "the conversion passed the worker's memory limit";
    } else {
        result.outcome = Outcome::kCrashed;
        result.message = "the worker converting this document ended (" + cause + ")";
    }
    return result;
}

void WorkerPool::Serve(size_t slot) {
    for (;;) {
        Pending pending;
        {
            Waiting &waiting = waiting_[slot];
            std::unique_lock<std::mutex> lock(mutex_);
            while (!waiting.handed && queue_.empty() && !stopping_) {
                if (!waiting.idle) {
                    waiting.idle = true;
                    idle_.push_back(slot);
                }
                if (waiting.wake.wait_for(lock, std::chrono::seconds(1)) != std::cv_status::timeout)
                    continue;
                // Idle: a worker killed meanwhile is replaced before a job meets it.
                Worker worker = workers_[slot];
                if (worker.pid < 0 || Healthy(worker)) continue;
                lock.unlock();
                const std::string cause = Reap(&worker, false);
                lock.lock();
                workers_[slot] = worker;
                lock.unlock();
                Replace(slot, cause);
                lock.lock();
            }
            if (waiting.handed) {
                pending = std::move(*waiting.handed);
                waiting.handed.reset();
            } else {
                if (queue_.empty()) break;  // stopping, and nothing is left
                pending = std::move(queue_.front());
                queue_.pop_front();
                busy_[slot] = true;
            }
            if (waiting.idle) {  // stopping: not to be handed a job any more
                waiting.idle = false;
                idle_.erase(std::find(idle_.begin(), idle_.end(), slot));
            }
        }
        ConversionResult result;
        if (pending.abandoned && pending.abandoned->load()) {
            result.outcome = Outcome::kExpired;  // answered already; its place is given up
        } else if (Clock::now() >= pending.deadline) {
            result.outcome = Outcome::kExpired;
            result.message =
                "the request passed its deadline (--request-timeout) while it "
                "waited; try again shortly";
        } else {
            result = Run(slot, pending.job, pending.deadline);
        }
        pending.job = ConversionJob();
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_[slot] = false;
            stopping = stopping_;
        }
        // Only a stop waits for the pool to go idle: waking every idle thread
        // after each conversion cost more than the conversion with many
        // workers (15 workers gave 0.4 times the requests of 4).
        if (stopping) drained_.notify_all();
        pending.done(std::move(result));
    }
}

void WorkerPool::Stop(Clock::time_point until) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (threads_.empty() && workers_.empty()) return;
        stopping_ = true;
        for (size_t slot = 0; slot < busy_.size(); ++slot) waiting_[slot].wake.notify_all();
        // What is queued and running may finish until then.
        auto idle = [this] {
            if (!queue_.empty()) return false;
            for (bool b : busy_)
                if (b) return false;
            return true;
        };
        if (!drained_.wait_until(lock, until, idle))
            for (const Worker &worker : workers_)
                if (worker.pid > 0) kill(-worker.pid, SIGKILL);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t slot = 0; slot < busy_.size(); ++slot) waiting_[slot].wake.notify_all();
    }
    for (std::thread &thread : threads_) thread.join();
    threads_.clear();
    for (Worker &worker : workers_) {
        if (worker.pid < 0) continue;
        // Its socket closes: the worker ends by itself.
        Reap(&worker, false);
    }
    workers_.clear();
    if (!folder_.empty()) RemoveFolder(folder_);
    folder_.clear();
}

std::vector<WorkerState> WorkerPool::Workers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WorkerState> states;
    for (size_t i = 0; i < workers_.size(); ++i) states.push_back({workers_[i].pid, busy_[i]});
    return states;
}

void WorkerPool::Fill(Gauges *gauges) const {
    std::lock_guard<std::mutex> lock(mutex_);
    gauges->workers = 0;
    gauges->busy = 0;
    for (size_t i = 0; i < workers_.size(); ++i) {
        gauges->workers += workers_[i].pid > 0 ? 1 : 0;
        gauges->busy += busy_[i] ? 1 : 0;
    }
    gauges->queued = queue_.size();
}

}  // namespace mass11::service
