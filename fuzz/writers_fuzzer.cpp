// SPDX-License-Identifier: Apache-2.0
// The memory target: the document model and every writer over a document
// of any shape, under a memory bound. The input is a short script of the
// filter's reports, repeated until the document has about a million of
// them, so that a shape that makes memory grow with the document (a line of
// tabs, a run of regions) grows here too and is found. The model's bounds
// are a sixteenth of their size in this build (MASS11_MODEL_BOUND_SHIFT), so
// the heap a writer holds may not pass 16 MiB, whatever the document; odt,
// which builds its package in memory, with --max-memory at 8 MiB over a
// sixteenth of the document may not pass it either (its estimate holds).
// The fuzz stage runs it under libFuzzer's own limits besides
// (-rss_limit_mb=256 -malloc_limit_mb=64).
//
// Input: byte 0, how often the script repeats (its low bits scale the
// million down, so that short documents are tried as well); then pairs of
// bytes, an operation and its argument.
#include <sanitizer/allocator_interface.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "model/document_model.h"
#include "model/writer_helpers.h"
#include "system/output.h"
#include "writers/registry.h"
#ifdef MASS11_FUZZ_ODT
#include "writers/docx_writer.h"
#include "writers/odt_writer.h"
#endif
#ifdef MASS11_FUZZ_FAST
#include <ctype.h>

#include <nlohmann/json.hpp>

#include "writers/pdf/writer.h"
#endif

namespace {

using namespace mass11;

constexpr size_t kMaxHeap = size_t{16} << 20;
#ifndef MASS11_FUZZ_FAST
constexpr size_t kEvents = size_t{1} << 20;
#endif

// Output that counts and drops its bytes.
class CountingOutput : public Output {
  public:
    ~CountingOutput() override { Flush(); }

  protected:
    bool Sink(const char *, size_t) override { return true; }
};

size_t baseline = 0;
size_t peak = 0;

void Measure() {
    const size_t now = __sanitizer_get_current_allocated_bytes();
    if (now > peak) peak = now;
}

void Play(RunListener &events, const uint8_t *script, size_t size, size_t repeats) {
    static const uint16_t kSpecials[] = {1, 3, 4, 6, 7, 9};
    static const int32_t kAttributes[] = {2, 4, 5, 10, 11};
    static const int32_t kAlignments[] = {1, 3, 4};
    size_t played = 0;
    for (size_t r = 0; r < repeats; ++r) {
        for (size_t i = 0; i + 1 < size; i += 2) {
            const uint8_t op = script[i], arg = script[i + 1];
            switch (op % 12) {
            case 0: events.OnChar(arg); break;
            case 1: events.OnSpecialChar(kSpecials[arg % 6]); break;
            case 2:
                events.OnProperty(MASS11_PROPERTY_ATTRIBUTE, kAttributes[arg % 5], arg >> 7, 0);
                break;
            case 3: events.OnProperty(MASS11_PROPERTY_ALIGNMENT, kAlignments[arg % 3], 0, 0); break;
            case 4: events.OnProperty(MASS11_PROPERTY_INDENTS, arg * 90, arg * 40, arg * 70); break;
            case 5: {
                events.OnProperty(MASS11_PROPERTY_TABS_BEGIN, 0, 0, 0);
                for (int k = 0; k < arg % 41; ++k) {
                    TabStopRecord stop{};
                    stop.type = static_cast<int16_t>(1 + (arg + k) % 4);
                    stop.position = static_cast<int32_t>(300 + 288 * k + arg);
                    stop.leaderChar = (k & 1) != 0 ? '.' : ' ';
                    stop.alignChar = '.';
                    events.OnTabStop(stop);
                }
                events.OnProperty(MASS11_PROPERTY_TABS_END, 0, 0, 0);
                break;
            }
            case 6: events.OnSizeProperty(arg * 8); break;
            case 7: events.OnRegionBegin(0xA00A0000u, arg); break;
            case 8: events.OnRegionEnd(0xA00A0000u); break;
            case 9: events.OnBreak(MASS11_BREAK_LINE); break;
            case 10:
                for (int k = 0; k < arg; ++k) events.OnChar(static_cast<uint16_t>('a' + k % 26));
                break;
            case 11:
                for (int k = 0; k < arg; ++k) events.OnChar(k % 3 == 0 ? '@' : ' ');
                break;
            }
            if ((++played & 1023) == 0) Measure();
        }
    }
    events.OnBreak(MASS11_BREAK_DOCUMENT);
    events.OnRunEnd();
    Measure();
}

void Check(const char *format) {
    if (peak - baseline > kMaxHeap) {
        fprintf(stderr, "memory bound broken: %s held %zu bytes\n", format, peak - baseline);
        abort();
    }
}

// The writers of the model, by format.
const std::pair<const char *, WriterMaker> kWriters[] = {{"text", MakeTextWriter},
                                                         {"html", MakeHtmlWriter},
                                                         {"md", MakeMarkdownWriter},
                                                         {"pandoc", MakePandocWriter}};

RenderOptions Options() {
    RenderOptions options;
    options.title = "fuzz";
    options.values["pandoc-api"] = "1.23";
    return options;
}

}  // namespace

