// SPDX-License-Identifier: Apache-2.0
// The door of the service: HTTP on Boost.Beast over Asio. A few threads read
// requests, answer them and hand conversions to the worker pool; nothing here
// waits without a deadline, and nothing here converts.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "api.h"
#include "framing.h"
#include "metrics.h"
#include "service.h"
#include "worker.h"
#include "worker_pool.h"

namespace mass11::service {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Json = nlohmann::ordered_json;

void Message(const std::string &text) { fprintf(stderr, "mass11 serve: %s\n", text.c_str()); }

std::chrono::milliseconds Milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

// A request line that is longer than this, or headers that are, get 431.
constexpr uint32_t kHeaderLimit = 16 * 1024;
// After an answer that leaves part of a body unread (413), the rest is read
// and dropped for a moment, so that the client sees the answer and not a reset.
constexpr std::chrono::seconds kLingerTime{2};
constexpr uint64_t kLingerBytes = uint64_t(64) << 20;
// Once the service drains, a connection waiting for a request gets this long
// for one to arrive (it is answered 503) before it is closed: a client whose
// request was on its way sees an answer, not a closed connection.
constexpr std::chrono::seconds kDrainGrace{1};
// Refused connections answered and lingering at once, at most; each holds a
// descriptor for up to kLingerTime.
constexpr unsigned kRefusalsLingering = 64;
// Descriptors of the service's own beside connections and workers: standard
// files, the listener, the I/O context's, the spare below, and some room.
constexpr unsigned kOwnDescriptors = 32;

// One JSON object per line on standard output, whole lines only.
class AccessLog {
  public:
    void Write(const Json &line) {
        const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        std::lock_guard<std::mutex> lock(mutex_);
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
    }

  private:
    std::mutex mutex_;
};

std::string Timestamp() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc;
    gmtime_r(&now.tv_sec, &utc);
    char text[40];
    const size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    snprintf(text + n, sizeof text - n, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

const char kTooMany[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=UTF-8\r\n"
    "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nRetry-After: 1\r\n"
    "Connection: close\r\nContent-Length: 21\r\n\r\ntoo many connections\n";

// A connection over the limit: answered 503, then what the client still
// sends is read and dropped for a moment before the close, so that the
// client reads the answer rather than a reset for the bytes left unread.
class Refusal : public std::enable_shared_from_this<Refusal> {
  public:
    Refusal(tcp::socket socket, std::atomic<unsigned> &count)
        : stream_(std::move(socket)), count_(count) {
        ++count_;
    }
    ~Refusal() { --count_; }
    void Start() {
        stream_.expires_after(kLingerTime);
        net::async_write(stream_, net::buffer(kTooMany, sizeof kTooMany - 1),
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) return self->Close();
                             beast::error_code e;
                             self->stream_.socket().shutdown(tcp::socket::shutdown_send, e);
                             self->Drop();
                         });
    }

  private:
    void Drop() {
        stream_.async_read_some(net::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    self->dropped_ += n;
                                    if (ec || self->dropped_ > kLingerBytes) return self->Close();
                                    self->Drop();
                                });
    }
    void Close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }
    beast::tcp_stream stream_;
    std::atomic<unsigned> &count_;
    std::array<char, 16384> scratch_;
    uint64_t dropped_ = 0;
};

class Server;

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, Server &server);
    ~Session();
    void Start();
    const std::string &host() const { return host_; }
    // The service stops: a connection waiting for its next request closes now.
    void Drain();

  private:
    enum class State { kIdle, kReading, kWorking, kWriting, kClosing, kClosed };
    void WaitForRequest();
    void ReadRequest();
    void OnHeader(beast::error_code ec);
    void ReadBody();
    void OnRead(beast::error_code ec);
    void Handle();
    void Send(HttpReply reply, bool close = false);
    void Refuse503(const std::string &why);
    Clock::time_point Deadline() const;
    std::chrono::milliseconds Within(double seconds) const;
    void OnWrite(beast::error_code ec, bool keep, size_t sent);
    void Linger();
    void Record(bool delivered = true);
    void Close();

    beast::tcp_stream stream_;
    Server &server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    http::response<http::empty_body> continue_;
    http::response<http::empty_body> head_;  // the answer to HEAD
    std::function<HttpReply(const ConversionResult &)> finish_;
    std::shared_ptr<void> admission_;  // a conversion's place, from its headers to its answer
    net::steady_timer expiry_;         // the request's deadline, while it converts
    uint64_t serial_ = 0;              // which request of the connection is being answered
    State state_ = State::kIdle;
    bool lingerAfter_ = false;
    bool graceGiven_ = false;  // draining: the one last wait for a request has begun
    uint64_t lingered_ = 0;
    std::string remote_;
    std::string host_;  // the client's address, without the port
    // The request being answered, for the log.
    Clock::time_point started_;
    std::string method_, target_, endpoint_;
    unsigned version_ = 11;
    bool keepAlive_ = false;
    uint64_t bytesIn_ = 0, bytesOut_ = 0;
    unsigned status_ = 0;
};

