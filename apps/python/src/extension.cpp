// SPDX-License-Identifier: Apache-2.0
// _mass11filter: the host library as the Python package mass11filter sees it.
// The package's Python side turns sources into descriptions, results into
// exceptions and warnings; this side runs the filter without the GIL.
#include <Python.h>
#include <errno.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "fault_guard.h"
#include "filter/document_check.h"
#include "filter/host_file.h"
#include "filter/module.h"
#include "norvale.h"
#include "system/pandoc_api.h"
#include "run.h"
#include "signal_watch.h"
#include "str_output.h"
#include "system/dynamic_library.h"
#include "system/input_file.h"
#include "system/output.h"

namespace py = pybind11;

namespace mass11::python {

namespace {

// --- the module, found as the installed command finds it ---

struct Loaded {
    std::unique_ptr<FilterModule> module;
    std::string error;
    bool guarded = false;
};

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The package's libraries lie beside this extension (the build tree, a
// wheel) or in the package's library folder, relative to the Python folder
// it is installed in.
std::string PackageFolder() {
    const std::string here = LibraryDirectoryOf(reinterpret_cast<const void *>(&PackageFolder));
    if (here.empty()) return here;
    const std::string module = DefaultModuleFileName();
    if (Exists(here + "/" + module)) return here;
#ifdef MASS11_PACKAGE_LIBDIR_FROM_PYTHONDIR
    return here + "/" + MASS11_PACKAGE_LIBDIR_FROM_PYTHONDIR;
#else
    return here;
#endif
}

const Loaded &Module() {
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string folder = PackageFolder();
        if (!folder.empty()) SetPackageLibraryFolder(folder);
        loaded.guarded = PrepareFaultGuard();
        SetStreamBufferKilobytes(kStreamBufferKilobytes);
        loaded.module = LoadFilterModule(std::string(), &loaded.error);
    });
    return loaded;
}

const FilterModule &Filter() {
    const Loaded &loaded = Module();
    if (!loaded.module) throw std::runtime_error(loaded.error);
    return *loaded.module;
}

// --- options ---

// A format's options are declared in the registry; Python takes each as a
// keyword argument, its name with underscores for the dashes.
std::string KeywordOf(const std::string &name) {
    std::string keyword = name;
    for (char &c : keyword)
        if (c == '-') c = '_';
    return keyword;
}

const char *KindName(FormatOption::Kind kind) {
    switch (kind) {
    case FormatOption::kFlag: return "bool";
    case FormatOption::kNumber: return "int";
    case FormatOption::kChoice: return "str";
    case FormatOption::kSize: return "bytes";
    }
    return "";
}

// Checks the value as the command checks the option's, and hands it over.
void ApplyOption(const RendererInfo &format, const std::string &keyword, const py::handle &value,
                 RenderOptions &options) {
    if (keyword == "title") {  // every format that shows one; not an option of its own
        if (!py::isinstance<py::str>(value)) throw py::type_error("title takes a string");
        options.title = value.cast<std::string>();
        return;
    }
    for (const FormatOption &o : format.options) {
        if (KeywordOf(o.name) != keyword) continue;
        const bool isInt = py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value);
        switch (o.kind) {
        case FormatOption::kFlag:
            if (!py::isinstance<py::bool_>(value))
                throw py::type_error(keyword + " takes True or False");
            if (value.cast<bool>())
                options.values[o.name] = "1";
            else
                options.values.erase(o.name);
            return;
        case FormatOption::kNumber: {
            if (!isInt) throw py::type_error(keyword + " takes a whole number");
            // Compared as Python ints: one of any size is out of range, not unconvertible.
            if (value < py::int_(o.least) || value > py::int_(o.most))
                throw py::value_error(keyword + " takes " + std::to_string(o.least) + " to " +
                                      std::to_string(o.most));
            options.values[o.name] = std::to_string(value.cast<long long>());
            return;
        }
        case FormatOption::kSize: {
            if (!isInt) throw py::type_error(keyword + " takes a number of bytes");
            if (value < py::int_(0) || value > py::int_(UINT64_MAX))
                throw py::value_error(keyword + " takes a number of bytes, 0 to " +
                                      std::to_string(UINT64_MAX));
            options.values[o.name] = std::to_string(value.cast<unsigned long long>());
            return;
        }
        case FormatOption::kChoice: {
            if (!py::isinstance<py::str>(value)) throw py::type_error(keyword + " takes a string");
            const std::string choice = value.cast<std::string>();
            for (const std::string &allowed : o.choices) {
                if (choice != allowed) continue;
                options.values[o.name] = choice;
                return;
            }
            std::string list;
            for (const std::string &allowed : o.choices)
                list += (list.empty() ? "\"" : ", \"") + allowed + "\"";
            throw py::value_error(keyword + " takes one of " + list + ", not \"" + choice + "\"");
        }
        }
    }
    throw py::type_error("the format " + format.name + " has no option " + keyword);
}

