// SPDX-License-Identifier: Apache-2.0
#include "server.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <array>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "connection.h"
#include "request_path.h"

namespace mass11::service {

namespace {

using Json = nlohmann::ordered_json;

// A connection over the limit: answered 503, then what the client still
// sends is read and dropped for a moment before the close, so that the
// client reads the answer rather than a reset for the bytes left unread.
class Refusal : public std::enable_shared_from_this<Refusal> {
  public:
    Refusal(tcp::socket socket, std::atomic<unsigned> &count)
        : stream_(std::move(socket)), count_(count) {
        // Counted for as long as the object lives, so the number tells how many refusals are
        // lingering. The counter is held by reference and must outlive them.
        ++count_;
    }
    ~Refusal() { --count_; }
    // Needs a shared_ptr to the object already, since the handlers keep it alive through self. The
    // deadline set here is not renewed in Drop: it spans the write and the reading together.
    void Start() {
        stream_.expires_after(kLingerTime);
        net::async_write(stream_, net::buffer(TooManyConnections()),
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) return self->Close();
                             beast::error_code e;
                             // Shuts just the sending side, so the client sees the answer end
                             // while its remaining bytes are still being read.
                             self->stream_.socket().shutdown(tcp::socket::shutdown_send, e);
                             self->Drop();
                         });
    }

  private:
    // Calls itself again after each read until the client closes, an error or the deadline comes,
    // or more than kLingerBytes have been dropped.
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

// A refusal that cannot linger: what the client has sent so far is read
// first (a close with bytes unread would reset the connection and the answer
// with it), then the 503 goes and the sending side is shut.
void RefuseNow(int fd) {
    char scratch[16384];
    // Reads at most 64 * 16384 = 1048576 bytes, so a client that keeps sending cannot hold the
    // accepting thread here.
    for (int i = 0; i < 64; ++i)
        if (recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) break;
    // MSG_DONTWAIT avoids blocking on a full socket, and MSG_NOSIGNAL avoids a SIGPIPE when the
    // client has gone.
    ssize_t ignored = send(fd, TooManyConnections().data(), TooManyConnections().size(),
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
    shutdown(fd, SHUT_WR);
}

}  // namespace

bool Server::Listen(const tcp::endpoint &at, std::string *error) {
    beast::error_code ec;
    acceptor_.open(at.protocol(), ec);
    // Has to come before bind to have an effect; it lets a restarted service take its port again
    // while old connections are in TIME_WAIT.
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(1024, ec);
    if (ec) {
        *error = "cannot listen on " + Address(at) + ": " + ec.message();
        return false;
    }
    return true;
}

std::string Server::ListeningOn() {
    beast::error_code ec;
    // Read back from the socket, so that a listen address with port 0 shows the port the system
    // chose.
    return Address(acceptor_.local_endpoint(ec));
}

void Server::Run(unsigned threads) {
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
        // BeginDrain sets draining_ under this mutex, so a drain that starts before the wait is
        // seen and its wake-up is not lost.
        drainBegun_.wait(lock, [this] { return draining_.load(); });
    }
    const Clock::time_point until = Clock::now() + Milliseconds(settings_.drainSeconds);
    // Both conditions are needed: until the listener is closed, connections from its queue may
    // still be added, even if none is open now.
    while ((!listenerClosed_ || Connections() != 0) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Connections() != 0)
        Message(std::to_string(Connections()) +
                " connections were still open when the drain time ran out");
    // Ends the loops even if work is left, such as connections past the drain time; the join then
    // makes sure no handler is running when Run returns.
    ioc_.stop();
    for (std::thread &thread : running) thread.join();
}

void Server::Remember(const std::shared_ptr<Connection> &connection, const std::string &host) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The map holds weak pointers, so it does not keep a connection alive.
    connections_[connection.get()] = connection;
    ++perHost_[host];
}

void Server::Forget(Connection *connection, const std::string &host) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(connection);
    const auto found = perHost_.find(host);
    // An address with no connections left is removed, so the map does not grow with each client
    // ever seen. The host must be the same text that was given to Remember.
    if (found != perHost_.end() && --found->second == 0) perHost_.erase(found);
}

bool Server::RoomFor(const std::string &host) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connections_.size() >= settings_.maxConnections) return false;
    const auto found = perHost_.find(host);
    // With a cap of 64, an address that has 63 open gets one more, and the next is refused.
    return found == perHost_.end() || found->second < settings_.maxPerAddress;
}