class Server {
  public:
    Server(const ServiceSettings &settings, const ApiContext &api, WorkerPool &pool,
           Metrics &metrics)
        : settings_(settings),
          api_(api),
          pool_(pool),
          metrics_(metrics),
          acceptor_(ioc_),
          signals_(ioc_, SIGTERM, SIGINT, SIGHUP),
          retry_(ioc_) {
        api_.status = [this] { return StatusPage(); };
        api_.metrics = [this] {
            Gauges gauges;
            pool_.Fill(&gauges);
            gauges.connections = Connections();
            return metrics_.Render(gauges);
        };
    }

    ~Server() {
        if (spare_ >= 0) close(spare_);
    }

    bool Listen(const tcp::endpoint &at, std::string *error) {
        beast::error_code ec;
        acceptor_.open(at.protocol(), ec);
        if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(at, ec);
        if (!ec) acceptor_.listen(1024, ec);
        if (ec) {
            *error = "cannot listen on " + Address(at) + ": " + ec.message();
            return false;
        }
        return true;
    }
    std::string ListeningOn() {
        beast::error_code ec;
        return Address(acceptor_.local_endpoint(ec));
    }

    // Serves until SIGTERM or SIGINT, then drains.
    void Run(unsigned threads) {
        signals_.async_wait([this](beast::error_code ec, int) {
            if (!ec) BeginDrain();
        });
        Accept();
        // A conversion in flight has no I/O pending: without this the threads
        // would end once the listener closes, and its answer would never go.
        auto busy = net::make_work_guard(ioc_);
        std::vector<std::thread> running;
        for (unsigned i = 0; i < threads; ++i) running.emplace_back([this] { ioc_.run(); });
        {
            std::unique_lock<std::mutex> lock(mutex_);
            drainBegun_.wait(lock, [this] { return draining_.load(); });
        }
        const Clock::time_point until = Clock::now() + Milliseconds(settings_.drainSeconds);
        while ((!listenerClosed_ || Connections() != 0) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Connections() != 0)
            Message(std::to_string(Connections()) +
                    " connections were still open when the drain time ran out");
        ioc_.stop();
        for (std::thread &thread : running) thread.join();
    }

    bool draining() const { return draining_; }
    const ApiContext &api() const { return api_; }
    WorkerPool &pool() { return pool_; }
    Metrics &metrics() { return metrics_; }
    AccessLog &log() { return log_; }
    const ServiceSettings &settings() const { return settings_; }

