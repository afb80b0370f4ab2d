// SPDX-License-Identifier: Apache-2.0
// The document model: the one place where the host gives the filter's reports
// their meaning. It listens to the DocumentEvents of one document and hands a
// DocumentWriter the document's structure as a stream: paragraphs with their
// resolved style and their runs, tabs and special characters; page breaks,
// regions with their roles, line ends and the end of the document. Each output
// format is a writer over it and keeps only the choices of its own format.
// The tree it hands on is document.h; what the writers share, writer_helpers.h.
//
// The model holds one line at a time (a line's alignment is known only at its
// end: a centring holds for the whole line), and the first lines of a region
// until the region's role is known; never the whole document.
#ifndef MASS11_HOST_DOCUMENT_MODEL_H
#define MASS11_HOST_DOCUMENT_MODEL_H

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter/doubt.h"
#include "filter/events.h"
#include "filter/paging.h"
#include "filter/run_listener.h"
#include "mass11filter.h"
#include "model/document.h"

namespace mass11 {

// The model as the filter's listener: it feeds its writer, and counts what
// it was shown.
// Embedded commands (<BH=1>, <EF=1>, ...) are the document's codes, not its
// text: by default they leave it (they still give regions their roles);
// kept, the text is every character the filter reported.
enum class CommandText : uint8_t { kLeftOut, kKept };

class DocumentModel : public RunListener {
  public:
    // title: the document's name, for the writer's DocumentStart.
    // commands: whether embedded commands stay in the text (CommandText).
    explicit DocumentModel(std::unique_ptr<DocumentWriter> writer, std::string title = "",
                           CommandText commands = CommandText::kLeftOut);
    ~DocumentModel() override;

    void OnChar(uint16_t code) override;
    OutCharFn DirectCharRoutine() const override { return DirectChar; }
    void OnSpecialChar(uint16_t code) override;
    void OnProperty(int32_t selector, int32_t a, int32_t b, int32_t c) override;
    void OnTabStop(const TabStopRecord &stop) override;
    void OnSizeProperty(int32_t twiceSize) override;
    void OnRegionBegin(uint32_t code, uint32_t position) override;
    void OnRegionEnd(uint32_t code) override;
    int32_t OnBreak(uint16_t kind) override;
    void OnDocumentInfo(const FilterInfo &info) override;
    void OnPagesBefore() override { page_.PagesBefore(); }
    void OnPageStart() override;
    void OnPageBounds(uint32_t breaksBefore) override;
    void OnRunEnd() override;
    const DocumentCounts *Counts() const override { return &counts_; }
    // Whether what the filter reports now belongs to the page asked for (or to
    // the document, when no page was asked for).
    bool Visible() const { return page_.Visible(); }

    DocumentWriter &writer() { return *writer_; }

  private:
    static int32_t DirectChar(uint16_t code, void *, void *events);
    char *AppendChar(uint16_t code);
    char *AppendCharSlowly(uint16_t code);
    size_t CodesUsed() const { return static_cast<size_t>(codeNext_ - codeStore_.data()); }
    size_t TextUsed() const { return static_cast<size_t>(textNext_ - textStore_.data()); }
    // At most three bytes of UTF-8 a code, and the five that the last eight
    // stored may take beyond them.
    static size_t TextRoomFor(size_t codes) { return codes * 3 + 8; }
    // Read after the codes when a run's last ones are taken eight at a time.
    static constexpr size_t kSpareCodes = 8;
    void OpenRun();
    void CloseRun();
    // The closed run's commands: their keywords tell an open region its
    // role; unless they are kept, they leave the run (and take no column).
    void TakeCommands(Inline &run);
    void CutCommands(Inline &run, size_t from);
    bool OpenEmpty() const {
        return CodesUsed() == 0 && open_.inlines.size() == (runOpen_ ? 1u : 0u);
    }
    bool LineHasContent() const { return lineHasContent_ || CodesUsed() != 0; }
    void MakeText();
    // MakeText for a paragraph with codes other than printable ASCII, whose
    // first codes, same of them, are.
    void MakeTextAfter(size_t same);
    void PlacePoints();
    // Splits the line when its paragraph holds the most inlines it may.
    void BoundInlines();
    size_t AddInline(const Inline &item);
    void SettlePendingTab();
    void ResolveTab(bool decimalKey);
    void RebuildRuler();
    // Hands on the open paragraph (when it has content, or always) and
    // starts the next one.
    void EndParagraph(bool endsLine);
    void SplitLine(bool emptyRestIsNone);
    void StartDocument();
    void CloseRegion();
    // Output, through the region's held lines while its role is open.
    void Emit(const Paragraph &paragraph);
    void EmitLineEnd();
    void DecideRole(RegionRole role);
    void FeedRole(std::string_view codes);
    void FeedRole(const Inline &item);

