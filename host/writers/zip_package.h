// SPDX-License-Identifier: Apache-2.0
// An office package (ODT, DOCX) is a zip of its parts, made in memory with
// libzip: the same parts give the same bytes.
#ifndef MASS11_HOST_ZIP_PACKAGE_H
#define MASS11_HOST_ZIP_PACKAGE_H

#include <string>
#include <string_view>
#include <vector>

namespace mass11 {

struct ZipPart {
    const char *name;
    std::string_view bytes;  // held by the caller until ZipParts returns
    bool stored = false;     // uncompressed (an ODT's mimetype, which comes first)
};

// The package of the parts, in their order, in *bytes; false with the reason
// in *error when libzip fails.
bool ZipParts(const std::vector<ZipPart> &parts, std::string *bytes, std::string *error);

}  // namespace mass11

#endif
