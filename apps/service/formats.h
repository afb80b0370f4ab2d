// SPDX-License-Identifier: Apache-2.0
// The formats the service converts to: every renderer of the registry, with
// its media type; a request gives the format's own options (declared in the
// registry) as query parameters.
#ifndef MASS11_SERVICE_FORMATS_H
#define MASS11_SERVICE_FORMATS_H

#include <string>

#include "writers/renderers.h"

namespace mass11::service {

// Empty when value suits option, with *value set to what the renderer reads
// (a flag "1" or "", a size in bytes); otherwise why not, in a few words.
std::string CheckOption(const FormatOption &option, std::string *value);
// "text/plain; charset=UTF-8" and so on; a format not named here by its extension.
std::string MediaTypeOf(const RendererInfo &renderer);

}  // namespace mass11::service

#endif