// (name, extension, description, binary, ((keyword, kind, description, default), ...))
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

// --- results ---

py::object Text(const std::string &bytes) {
    PyObject *text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                          "surrogateescape");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

// The structural verdict as Python reads it: (kind, description).
py::tuple VerdictTuple(const DocumentVerdict &verdict) {
    const char *kind = verdict.kind == DocumentKind::kDocument      ? "document"
                       : verdict.kind == DocumentKind::kDamaged     ? "damaged"
                       : verdict.kind == DocumentKind::kNotDocument ? "not_a_document"
                                                                    : "unreadable";
    return py::make_tuple(kind, verdict.Describe());
}

py::tuple OutcomeTuple(const Outcome &outcome, py::object exception = py::none()) {
    return py::make_tuple(static_cast<int>(outcome.kind), outcome.message, outcome.doubt,
                          outcome.pages, exception, VerdictTuple(outcome.structure));
}

// ((kind, message, doubt, pages, exception), errno) of a source that failed.
py::tuple ReadFailed(const SourceFailure &failure, const Source *source) {
    Outcome outcome;
    outcome.kind = Outcome::kReadFailed;
    outcome.message = failure.message;
    return py::make_tuple(OutcomeTuple(outcome, source ? source->RaisedBy() : py::none()),
                          failure.error);
}

// A document this small converts in less time than threads take to hand the
// GIL on (a switch interval waits milliseconds): it keeps the GIL, as
// hashlib keeps it for short inputs. Larger ones let other threads run.
constexpr uint64_t kGilKeptBelow = 64 * 1024;

Request MakeRequest(const std::string &format, uint32_t page, uint32_t pageLines,
                    const py::dict &options, const py::bytes &title) {
    Request request;
    request.renderer = FindRenderer(format);
    if (request.renderer == nullptr) throw py::value_error("no format " + format);
    request.options.title = std::string(title);
    for (const auto &item : options)
        ApplyOption(*request.renderer, item.first.cast<std::string>(), item.second,
                    request.options);
    std::string &pandocApi = request.options.values["pandoc-api"];
    if (format == "pandoc" && pandocApi.empty()) {
        // As the command does: the version the installed pandoc reads, asked once.
        static const std::string installed = InstalledPandocApi();
        pandocApi = installed;
    }
    request.page = PageRequest{page, pageLines};
    return request;
}

py::tuple ConvertSource(const py::tuple &recipe, const std::string &format, uint32_t page,
                        uint32_t pageLines, const py::dict &options, const py::bytes &title) {
    const Request request = MakeRequest(format, page, pageLines, options, title);
    const FilterModule &module = Filter();
    SourceFailure failure;
    std::unique_ptr<Source> source = Source::Open(recipe, &failure);
    if (!source) return py::make_tuple(ReadFailed(failure, nullptr), py::none());
    // Text goes straight into the str it is returned as; a binary format's
    // file comes back as bytes.
    const bool binary = request.renderer->needsFile;
    std::unique_ptr<StrOutput> text;
    if (!binary)
        text = std::make_unique<StrOutput>(
            static_cast<size_t>(std::min<uint64_t>(source->size(), uint64_t{1} << 32)) + (1 << 16));
    std::string output;
    Outcome outcome;
    auto run = [&](SignalWatch *signals) {
        outcome = binary ? Convert(module, *source, request, &output, signals)
                         : ConvertInto(module, *source, request, *text, signals);
    };
    if (source->size() < kGilKeptBelow) {
        run(nullptr);
    } else {
        SignalWatch signals;
        {
            py::gil_scoped_release released;
            run(&signals);
        }
        // Nothing of the run is kept: its output goes with the exception.
        if (signals.Restore()) throw py::error_already_set();
    }
    if (outcome.kind == Outcome::kReadFailed) {
        source->ReadsSucceeded(&failure);
        return py::make_tuple(ReadFailed(failure, source.get()), py::none());
    }
    py::object result = py::none();
    if (outcome.kind == Outcome::kDone)
        result = binary ? py::object(py::bytes(output)) : text->Take();
    return py::make_tuple(py::make_tuple(OutcomeTuple(outcome), 0), result);
}

