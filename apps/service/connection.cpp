// SPDX-License-Identifier: Apache-2.0
#include "connection.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "request_path.h"

namespace mass11::service {

namespace {

using Json = nlohmann::ordered_json;

// Once the service drains, a connection waiting for a request gets this long
// for one to arrive (it is answered 503) before it is closed: a client whose
// request was on its way sees an answer, not a closed connection.
constexpr std::chrono::seconds kDrainGrace{1};

}  // namespace

Connection::Connection(tcp::socket socket, Server &server)
    : stream_(std::move(socket)), server_(server), expiry_(stream_.get_executor()) {
    beast::error_code ec;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
        remote_ = Server::Address(peer);
        host_ = peer.address().to_string();
    }
}

Connection::~Connection() { server_.Forget(this, host_); }

void Connection::Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
}

void Connection::Drain() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        // A wait that is not yet the short last one is cut short.
        if (self->state_ == State::kIdle && !self->graceGiven_) self->stream_.cancel();
    });
}

void Connection::WaitForRequest() {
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

void Connection::ReadRequest() {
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

void Connection::OnHeader(beast::error_code ec) {
    if (ec) return OnRead(ec);
    const auto &request = parser_->get();
    method_ = std::string(request.method_string());
    target_ = std::string(request.target());
    version_ = request.version();
    keepAlive_ = request.keep_alive();
    const uint64_t maxBody = server_.settings().maxBody;
    std::optional<uint64_t> length;
    if (parser_->content_length()) length = *parser_->content_length();
    HeaderVerdict verdict = ExamineHeaders(server_.api(), request, length, maxBody);
    endpoint_ = verdict.endpoint;
    if (verdict.refusal) {
        lingerAfter_ = true;
        return Send(std::move(*verdict.refusal), true);
    }
    if (verdict.tooLarge) return OnRead(http::error::body_limit);
    if (verdict.convert) {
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

void Connection::Refuse503(const std::string &why) {
    lingerAfter_ = true;
    Send(HttpReply{503, "text/plain; charset=UTF-8", why, {{"Retry-After", "1"}}}, true);
}

void Connection::ReadBody() {
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
}

void Connection::OnRead(beast::error_code ec) {
    if (!ec) return Handle();
    if (!parser_->is_header_done()) NoteRequestLine();
    if (ec == beast::error::timeout) {
        // The stream has closed the socket: there is no one to answer.
        status_ = 408;
        Record();
        return Close();
    }
    if (std::optional<HttpReply> refused = ReadFailure(ec, server_.settings().maxBody)) {
        lingerAfter_ = true;
        return Send(std::move(*refused), true);
    }
    Close();  // the peer went away
}

void Connection::Handle() {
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
    Plan plan = Route(server_.api(), ViewOf(request), std::move(request.body()));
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

Clock::time_point Connection::Deadline() const {
    return started_ + Milliseconds(server_.settings().requestTimeout);
}

// A phase's own time, within what is left of the request's deadline.
std::chrono::milliseconds Connection::Within(double seconds) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline() - Clock::now());
    return std::min(Milliseconds(seconds), std::max(left, std::chrono::milliseconds(0)));
}

void Connection::Send(HttpReply reply, bool close) {
    if (state_ == State::kClosed) return;
    state_ = State::kWriting;
    finish_ = nullptr;
    admission_.reset();
    const bool keep = keepAlive_ && !close && !server_.draining();
    status_ = reply.status;
    response_ = AnswerOf(std::move(reply), version_, keep);
    bytesOut_ = response_.body().size();
    if (method_ == "HEAD") {
        // The same head, its Content-Length the body's, and no body.
        bytesOut_ = 0;
        head_ = http::response<http::empty_body>(response_.base());
        response_.body().clear();
    }
    // The answer goes within what is left of the request's deadline; one
    // given at the deadline has a second of its own.
    stream_.expires_after(std::max(
        Within(server_.settings().readTimeout),
        std::min(Milliseconds(server_.settings().readTimeout), std::chrono::milliseconds(1000))));
    auto written = [self = shared_from_this(), keep](beast::error_code ec, size_t sent) {
        self->OnWrite(ec, keep, sent);
    };
    if (method_ == "HEAD") return http::async_write(stream_, head_, std::move(written));
    http::async_write(stream_, response_, std::move(written));
}

void Connection::OnWrite(beast::error_code ec, bool keep, size_t sent) {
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

void Connection::Linger() {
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

// A request refused before its headers parsed (too large, not HTTP, too
// slow) is logged with what was read of its request line, a bounded part of
// it; the log's JSON escapes it.
void Connection::NoteRequestLine() {
    constexpr size_t kMostMethod = 32, kMostTarget = 1024;
    const auto &request = parser_->get();
    if (!request.method_string().empty()) {  // the parser has taken the request line
        method_ = std::string(request.method_string().substr(0, kMostMethod));
        target_ = std::string(request.target().substr(0, kMostTarget));
        return;
    }
    const auto read = buffer_.cdata();
    std::string_view line(static_cast<const char *>(read.data()), read.size());
    line = line.substr(0, std::min(line.find_first_of("\r\n"), kMostMethod + 1 + kMostTarget + 1));
    const size_t space = line.find(' ');
    method_ = std::string(line.substr(0, std::min(space, kMostMethod)));
    if (space == std::string_view::npos) return;
    const std::string_view rest = line.substr(space + 1);
    target_ = std::string(rest.substr(0, std::min(rest.find(' '), kMostTarget)));
}

void Connection::Record(bool delivered) {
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

void Connection::Close() {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    expiry_.cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
}

}  // namespace mass11::service
