// SPDX-License-Identifier: Apache-2.0
#include "model/document_model.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <array>

#include "filter/doubt.h"
#include "model/byte_blocks.h"
#include "model/cp437.h"

static_assert(sizeof(mass11::Utf8Char) == 4 && offsetof(mass11::Utf8Char, length) == 3,
              "a character's bytes and their length fit one 32-bit word, length last");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the length is the word's top byte");

namespace mass11 {

namespace {

// A line that never ends (a damaged or hostile file) is handed on in pieces
// of about this size, so that memory stays bounded.
constexpr size_t kMaxParagraphCodes = size_t{1} << (16 - kBoundShift);
// The same for a line of tabs, specials or attribute changes: each is an
// inline of its own, and the writers work a paragraph's inlines at once.
constexpr size_t kMaxParagraphInlines = size_t{1} << (13 - kBoundShift);
// A region whose role its first lines have not told is a note.
constexpr size_t kMaxHeldLines = size_t{64} >> kBoundShift;

uint8_t AttributeBit(int32_t attribute) {
    switch (attribute) {
    case MASS11_ATTRIBUTE_BOLD: return kBold;
    case MASS11_ATTRIBUTE_UNDERLINE: return kUnderline;
    case MASS11_ATTRIBUTE_ITALIC: return kItalic;
    case MASS11_ATTRIBUTE_STRUCK: return kStruck;
    case MASS11_ATTRIBUTE_FIXED_PITCH: return kFixedPitch;
    default: return 0;
    }
}

TabKind KindOf(int32_t type) {
    switch (type) {
    case MASS11_TAB_RIGHT: return TabKind::kRight;
    case MASS11_TAB_CENTRED: return TabKind::kCentred;
    case MASS11_TAB_DECIMAL: return TabKind::kDecimal;
    default: return TabKind::kLeft;
    }
}

// The columns an inline takes in the fixed-pitch layout (tabs: their gap).
int32_t ColumnsOf(const Inline &item) {
    switch (item.kind) {
    case Inline::kText: return static_cast<int32_t>(item.codeEnd - item.codeBegin);
    case Inline::kTab: return item.columns;
    case Inline::kSpecial:
        return item.special == Special::kInsertionMark || item.special == Special::kNoBreakSpace;
    }
    return 0;
}

// Each code's UTF-8 as a word: its bytes, their count in bits 24 and 25, and
// in bit 31 whether it shows text; one load gives the character path all three.
constexpr uint32_t kShowsBit = uint32_t{1} << 31;
const uint32_t *CharWords() {
    static const std::array<uint32_t, 256> words = [] {
        std::array<uint32_t, 256> built{};
        for (unsigned code = 0; code < 256; ++code) {
            uint32_t word;
            memcpy(&word, &kCp437Utf8[code], sizeof word);
            built[code] = word | (ShowsText(code) ? kShowsBit : 0);
        }
        return built;
    }();
    return words.data();
}

}  // namespace

std::string ValidUtf8(const std::string &bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t n = c < 0x80                 ? 1
                   : c >= 0xC2 && c <= 0xDF ? 2
                   : c >= 0xE0 && c <= 0xEF ? 3
                   : c >= 0xF0 && c <= 0xF4 ? 4
                                            : 0;
        uint32_t code = n > 1 ? c & (0x7F >> n) : c;
        for (size_t k = 1; k < n && n != 0; ++k) {
            const unsigned char t =
                i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0;
            if ((t & 0xC0) != 0x80)
                n = 0;
            else
                code = (code << 6) | (t & 0x3F);
        }
        const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : n == 4 ? 0x10000 : 0;
        if (n == 0 || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            text += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        text.append(bytes, i, n);
        i += n;
    }
    return text;
}

bool Paragraph::FixedPitchOnly() const {
    for (const Inline &item : inlines)
        if ((item.attributes & kFixedPitch) == 0) return false;
    return !inlines.empty();
}

bool Paragraph::DrawsLines() const {
    const auto draws = [](char code) {
        const unsigned char c = static_cast<unsigned char>(code);
        return c >= 0xB0 && c <= 0xDF;
    };
    // Every such code has its high bit set: eight codes without one are passed
    // at once, as most text is.
    size_t i = 0;
    for (; i + 8 <= codes.size(); i += 8) {
        uint64_t eight;
        memcpy(&eight, codes.data() + i, sizeof eight);
        if ((eight & kHighBits) == 0) continue;
        for (size_t k = i; k < i + 8; ++k)
            if (draws(codes[k])) return true;
    }
    for (; i < codes.size(); ++i)
        if (draws(codes[i])) return true;
    return false;
}

size_t Paragraph::TabCount() const {
    size_t tabs = 0;
    for (const Inline &item : inlines) tabs += item.kind == Inline::kTab;
    return tabs;
}

int32_t Paragraph::EndColumn() const {
    int32_t column = startColumn;
    for (const Inline &item : inlines) column += ColumnsOf(item);
    return column;
}

int32_t Paragraph::TextRight() const {
    if (!StaysWhole()) return style.rightEdge;
    // In 64 bits: a line of millions of columns reaches past what 32 bits of
    // twips hold; its box then ends at the widest text there is.
    const int64_t reach = style.leftMargin + int64_t{EndColumn()} * kTwipsPerColumn;
    return static_cast<int32_t>(
        std::max<int64_t>(style.rightEdge, std::min<int64_t>(reach, kWidestTextWidth)));
}

std::vector<TableCell> CellsOf(const Paragraph &paragraph) {
    std::vector<TableCell> cells;
    cells.reserve(paragraph.TabCount() + 1);  // room made once
    AppendCellsOf(paragraph, cells);
    return cells;
}

void AppendCellsOf(const Paragraph &paragraph, std::vector<TableCell> &cells) {
    TableCell cell;  // the one open, until the next tab
    const std::vector<Inline> &inlines = paragraph.inlines;
    for (size_t i = 0; i < inlines.size(); ++i) {
        if (inlines[i].kind != Inline::kTab) continue;
        cell.end = i;
        cells.push_back(cell);
        cell.column = cell.column + 1;
        if (inlines[i].stop >= 0)
            cell.column = std::max(cell.column, static_cast<size_t>(inlines[i].stop) + 1);
        cell.first = i + 1;
    }
    cell.end = inlines.size();
    cells.push_back(cell);
}

namespace {

// Whether the text after the tab at inlines[index], which stands at column,
// ends at, centres on or has its point at its right, centred or decimal stop
// with a column to spare before it, as the model's columns place it; text
// that does not is set a column after what precedes the tab instead.
bool FitsItsStop(const Paragraph &paragraph, size_t index, const TabStop &stop, int32_t column) {
    int32_t width = 0, before = -1;
    for (size_t i = index + 1; i < paragraph.inlines.size(); ++i) {
        const Inline &item = paragraph.inlines[i];
        if (item.kind == Inline::kTab) break;
        if (stop.kind == TabKind::kDecimal && before < 0 && item.kind == Inline::kText) {
            const size_t point = paragraph.Codes(item).find(stop.decimalPoint);
            if (point != std::string_view::npos) before = width + static_cast<int32_t>(point);
        }
        width += ColumnsOf(item);
    }
    if (before < 0) before = stop.kind == TabKind::kCentred ? width / 2 : width;
    return stop.column - before - column >= 1;
}

}  // namespace

std::vector<TabStop> TabTargets(const Paragraph &paragraph) {
    std::vector<TabStop> targets;
    AppendTabTargets(paragraph, targets);
    return targets;
}

void AppendTabTargets(const Paragraph &paragraph, std::vector<TabStop> &targets) {
    int32_t column = paragraph.startColumn;
    for (size_t i = 0; i < paragraph.inlines.size(); ++i) {
        const Inline &item = paragraph.inlines[i];
        if (item.kind == Inline::kTab) {
            const TabStop *stop = paragraph.StopOf(item);
            TabStop target;
            if (stop != nullptr &&
                (stop->kind == TabKind::kLeft || FitsItsStop(paragraph, i, *stop, column))) {
                target = *stop;
            } else {
                // Past every stop, or text that runs past its stop in the
                // columns: a left stop where the columns put the text.
                target.column = column + item.columns;
                target.offset = target.column * kTwipsPerColumn;
                target.position = paragraph.style.leftMargin + target.offset;
                if (stop != nullptr) target.leader = stop->leader;
            }
            targets.push_back(target);
        }
        column += ColumnsOf(item);
    }
}

double CellStart(const TabStop &stop, double stopX, double width, double beforePoint,
                 double previousEnd, double space) {
    double start = stopX;
    switch (stop.kind) {
    case TabKind::kLeft: break;
    case TabKind::kRight: start = stopX - width; break;
    case TabKind::kCentred: start = stopX - width / 2; break;
    case TabKind::kDecimal: start = stopX - beforePoint; break;
    }
    return std::max(start, previousEnd + space);
}

int32_t DocumentTextWidth(int32_t widestRight) {
    return std::clamp(widestRight, kPageTextWidth, kWidestTextWidth);
}

TabKind ColumnKind(const Ruler &ruler, size_t column) {
    return column > 0 && column <= ruler.stops.size() ? ruler.stops[column - 1].kind
                                                      : TabKind::kLeft;
}

std::vector<AttributeRun> AttributeRuns(const Paragraph &paragraph, size_t first, size_t end) {
    std::vector<AttributeRun> runs;
    runs.reserve(end > first ? end - first : 0);  // at most one a run
    size_t i = first;
    while (i < end) {
        const uint8_t attributes = paragraph.inlines[i].attributes;
        const size_t start = i;
        while (i < end && paragraph.inlines[i].attributes == attributes) ++i;
        runs.push_back(AttributeRun{attributes, SpacedText(paragraph, start, i)});
    }
    return runs;
}

std::string SpacedText(const Paragraph &paragraph, size_t first, size_t end) {
    std::string text;
    AppendSpacedText(text, paragraph, first, end);
    return text;
}

void AppendSpacedText(std::string &text, const Paragraph &paragraph, size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) {
        const Inline &item = paragraph.inlines[i];
        switch (item.kind) {
        case Inline::kText: text += paragraph.Text(item); break;
        case Inline::kTab: text.append(static_cast<size_t>(std::max(item.columns, 1)), ' '); break;
        case Inline::kSpecial:
            text += item.special == Special::kPageBreakInRegion ? std::string_view(" ")
                                                                : SpecialText(item.special);
            break;
        }
    }
}