// The whole document, or its page when page is not 0, written into the file
// open at fd, for a batch whose outputs are files: memory stays flat whatever
// the output's size, as the command's. ((outcome, errno), lines, bytes written).
py::tuple ConvertToDescriptor(const py::tuple &recipe, const std::string &format,
                              const py::dict &options, const py::bytes &title, int fd,
                              uint32_t page, uint32_t pageLines) {
    const Request request = MakeRequest(format, page, pageLines, options, title);
    const FilterModule &module = Filter();
    SourceFailure failure;
    std::unique_ptr<Source> source = Source::Open(recipe, &failure);
    if (!source) return py::make_tuple(ReadFailed(failure, nullptr), 0, 0);
    DescriptorOutput out(fd, "the output");
    Outcome outcome;
    {
        py::gil_scoped_release released;
        outcome = ConvertInto(module, *source, request, out);
        if (outcome.kind == Outcome::kDone && !out.Flush()) {
            outcome.kind = Outcome::kFailed;
            outcome.message = out.error();
        }
    }
    if (outcome.kind == Outcome::kReadFailed) {
        source->ReadsSucceeded(&failure);
        return py::make_tuple(ReadFailed(failure, source.get()), 0, 0);
    }
    return py::make_tuple(py::make_tuple(OutcomeTuple(outcome), 0), outcome.counts.lines,
                          out.written());
}

// ((kind, reason, description, media type, good bytes), None), or what
// ReadFailed gives and None.
py::tuple IdentifySource(const py::tuple &recipe) {
    SourceFailure failure;
    std::unique_ptr<Source> source = Source::Open(recipe, &failure);
    if (!source) return py::make_tuple(py::none(), ReadFailed(failure, nullptr));
    DocumentVerdict verdict;
    {
        py::gil_scoped_release released;
        verdict = CheckDocument(source->host());
    }
    if (!source->ReadsSucceeded(&failure) || verdict.kind == DocumentKind::kUnreadable) {
        if (failure.message.empty()) failure.message = verdict.reason;
        return py::make_tuple(py::none(), ReadFailed(failure, source.get()));
    }
    return py::make_tuple(
        py::make_tuple(VerdictTuple(verdict)[0], verdict.reason, verdict.Describe(),
                       verdict.MediaType(), verdict.goodBytes),
        py::none());
}

// A device or a fifo by its path, opened as the command opens it (a fifo
// waits for its writer a bounded time), for the Python side to copy, where
// a signal's handler can end the copy: (descriptor, 0, "") or (-1, errno, why).
py::tuple OpenStream(const std::string &path) {
    int fd;
    {
        py::gil_scoped_release released;
        fd = OpenInputFile(path);
    }
    if (fd >= 0) return py::make_tuple(fd, 0, "");
    const int error = errno;
    return py::make_tuple(-1, error, OpenFailure(error));
}

// --- streamed documents ---

const char *AlignmentName(Alignment a) {
    switch (a) {
    case Alignment::kLeft: return "left";
    case Alignment::kCentred: return "centred";
    case Alignment::kJustified: return "justified";
    }
    return "left";
}

const char *TabKindName(TabKind k) {
    switch (k) {
    case TabKind::kLeft: return "left";
    case TabKind::kRight: return "right";
    case TabKind::kCentred: return "centred";
    case TabKind::kDecimal: return "decimal";
    }
    return "left";
}

const char *SpecialName(Special s) {
    switch (s) {
    case Special::kInsertionMark: return "insertion_mark";
    case Special::kNoBreakSpace: return "no_break_space";
    case Special::kSoftHyphen: return "soft_hyphen";
    case Special::kPageBreakInRegion: return "page_break_in_region";
    }
    return "";
}