    std::unique_ptr<DocumentWriter> writer_;
    DocumentStart start_;
    DocumentCounts counts_;  // the pages before the one asked for are not counted
    bool started_ = false;
    PageGate page_;              // closed: follow what comes, write and count nothing
    bool keepCommands_ = false;  // embedded commands stay in the text, as reported

    // The layout in force.
    uint8_t attributes_ = 0;
    int32_t alignment_ = MASS11_ALIGN_LEFT;
    int32_t bMark_ = 0, rightIndent_ = 0, leftMargin_ = 0;
    int32_t fontSize_ = kDefaultFontSize;
    std::vector<TabStopRecord> incomingStops_;  // between the tab-stop properties
    std::vector<TabStopRecord> rulerStops_;     // the ruler's, as reported
    std::shared_ptr<const Ruler> ruler_;        // for rulerStops_ and leftMargin_
    bool rulerStale_ = true;

    // The open line and its open paragraph, whose runs' codes and UTF-8 are
    // kept here until the paragraph is handed on.
    // The codes come in as they arrive; the UTF-8 of the closed runs only.
    Paragraph open_;
    // No byte is used before it is written (those past a run's end that a
    // read of eight takes are masked off): room made for them is not cleared
    // first, which a model per document would do for 16 KiB each time.
    template <typename T>
    struct UnclearedAllocator : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = UnclearedAllocator<U>;
        };
        template <typename U>
        void construct(U *at) noexcept {
            ::new (static_cast<void *>(at)) U;
        }
    };
    std::vector<char, UnclearedAllocator<char>> codeStore_, textStore_;
    char *codeNext_ = nullptr;
    char *textNext_ = nullptr;
    // A code's UTF-8, its length and whether it shows text; the table is
    // taken once here, so that making a run's text never asks for it again.
    const uint32_t *charWords_ = nullptr;
    uint64_t shownInParagraph_ = 0;  // its closed runs' characters that show text
    char *fastEnd_ = nullptr;        // a character goes straight in while codeNext_ < fastEnd_
    bool runOpen_ = false;
    bool pointsToPlace_ = false;  // a decimal tab's point awaits its place in the text
    bool centredInLine_ = false;
    bool lineSplit_ = false;       // a page break or region ended a paragraph of this line
    bool lineHasContent_ = false;  // anything but a line end since the last one
    bool pageBlank_ = false;       // a page break was written, and nothing since
    int32_t column_ = 0;           // fixed-pitch column in the line
    struct PendingTab {
        bool active = false;
        size_t inlineIndex = 0;
        int32_t stopColumn = 0;
        int32_t startColumn = 0;
        TabKind kind = TabKind::kLeft;
        char decimalPoint = '.';
    } pendingTab_;

    // Regions.
    bool inRegion_ = false;
    bool roleKnown_ = false;
    RegionRole role_ = RegionRole::kNote;
    bool headerSeen_ = false, footerSeen_ = false;
    struct RoleScan {
        bool inCommand = false;
        std::string keyword;
    } roleScan_;
    struct Held {
        bool lineEnd = false;
        StoredParagraph paragraph;
    };
    std::deque<Held> held_;  // the region's output while its role is open
};

}  // namespace mass11

#endif