const char *RegionRoleName(RegionRole role) {
    switch (role) {
    case RegionRole::kHeader: return "header";
    case RegionRole::kFooter: return "footer";
    case RegionRole::kNote: break;
    }
    return "note";
}

std::string LaidOutText(const Paragraph &paragraph) {
    std::string text;
    for (const Inline &item : paragraph.inlines) {
        switch (item.kind) {
        case Inline::kText: text += paragraph.Text(item); break;
        case Inline::kTab: {
            const TabStop *stop = paragraph.StopOf(item);
            text.append(static_cast<size_t>(std::max(item.columns, 1)),
                        stop != nullptr ? stop->leader : ' ');
            break;
        }
        case Inline::kSpecial:
            text += item.special == Special::kPageBreakInRegion ? std::string_view(" ")
                                                                : SpecialText(item.special);
            break;
        }
    }
    return text;
}

bool IsTableRow(const Paragraph &paragraph, size_t tabs) {
    return tabs > 0 && paragraph.endsLine && !paragraph.continuesLine && !paragraph.IsFixedLine();
}

BlockGatherer::Kind BlockGatherer::KindOf(const Paragraph &paragraph, size_t tabs) {
    if (paragraph.IsFixedLine()) return kFixed;
    if (IsTableRow(paragraph, tabs)) return kTable;
    return kParagraph;
}