#ifdef MASS11_FUZZ_FAST
void Fault(const char *format, const char *why) {
    fprintf(stderr, "%s output: %s\n", format, why);
    abort();
}

// Whether html is inert: no tag that runs, loads or links, and no attribute
// that does (the text's own '<' is escaped, so each one begins a tag).
bool Inert(const std::string &html) {
    static const char *const kTags[] = {"script", "a",     "link",  "iframe", "object", "embed",
                                        "img",    "base",  "form",  "input",  "svg",    "math",
                                        "frame",  "video", "audio", "source"};
    static const char *const kAttributes[] = {" on",         "href",       "src", "action",
                                              "javascript:", "http-equiv", "url("};
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        const size_t end = html.find('>', at);
        if (end == std::string::npos) return false;
        std::string tag = html.substr(at + 1, end - at - 1);
        for (char &c : tag) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // The page's own policy, which forbids all of it.
        if (tag.rfind("meta http-equiv=\"content-security-policy\"", 0) == 0) continue;
        const std::string name =
            tag.substr(tag[0] == '/', tag.find_first_of(" \t\n/", 1) - (tag[0] == '/'));
        for (const char *bad : kTags)
            if (name == bad) return false;
        for (const char *bad : kAttributes)
            if (tag.find(bad) != std::string::npos) {
                fprintf(stderr, "<%s>\n", tag.c_str());  // what ran, loaded or linked
                return false;
            }
    }
    return true;
}

// The fast target: one short document (the script once), one writer chosen
// by byte 0, every writer pdf and odt included, and what it wrote judged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const RenderOptions options = Options();
    const std::pair<const char *, WriterMaker> writers[] = {
        kWriters[0], kWriters[1], kWriters[2], kWriters[3], {"pdf", MakePdfWriter}};
    // Sixteen shares: three each for the four fast writers, two for pdf, one
    // each for odt and docx (a package is zipped each time).
    static const unsigned kChoice[16] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 6};
    constexpr unsigned kCount = sizeof writers / sizeof writers[0];
    const unsigned chosen = kChoice[data[0] % 16];
    StringOutput out;
    const char *format = chosen < kCount    ? writers[chosen].first
                         : chosen == kCount ? "odt"
                                            : "docx";
    baseline = peak = __sanitizer_get_current_allocated_bytes();
    if (chosen < kCount) {
        DocumentModel model(writers[chosen].second(out, options), options.title);
        Play(model, data + 1, size - 1, 1);
    } else {
#ifdef MASS11_FUZZ_ODT
        if (chosen == kCount) {
            OdtModel renderer(out, options);
            Play(renderer, data + 1, size - 1, 1);
        } else {
            DocxModel renderer(out, options);
            Play(renderer, data + 1, size - 1, 1);
        }
#else
        return 0;
#endif
    }
    Check(format);
    const std::string &text = out.text();
    const std::string name = format;
    if (out.failed()) Fault(format, "failed");
    if ((name == "text" || name == "html" || name == "md" || name == "pandoc") &&
        ValidUtf8(text) != text)
        Fault(format, "not UTF-8");
    if (name == "html" && !Inert(text)) Fault(format, "not inert");
    if (name == "pandoc" && !nlohmann::json::accept(text)) Fault(format, "not JSON");
    if (name == "pdf" && text.compare(0, 5, "%PDF-") != 0) Fault(format, "not a PDF");
    if ((name == "odt" || name == "docx") && text.compare(0, 4, "PK\x03\x04") != 0)
        Fault(format, "not a package");
    return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const size_t script = size - 1;
    // The low bits of byte 0 choose a million events or a share of them.
    const size_t events = kEvents >> (data[0] & 7);
    const size_t repeats = events / (script / 2 + 1) + 1;
    const RenderOptions options = Options();
    for (const auto &[format, make] : kWriters) {
        baseline = peak = __sanitizer_get_current_allocated_bytes();
        {
            CountingOutput out;
            DocumentModel model(make(out, options), options.title);
            Play(model, data + 1, script, repeats);
        }
        Check(format);
    }
#ifdef MASS11_FUZZ_ODT
    // The packages are built whole: each under a --max-memory the bound holds.
    RenderOptions packaged = options;
    packaged.values["max-memory"] = std::to_string(size_t{8} << 20);
    auto package = [&](const char *format, auto *renderer) {
        baseline = peak = __sanitizer_get_current_allocated_bytes();
        {
            CountingOutput out;
            std::remove_pointer_t<decltype(renderer)> made(out, packaged);
            Play(made, data + 1, script, repeats / 16 + 1);
        }
        Check(format);
    };
    package("odt", static_cast<OdtModel *>(nullptr));
    package("docx", static_cast<DocxModel *>(nullptr));
#endif
    return 0;
}
#endif