    void Remember(const std::shared_ptr<Session> &session, const std::string &host) {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions_[session.get()] = session;
        ++perHost_[host];
    }
    void Forget(Session *session, const std::string &host) {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions_.erase(session);
        const auto found = perHost_.find(host);
        if (found != perHost_.end() && --found->second == 0) perHost_.erase(found);
    }
    // Whether one more connection from host is within both caps.
    bool RoomFor(const std::string &host) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sessions_.size() >= settings_.maxConnections) return false;
        const auto found = perHost_.find(host);
        return found == perHost_.end() || found->second < settings_.maxPerAddress;
    }
    size_t Connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sessions_.size();
    }

    // A place for one conversion, from its headers to its answer; none when
    // every worker and every place in the queue is taken.
    std::shared_ptr<void> Admit() {
        const size_t most = pool_.Capacity();
        size_t now = admitted_.load();
        do {
            if (now >= most) return nullptr;
        } while (!admitted_.compare_exchange_weak(now, now + 1));
        return std::shared_ptr<void>(this, [](void *server) {
            --static_cast<Server *>(server)->admitted_;
        });
    }

    static std::string Address(const tcp::endpoint &at) {
        const std::string host = at.address().to_string();
        return (at.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(at.port());
    }

  private:
    void Accept() {
        acceptor_.async_accept(
            net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
                if (ec == net::error::operation_aborted) return;
                if (ec && draining_) return;
                if ((ec == net::error::no_descriptors ||
                     ec.value() == ENFILE) && RefuseWithSpare())
                    return Accept();
                if (ec) {
                    // Out of descriptors, say: try again shortly rather than spin.
                    retry_.expires_after(std::chrono::milliseconds(50));
                    retry_.async_wait([this](beast::error_code e) {
                        if (!e && !draining_) Accept();
                    });
                    return;
                }
                beast::error_code e;
                const std::string host = socket.remote_endpoint(e).address().to_string();
                if (!RoomFor(host)) {
                    Refuse(std::move(socket));
                } else {
                    auto session = std::make_shared<Session>(std::move(socket), *this);
                    Remember(session, session->host());
                    session->Start();
                }
                // One taken as the drain began is answered 503 like the rest.
                if (!draining_) Accept();
            });
    }

    // Out of descriptors: the one kept spare is given up to take the waiting
    // connection and answer it 503 (it has no room), then taken again.
    bool RefuseWithSpare() {
        if (spare_ < 0) return false;
        close(spare_);
        spare_ = -1;
        const int fd = accept4(acceptor_.native_handle(), nullptr, nullptr,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            metrics_.CountRefusedConnection();
            ssize_t ignored = send(fd, kTooMany, sizeof kTooMany - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            (void)ignored;
            shutdown(fd, SHUT_WR);
            close(fd);
        }
        spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        return fd >= 0;
    }

    void Refuse(tcp::socket socket) {
        metrics_.CountRefusedConnection();
        // Too many refusals lingering at once: the rest are closed at once.
        if (refusing_.load() >= kRefusalsLingering) {
            beast::error_code ec;
            socket.close(ec);
            return;
        }
        std::make_shared<Refusal>(std::move(socket), refusing_)->Start();
    }

    void BeginDrain() {
        Message("draining: no new connections; answering what is in flight");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            draining_ = true;
        }
        net::post(ioc_, [this] {
            // What the kernel has queued was accepted from the clients' side:
            // it is taken and answered 503 rather than reset with the listener.
            beast::error_code ec;
            acceptor_.non_blocking(true, ec);
            for (int i = 0; i < 4096 && !ec; ++i) {
                tcp::socket socket(net::make_strand(ioc_));
                acceptor_.accept(socket, ec);
                if (ec) break;
                auto session = std::make_shared<Session>(std::move(socket), *this);
                Remember(session, session->host());
                session->Start();
            }
            acceptor_.close(ec);
            retry_.cancel();
            listenerClosed_ = true;
        });
        std::vector<std::shared_ptr<Session>> open;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto &[key, weak] : sessions_)
                if (auto session = weak.lock()) open.push_back(session);
        }
        for (auto &session : open) session->Drain();
        drainBegun_.notify_all();
    }

    std::string StatusPage() {
        Json status;
        status["status"] = draining_ ? "draining" : "ok";
        status["version"] = api_.version;
        status["filter"] = api_.identity.name;
        Json workers = Json::array();
        for (const WorkerState &w : pool_.Workers())
            workers.push_back({{"pid", w.pid}, {"busy", w.busy}});
        status["workers"] = workers;
        Gauges gauges;
        pool_.Fill(&gauges);
        status["queued"] = gauges.queued;
        status["connections"] = Connections();
        status["uptime_seconds"] = std::chrono::duration<double>(Clock::now() - started_).count();
        return status.dump() + "\n";
    }

    const ServiceSettings &settings_;
    ApiContext api_;
    WorkerPool &pool_;
    Metrics &metrics_;
    AccessLog log_;
    Clock::time_point started_ = Clock::now();
    // Declared before the I/O context, so that sessions still held by its
    // handlers find them when they end.
    std::mutex mutex_;
    std::condition_variable drainBegun_;
    std::map<Session *, std::weak_ptr<Session>> sessions_;
    std::map<std::string, unsigned> perHost_;  // open connections by the client's address
    std::atomic<bool> draining_{false};
    std::atomic<bool> listenerClosed_{false};
    std::atomic<unsigned> refusing_{0};  // Refusal objects alive
    int spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);  // given up to refuse when none is left
    std::atomic<size_t> admitted_{0};    // conversions between their headers and their answers  // draining, and what the kernel held is taken
    net::io_context ioc_;
    tcp::acceptor acceptor_;
    net::signal_set signals_;
    net::steady_timer retry_;
};