bool BlockGatherer::Continues(Kind kind, const Paragraph &paragraph, size_t tabs) const {
    if (held_.empty() || kind != kind_ || held_.size() >= kMaxBlockParagraphs ||
        heldBytes_ + Weight(paragraph) > kMaxBlockBytes)
        return false;
    if (kind == kFixed) return true;
    const Paragraph &first = held_.front().get();
    return kind == kTable && SameTable(first.style.ruler.get(), heldTabs_, paragraph, tabs);
}

size_t BlockGatherer::Weight(const Paragraph &paragraph) {
    return paragraph.text.size() + paragraph.codes.size() +
           paragraph.inlines.size() * sizeof(Inline);
}

void BlockGatherer::Add(const Paragraph &paragraph) {
    const size_t tabs = paragraph.TabCount();
    const Kind kind = KindOf(paragraph, tabs);
    if (!Continues(kind, paragraph, tabs)) Flush();
    if (held_.empty()) heldTabs_ = tabs;
    kind_ = kind;
    if (spare_.empty()) {
        held_.emplace_back(paragraph);
    } else {
        spareRoom_ -= spare_.back().Room();
        held_.push_back(std::move(spare_.back()));
        spare_.pop_back();
        held_.back().Assign(paragraph);
    }
    heldBytes_ += Weight(paragraph);
    if (kind == kParagraph) Flush();
}

void BlockGatherer::Flush() {
    if (held_.empty()) return;
    // A single tabbed line is no table.
    sink_(kind_ == kTable && held_.size() < 2 ? kParagraph : kind_, held_);
    for (StoredParagraph &handed : held_) {
        const size_t room = handed.Room();
        if (spareRoom_ + room > kMaxBlockBytes) continue;
        spareRoom_ += room;
        spare_.push_back(std::move(handed));
    }
    held_.clear();
    heldBytes_ = 0;
}

std::string_view SpecialText(Special special) {
    switch (special) {
    case Special::kInsertionMark: return "*";
    case Special::kNoBreakSpace: return "\xC2\xA0";
    case Special::kSoftHyphen: return "\xC2\xAD";
    case Special::kPageBreakInRegion: return " ";
    }
    return std::string_view();
}

DocumentModel::DocumentModel(std::unique_ptr<DocumentWriter> writer, std::string title,
                             CommandText commands)
    : writer_(std::move(writer)), keepCommands_(commands == CommandText::kKept) {
    start_.title = ValidUtf8(title);
    ruler_ = std::make_shared<Ruler>();
    codeStore_.resize(4096 + kSpareCodes);
    textStore_.resize(TextRoomFor(4096));
    codeNext_ = codeStore_.data();
    textNext_ = textStore_.data();
    charWords_ = CharWords();
    fastEnd_ = codeStore_.data() + 4096;
    OpenRun();
}

DocumentModel::~DocumentModel() = default;

void DocumentModel::StartDocument() {
    if (started_) return;
    started_ = true;
    writer_->Begin(start_);
}

void DocumentModel::OnDocumentInfo(const FilterInfo &info) {
    if (started_) return;
    start_.info = info;
    StartDocument();
}

void DocumentModel::OnPageBounds(uint32_t breaksBefore) {
    pageBounded_ = true;
    breaksToSkip_ = breaksBefore;
    if (breaksBefore > 0) quiet_ = true;
}

void DocumentModel::OnPageStart() {
    if (!quiet_) return;
    // The page starts with a fresh read: the filter reports its layout
    // again, and nothing of the skipped pages' lines remains.
    CloseRun();
    attributes_ = 0;
    OpenRun();
    alignment_ = MASS11_ALIGN_LEFT;
    bMark_ = rightIndent_ = leftMargin_ = 0;
    fontSize_ = kDefaultFontSize;
    rulerStops_.clear();
    rulerStale_ = true;
    held_.clear();
    quiet_ = false;
    if (inRegion_ && roleKnown_) {
        StartDocument();
        writer_->OnRegionStart(role_);
        pageBlank_ = false;
    }
}

