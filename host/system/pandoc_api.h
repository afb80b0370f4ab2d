// SPDX-License-Identifier: Apache-2.0
// The pandoc-api-version that the pandoc on the PATH reads, for `mass11 pandoc`
// without --pandoc-api: asked once for the run, by the command rather than
// by the writer, which is handed the answer like any other option.
#ifndef MASS11_CLI_PANDOC_API_H
#define MASS11_CLI_PANDOC_API_H

#include <string>

namespace mass11 {

// "1.22" or "1.23"; empty when there is no pandoc or it cannot tell.
std::string InstalledPandocApi();

}  // namespace mass11

#endif
