// SPDX-License-Identifier: Apache-2.0
// The defaults every front end shares (the command, the service, the Python
// module, the viewer), so that a document reads the same through each.
#ifndef MASS11_HOST_DEFAULTS_H
#define MASS11_HOST_DEFAULTS_H

#include <stdint.h>

namespace mass11 {

// The buffer every host of ours reads with: the filter's own default of
// 2 KiB refills the stream 32 times as often.
constexpr uint32_t kStreamBufferKilobytes = 64;
// A page asked for by number ends after this many line breaks.
constexpr uint32_t kDefaultLinesPerPage = 60;

}  // namespace mass11

#endif