Session::Session(tcp::socket socket, Server &server)
    : stream_(std::move(socket)), server_(server), expiry_(stream_.get_executor()) {
    beast::error_code ec;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
        remote_ = Server::Address(peer);
        host_ = peer.address().to_string();
    }
}

Session::~Session() { server_.Forget(this, host_); }

void Session::Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
}

void Session::Drain() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        // A wait that is not yet the short last one is cut short.
        if (self->state_ == State::kIdle && !self->graceGiven_) self->stream_.cancel();
    });
}

void Session::WaitForRequest() {
    state_ = State::kIdle;
    if (buffer_.size() > 0) return ReadRequest();  // the next request came with the last
    const bool draining = server_.draining();
    if (draining && graceGiven_) return Close();
    graceGiven_ = draining;
    stream_.expires_after(draining ? std::chrono::milliseconds(kDrainGrace)
                                   : Milliseconds(server_.settings().idleTimeout));
    stream_.async_read_some(buffer_.prepare(16384), [self = shared_from_this()](
                                                        beast::error_code ec, size_t n) {
        // The drain cut the wait short: one last, short one.
        if (ec == net::error::operation_aborted && self->server_.draining() && !self->graceGiven_)
            return self->WaitForRequest();
        if (ec) return self->Close();  // idle too long, closed
        self->buffer_.commit(n);
        self->ReadRequest();
    });
}

void Session::ReadRequest() {
    state_ = State::kReading;
    ++serial_;
    started_ = Clock::now();
    method_.clear();
    target_.clear();
    endpoint_ = "unread";
    bytesIn_ = bytesOut_ = 0;
    parser_.emplace();
    // The body's limit is applied once the headers are read: a request
    // without the token gets 401, not 413, whatever length it announces.
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
    parser_->header_limit(kHeaderLimit);
    // The whole request, headers and body, arrives within the read timeout:
    // a client that sends a byte a second does not hold the connection.
    // The headers have a short deadline of their own: a client that sends a
    // line and then nothing holds its connection for seconds, not the
    // whole read timeout.
    stream_.expires_after(
        Within(std::min(server_.settings().headerTimeout, server_.settings().readTimeout)));
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
}

void Session::OnHeader(beast::error_code ec) {
    if (ec) return OnRead(ec);
    const auto &request = parser_->get();
    method_ = std::string(request.method_string());
    target_ = std::string(request.target());
    version_ = request.version();
    keepAlive_ = request.keep_alive();
    // Where the body ends and whom it is for, before anything else: a request
    // whose framing two readers could take apart is answered and the
    // connection closed, so that no second request is read out of its body.
    HeaderFields fields;
    for (const auto &field : request)
        fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    if (std::optional<HttpReply> refused = CheckFraming(version_, fields)) {
        endpoint_ = "unread";
        lingerAfter_ = true;
        return Send(std::move(*refused), true);
    }
    // What the headers alone refuse (no token, no such resource, a method or
    // an Accept not served, a bad parameter) is answered before the body is
    // read: a client without the token cannot make the service take 32 MiB.
    RequestView view{method_, target_, [&request](const std::string &name) {
                         const auto found = request.find(name);
                         return found == request.end() ? std::string()
                                                       : std::string(found->value());
                     }};
    Plan early = Route(server_.api(), view, std::string());
    endpoint_ = early.endpoint;
    if (!early.convert && early.reply.status >= 400) {
        lingerAfter_ = true;
        return Send(std::move(early.reply), true);
    }
    const uint64_t maxBody = server_.settings().maxBody;
    if (parser_->content_length() && *parser_->content_length() > maxBody)
        return OnRead(http::error::body_limit);
    if (early.convert) {
        // A conversion that would be refused for want of room is refused now,
        // before its body is read: the documents held stay within the bound.
        if (server_.draining()) return Refuse503("the service is stopping\n");
        admission_ = server_.Admit();
        if (!admission_) return Refuse503("the service is saturated; try again shortly\n");
    }
    parser_->body_limit(maxBody);
    // The body: the rest of the read timeout, counted from the first byte.
    const double spent = std::chrono::duration<double>(Clock::now() - started_).count();
    stream_.expires_after(Within(std::max(0.0, server_.settings().readTimeout - spent)));
    if (beast::iequals(request[http::field::expect], "100-continue")) {
        continue_ = http::response<http::empty_body>(http::status::continue_, version_);
        http::async_write(stream_, continue_,
                          [self = shared_from_this()](beast::error_code e, size_t) {
                              if (e) return self->Close();
                              self->ReadBody();
                          });
        return;
    }
    ReadBody();
}