// --- inside a line ---

// The characters' path, straight from the filter: the code goes at the end
// of the open run, and that is all (the filter's one call per character is
// the cost of the interface; this is the host's share of it). The UTF-8 and
// the count of characters that show text are made when the paragraph is
// handed on, in bulk (MakeText). Everything else (the store full) is left to
// a call of its own, so that this path saves no registers. Gives where the
// next code goes.
inline __attribute__((always_inline)) char *DocumentModel::AppendChar(uint16_t code) {
    char *next = codeNext_;
    if (__builtin_expect(next >= fastEnd_, 0)) return AppendCharSlowly(code);
    *next = static_cast<char>(code);
    codeNext_ = ++next;
    return next;
}

// The filter reads no answer of the character routine (only OutBreak's is
// read): the routine gives back the low bits of the place it has at hand
// instead of making a 0 for nobody, one instruction of seven.
int32_t DocumentModel::DirectChar(uint16_t code, void *, void *events) {
    DocumentModel *model = static_cast<DocumentModel *>(static_cast<DocumentEvents *>(events));
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(model->AppendChar(code)));
}

void DocumentModel::OnChar(uint16_t code) { AppendChar(code); }

__attribute__((noinline)) char *DocumentModel::AppendCharSlowly(uint16_t code) {
    const size_t room = codeStore_.size() - kSpareCodes;
    if (codeNext_ == codeStore_.data() + room) {
        if (room >= kMaxParagraphCodes) {
            SplitLine(true);
        } else {
            const size_t used = CodesUsed(), textUsed = TextUsed();
            codeStore_.resize(room * 2 + kSpareCodes);
            textStore_.resize(TextRoomFor(room * 2));
            codeNext_ = codeStore_.data() + used;
            textNext_ = textStore_.data() + textUsed;
        }
    }
    fastEnd_ = codeStore_.data() + codeStore_.size() - kSpareCodes;
    return AppendChar(code);
}

namespace {

// Whether eight codes are all printable ASCII (32 to 126), and so their own
// UTF-8: adding 1 to a code from 127 up sets its high bit (or it had it), and
// adding 96 to one below 32 leaves it clear. A byte can carry into the next
// only when the first test fails anyway.
bool ArePrintableAscii(uint64_t codes) {
    return (((codes | (codes + kEveryByte)) | ~(codes + 0x60 * kEveryByte)) & kHighBits) == 0;
}

// Of eight printable ASCII codes, those that show text (all but the spaces),
// as a 1 in their byte: adding 95 sets the high bit of every code from 33 up.
uint64_t NonSpaceOnes(uint64_t codes) { return ((codes + 0x5F * kEveryByte) & kHighBits) >> 7; }

// The sum of a word's eight bytes, each at most 255.
uint64_t ByteSum(uint64_t lanes) {
    lanes = (lanes & 0x00FF00FF00FF00FFu) + ((lanes >> 8) & 0x00FF00FF00FF00FFu);
    return (lanes * 0x0001000100010001u) >> 48;
}

// The characters that show text among blocks of eight printable ASCII
// codes, a count a byte lane: the lanes are summed before any can pass 255.
struct ShownLanes {
    static constexpr size_t kBlocks = 255;
    uint64_t lanes = 0;
    size_t room = kBlocks;  // blocks the lanes may still take
    uint64_t Take() {
        const uint64_t sum = ByteSum(lanes);
        lanes = 0;
        room = kBlocks;
        return sum;
    }
};

// The UTF-8 of the codes [code, end) at the end of the text, and their
// characters that show text counted, for MakeText. Printable ASCII, most of
// any text, goes eight codes at a time, the last few of a run too (read with
// the spaces after them: the code store keeps kSpareCodes bytes after its
// room, the text store room for the eight bytes stored). Any other code
// takes its table word, stored whole (the next one overwrites what is not
// its own).
inline __attribute__((always_inline)) char *MakeRunText(const uint32_t *words, const char *code,
                                                        const char *end, char *text,
                                                        uint64_t &shown, ShownLanes &ascii) {
    const auto one = [&](char c) {
        const uint32_t word = words[static_cast<unsigned char>(c)];
        memcpy(text, &word, sizeof word);
        text += (word >> 24) & 3;
        shown += word >> 31;
    };
    uint64_t eight;
    while (end - code >= 8) {
        if (ascii.room == 0) shown += ascii.Take();
        const size_t blocks = std::min(static_cast<size_t>(end - code) / 8, ascii.room);
        const char *const first = code, *const stop = code + 8 * blocks;
        for (; code != stop; code += 8, text += 8) {
            memcpy(&eight, code, sizeof eight);
            if (!ArePrintableAscii(eight)) break;
            memcpy(text, &eight, sizeof eight);
            ascii.lanes += NonSpaceOnes(eight);
        }
        ascii.room -= static_cast<size_t>(code - first) / 8;
        if (code == stop) continue;
        for (int i = 0; i < 8; ++i) one(code[i]);
        code += 8;
    }
    if (code != end) {
        const size_t left = static_cast<size_t>(end - code);
        const uint64_t mine = ~uint64_t{0} >> (64 - 8 * left);
        memcpy(&eight, code, sizeof eight);
        eight = (eight & mine) | (0x20 * kEveryByte & ~mine);
        if (ArePrintableAscii(eight)) {
            if (ascii.room == 0) shown += ascii.Take();
            memcpy(text, &eight, sizeof eight);
            text += left;
            ascii.lanes += NonSpaceOnes(eight);
            --ascii.room;
        } else {
            for (; code != end; ++code) one(*code);
        }
    }
    return text;
}

}  // namespace