py::frozenset AttributeNames(uint8_t bits) {
    static const struct {
        uint8_t bit;
        const char *name;
    } names[] = {{kBold, "bold"},
                 {kUnderline, "underline"},
                 {kItalic, "italic"},
                 {kStruck, "struck"},
                 {kFixedPitch, "fixed_pitch"}};
    py::set set;
    for (const auto &n : names)
        if ((bits & n.bit) != 0) set.add(n.name);
    return py::frozenset(set);
}

using Stored = std::shared_ptr<const StoredParagraph>;

struct StyleView {
    Stored stored;
    const ParagraphStyle &style() const { return stored->get().style; }
};

struct InlineView {
    Stored stored;
    size_t index;
    const Inline &item() const { return stored->get().inlines[index]; }
};

struct ParagraphView {
    Stored stored;
    bool inRegion;
    RegionRole role;
    const Paragraph &get() const { return stored->get(); }
};

struct PageBreakView {};

std::string InlineText(const Paragraph &p, const Inline &item) {
    switch (item.kind) {
    case Inline::kText: return std::string(p.Text(item));
    case Inline::kTab: return "\t";
    case Inline::kSpecial: return std::string(SpecialText(item.special));
    }
    return std::string();
}

std::string ParagraphText(const Paragraph &p) {
    std::string text;
    for (const Inline &item : p.inlines) text += InlineText(p, item);
    return text;
}

class Stream {
  public:
    Stream(const py::tuple &recipe, uint32_t pageLines, bool pageText, bool layout,
           bool keepCommands) {
        const FilterModule &module = Filter();
        std::unique_ptr<Source> source = Source::Open(recipe, &failure_);
        if (!source) return;
        RenderOptions options;
        if (layout) options.values["layout"] = "1";
        if (keepCommands) options.values["keep-commands"] = "1";
        stream_ = std::make_unique<DocumentStream>(module, std::move(source), pageLines, pageText,
                                                   options);
    }
    ~Stream() {
        // A child of a fork leaves its parent's reading alone (run.h).
        if (inherited()) static_cast<void>(stream_.release());
    }
    bool inherited() const { return stream_ && stream_->Inherited(); }
    // None when the source opened; else what OpenFailed gives.
    py::object openFailure() const {
        return stream_ ? py::object(py::none()) : py::object(ReadFailed(failure_, nullptr));
    }
    py::list Next(size_t max) {
        py::list items;
        if (!stream_) return items;
        RefuseInherited();
        std::vector<StreamItem> batch;
        SignalWatch signals;
        {
            py::gil_scoped_release released;
            batch = stream_->Next(max, signals.watching() ? &signals : nullptr);
        }
        if (signals.Restore()) throw py::error_already_set();
        for (StreamItem &item : batch) {
            switch (item.kind) {
            case StreamItem::kParagraph:
                items.append(ParagraphView{std::move(item.paragraph), item.inRegion, item.role});
                break;
            case StreamItem::kPageBreak: items.append(PageBreakView{}); break;
            case StreamItem::kPageEnd:
                items.append(py::make_tuple(item.page, Text(item.text)));
                break;
            }
        }
        return items;
    }
    py::tuple Info() {
        FilterInfo info{};
        RefuseInherited();
        if (stream_) {
            py::gil_scoped_release released;
            info = stream_->Info();
        }
        return py::make_tuple(std::string(info.name, strnlen(info.name, sizeof info.name)),
                              info.kind, info.version);
    }
    py::tuple Finished() {
        if (!stream_) return ReadFailed(failure_, nullptr);
        RefuseInherited();
        Outcome outcome = stream_->outcome();
        if (outcome.kind == Outcome::kReadFailed) {
            SourceFailure failure;
            stream_->source().ReadsSucceeded(&failure);
            return ReadFailed(failure, &stream_->source());
        }
        return py::make_tuple(OutcomeTuple(outcome), 0);
    }
    void Close() {
        if (!stream_) return;
        if (inherited()) {
            static_cast<void>(stream_.release());
            return;
        }
        py::gil_scoped_release released;
        stream_->Close();
    }

