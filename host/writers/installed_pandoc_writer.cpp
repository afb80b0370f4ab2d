// SPDX-License-Identifier: Apache-2.0
// docx-pandoc and epub: the document as this host's pandoc tree, handed to the real
// pandoc, which writes the format. The tree goes to a temporary file (so that
// memory stays flat whatever the document's size), pandoc reads it and writes
// a temporary file of its own, which is copied to the output; both are
// registered temporary files, so that neither outlives the run. DOCX takes its page and
// its paragraph styles (centred and justified lines, the header's, the
// footer's and a note's paragraphs) from the reference document built from
// packaging/pandoc/reference-docx.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "filter/module.h"
#include "system/child_process.h"
#include "system/temporary_files.h"
#include "writers/registry.h"

namespace mass11 {

namespace {

// A conversion of a large document takes pandoc a while; one that does not
// end is stopped: after kPandocSeconds, and a second more for each
// kPandocBytesPerSecond of the tree it is given (pandoc reads several MB a
// second), so that a pandoc that never exits ends the run in time.
constexpr int kPandocSeconds = 20;
constexpr uint64_t kPandocBytesPerSecond = 256 * 1024;

// Sets the time of every entry of the zip file at path (both its local header
// and its central directory record) to noon on 2000-01-01, as the odt
// package has it: pandoc stamps them with the time of the run.
bool FixZipTimes(const std::string &path) {
    FILE *file = fopen(path.c_str(), "r+b");
    if (file == nullptr) return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // DOS time 12:00:00 and date 2000-01-01, little-endian.
    const unsigned char stamp[4] = {0x00, 0x60, 0x21, 0x28};
    auto read16 = [&](size_t at) { return static_cast<size_t>(bytes[at] | bytes[at + 1] << 8); };
    auto read32 = [&](size_t at) {
        return static_cast<size_t>(read16(at)) | static_cast<size_t>(read16(at + 2)) << 16;
    };
    // The entries as the central directory lists them, found from the end
    // record (no comment follows it in what pandoc writes, but one is allowed).
    size_t end = bytes.size() >= 22 ? bytes.size() - 22 : 0;
    while (end > 0 && !(bytes[end] == 'P' && bytes[end + 1] == 'K' && bytes[end + 2] == 5 &&
                        bytes[end + 3] == 6))
        --end;
    if (bytes.size() < 22 || bytes[end] != 'P' || bytes[end + 2] != 5) {
        fclose(file);
        return false;
    }
    size_t entry = read32(end + 16);
    for (size_t n = read16(end + 10); n > 0; --n) {
        if (entry + 46 > bytes.size() || read32(entry) != 0x02014b50) {
            fclose(file);
            return false;
        }
        const size_t local = read32(entry + 42);
        if (local + 30 > bytes.size() || read32(local) != 0x04034b50) {
            fclose(file);
            return false;
        }
        memcpy(&bytes[entry + 12], stamp, sizeof stamp);
        memcpy(&bytes[local + 10], stamp, sizeof stamp);
        entry += 46 + read16(entry + 28) + read16(entry + 30) + read16(entry + 32);
    }
    const bool ok = fseek(file, 0, SEEK_SET) == 0 &&
                    fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

void AppendXmlText(std::string &to, const std::string &text) {
    for (char c : text) {
        switch (c) {
        case '&': to += "&amp;"; break;
        case '<': to += "&lt;"; break;
        case '>': to += "&gt;"; break;
        default: to += c;
        }
    }
}

// The folder for the temporary files: $TMPDIR, else /tmp.
std::string TemporaryFolder() {
    const char *folder = getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

bool CopyTo(const std::string &path, Output &out) {
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) out.Write(chunk, got);
    const bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

class PandocRouteWriter : public DocumentWriter {
  public:
    PandocRouteWriter(Output &out, const RenderOptions &options, std::string format,
                      std::string reference)
        : out_(out),
          options_(options),
          format_(std::move(format)),
          reference_(std::move(reference)) {}

    void Begin(const DocumentStart &start) override {
        std::string error;
        const std::string folder = TemporaryFolder();
        tree_ = FileOutput::Create(folder + "/mass11-tree.json", &error);
        if (!tree_) {
            out_.Fail(options_.title + ": cannot write pandoc's input in the temporary folder " +
                      folder + " ($TMPDIR): " + strerror(errno));
            return;
        }
        // DOCX: rows as Word paragraphs with their stops, not tables.
        RenderOptions tree = options_;
        if (format_ == "docx") tree.values["openxml-rows"] = "1";
        writer_ = MakePandocWriter(*tree_, tree);
        writer_->Begin(start);
    }
    void OnParagraph(const Paragraph &paragraph) override {
        if (writer_) writer_->OnParagraph(paragraph);
    }
    void OnLineEnd() override {
        if (writer_) writer_->OnLineEnd();
    }
    void OnPageBreak() override {
        if (writer_) writer_->OnPageBreak();
    }
    void OnRegionStart(RegionRole role) override {
        if (writer_) writer_->OnRegionStart(role);
    }
    void OnRegionEnd() override {
        if (writer_) writer_->OnRegionEnd();
    }
    void End() override {
        if (!writer_) return;
        writer_->End();
        if (!tree_->Flush()) {
            out_.Fail(tree_->error());
        } else if (!out_.failed()) {  // an output that failed takes nothing more
            Convert();
        }
        tree_->Abandon();
    }

  private:
    void Convert() {
        std::string written;
        int slot = -1;
        const int fd =
            CreateTemporaryFile(TemporaryFolder() + "/mass11-" + format_, &written, &slot);
        if (fd < 0) return out_.Fail(options_.title + ": cannot make a temporary file for pandoc");
        close(fd);
        Run(written);
        DiscardTemporaryFile(slot, written);
    }

    void Run(const std::string &written) {
        std::vector<std::string> argv = {"pandoc", "--from=json", "--to=" + format_,
                                         "--output=" + written};
        if (!reference_.empty()) argv.push_back("--reference-doc=" + reference_);
        // EPUB: the file name is the book's title in its metadata (pandoc
        // would make a title a heading on a title page).
        std::unique_ptr<FileOutput> metadata;
        if (format_ == "epub") {
            std::string error;
            metadata = FileOutput::Create(TemporaryFolder() + "/mass11-epub.xml", &error);
            if (!metadata) return out_.Fail(error);
            std::string xml = "<dc:title>";
            AppendXmlText(xml, options_.title.empty() ? "Mass 11 document" : options_.title);
            metadata->Write(xml + "</dc:title>\n");
            if (!metadata->Flush()) return out_.Fail(metadata->error());
            argv.push_back("--epub-metadata=" + metadata->TemporaryPath());
        }
        // The same bytes for the same document: a fixed identifier, and the
        // times pandoc writes (those of the zip's entries set after it). The
        // tree comes on standard input, so that no temporary name shows in
        // what pandoc writes.
        argv.push_back("--metadata=identifier:urn:mass11:" + options_.title);
        std::string messages;
        const int seconds =
            kPandocSeconds +
            static_cast<int>(std::min<uint64_t>(tree_->written() / kPandocBytesPerSecond, 1 << 20));
        switch (RunProgram(argv, {"SOURCE_DATE_EPOCH=946728000"}, tree_->TemporaryPath(), seconds,
                           &messages)) {
        case ProgramResult::kSucceeded:
            if (!FixZipTimes(written) || !CopyTo(written, out_))
                out_.Fail(options_.title + ": cannot read back what pandoc wrote");
            return;
        case ProgramResult::kNotFound:
            return out_.Fail(options_.title + ": pandoc is not installed (it writes " + format_ +
                             "; on Debian: apt-get install pandoc)");
        case ProgramResult::kTimedOut:
            return out_.Fail(options_.title + ": pandoc did not finish within " +
                             std::to_string(seconds) + " seconds: stopped");
        case ProgramResult::kFailed: break;
        }
        while (!messages.empty() && (messages.back() == '\n' || messages.back() == '\r'))
            messages.pop_back();
        out_.Fail(options_.title + ": pandoc could not write " + format_ +
                  (messages.empty() ? std::string() : ": " + messages));
    }

    Output &out_;
    RenderOptions options_;
    std::string format_;
    std::string reference_;
    std::unique_ptr<FileOutput> tree_;
    std::unique_ptr<DocumentWriter> writer_;
};

}  // namespace

std::unique_ptr<DocumentWriter> MakePandocDocxWriter(Output &out, const RenderOptions &options) {
    return std::make_unique<PandocRouteWriter>(out, options, "docx",
                                               PackageLibraryPath("mass11-reference.docx"));
}

std::unique_ptr<DocumentWriter> MakeEpubWriter(Output &out, const RenderOptions &options) {
    return std::make_unique<PandocRouteWriter>(out, options, "epub", "");
}

}  // namespace mass11