void Session::Refuse503(const std::string &why) {
    lingerAfter_ = true;
    Send(HttpReply{503, "text/plain; charset=UTF-8", why, {{"Retry-After", "1"}}}, true);
}

void Session::ReadBody() {
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
}

void Session::OnRead(beast::error_code ec) {
    if (!ec) return Handle();
    if (ec == beast::error::timeout) {
        // The stream has closed the socket: there is no one to answer.
        status_ = 408;
        Record();
        return Close();
    }
    lingerAfter_ = true;
    if (ec == http::error::body_limit)
        return Send(HttpReply{413,
                              "text/plain; charset=UTF-8",
                              "the document is larger than " +
                                  std::to_string(server_.settings().maxBody) + " bytes\n",
                              {}},
                    true);
    if (ec == http::error::header_limit)
        return Send(HttpReply{431, "text/plain; charset=UTF-8", "the headers are too large\n", {}},
                    true);
    if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
        return Send(HttpReply{400, "text/plain; charset=UTF-8", "not an HTTP request\n", {}}, true);
    Close();  // the peer went away
}

void Session::Handle() {
    http::request<http::string_body> &request = parser_->get();
    state_ = State::kWorking;
    bytesIn_ = request.body().size();
    keepAlive_ = request.keep_alive();
    if (server_.draining()) {
        endpoint_ = "draining";
        return Send(HttpReply{503,
                              "text/plain; charset=UTF-8",
                              "the service is stopping\n",
                              {{"Retry-After", "1"}}},
                    true);
    }
    RequestView view{method_, target_, [&request](const std::string &name) {
                         const auto found = request.find(name);
                         return found == request.end() ? std::string()
                                                       : std::string(found->value());
                     }};
    Plan plan = Route(server_.api(), view, std::move(request.body()));
    endpoint_ = plan.endpoint;
    if (!plan.convert) return Send(std::move(plan.reply));
    finish_ = std::move(plan.finish);
    auto self = shared_from_this();
    const uint64_t serial = serial_;
    const Clock::time_point deadline = Deadline();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    // The request's place goes with the conversion: given up when the pool
    // is done with it, even when the answer went at the deadline before.
    const bool queued = server_.pool().Submit(
        std::move(plan.job),
        [self, serial, admission = std::move(admission_)](ConversionResult result) {
            net::post(self->stream_.get_executor(), [self, serial, result = std::move(result)] {
                // Answered already at its deadline: the result has no one to go to.
                if (self->serial_ != serial || self->state_ != State::kWorking) return;
                self->expiry_.cancel();
                self->Send(self->finish_(result));
            });
        },
        deadline, abandoned);
    if (!queued)
        return Send(HttpReply{503,
                              "text/plain; charset=UTF-8",
                              "the service is saturated; try again shortly\n",
                              {{"Retry-After", "1"}}});
    // At the request's deadline, waiting or converting, it is answered 503.
    expiry_.expires_at(deadline);
    expiry_.async_wait([self, serial, abandoned](beast::error_code ec) {
        if (ec || self->serial_ != serial || self->state_ != State::kWorking) return;
        *abandoned = true;
        ConversionResult expired;
        expired.outcome = Outcome::kExpired;
        expired.message = "the request passed its deadline (--request-timeout); try again shortly";
        self->Send(self->finish_(expired));
    });
}

Clock::time_point Session::Deadline() const {
    return started_ + Milliseconds(server_.settings().requestTimeout);
}

