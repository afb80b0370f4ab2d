// SPDX-License-Identifier: Apache-2.0
// What the command sets up once, at its start, where platforms differ. One
// file per platform implements it (posix.cpp, windows.cpp, wasm.cpp).
#ifndef MASS11_HOST_PROCESS_START_H
#define MASS11_HOST_PROCESS_START_H

namespace mass11 {

// Standard input and output carry a document's bytes as they are, with no
// line-end translation (and no 0x1A that ends an input early).
void StandardStreamsAsBytes();

// A write that reaches the file-size limit fails, and the run says so,
// rather than a signal ending the process with the report cut mid-line.
void FileSizeLimitFailsWrites();

// A standard descriptor (0, 1 or 2) that was closed when the command started
// gets a stand-in, so that no file the run opens takes its number (the report
// would get the documents' text, say); the stand-in is the null device opened
// the wrong way, so that using the lost stream still fails (EBADF), as it
// would have. Call first, before anything opens a file.
void HoldStandardDescriptors();

}  // namespace mass11

#endif