// A run is open whenever characters may come, so that a character never has
// to open one: a run is closed only to put something after it (and then a
// new one opened), and dropped if it got no character.
void DocumentModel::OpenRun() {
    runOpen_ = true;
    Inline run;
    run.attributes = attributes_;
    run.codeBegin = run.codeEnd = static_cast<uint32_t>(CodesUsed());
    open_.inlines.push_back(run);
}

// A run's characters are the last in the stores, so a command comes out of
// it by moving what follows it down. Cheap where there is none: one search
// for a '<'.
inline void DocumentModel::TakeCommands(Inline &run) {
    const char *codes = codeStore_.data() + run.codeBegin;
    const size_t size = run.codeEnd - run.codeBegin;
    if (inRegion_ && !roleKnown_) FeedRole(std::string_view(codes, size));
    if (keepCommands_) return;
    const void *first = memchr(codes, '<', size);
    if (first != nullptr)
        CutCommands(run, static_cast<size_t>(static_cast<const char *>(first) - codes));
}

void DocumentModel::CloseRun() {
    if (!runOpen_) return;
    runOpen_ = false;
    Inline &run = open_.inlines.back();
    run.codeEnd = static_cast<uint32_t>(CodesUsed());
    if (run.codeEnd != run.codeBegin) TakeCommands(run);
    if (run.codeEnd == run.codeBegin) {
        open_.inlines.pop_back();
        return;
    }
    column_ += static_cast<int32_t>(run.codeEnd - run.codeBegin);
    lineHasContent_ = true;
}

namespace {

// Where an embedded command that begins with the '<' at codes[at] ends (one
// past its '>'), or 0 when none begins there. The filter's own rule, applied
// to what it reported: the first '>' within 40 codes, an '=' before it, and
// a keyword of at least one character of '0' or above before the last '='.
// The filter sends a command's characters one after another with nothing
// between, so a command never spans two runs.
size_t CommandEnd(const char *codes, size_t size, size_t at) {
    const size_t limit = std::min(size, at + 41);
    size_t close = at + 1;
    while (close < limit && codes[close] != '>') ++close;
    if (close >= limit) return 0;
    size_t equals = close;
    while (equals > at + 1 && codes[equals - 1] != '=') --equals;
    if (equals == at + 1) return 0;  // no '=' between
    for (size_t k = at + 1; k + 1 < equals; ++k)
        if (static_cast<unsigned char>(codes[k]) >= '0') return close + 1;
    return 0;
}

}  // namespace

void DocumentModel::CutCommands(Inline &run, size_t from) {
    char *codes = codeStore_.data() + run.codeBegin;
    const size_t size = run.codeEnd - run.codeBegin;
    // What stands between commands moves down a stretch at a time. A
    // command's characters still count as text, as they came.
    size_t codeIn = from, codeOut = from;
    size_t i = from;
    while (i < size) {
        const size_t end = codes[i] == '<' ? CommandEnd(codes, size, i) : 0;
        if (end == 0) {
            const void *next = memchr(codes + i + 1, '<', size - i - 1);
            i = next != nullptr ? static_cast<size_t>(static_cast<const char *>(next) - codes)
                                : size;
            continue;
        }
        memmove(codes + codeOut, codes + codeIn, i - codeIn);
        codeOut += i - codeIn;
        for (; i < end; ++i) shownInParagraph_ += ShowsText(static_cast<unsigned char>(codes[i]));
        codeIn = end;
    }
    if (codeIn == codeOut) return;
    memmove(codes + codeOut, codes + codeIn, size - codeIn);
    codeOut += size - codeIn;
    run.codeEnd = run.codeBegin + static_cast<uint32_t>(codeOut);
    codeNext_ = codes + codeOut;
}

// The paragraph's UTF-8, made from its runs' codes in one pass, and its text
// and codes as views of the stores; its characters that show text counted.
void DocumentModel::MakeText() {
    const char *const codes = codeStore_.data();
    char *const text = textStore_.data();
    char *next = text;
    uint64_t shown = 0;
    ShownLanes ascii;
    for (Inline &item : open_.inlines) {
        if (item.kind != Inline::kText) continue;
        item.textBegin = static_cast<uint32_t>(next - text);
        next = MakeRunText(charWords_, codes + item.codeBegin, codes + item.codeEnd, next, shown,
                           ascii);
        item.textEnd = static_cast<uint32_t>(next - text);
    }
    textNext_ = next;
    shownInParagraph_ += shown + ascii.Take();
    open_.text = std::string_view(textStore_.data(), TextUsed());
    open_.codes = std::string_view(codeStore_.data(), CodesUsed());
    if (!quiet_) counts_.text += shownInParagraph_;
    shownInParagraph_ = 0;
}

void DocumentModel::BoundInlines() {
    if (open_.inlines.size() >= kMaxParagraphInlines) SplitLine(true);
}