// A phase's own time, within what is left of the request's deadline.
std::chrono::milliseconds Session::Within(double seconds) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline() - Clock::now());
    return std::min(Milliseconds(seconds), std::max(left, std::chrono::milliseconds(0)));
}

void Session::Send(HttpReply reply, bool close) {
    if (state_ == State::kClosed) return;
    state_ = State::kWriting;
    finish_ = nullptr;
    admission_.reset();
    response_ = http::response<http::string_body>();
    response_.version(version_);
    response_.result(reply.status);
    response_.set(http::field::content_type, reply.contentType);
    response_.set("X-Content-Type-Options", "nosniff");
    response_.set(http::field::cache_control, "no-store");
    for (const auto &[name, value] : reply.headers) response_.set(name, value);
    const bool keep = keepAlive_ && !close && !server_.draining();
    response_.keep_alive(keep);
    response_.body() = std::move(reply.body);
    response_.prepare_payload();
    status_ = reply.status;
    bytesOut_ = response_.body().size();
    if (method_ == "HEAD") {
        // The same head, its Content-Length the body's, and no body.
        bytesOut_ = 0;
        head_ = http::response<http::empty_body>(response_.base());
        response_.body().clear();
    }
    // The answer goes within what is left of the request's deadline; one
    // given at the deadline has a second of its own.
    stream_.expires_after(std::max(Within(server_.settings().readTimeout),
                                   std::min(Milliseconds(server_.settings().readTimeout),
                                            std::chrono::milliseconds(1000))));
    auto written = [self = shared_from_this(), keep](beast::error_code ec, size_t sent) {
        self->OnWrite(ec, keep, sent);
    };
    if (method_ == "HEAD") return http::async_write(stream_, head_, std::move(written));
    http::async_write(stream_, response_, std::move(written));
}

void Session::OnWrite(beast::error_code ec, bool keep, size_t sent) {
    if (ec) {
        // Cut before it was whole: what went of the body is what is counted.
        std::ostringstream head;
        head << response_.base();
        const size_t headBytes = head.str().size();
        bytesOut_ = std::min<uint64_t>(bytesOut_, sent > headBytes ? sent - headBytes : 0);
    }
    Record(!ec);
    response_ = http::response<http::string_body>();
    if (ec) return Close();
    if (!keep) {
        if (lingerAfter_) return Linger();
        return Close();
    }
    WaitForRequest();
}

void Session::Linger() {
    state_ = State::kClosing;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLingerTime);
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(65536),
                            [self = shared_from_this()](beast::error_code e, size_t n) {
                                self->lingered_ += n;
                                if (e || self->lingered_ > kLingerBytes) return self->Close();
                                self->Linger();
                            });
}

void Session::Record(bool delivered) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    server_.metrics().CountRequest(endpoint_, status_, seconds, bytesIn_, bytesOut_, delivered);
    Json line;
    line["time"] = Timestamp();
    line["remote"] = remote_;
    line["method"] = method_;
    line["target"] = target_;
    line["endpoint"] = endpoint_;
    line["status"] = status_;
    line["bytes_in"] = bytesIn_;
    line["bytes_out"] = bytesOut_;
    if (!delivered) line["delivered"] = false;
    line["milliseconds"] = static_cast<int64_t>(seconds * 1e6) / 1000.0;
    server_.log().Write(line);
}

void Session::Close() {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    expiry_.cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
}

bool ParseListen(const std::string &text, tcp::endpoint *at, std::string *error) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) {
        *error = "--listen takes ADDR:PORT, such as 127.0.0.1:9998";
        return false;
    }
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host == "localhost") host = "127.0.0.1";
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(host, ec);
    if (ec || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoul(port) > 65535) {
        *error = "--listen " + text + ": not an address and port such as 127.0.0.1:9998";
        return false;
    }
    *at = tcp::endpoint(address, static_cast<unsigned short>(std::stoul(port)));
    return true;
}

