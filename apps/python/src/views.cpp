// SPDX-License-Identifier: Apache-2.0
#include "views.h"

#include <Python.h>
#include <pybind11/stl.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "loading.h"
#include "model/writer_helpers.h"
#include "results.h"
#include "run.h"
#include "signal_watch.h"

namespace mass11::python {

namespace py = pybind11;

namespace {

// Hands a document to Python in batches: a Stream opens a source, pulls items from a
// DocumentStream with the GIL released, and wraps them as Python objects once it holds the GIL
// again. The paragraph, style and inline views share one const paragraph through a shared_ptr, so
// a view stays usable after the list, the paragraph or the stream it came from is gone. Their
// properties are worked out from that paragraph at each access. BindViews registers the classes,
// and the small name functions turn the model's enums into the strings Python sees.
const char *AlignmentName(Alignment a) {
    switch (a) {
    case Alignment::kLeft: return "left";
    case Alignment::kCentred: return "centred";
    case Alignment::kJustified: return "justified";
    }
    // Reached only by a value outside the enumerators; with no default in the switch, a compiler
    // can still warn when a new enumerator has no name.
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

// Tests each known bit in turn, so kBold | kItalic gives {"bold", "italic"}, no bits give an empty
// set, and a bit outside the table is ignored.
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
    // The names are gathered in a mutable set first, because a frozenset cannot be added to once
    // it exists.
    return py::frozenset(set);
}

using Stored = std::shared_ptr<const StoredParagraph>;

// Keeps the whole paragraph alive for the sake of its style, so the reference style() returns is
// valid as long as this view is.
struct StyleView {
    Stored stored;
    const ParagraphStyle &style() const { return stored->get().style; }
};

// Refers to its inline by position in the shared paragraph. The index is not checked here: the
// "inlines" property makes these views with indices below the count, and the paragraph is const,
// so they stay in range.
struct InlineView {
    Stored stored;
    size_t index;
    const Inline &item() const { return stored->get().inlines[index]; }
};

// The role means something only when inRegion is true; readers test inRegion first and say "body"
// otherwise.
struct ParagraphView {
    Stored stored;
    bool inRegion;
    RegionRole role;
    const Paragraph &get() const { return stored->get(); }
};

// Carries no data: its type alone tells Python that the item is a page break.
struct PageBreakView {};

std::string InlineText(const Paragraph &p, const Inline &item) {
    switch (item.kind) {
    case Inline::kText: return std::string(p.Text(item));
    case Inline::kTab: return "\t";
    case Inline::kSpecial: return std::string(SpecialText(item.special));
    }
    return std::string();
}

// Joins the inlines in order, so a run "a", a tab and a run "b" give "a\tb"; a paragraph without
// inlines gives an empty string.
std::string ParagraphText(const Paragraph &p) {
    std::string text;
    for (const Inline &item : p.inlines) text += InlineText(p, item);
    return text;
}

// Owns the reading of one document. A source that does not open leaves stream_ null instead of
// throwing, and the caller learns of it from openFailure or Finished; the other methods must
// therefore cope with a null stream_.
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
        // The source moves into the DocumentStream here; later uses reach it through
        // stream_->source().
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
        // Both branches are made py::object because the conditional operator needs one common
        // type.
        return stream_ ? py::object(py::none()) : py::object(ReadFailed(failure_, nullptr));
    }
    // Reads up to max items and converts them in their order. Without an open stream, or when the
    // batch comes back empty, the list is empty.
    py::list Next(size_t max) {
        py::list items;
        if (!stream_) return items;
        RefuseInherited();
        std::vector<StreamItem> batch;
        // Made while the GIL is still held, and outside the inner block, so that it lives until
        // Restore is called with the GIL held again.
        SignalWatch signals;
        {
            // Other Python threads run during the read. No Python object may be touched in this
            // block; the GIL is back when it closes, before the views are made.
            py::gil_scoped_release released;
            batch = stream_->Next(max, signals.watching() ? &signals : nullptr);
        }
        // True means a Python exception is pending, which error_already_set picks up and carries
        // to the caller; the batch just read is dropped with it.
        if (signals.Restore()) throw py::error_already_set();
        for (StreamItem &item : batch) {
            switch (item.kind) {
            case StreamItem::kParagraph:
                // The shared pointer is moved out of the batch, which is not used again, and the
                // view becomes a holder of the paragraph.
                items.append(ParagraphView{std::move(item.paragraph), item.inRegion, item.role});
                break;
            case StreamItem::kPageBreak: items.append(PageBreakView{}); break;
            case StreamItem::kPageEnd:
                // The end of a page has no class of its own: Python gets a (page, text) tuple.
                items.append(py::make_tuple(item.page, Text(item.text)));
                break;
            }
        }
        return items;
    }
    // The struct starts zeroed, so without an open stream the answer is an empty name and zeros.
    py::tuple Info() {
        FilterInfo info{};
        RefuseInherited();
        if (stream_) {
            py::gil_scoped_release released;
            info = stream_->Info();
        }
        // strnlen stops at the array's size, so a name that fills the array without a terminating
        // zero is still read within bounds.
        return py::make_tuple(std::string(info.name, strnlen(info.name, sizeof info.name)),
                              info.kind, info.version);
    }
    // Tells how the reading ended: the failure kept from opening, the source's own failure when a
    // read failed, or else the stream's outcome paired with 0.
    py::tuple Finished() {
        if (!stream_) return ReadFailed(failure_, nullptr);
        RefuseInherited();
        Outcome outcome = stream_->outcome();
        if (outcome.kind == Outcome::kReadFailed) {
            SourceFailure failure;
            // Called to have the failure filled in; the outcome already says that reads failed, so
            // the returned value is not needed.
            stream_->source().ReadsSucceeded(&failure);
            return ReadFailed(failure, &stream_->source());
        }
        return py::make_tuple(OutcomeTuple(outcome), 0);
    }
    // Does nothing without a stream. After an ordinary close stream_ stays set, so Info and
    // Finished still reach it; in a forked child the pointer is given up instead and nothing of
    // the parent's is closed.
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
    // Raises mass11filter.Error in a forked child. It needs the GIL, so callers run it before they
    // release it.
    void RefuseInherited() const {
        if (!inherited()) return;
        PyErr_SetString(py::module_::import("mass11filter").attr("Error").ptr(),
                        "this document was being read when the process forked: open it again");
        throw py::error_already_set();
    }