size_t DocumentModel::AddInline(Inline item) {
    BoundInlines();
    CloseRun();
    if (inRegion_ && !roleKnown_) FeedRole(item);
    item.attributes = attributes_;
    const size_t index = open_.inlines.size();
    open_.inlines.push_back(item);
    column_ += ColumnsOf(item);
    lineHasContent_ = true;
    OpenRun();
    return index;
}

void DocumentModel::OnSpecialChar(uint16_t code) {
    lineHasContent_ = true;
    // A page break inside a region breaks no page: it is no page of the report's.
    if (code == MASS11_SPECIAL_PAGE_BREAK && !quiet_ && !inRegion_) ++counts_.pageBreaks;
    Inline item;
    item.kind = Inline::kSpecial;
    switch (code) {
    case MASS11_SPECIAL_TAB:
    case MASS11_SPECIAL_DECIMAL_TAB: ResolveTab(code == MASS11_SPECIAL_DECIMAL_TAB); return;
    case MASS11_SPECIAL_INSERTION_MARK: item.special = Special::kInsertionMark; break;
    case MASS11_SPECIAL_PAGE_BREAK:
        if (inRegion_) {
            item.special = Special::kPageBreakInRegion;
            break;
        }
        // The rest of the line starts a new page. A page that nothing was
        // written on is not started again: a run of page breaks is one.
        SplitLine(false);
        StartDocument();
        if (breaksToSkip_ > 0) {
            // A break of the page before, in the line this page's read began
            // with: the page begins after the last of them.
            if (--breaksToSkip_ == 0) quiet_ = false;
            return;
        }
        if (!quiet_ && !pageBlank_) writer_->OnPageBreak();
        pageBlank_ = true;
        // The page asked for ends with its page break.
        if (pageBounded_) quiet_ = true;
        return;
    case MASS11_SPECIAL_NO_BREAK_SPACE: item.special = Special::kNoBreakSpace; break;
    case MASS11_SPECIAL_SOFT_HYPHEN: item.special = Special::kSoftHyphen; break;
    default: return;
    }
    AddInline(item);
}

void DocumentModel::OnProperty(int32_t selector, int32_t a, int32_t b, int32_t c) {
    switch (selector) {
    case MASS11_PROPERTY_ATTRIBUTE: {
        const uint8_t bit = AttributeBit(a);
        const uint8_t now = b != 0 ? (attributes_ | bit) : (attributes_ & ~bit);
        if (now != attributes_) {
            BoundInlines();
            CloseRun();
            attributes_ = now;
            OpenRun();
        }
        break;
    }
    case MASS11_PROPERTY_ALIGNMENT:
        alignment_ = a;
        if (a == MASS11_ALIGN_CENTRED) centredInLine_ = true;
        break;
    case MASS11_PROPERTY_INDENTS:
        if (c != leftMargin_) rulerStale_ = true;
        bMark_ = a;
        rightIndent_ = b;
        leftMargin_ = c;
        break;
    case MASS11_PROPERTY_TABS_BEGIN: incomingStops_.clear(); break;
    case MASS11_PROPERTY_TABS_END:
        rulerStops_ = incomingStops_;
        rulerStale_ = true;
        break;
    default: break;
    }
}

void DocumentModel::OnTabStop(const TabStopRecord &stop) { incomingStops_.push_back(stop); }

void DocumentModel::OnSizeProperty(int32_t twiceSize) {
    // A size no reader can show sensibly (under 4 or over 96 points) keeps
    // the one in force.
    const int32_t size = twiceSize / 2;
    if (size >= 80 && size <= 1920) fontSize_ = size;
}

// --- tabs ---

void DocumentModel::ResolveTab(bool decimalKey) {
    SettlePendingTab();
    CloseRun();
    if (rulerStale_) RebuildRuler();
    Inline tab;
    tab.kind = Inline::kTab;
    tab.decimalKey = decimalKey;
    // Past every stop: the next default stop, every half inch from the margin.
    tab.columns = (column_ / kDefaultStopColumns + 1) * kDefaultStopColumns - column_;
    const std::vector<TabStop> &stops = ruler_->stops;
    for (size_t i = 0; i < stops.size(); ++i) {
        if (stops[i].column <= column_) continue;
        tab.stop = static_cast<int16_t>(i);
        if (stops[i].kind == TabKind::kLeft) {
            tab.columns = stops[i].column - column_;
        } else {
            // Placed once the text after it is known.
            tab.columns = 0;
            pendingTab_ =
                PendingTab{true, 0, stops[i].column, column_, stops[i].kind, stops[i].decimalPoint};
        }
        break;
    }
    const size_t index = AddInline(tab);
    if (pendingTab_.active) pendingTab_.inlineIndex = index;
}