bool ReadToken(const std::string &path, std::string *token, std::string *error) {
    // A folder, a device or a pipe is not a token file: only a regular file
    // of a few bytes is read.
    constexpr size_t kMostBytes = 8192;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat about;
    if (fd < 0 || fstat(fd, &about) != 0 || !S_ISREG(about.st_mode) ||
        static_cast<uint64_t>(about.st_size) > kMostBytes) {
        const std::string why = fd < 0 ? strerror(errno) : "not a file of one token";
        if (fd >= 0) close(fd);
        *error = "--token-file " + path + ": cannot be read as a token file (" + why + ")";
        return false;
    }
    std::string text(kMostBytes + 1, '\0');
    size_t have = 0;
    for (;;) {
        const ssize_t n = read(fd, &text[have], text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) have = text.size();  // unreadable: refused below
            break;
        }
        have += static_cast<size_t>(n);
        if (have == text.size()) break;
    }
    close(fd);
    text.resize(have);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty() || text.size() > 4096 || text.find_first_of(" \t\r\n") != std::string::npos ||
        text.find('\0') != std::string::npos) {
        *error = "--token-file " + path + ": must hold one token of 1 to 4096 characters";
        return false;
    }
    *token = text;
    return true;
}

}  // namespace

void AddServeOptions(CLI::App *command, ServiceSettings &settings) {
    command
        ->add_option("--listen", settings.listen,
                     "the address and port to listen on (default 127.0.0.1:9998); anything "
                     "but loopback needs --token-file")
        ->option_text("ADDR:PORT");
    command
        ->add_option("--token-file", settings.tokenFile,
                     "every request must carry 'Authorization: Bearer TOKEN', TOKEN being "
                     "this file's one line")
        ->option_text("FILE");
    command
        ->add_option("--workers", settings.workers,
                     "worker processes that convert, 1 to 1024 (default: the number of "
                     "processors)")
        ->option_text("N")
        ->check(CLI::Range(1u, 1024u));
    command
        ->add_option("--queue", settings.queue,
                     "conversions that may wait for a worker; beyond them 503 (default 64)")
        ->option_text("N")
        ->check(CLI::Range(0u, 100000u));
    command
        ->add_option("--max-body", settings.maxBody,
                     "the largest document accepted, in bytes or with K, M or G; larger "
                     "ones get 413 (default 32M)")
        ->option_text("SIZE")
        ->transform(CLI::AsSizeValue(false));
    command
        ->add_option("--worker-memory", settings.workerMemory,
                     "each worker's memory limit, in bytes or with K, M or G (default 1G)")
        ->option_text("SIZE")
        ->transform(CLI::AsSizeValue(false));
    command
        ->add_option("--read-timeout", settings.readTimeout,
                     "seconds for a whole request to arrive, and for an answer to be taken "
                     "(default 30)")
        ->option_text("SECONDS")
        ->check(CLI::Range(0.05, 3600.0));
    command
        ->add_option("--idle-timeout", settings.idleTimeout,
                     "seconds a connection may wait for its next request (default 15)")
        ->option_text("SECONDS")
        ->check(CLI::Range(0.05, 3600.0));
    command
        ->add_option("--conversion-timeout", settings.conversionTimeout,
                     "seconds a conversion may take; then 504 and the worker is replaced "
                     "(default 60)")
        ->option_text("SECONDS")
        ->check(CLI::Range(0.05, 3600.0));
    command
        ->add_option("--request-timeout", settings.requestTimeout,
                     "seconds from a request's first byte to its answer's last, waiting for a "
                     "worker included; then 503 (default 90)")
        ->option_text("SECONDS")
        ->check(CLI::Range(0.05, 36000.0));
    command
        ->add_option("--header-timeout", settings.headerTimeout,
                     "seconds for a request's headers to arrive, from its first byte; then "
                     "408 and the connection is closed (default 5)")
        ->option_text("SECONDS")
        ->check(CLI::Range(0.05, 3600.0));
    command
        ->add_option("--max-per-address", settings.maxPerAddress,
                     "open connections from one client address at most; more are answered "
                     "503 and closed (default 64)")
        ->option_text("N")
        ->check(CLI::Range(1u, 100000u));
    command
        ->add_option("--max-connections", settings.maxConnections,
                     "open connections at most; more are answered 503 and closed "
                     "(default 256)")
        ->option_text("N")
        ->check(CLI::Range(1u, 100000u));
    command
        ->add_option("--drain-seconds", settings.drainSeconds,
                     "on SIGTERM, seconds to finish what is in flight before exiting 0 "
                     "(default 10)")
        ->option_text("SECONDS")
        ->check(CLI::Range(0.0, 3600.0));
    command
        ->add_option("--module", settings.module,
                     "the filter module (default: $MASS11_MODULE, else the one beside this "
                     "program or installed with it)")
        ->option_text("PATH");
    // How the service starts its own workers; not for people.
    command->add_option("--worker-fd", settings.workerFd)->group("");
}

