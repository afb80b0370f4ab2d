// The command's messages on standard error, each one line after "mass11: ".
#ifndef MASS11_CLI_MESSAGES_H
#define MASS11_CLI_MESSAGES_H

#include <string>

namespace mass11 {

void Message(const std::string &text);

}  // namespace mass11

#endif
