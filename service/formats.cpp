/*
 * Ties each renderer to the request options it accepts and to its media type, chosen by the
 * renderer's name and extension. A value is meant to pass CheckOption against an entry from
 * OptionsOf before ApplyOptions sees it, because ApplyOptions converts without checking and
 * ignores names it does not know. An option's name is therefore spelled alike in OptionsOf and
 * ApplyOptions.
 */
#include "formats.h"

#include <stdlib.h>

namespace mass11::service {

namespace {

// An empty value means on, so a parameter given without a value sets the flag; all other text, "0"
// and "false" included, reads as off.
bool FlagValue(const std::string &value) {
    return value.empty() || value == "1" || value == "true";
}

}  // namespace

std::vector<FormatOption> OptionsOf(const RendererInfo &renderer) {
    std::vector<FormatOption> options;
    if (renderer.name == "text") {
        options.push_back({"layout", FormatOption::kFlag, 0, 0, {}});
        options.push_back({"width", FormatOption::kNumber, 0, 1000000, {}});
    }
    // A trace matches none of the names here, so its list stays empty.
    if (renderer.name != "trace")
        options.push_back({"keep-commands", FormatOption::kFlag, 0, 0, {}});
    if (renderer.name == "html")
        options.push_back({"font", FormatOption::kChoice, 0, 0, {"serif", "mono"}});
    if (renderer.name == "pandoc")
        options.push_back({"pandoc-api", FormatOption::kChoice, 0, 0, {"1.22", "1.23"}});
    if (renderer.name == "pdf")
        options.push_back({"paper", FormatOption::kChoice, 0, 0, {"letter", "a4"}});
    return options;
}

std::string CheckOption(const FormatOption &option, const std::string &value) {
    switch (option.kind) {
    case FormatOption::kFlag:
        if (FlagValue(value) || value == "0" || value == "false") return std::string();
        return "takes 1, true, 0 or false";
    case FormatOption::kNumber: {
        // Nineteen digits stay below 2^64, so strtoull cannot overflow, and the digit test refuses
        // the signs and spaces it would accept. For width, "007" passes as 7 and "1000001" is
        // refused.
        const bool digits = !value.empty() && value.size() <= 19 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        const uint64_t number = digits ? strtoull(value.c_str(), nullptr, 10) : 0;
        if (digits && number >= option.least && number <= option.most) return std::string();
        return "takes a number from " + std::to_string(option.least) + " to " +
               std::to_string(option.most);
    }
    case FormatOption::kChoice:
        for (const std::string &choice : option.choices)
            if (value == choice) return std::string();
        std::string list;
        for (const std::string &choice : option.choices)
            list += (list.empty() ? "" : ", ") + choice;
        return "takes one of " + list;
    }
    return "is not known";
}

void ApplyOptions(const std::vector<std::pair<std::string, std::string>> &options,
                  RenderOptions *render, unsigned *width) {
    // A name given twice takes its last value.
    for (const auto &[name, value] : options) {
        if (name == "layout") render->layout = FlagValue(value);
        // The cast loses nothing for a checked value, at most 1000000; 0 leaves wrapping off.
        if (name == "width") *width = static_cast<unsigned>(strtoul(value.c_str(), nullptr, 10));
        if (name == "font") render->monospaceBody = value == "mono";
        if (name == "pandoc-api") render->pandocApi = value;
        if (name == "keep-commands") render->keepCommands = FlagValue(value);
        if (name == "paper") render->paper = value;
    }
}

std::string MediaTypeOf(const RendererInfo &renderer) {
    static const std::pair<const char *, const char *> kTypes[] = {
        {".txt", "text/plain; charset=UTF-8"},
        {".html", "text/html; charset=UTF-8"},
        {".md", "text/markdown; charset=UTF-8"},
        {".json", "application/json"},
        {".jsonl", "application/jsonl"},
        {".odt", "application/vnd.oasis.opendocument.text"},
        {".pdf", "application/pdf"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".epub", "application/epub+zip"},
    };
    // The whole extension must match, so ".jsonl" is not taken for ".json".
    for (const auto &[extension, type] : kTypes)
        if (renderer.extension == extension) return type;
    return "application/octet-stream";
}

}  // namespace mass11::service