  private:
    void RefuseInherited() const {
        if (!inherited()) return;
        PyErr_SetString(py::module_::import("mass11filter").attr("Error").ptr(),
                        "this document was being read when the process forked: open it again");
        throw py::error_already_set();
    }

    SourceFailure failure_;
    std::unique_ptr<DocumentStream> stream_;
};

}  // namespace

}  // namespace mass11::python

PYBIND11_MODULE(_mass11filter, m) {
    using namespace mass11;
    using namespace mass11::python;
    m.doc() = "The host library behind the mass11filter package (private: import mass11filter).";
    m.attr("__version__") = MASS11_VERSION;  // the project's, as mass11 --version gives it

    m.def("load", [] {
        const Loaded &loaded = Module();
        return py::make_tuple(loaded.module ? loaded.module->path() : std::string(), loaded.error,
                              loaded.guarded);
    });
    m.def("formats", &Formats);
    m.def("identify", &IdentifySource, py::arg("recipe"));
    m.def("open_stream", &OpenStream, py::arg("path"));
    m.attr("CHECKED_BYTES") = kCheckedBytes;
    m.def("convert", &ConvertSource, py::arg("recipe"), py::arg("format"), py::arg("page"),
          py::arg("page_lines"), py::arg("options"), py::arg("title"));
    m.def("convert_to_descriptor", &ConvertToDescriptor, py::arg("recipe"), py::arg("format"),
          py::arg("options"), py::arg("title"), py::arg("fd"), py::arg("page") = 0,
          py::arg("page_lines") = 60);
    m.attr("OUTCOME_KINDS") =
        py::make_tuple("done", "failed", "no_such_page", "module_fault", "read_failed");

    py::class_<TabStop>(m, "TabStop", "A tab stop of the ruler in force.")
        .def_property_readonly(
            "kind", [](const TabStop &t) { return TabKindName(t.kind); },
            "\"left\", \"right\", \"centred\" or \"decimal\"")
        .def_readonly("position", &TabStop::position, "twips from the start of the ruler")
        .def_readonly("offset", &TabStop::offset, "twips from the paragraph's left margin")
        .def_readonly("column", &TabStop::column, "the offset in fixed-pitch columns")
        .def_property_readonly(
            "leader", [](const TabStop &t) { return std::string(1, t.leader); },
            "the character that fills the gap before the stop; \" \" for none")
        .def_property_readonly(
            "decimal_point", [](const TabStop &t) { return std::string(1, t.decimalPoint); },
            "what a decimal stop aligns on")
        .def("__repr__", [](const TabStop &t) {
            return "TabStop(kind='" + std::string(TabKindName(t.kind)) +
                   "', position=" + std::to_string(t.position) + ", leader='" +
                   std::string(1, t.leader) + "')";
        });

    py::class_<StyleView>(m, "Style", "A paragraph's style, as the document model resolves it.")
        .def_property_readonly(
            "alignment", [](const StyleView &s) { return AlignmentName(s.style().alignment); },
            "\"left\", \"centred\" or \"justified\"")
        .def_property_readonly(
            "left_margin", [](const StyleView &s) { return s.style().leftMargin; },
            "twips from the ruler's start")
        .def_property_readonly(
            "first_line_indent", [](const StyleView &s) { return s.style().firstLineIndent; },
            "twips from the left margin; 0 when none")
        .def_property_readonly(
            "right_edge", [](const StyleView &s) { return s.style().rightEdge; },
            "the right edge of the text box, twips from the ruler's start")
        .def_property_readonly(
            "font_size", [](const StyleView &s) { return s.style().fontSize; },
            "twips (240 is 12 points)")
        .def_property_readonly(
            "tab_stops",
            [](const StyleView &s) {
                py::tuple stops(s.style().ruler->stops.size());
                size_t i = 0;
                for (const TabStop &t : s.style().ruler->stops) stops[i++] = py::cast(t);
                return stops;
            },
            "the ruler's tab stops, a tuple of TabStop")
        .def("__repr__", [](const StyleView &s) {
            return "Style(alignment='" + std::string(AlignmentName(s.style().alignment)) +
                   "', left_margin=" + std::to_string(s.style().leftMargin) +
                   ", font_size=" + std::to_string(s.style().fontSize) + ")";
        });

    py::class_<InlineView>(m, "Inline", "A run of text, a tab or a special character.")
        .def_property_readonly(
            "kind",
            [](const InlineView &v) {
                switch (v.item().kind) {
                case Inline::kText: return "text";
                case Inline::kTab: return "tab";
                case Inline::kSpecial: return "special";
                }
                return "text";
            },
            "\"text\", \"tab\" or \"special\"")
        .def_property_readonly(
            "text", [](const InlineView &v) { return Text(InlineText(v.stored->get(), v.item())); },
            "the text; \"\\t\" for a tab; a special's character")
        .def_property_readonly(
            "attributes", [](const InlineView &v) { return AttributeNames(v.item().attributes); },
            "a frozenset of \"bold\", \"underline\", \"italic\", \"struck\", "
            "\"fixed_pitch\"")
        .def_property_readonly(
            "special",
            [](const InlineView &v) -> py::object {
                if (v.item().kind != Inline::kSpecial) return py::none();
                return py::str(SpecialName(v.item().special));
            },
            "a special's name: \"insertion_mark\", \"no_break_space\", "
            "\"soft_hyphen\", \"page_break_in_region\"; None for others")
        .def_property_readonly(
            "stop",
            [](const InlineView &v) -> py::object {
                const TabStop *stop = v.stored->get().StopOf(v.item());
                if (v.item().kind != Inline::kTab || stop == nullptr) return py::none();
                return py::cast(*stop);
            },
            "a tab's stop (a TabStop), None when it reaches none")
        .def_property_readonly(
            "columns", [](const InlineView &v) { return v.item().columns; },
            "the gap a tab leaves in the fixed-pitch layout, in columns")
        .def_property_readonly(
            "decimal_key", [](const InlineView &v) { return v.item().decimalKey; },
            "a tab keyed as the decimal tab")
        .def("__repr__", [](const InlineView &v) {
            return "Inline(kind='" +
                   std::string(v.item().kind == Inline::kText  ? "text"
                               : v.item().kind == Inline::kTab ? "tab"
                                                               : "special") +
                   "')";
        });

    py::class_<ParagraphView>(m, "Paragraph", "A paragraph: its style, its inlines and its role.")
        .def_property_readonly(
            "role",
            [](const ParagraphView &p) { return p.inRegion ? RegionRoleName(p.role) : "body"; },
            "\"body\", \"header\", \"footer\" or \"note\"")
        .def_property_readonly(
            "style", [](const ParagraphView &p) { return StyleView{p.stored}; },
            "the paragraph's Style")
        .def_property_readonly(
            "inlines",
            [](const ParagraphView &p) {
                py::tuple items(p.get().inlines.size());
                for (size_t i = 0; i < p.get().inlines.size(); ++i)
                    items[i] = py::cast(InlineView{p.stored, i});
                return items;
            },
            "its runs, tabs and special characters, a tuple of Inline")
        .def_property_readonly(
            "text", [](const ParagraphView &p) { return Text(ParagraphText(p.get())); },
            "its inlines' text, tabs as \"\\t\"")
        .def_property_readonly(
            "ends_line", [](const ParagraphView &p) { return p.get().endsLine; },
            "False when a page break or a region splits its line here")
        .def_property_readonly(
            "continues_line", [](const ParagraphView &p) { return p.get().continuesLine; },
            "True when it continues a line a page break or region split")
        .def_property_readonly(
            "start_column", [](const ParagraphView &p) { return p.get().startColumn; },
            "the fixed-pitch column where it starts within its line")
        .def("__repr__", [](const ParagraphView &p) {
            return "Paragraph(role='" + std::string(p.inRegion ? RegionRoleName(p.role) : "body") +
                   "', text=" + std::string(py::repr(Text(ParagraphText(p.get())))) + ")";
        });

    py::class_<PageBreakView>(m, "PageBreak", "A page break in the body, between paragraphs.")
        .def("__repr__", [](const PageBreakView &) { return "PageBreak()"; });

    py::class_<Stream>(m, "Stream")
        .def(py::init<const py::tuple &, uint32_t, bool, bool, bool>())
        .def("open_failure", &Stream::openFailure)
        .def("next", &Stream::Next)
        .def("info", &Stream::Info)
        .def("finished", &Stream::Finished)
        .def("close", &Stream::Close)
        .def("inherited", &Stream::inherited);
}