// Places the text typed after a right, centred or decimal stop: its gap
// grows so that the text ends at, centres on or has its point at the stop.
void DocumentModel::SettlePendingTab() {
    if (!pendingTab_.active) return;
    CloseRun();
    PendingTab p = pendingTab_;
    pendingTab_.active = false;
    const int32_t width = column_ - p.startColumn;
    int32_t before = width;  // the columns that go before the stop
    if (p.kind == TabKind::kCentred) before = width / 2;
    if (p.kind == TabKind::kDecimal) {
        before = 0;
        for (size_t i = p.inlineIndex + 1; i < open_.inlines.size(); ++i) {
            const Inline &item = open_.inlines[i];
            if (item.kind == Inline::kText) {
                const std::string_view codes(codeStore_.data() + item.codeBegin,
                                             item.codeEnd - item.codeBegin);
                const size_t point = codes.find(p.decimalPoint);
                if (point != std::string_view::npos) {
                    before += static_cast<int32_t>(point);
                    // Among the codes for now; PlacePoints makes it a place in the text.
                    open_.inlines[p.inlineIndex].pointAt =
                        static_cast<int32_t>(item.codeBegin + point);
                    pointsToPlace_ = true;
                    break;
                }
            }
            before += ColumnsOf(item);
        }
    }
    // Text that runs past its stop still stands a column apart from what
    // comes before the tab.
    const int32_t gap = std::max(p.stopColumn - before - p.startColumn, 1);
    open_.inlines[p.inlineIndex].columns = gap;
    column_ += gap;
}

// --- paragraphs and lines ---

void DocumentModel::EndParagraph(bool endsLine) {
    SettlePendingTab();
    CloseRun();
    if (rulerStale_) RebuildRuler();
    ParagraphStyle &style = open_.style;
    const int32_t alignment = centredInLine_ ? MASS11_ALIGN_CENTRED : alignment_;
    style.alignment = alignment == MASS11_ALIGN_CENTRED     ? Alignment::kCentred
                      : alignment == MASS11_ALIGN_JUSTIFIED ? Alignment::kJustified
                                                            : Alignment::kLeft;
    // A row is placed by its stops, from the margin: centring it would move
    // every cell off its stop.
    if (style.alignment == Alignment::kCentred && open_.TabCount() > 0)
        style.alignment = Alignment::kLeft;
    style.leftMargin = leftMargin_ > 0 ? leftMargin_ : 0;
    // A centred line stands between the margins; the B mark moves it not.
    style.firstLineIndent =
        bMark_ > 0 && style.alignment != Alignment::kCentred ? bMark_ - style.leftMargin : 0;
    // The filter's positions lie within the ruler's 251 columns; a value
    // beyond them (no filter sends one) is held to them.
    constexpr int32_t kRulerWidth = 251 * kTwipsPerColumn;
    const int32_t second = std::clamp(rightIndent_, -kRulerWidth, kRulerWidth);
    // No page is wider than kWidestTextWidth: a box reaches no further.
    style.rightEdge =
        std::min(std::max(kPageTextWidth + second, style.leftMargin + kTwipsPerColumn),
                 std::max(kWidestTextWidth, style.leftMargin + kTwipsPerColumn));
    style.fontSize = fontSize_;
    if (style.ruler != ruler_) style.ruler = ruler_;
    open_.endsLine = endsLine;
    MakeText();
    if (pointsToPlace_) PlacePoints();
    Emit(open_);
    const int32_t nextStart = column_;
    open_.inlines.clear();
    codeNext_ = codeStore_.data();
    textNext_ = textStore_.data();
    OpenRun();
    open_.continuesLine = !endsLine;
    open_.startColumn = endsLine ? 0 : nextStart;
}

// Decimal points found among the codes, as places in the text made from them.
void DocumentModel::PlacePoints() {
    pointsToPlace_ = false;
    for (Inline &tab : open_.inlines) {
        if (tab.kind != Inline::kTab || tab.pointAt < 0) continue;
        const uint32_t point = static_cast<uint32_t>(tab.pointAt);
        for (const Inline &run : open_.inlines) {
            if (run.kind != Inline::kText || point < run.codeBegin || point >= run.codeEnd)
                continue;
            uint32_t at = run.textBegin;
            for (uint32_t k = run.codeBegin; k < point; ++k)
                at += kCp437Utf8[static_cast<unsigned char>(codeStore_[k])].length;
            tab.pointAt = static_cast<int32_t>(at);
            break;
        }
    }
}

void DocumentModel::RebuildRuler() {
    auto ruler = std::make_shared<Ruler>();
    const int32_t left = leftMargin_ > 0 ? leftMargin_ : 0;
    for (const TabStopRecord &record : rulerStops_) {
        // A stop at or before the left margin can never be reached.
        if (record.position <= left) continue;
        TabStop stop;
        stop.kind = KindOf(record.type);
        stop.position = record.position;
        stop.offset = record.position - left;
        stop.column = stop.offset / kTwipsPerColumn;
        if (record.leaderChar > ' ' && record.leaderChar < 127)
            stop.leader = static_cast<char>(record.leaderChar);
        if (record.alignChar > ' ' && record.alignChar < 127)
            stop.decimalPoint = static_cast<char>(record.alignChar);
        ruler->stops.push_back(stop);
    }
    ruler_ = std::move(ruler);
    rulerStale_ = false;
}

// A page break or a region ends the line's paragraph so far; the line goes
// on. After a region, the line's empty rest is no paragraph; after a page
// break that nothing preceded in its line, it is one (the new page's first).
void DocumentModel::SplitLine(bool emptyRestIsNone) {
    if (!OpenEmpty()) {
        EndParagraph(false);
        lineSplit_ = true;
    }
    if (emptyRestIsNone) lineSplit_ = true;
}

