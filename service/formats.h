// The formats the service converts to: every renderer of the registry, each
// with its media type and the options a request may give as query parameters.
#ifndef MASS11_SERVICE_FORMATS_H
#define MASS11_SERVICE_FORMATS_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "writers/renderers.h"

namespace mass11::service {

struct FormatOption {
    std::string name;  // the query parameter
    enum Kind { kFlag, kNumber, kChoice } kind = kFlag;
    uint64_t least = 0, most = 0;      // kNumber
    std::vector<std::string> choices;  // kChoice
};

// The options of a renderer, as the command offers them.
std::vector<FormatOption> OptionsOf(const RendererInfo &renderer);
// Empty when value suits option; otherwise why not, in a few words.
std::string CheckOption(const FormatOption &option, const std::string &value);
// The checked options of a request, applied; *width is the text wrapping width.
void ApplyOptions(const std::vector<std::pair<std::string, std::string>> &options,
                  RenderOptions *render, unsigned *width);
// "text/plain; charset=UTF-8" and so on; binary formats by their extension.
std::string MediaTypeOf(const RendererInfo &renderer);

}  // namespace mass11::service

#endif
