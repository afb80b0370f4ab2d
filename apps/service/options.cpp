// SPDX-License-Identifier: Apache-2.0
#include "options.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "service.h"

namespace mass11::service {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Turns the serve command's flags into settings and checks the two values that need more than a
// range. AddServeOptions ties the flags to fields of ServiceSettings and leaves the listen address
// and the token file's path as plain text; ParseListen and ReadToken take such text and produce an
// endpoint and a token. Both return false with a message in *error on failure, and write their
// result just before returning true.
bool ParseListen(const std::string &text, tcp::endpoint *at, std::string *error) {
    // The last colon splits the text, because an IPv6 address has colons of its own: "[::1]:9998"
    // gives "[::1]" and "9998".
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) {
        *error = "--listen takes ADDR:PORT, such as 127.0.0.1:9998";
        return false;
    }
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // make_address reads numeric addresses and looks up no names, so this one name is replaced by
    // hand, with the IPv4 loopback.
    if (host == "localhost") host = "127.0.0.1";
    boost::system::error_code ec;
    const net::ip::address address = net::ip::make_address(host, ec);
    // The order matters: stoul throws on text that is no number or is too big, and it is reached
    // only with one to five digits. 65535 passes and 65536 is refused; port 0 passes, and the
    // system then picks a port when the socket is bound.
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
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer. The checks use fstat on
    // the open descriptor, so they concern the very file that is read below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat about;
    if (fd < 0 || fstat(fd, &about) != 0 || !S_ISREG(about.st_mode) ||
        static_cast<uint64_t>(about.st_size) > kMostBytes) {
        // The reason is taken before close, which could change errno.
        const std::string why = fd < 0 ? strerror(errno) : "not a file of one token";
        if (fd >= 0) close(fd);
        *error = "--token-file " + path + ": cannot be read as a token file (" + why + ")";
        return false;
    }
    // One byte more than the limit, so that a file that grew after fstat cannot overrun the
    // buffer.
    std::string text(kMostBytes + 1, '\0');
    size_t have = 0;
    for (;;) {
        const ssize_t n = read(fd, &text[have], text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The buffer's last byte is still zero here, so the trimming below stops at once and
            // the 8193 characters fail the length check.
            if (n < 0) have = text.size();  // unreadable: refused below
            break;
        }
        have += static_cast<size_t>(n);
        if (have == text.size()) break;
    }
    close(fd);
    text.resize(have);
    // Allows for an editor's line end: "abc\r\n" becomes "abc". A trailing tab is not removed and
    // is refused below.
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

// The options hold references to the fields of settings, which must therefore outlive the parsing
// of the command line. A flag that is not given leaves its field as it was.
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
    // The text is turned into bytes before it is stored. With false, K means 1024, so 64M becomes
    // 67108864.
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
    // This span includes the wait for a worker as well as the conversion; its ceiling is ten times
    // that of the other timeouts.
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
    // Server::RoomFor applies this cap together with --max-connections: at the defaults, four
    // addresses with 64 connections open reach the total of 256.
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
    // Unlike the timeouts above, 0 is allowed here: the drain then does not wait for open
    // connections.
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

}  // namespace mass11::service