int32_t DocumentModel::OnBreak(uint16_t kind) {
    if (!quiet_ && (kind == MASS11_BREAK_LINE || LineHasContent())) ++counts_.lines;
    if (!keepCommands_ && (lineSplit_ || kind != MASS11_BREAK_LINE)) {
        // The open run's commands leave it now, where an empty rest is no
        // paragraph: a rest that held nothing else is as empty as it looks.
        CloseRun();
        OpenRun();
    }
    if (kind == MASS11_BREAK_LINE) {
        // An empty line is an empty paragraph; the empty rest of a line that
        // a page break or region split is none.
        if (!OpenEmpty() || !lineSplit_) EndParagraph(true);
        EmitLineEnd();
    } else {
        if (!OpenEmpty()) EndParagraph(true);
        if (LineHasContent()) EmitLineEnd();
        if (inRegion_) CloseRegion();
    }
    open_.continuesLine = false;
    open_.startColumn = 0;
    lineSplit_ = false;
    centredInLine_ = false;
    lineHasContent_ = false;
    column_ = 0;
    return 0;
}

void DocumentModel::OnRunEnd() {
    // Events that stopped short of the document's end: keep what came.
    if (LineHasContent()) ++counts_.lines;
    if (!OpenEmpty()) EndParagraph(true);
    if (LineHasContent()) EmitLineEnd();
    lineHasContent_ = false;
    if (inRegion_) CloseRegion();
    StartDocument();
    writer_->End();
}

// --- regions ---

void DocumentModel::OnRegionBegin(uint32_t, uint32_t) {
    // Regions do not nest: a new one ends the one open.
    if (inRegion_) CloseRegion();
    SplitLine(true);
    inRegion_ = true;
    roleKnown_ = false;
    roleScan_ = RoleScan();
}

void DocumentModel::OnRegionEnd(uint32_t) {
    if (!inRegion_) return;
    SplitLine(true);
    CloseRegion();
}

void DocumentModel::CloseRegion() {
    // A region that holds nothing is not written: a run of empty regions
    // would otherwise multiply the output many times over the input.
    if (!roleKnown_ && held_.empty()) {
        inRegion_ = false;
        return;
    }
    if (!roleKnown_) DecideRole(RegionRole::kNote);
    inRegion_ = false;
    StartDocument();
    if (!quiet_) writer_->OnRegionEnd();
    pageBlank_ = false;
}

// The region's role comes from its first characters: the command that opens
// a region is reported as text right after the region begins, so <BH=...>
// marks a header and <BF=...> a footer. Anything else opens a note, and so
// does a second header or footer: a document has one of each. The runs are
// fed as they close, before their commands leave them.
void DocumentModel::FeedRole(std::string_view codes) {
    RoleScan &scan = roleScan_;
    for (char ch : codes) {
        if (!scan.inCommand) {
            if (ch == ' ') continue;
            if (ch != '<') return DecideRole(RegionRole::kNote);
            scan.inCommand = true;
        } else if (ch == '=' || ch == '>' || scan.keyword.size() > 2) {
            if (scan.keyword == "BH" && !headerSeen_) return DecideRole(RegionRole::kHeader);
            if (scan.keyword == "BF" && !footerSeen_) return DecideRole(RegionRole::kFooter);
            return DecideRole(RegionRole::kNote);
        } else if (static_cast<unsigned char>(ch) > '/') {
            scan.keyword += ch;
        }
    }
}

// A tab or a special character before any command: the region is a note.
void DocumentModel::FeedRole(const Inline &item) {
    if (item.kind == Inline::kTab) return DecideRole(RegionRole::kNote);
    switch (item.special) {
    case Special::kInsertionMark: return FeedRole("*");
    case Special::kNoBreakSpace: return FeedRole("\xA0");
    case Special::kSoftHyphen: return FeedRole("\xAD");
    case Special::kPageBreakInRegion: return;
    }
}

void DocumentModel::DecideRole(RegionRole role) {
    roleKnown_ = true;
    role_ = role;
    if (role == RegionRole::kHeader) headerSeen_ = true;
    if (role == RegionRole::kFooter) footerSeen_ = true;
    StartDocument();
    if (quiet_) {
        held_.clear();
        return;
    }
    writer_->OnRegionStart(role);
    pageBlank_ = false;
    for (const Held &h : held_) {
        if (h.lineEnd) {
            writer_->OnLineEnd();
        } else {
            writer_->OnParagraph(h.paragraph.get());
        }
    }
    held_.clear();
}

void DocumentModel::Emit(const Paragraph &paragraph) {
    StartDocument();
    if (inRegion_ && !roleKnown_) {
        held_.push_back(Held{false, StoredParagraph(paragraph)});
        if (held_.size() >= kMaxHeldLines) DecideRole(RegionRole::kNote);
        return;
    }
    if (!quiet_) writer_->OnParagraph(paragraph);
    pageBlank_ = false;
}

void DocumentModel::EmitLineEnd() {
    StartDocument();
    if (inRegion_ && !roleKnown_) {
        held_.push_back(Held{true, StoredParagraph(Paragraph())});
        if (held_.size() >= kMaxHeldLines) DecideRole(RegionRole::kNote);
        return;
    }
    if (!quiet_) writer_->OnLineEnd();
    pageBlank_ = false;
}

}  // namespace mass11
