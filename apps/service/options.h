// SPDX-License-Identifier: Apache-2.0
// The values of mass11 serve's flags that need more than a range: the address
// to listen on and the token file.
#ifndef MASS11_SERVICE_OPTIONS_H
#define MASS11_SERVICE_OPTIONS_H

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace mass11::service {

// "ADDR:PORT", "[V6]:PORT" or "localhost:PORT".
bool ParseListen(const std::string &text, boost::asio::ip::tcp::endpoint *at, std::string *error);
// The one token of a regular file of a few bytes.
bool ReadToken(const std::string &path, std::string *token, std::string *error);

}  // namespace mass11::service

#endif