size_t Server::Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

std::shared_ptr<void> Server::Admit() {
    const size_t most = pool_.Capacity();
    size_t now = admitted_.load();
    do {
        if (now >= most) return nullptr;
    } while (!admitted_.compare_exchange_weak(now, now + 1));
    // The pointer is a ticket rather than an owner of the server: when its last copy goes, the
    // deleter gives the place back. The server must outlive it.
    return std::shared_ptr<void>(this,
                                 [](void *server) { --static_cast<Server *>(server)->admitted_; });
}

std::string Server::Address(const tcp::endpoint &at) {
    const std::string host = at.address().to_string();
    // IPv6 gets brackets, as in "[::1]:9998", the form ParseListen takes.
    return (at.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(at.port());
}

// One accept is pending at a time, and its handler starts the next. The new socket gets a strand
// of its own, so its handlers do not run at the same time as one another.
void Server::Accept() {
    acceptor_.async_accept(
        net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
            // Closing the acceptor or cancelling its work ends the chain here.
            if (ec == net::error::operation_aborted) return;
            if (ec && draining_) return;
            // With no descriptor left the client would stay in the queue unanswered; the spare one
            // is given up for a moment to answer it.
            if ((ec == net::error::no_descriptors || ec.value() == ENFILE) && RefuseWithSpare())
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
                auto connection = std::make_shared<Connection>(std::move(socket), *this);
                // Remembered before it starts, so that a drain beginning now finds it among the
                // open connections.
                Remember(connection, connection->host());
                connection->Start();
            }
            // One taken as the drain began is answered 503 like the rest.
            if (!draining_) Accept();
        });
}

bool Server::RefuseWithSpare() {
    if (spare_ < 0) return false;
    // Frees one descriptor, which accept4 below can then use for the waiting client.
    close(spare_);
    spare_ = -1;
    const int fd =
        accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        metrics_.CountRefusedConnection();
        RefuseNow(fd);
        close(fd);
    }
    // Taken back after the client's descriptor is closed. If this fails, spare_ is negative, later
    // calls return false at once, and Accept falls back to its 50 ms retry.
    spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0;
}

void Server::Refuse(tcp::socket socket) {
    metrics_.CountRefusedConnection();
    // Too many refusals lingering at once: the rest are answered without
    // the linger, which would hold their descriptors.
    if (refusing_.load() >= kRefusalsLingering) {
        RefuseNow(socket.native_handle());
        beast::error_code ec;
        socket.close(ec);
        return;
    }
    // Nothing else holds the object: the handlers set up by Start keep it alive until the linger
    // ends.
    std::make_shared<Refusal>(std::move(socket), refusing_)->Start();
}

void Server::BeginDrain() {
    Message("draining: no new connections; answering what is in flight");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Changed under the mutex for the sake of Run, which waits on this value with drainBegun_.
        draining_ = true;
    }
    net::post(ioc_, [this] {
        // What the kernel has queued was accepted from the clients' side:
        // it is taken and answered 503 rather than reset with the listener.
        beast::error_code ec;
        // Makes accept return an error once the queue is empty instead of blocking, which ends the
        // loop below.
        acceptor_.non_blocking(true, ec);
        for (int i = 0; i < 4096 && !ec; ++i) {
            tcp::socket socket(net::make_strand(ioc_));
            acceptor_.accept(socket, ec);
            if (ec) break;
            auto connection = std::make_shared<Connection>(std::move(socket), *this);
            Remember(connection, connection->host());
            connection->Start();
        }
        acceptor_.close(ec);
        retry_.cancel();
        // Set last, after the queued connections have been remembered, so that Run does not take a
        // count of zero for the end too early.
        listenerClosed_ = true;
    });
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &[key, weak] : connections_)
            if (auto connection = weak.lock()) open.push_back(connection);
    }
    // Called after the mutex is released: Forget takes the same mutex, and a connection that ends
    // while draining would otherwise deadlock.
    for (auto &connection : open) connection->Drain();
    drainBegun_.notify_all();
}

std::string Server::StatusPage() {
    // The ordered JSON type keeps the fields in the order they are added. The workers, the queue
    // and the connections are read one after another, so the page may mix slightly different
    // moments.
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

}  // namespace mass11::service