int Serve(const ServiceSettings &settings, const std::string &version) {
    if (settings.workerFd >= 0) {
        WorkerSettings worker;
        worker.fd = settings.workerFd;
        worker.module = settings.module;
        worker.memoryBytes = settings.workerMemory;
        return RunWorker(worker);
    }
    tcp::endpoint at;
    std::string error;
    if (!ParseListen(settings.listen, &at, &error)) {
        Message(error);
        return 2;
    }
    ApiContext api;
    api.version = "mass11-filter " + version;
    api.testFaults = TestFaultsArmed();
    if (!settings.tokenFile.empty() && !ReadToken(settings.tokenFile, &api.token, &error)) {
        Message(error);
        return 2;
    }
    if (!at.address().is_loopback() && api.token.empty()) {
        Message("--listen " + settings.listen +
                " is reachable from other machines: give --token-file FILE");
        return 2;
    }
    // Below this a worker cannot even load the module and its libraries (0: no limit).
    constexpr uint64_t kLeastWorkerMemory = uint64_t(64) << 20;
    if (settings.workerMemory != 0 && settings.workerMemory < kLeastWorkerMemory) {
        Message("--worker-memory " + std::to_string(settings.workerMemory) +
                ": give at least 64M");
        return 2;
    }
    if (settings.maxBody == 0) {
        Message("--max-body 0: give at least 1 byte");
        return 2;
    }
    if (api.testFaults)
        Message(std::string(kTestFaultVariable) +
                "=1: the fault hook for tests is armed; never in production");
    signal(SIGPIPE, SIG_IGN);
    // Each connection takes a descriptor; the soft limit often allows only 1024.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    PoolSettings pool;
    pool.workers = settings.workers != 0 ? settings.workers
                                         : static_cast<unsigned>(processors > 0 ? processors : 1);
    pool.queueLength = settings.queue;
    pool.deadline = Milliseconds(settings.conversionTimeout);
    pool.memoryBytes = settings.workerMemory;
    pool.module = settings.module;
    pool.maxBody = settings.maxBody;
    // The descriptors: the connections get what the workers, the listener,
    // the lingering refusals and the service's own files leave of the limit.
    ServiceSettings fitted = settings;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const uint64_t reserve = kOwnDescriptors + kRefusalsLingering + 3 * uint64_t(pool.workers);
        if (files.rlim_cur <= reserve) {
            Message("the descriptor limit (" + std::to_string(files.rlim_cur) + ") leaves no room " +
                    "for connections beside " + std::to_string(pool.workers) +
                    " workers: raise it (ulimit -n) or give fewer --workers");
            return 2;
        }
        if (files.rlim_cur - reserve < fitted.maxConnections) {
            fitted.maxConnections = static_cast<unsigned>(files.rlim_cur - reserve);
            Message("--max-connections lowered to " + std::to_string(fitted.maxConnections) +
                    ": the descriptor limit is " + std::to_string(files.rlim_cur));
        }
    }
    Metrics metrics;
    WorkerPool workers(pool, metrics);
    if (!workers.Start(&error)) {
        Message(error);
        workers.Stop(Clock::now());
        return workers.moduleRefused() ? 2 : 1;
    }
    api.identity = workers.identity();
    int status = 0;
    {
        Server server(fitted, api, workers, metrics);
        if (!server.Listen(at, &error)) {
            Message(error);
            status = 1;
        } else {
            Message("listening on " + server.ListeningOn() + " with " +
                    std::to_string(pool.workers) + " workers");
            const unsigned threads = static_cast<unsigned>(processors >= 8   ? 4
                                                           : processors >= 2 ? 2
                                                                             : 1);
            server.Run(threads);
        }
        // Every answer has gone or been given up: the workers end before the
        // sessions that would take their results.
        workers.Stop(Clock::now());
    }
    if (status == 0) Message("stopped");
    return status;
}

}  // namespace mass11::service
