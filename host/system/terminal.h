// SPDX-License-Identifier: Apache-2.0
// What the command asks of a terminal: its width. One file per platform
// implements it (posix.cpp, windows.cpp, wasm.cpp).
#ifndef MASS11_HOST_TERMINAL_H
#define MASS11_HOST_TERMINAL_H

namespace mass11 {

// The columns of the terminal on fd; 0 when fd is none or the platform does
// not say.
int TerminalColumns(int fd);

}  // namespace mass11

#endif
