// SPDX-License-Identifier: Apache-2.0
// One client connection: requests read in turn, each within its deadlines,
// refused from its headers when it can be, answered at once or handed to the
// worker pool, and logged once its answer has gone (or failed to).
#ifndef MASS11_SERVICE_CONNECTION_H
#define MASS11_SERVICE_CONNECTION_H

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api.h"
#include "server.h"

namespace mass11::service {

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, Server &server);
    ~Connection();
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
    void NoteRequestLine();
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

}  // namespace mass11::service

#endif
