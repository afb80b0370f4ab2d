// SPDX-License-Identifier: Apache-2.0
#include "options.h"

#include "system/pandoc_api.h"

namespace mass11::python {

namespace {

// These are the names Formats shows to Python. Three are the Python type ApplyOption accepts;
// "bytes" is not: it marks a whole number that counts bytes, passed as an int.
const char *KindName(FormatOption::Kind kind) {
    switch (kind) {
    case FormatOption::kFlag: return "bool";
    case FormatOption::kNumber: return "int";
    case FormatOption::kChoice: return "str";
    case FormatOption::kSize: return "bytes";
    }
    return "";
}

}  // namespace

// A format's options are declared in the registry; Python takes each as a
// keyword argument, its name with underscores for the dashes.
std::string KeywordOf(const std::string &name) {
    // Works on a copy, since values in RenderOptions stay keyed by the dashed name: keep-commands
    // is looked up as keep_commands but stored as keep-commands.
    std::string keyword = name;
    for (char &c : keyword)
        if (c == '-') c = '_';
    return keyword;
}

// Searches the format's options for the one whose keyword form matches, checks the value by its
// kind and stores it as text under the option's own name. A value that fails its check throws
// before anything is stored for it.
void ApplyOption(const RendererInfo &format, const std::string &keyword, const py::handle &value,
                 RenderOptions &options) {
    if (keyword == "title") {  // every format that shows one; not an option of its own
        if (!py::isinstance<py::str>(value)) throw py::type_error("title takes a string");
        options.title = value.cast<std::string>();
        return;
    }
    for (const FormatOption &o : format.options) {
        if (KeywordOf(o.name) != keyword) continue;
        // Python's bool is a subclass of int, so without the second test True would pass as the
        // number 1.
        const bool isInt = py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value);
        switch (o.kind) {
        case FormatOption::kFlag:
            if (!py::isinstance<py::bool_>(value))
                throw py::type_error(keyword + " takes True or False");
            // Off is the absence of an entry, so False also takes back a True stored earlier.
            if (value.cast<bool>())
                options.values[o.name] = "1";
            else
                options.values.erase(o.name);
            return;
        // The order of the tests matters: -1 or 2**70 is refused by the comparisons, so the cast
        // to uint64_t never sees a value it cannot hold.
        case FormatOption::kNumber: {
            if (!isInt) throw py::type_error(keyword + " takes a whole number");
            // Compared as Python ints first: one of any size is out of range, not
            // unconvertible.
            if (value < py::int_(0) || value > py::int_(UINT64_MAX) ||
                !o.Allows(value.cast<uint64_t>()))
                throw py::value_error(keyword + " takes " + std::to_string(o.least) + " to " +
                                      std::to_string(o.most));
            options.values[o.name] = std::to_string(value.cast<long long>());
            return;
        }
        case FormatOption::kSize: {
            if (!isInt) throw py::type_error(keyword + " takes a number of bytes");
            // The option's least and most are not consulted for a size; the limits are those of
            // uint64_t.
            if (value < py::int_(0) || value > py::int_(UINT64_MAX))
                throw py::value_error(keyword + " takes a number of bytes, 0 to " +
                                      std::to_string(UINT64_MAX));
            options.values[o.name] = std::to_string(value.cast<unsigned long long>());
            return;
        }
        case FormatOption::kChoice: {
            if (!py::isinstance<py::str>(value)) throw py::type_error(keyword + " takes a string");
            const std::string choice = value.cast<std::string>();
            if (o.Allows(choice)) {
                options.values[o.name] = choice;
                return;
            }
            // Builds the quoted list for the message: choices a and b give "a", "b".
            std::string list;
            for (const std::string &allowed : o.choices)
                list += (list.empty() ? "\"" : ", \"") + allowed + "\"";
            throw py::value_error(keyword + " takes one of " + list + ", not \"" + choice + "\"");
        }
        }
    }
    // Reached when no option matched, since each case above returns or throws. A TypeError is also
    // what Python raises for an unexpected keyword argument.
    throw py::type_error("the format " + format.name + " has no option " + keyword);
}

// Needs the GIL, as it builds Python objects. Names are given in keyword form, so a caller can
// pass them back to ApplyOption as they are.
py::list Formats() {
    py::list formats;
    for (const RendererInfo &info : Renderers()) {
        py::list options;
        for (const FormatOption &o : info.options)
            options.append(
                py::make_tuple(KeywordOf(o.name), KindName(o.kind), o.description, o.byDefault));
        formats.append(
            py::make_tuple(info.name, info.extension, info.description, info.needsFile, options));
    }
    return formats;
}

// Reads Python objects, so it runs with the GIL held, before a conversion releases it. An unknown
// format is refused before any option is looked at.
Request MakeRequest(const std::string &format, uint32_t page, uint32_t pageLines,
                    const py::dict &options, const py::bytes &title) {
    Request request;
    request.renderer = FindRenderer(format);
    if (request.renderer == nullptr) throw py::value_error("no format " + format);
    // Set before the options are applied, so that a "title" keyword among them replaces the
    // document's name.
    request.options.title = std::string(title);
    for (const auto &item : options)
        ApplyOption(*request.renderer, item.first.cast<std::string>(), item.second,
                    request.options);
    // Looked up after the options are applied, so a version given by the caller is kept. The
    // lookup adds the entry for every format when it is missing.
    std::string &pandocApi = request.options.values["pandoc-api"];
    if (format == "pandoc" && pandocApi.empty()) {
        // As the command does: the version the installed pandoc reads, asked once.
        static const std::string installed = InstalledPandocApi();
        pandocApi = installed;
    }
    request.page = PageRequest{page, pageLines};
    return request;
}

}  // namespace mass11::python
