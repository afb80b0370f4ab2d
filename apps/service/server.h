// SPDX-License-Identifier: Apache-2.0
// The door of the service: HTTP on Boost.Beast over Asio. The server accepts
// connections within its caps, refuses the rest with a 503, and drains on
// SIGTERM, SIGINT or SIGHUP; a few threads run every connection. Nothing here
// waits without a deadline, and nothing here converts.
#ifndef MASS11_SERVICE_SERVER_H
#define MASS11_SERVICE_SERVER_H

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "access_log.h"
#include "api.h"
#include "metrics.h"
#include "service.h"
#include "worker_pool.h"

namespace mass11::service {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

inline void Message(const std::string &text) {
    fprintf(stderr, "mass11 serve: %s\n", text.c_str());
}

inline std::chrono::milliseconds Milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

// After an answer that leaves part of a body unread (413), the rest is read
// and dropped for a moment, so that the client sees the answer and not a reset.
constexpr std::chrono::seconds kLingerTime{2};
constexpr uint64_t kLingerBytes = uint64_t(64) << 20;
// Refused connections answered and lingering at once, at most; each holds a
// descriptor for up to kLingerTime.
constexpr unsigned kRefusalsLingering = 64;
// Descriptors of the service's own beside connections and workers: standard
// files, the listener, the I/O context's, the spare below, and some room.
constexpr unsigned kOwnDescriptors = 32;

class Connection;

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

    bool Listen(const tcp::endpoint &at, std::string *error);
    std::string ListeningOn();

    // Serves until SIGTERM or SIGINT, then drains.
    void Run(unsigned threads);

    bool draining() const { return draining_; }
    const ApiContext &api() const { return api_; }
    WorkerPool &pool() { return pool_; }
    Metrics &metrics() { return metrics_; }
    AccessLog &log() { return log_; }
    const ServiceSettings &settings() const { return settings_; }

    void Remember(const std::shared_ptr<Connection> &connection, const std::string &host);
    void Forget(Connection *connection, const std::string &host);
    // Whether one more connection from host is within both caps.
    bool RoomFor(const std::string &host);
    size_t Connections();

    // A place for one conversion, from its headers to its answer; none when
    // every worker and every place in the queue is taken.
    std::shared_ptr<void> Admit();

    static std::string Address(const tcp::endpoint &at);

  private:
    void Accept();

    // Out of descriptors: the one kept spare is given up to take the waiting
    // connection and answer it 503 (it has no room), then taken again.
    bool RefuseWithSpare();

    void Refuse(tcp::socket socket);

    void BeginDrain();

    std::string StatusPage();

    const ServiceSettings &settings_;
    ApiContext api_;
    WorkerPool &pool_;
    Metrics &metrics_;
    AccessLog log_;
    Clock::time_point started_ = Clock::now();
    // Declared before the I/O context, so that connections still held by its
    // handlers find them when they end.
    std::mutex mutex_;
    std::condition_variable drainBegun_;
    std::map<Connection *, std::weak_ptr<Connection>> connections_;
    std::map<std::string, unsigned> perHost_;  // open connections by the client's address
    std::atomic<bool> draining_{false};
    std::atomic<bool> listenerClosed_{false};
    std::atomic<unsigned> refusing_{0};                    // Refusal objects alive
    int spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);  // given up to refuse when none is left
    std::atomic<size_t> admitted_{0};  // conversions between their headers and their answers
    net::io_context ioc_;
    tcp::acceptor acceptor_;
    net::signal_set signals_;
    net::steady_timer retry_;
};

}  // namespace mass11::service

#endif