    // Filled when the source does not open; failures of later reads are asked of the source itself
    // in Finished.
    SourceFailure failure_;
    std::unique_ptr<DocumentStream> stream_;
};

}  // namespace

// Only Stream gets a constructor, so Python code obtains the other objects from a stream or from
// another view and cannot make them itself.
void BindViews(py::module_ &m) {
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
                // The tuple is made at its final size and filled by position. py::cast of a const
                // reference copies the stop, so a TabStop does not depend on the paragraph's
                // lifetime.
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
                // None sets an ordinary run or tab apart from a special, whose name is a string.
                if (v.item().kind != Inline::kSpecial) return py::none();
                return py::str(SpecialName(v.item().special));
            },
            "a special's name: \"insertion_mark\", \"no_break_space\", "
            "\"soft_hyphen\", \"page_break_in_region\"; None for others")
        .def_property_readonly(
            "stop",
            [](const InlineView &v) -> py::object {
                const TabStop *stop = v.stored->get().StopOf(v.item());
                // Both tests are needed: other kinds of inline have no stop to show, and a tab may
                // reach none.
                if (v.item().kind != Inline::kTab || stop == nullptr) return py::none();
                // Casting the object rather than the pointer makes a copy; a pointer would give
                // Python a reference into the paragraph.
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
                // Each access builds new Inline objects that share this paragraph, so two reads of
                // the property give equal content but not the same objects.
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
            // py::repr quotes and escapes the text, so a tab shows as \t and a quote inside the
            // text does not end it early.
            return "Paragraph(role='" + std::string(p.inRegion ? RegionRoleName(p.role) : "body") +
                   "', text=" + std::string(py::repr(Text(ParagraphText(p.get())))) + ")";
        });

    py::class_<PageBreakView>(m, "PageBreak", "A page break in the body, between paragraphs.")
        .def("__repr__", [](const PageBreakView &) { return "PageBreak()"; });

    // The constructor's arguments have no names in Python and are passed by position: recipe, page
    // lines, page text, layout, keep commands.
    py::class_<Stream>(m, "Stream")
        .def(py::init<const py::tuple &, uint32_t, bool, bool, bool>())
        .def("open_failure", &Stream::openFailure)
        .def("next", &Stream::Next)
        .def("info", &Stream::Info)
        .def("finished", &Stream::Finished)
        .def("close", &Stream::Close)
        .def("inherited", &Stream::inherited);
}

}  // namespace mass11::python
