// SPDX-License-Identifier: Apache-2.0
// The command's messages on standard error, each one line after "mass11: ",
// and the forms a name takes where it is shown or recorded.
#ifndef MASS11_CLI_MESSAGES_H
#define MASS11_CLI_MESSAGES_H

#include <string>

namespace mass11 {

// The text as TerminalSafe gives it, on one line.
void Message(const std::string &text);

// Whether a message could not be written (standard error closed or full):
// the run then fails, for what it had to say was lost.
bool MessagesLost();

// The end of the command: what is buffered for standard output is written,
// and a write that failed, there or to standard error, is said and turns a
// successful status into failed (failed: the status then; identify gives its
// own for an unreadable answer).
int FinishStandardStreams(int status, int failed = 1);

// Text that cannot change what a terminal does: control characters (C0, DEL
// and C1) and bytes that are not UTF-8 written as escapes, as ls -b writes
// them ("\033", "\a", "\351"); everything else as it is.
std::string TerminalSafe(const std::string &text);

// The text with each byte that is not part of valid UTF-8 written "\xHH".
std::string Utf8Escaped(const std::string &bytes);

// The bytes in base64 (RFC 4648, with padding).
std::string Base64(const std::string &bytes);

}  // namespace mass11

#endif
