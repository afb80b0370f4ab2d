// SPDX-License-Identifier: Apache-2.0
// md: GitHub-flavoured Markdown. One paragraph per paragraph of the model;
// bold, italic and struck through as GFM writes them, underline as <u>;
// fixed-pitch runs as code spans; lines that keep their columns (all fixed
// pitch, or drawn with the line-drawing set) as fenced code blocks; runs of
// tab-aligned lines as pipe tables; centred lines in <div align="center">;
// regions as block quotes labelled with their role, where they stand; page
// breaks as thematic breaks. Every character that Markdown would read as
// syntax is escaped, so the text shows literally.
#include <array>
#include <iterator>
#include <string>
#include <utility>

#include "model/byte_blocks.h"
#include "model/document.h"
#include "model/writer_helpers.h"
#include "writers/registry.h"
#include "writers/text_buffer.h"

namespace mass11 {

namespace {

bool IsAsciiWordCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Characters that are syntax wherever they stand: emphasis, code, links,
// images, raw HTML, entities, autolinks, tables, strike-through, escapes.
constexpr bool EscapedEverywhere(char c) {
    switch (c) {
    case '\\':
    case '`':
    case '*':
    case '_':
    case '[':
    case ']':
    case '<':
    case '>':
    case '&':
    case '|':
    case '~': return true;
    default: return false;
    }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// GFM links bare URLs ("http://...", "www....") as it reads them, and inside
// such a link an escape shows as a backslash. Escaping the ':' of "://" and
// the '.' of "www." keeps them text, so that the escapes after them hold.
bool StartsAutolink(std::string_view text, size_t i) {
    if (text[i] == ':') return text.substr(i + 1, 2) == "//";
    return text[i] == '.' && i >= 3 && Lower(text[i - 1]) == 'w' && Lower(text[i - 2]) == 'w' &&
           Lower(text[i - 3]) == 'w';
}

// GFM also links an address ("foo@example.com", "mailto:foo@example.com",
// "xmpp:...") at its '@', escaped or written as an entity alike: only
// something that is not text between the name and the '@' keeps it text. An
// empty comment is that, and shows as nothing.
bool EndsAddressName(std::string_view text, size_t i) {
    if (text[i] != '@' || i == 0) return false;
    const char c = text[i - 1];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '+' || c == '-' || c == '_';
}

// The characters that AppendEscaped may have to act on: those escaped
// everywhere, and the ':' and '.' of autolinks and the '@' of addresses.
constexpr std::array<bool, 256> kMayAct = [] {
    std::array<bool, 256> acts{};
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        acts[c] = EscapedEverywhere(ch) || ch == ':' || ch == '.' || ch == '@';
    }
    return acts;
}();

// Which of eight bytes may be one of those: all are ASCII signs, in eight
// stretches of the chart (& * . : <=> @ [\\]^_` |}~); the bytes from 0x80 up
// (UTF-8 of other characters) are none of them.
uint64_t MayActOnAny(uint64_t eight) {
    const uint64_t low = eight & ~kHighBits;
    const uint64_t signs = BytesFrom(low, 0x26, 0x26) | BytesFrom(low, 0x2A, 0x2A) |
                           BytesFrom(low, 0x2E, 0x2E) | BytesFrom(low, 0x3A, 0x3A) |
                           BytesFrom(low, 0x3C, 0x3E) | BytesFrom(low, 0x40, 0x40) |
                           BytesFrom(low, 0x5B, 0x60) | BytesFrom(low, 0x7C, 0x7E);
    return signs & ~eight;
}

// Every other character, and most of those, stand for themselves: the text
// between what goes before a character is appended a stretch at a time, and
// looked through eight bytes at a time.
template <typename Text>
void AppendEscaped(Text &to, std::string_view text) {
    size_t plain = 0;
    ForEachMarked(text, MayActOnAny, [&](size_t i) {
        if (!kMayAct[static_cast<unsigned char>(text[i])]) return;
        const bool address = EndsAddressName(text, i);
        const bool escaped = EscapedEverywhere(text[i]) || StartsAutolink(text, i);
        if (!address && !escaped) return;
        to.append(text, plain, i - plain);
        plain = i;  // the character itself starts the next stretch
        if (address) to += "<!---->";
        if (escaped) to += '\\';
    });
    to.append(text, plain, std::string_view::npos);
}

// At the start of a line a few more characters open a block: headings,
// list items, thematic breaks, setext underlines, ordered lists ("12." or
// "3)"). Appends the line with the one that would escaped.
void AppendLineStartEscaped(std::string &to, std::string_view line) {
    if (line.empty()) return;
    switch (line[0]) {
    case '#':
    case '-':
    case '+':
    case '=':
        to += '\\';
        to += line;
        return;
    default: break;
    }
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits > 0 && digits <= 9 && digits < line.size() &&
        (line[digits] == '.' || line[digits] == ')')) {
        to.append(line, 0, digits);
        to += '\\';
        to.append(line, digits, std::string_view::npos);
        return;
    }
    to += line;
}

// A code span that shows its text literally: a fence longer than any run of
// backticks inside, and a space of padding where the text's own edges would
// be taken for padding or fence. In a table cell a pipe is escaped even here.
void AppendCodeSpan(TextBuffer &to, std::string_view text, bool inTable) {
    size_t longest = 0, run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const bool pad =
        text.front() == '`' || text.back() == '`' || (text.front() == ' ' && text.back() == ' ');
    to.append(longest + 1, '`');
    if (pad) to += ' ';
    for (char c : text) {
        if (inTable && c == '|') to += '\\';
        to += c;
    }
    if (pad) to += ' ';
    to.append(longest + 1, '`');
}

std::string_view Trimmed(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The buffers InlineMarkdown builds in, which serve every paragraph and run.
struct InlineBuffers {
    TextBuffer md;    // the Markdown of the inlines
    std::string raw;  // one run's text
};

// The inlines [first, end) of a paragraph as Markdown, on one line, in
// buffers.md: cut where their attributes change, each run written with its
// emphasis.
const TextBuffer &InlineMarkdown(InlineBuffers &buffers, const Paragraph &paragraph, size_t first,
                                 size_t end, bool inTable) {
    TextBuffer &md = buffers.md;
    md.clear();
    for (size_t i = first; i < end;) {
        const uint8_t attributes = paragraph.inlines[i].attributes;
        const size_t start = i;
        bool textOnly = true;
        for (; i < end && paragraph.inlines[i].attributes == attributes; ++i)
            textOnly = textOnly && paragraph.inlines[i].kind == Inline::kText;
        // Text runs lie end to end in the paragraph's text: such a run is
        // read where it stands.
        std::string_view raw;
        if (textOnly) {
            const uint32_t from = paragraph.inlines[start].textBegin;
            raw = paragraph.text.substr(from, paragraph.inlines[i - 1].textEnd - from);
        } else {
            buffers.raw.clear();
            AppendSpacedText(buffers.raw, paragraph, start, i);
            raw = buffers.raw;
        }
        const bool lastRun = i == end;
        // Blanks at its edges stand outside its emphasis, where Markdown
        // lets delimiters open and close.
        size_t lead = 0, trail = raw.size();
        while (lead < trail && IsBlank(raw[lead])) ++lead;
        while (trail > lead && IsBlank(raw[trail - 1])) --trail;
        md.append(raw, 0, lead);
        if (lead < trail && attributes == 0) {
            AppendEscaped(md, raw.substr(lead, trail - lead));  // as it stands, no emphasis
        } else if (lead < trail) {
            const std::string_view core = raw.substr(lead, trail - lead);
            const auto content = [&] {
                if (attributes & kFixedPitch) {
                    AppendCodeSpan(md, core, inTable);
                } else {
                    AppendEscaped(md, core);
                }
            };
            const uint8_t emphasis = attributes & (kBold | kItalic | kStruck);
            const char *delimiter = emphasis == kBold               ? "**"
                                    : emphasis == kItalic           ? "*"
                                    : emphasis == (kBold | kItalic) ? "***"
                                    : emphasis == kStruck           ? "~~"
                                                                    : nullptr;
            // Delimiters open and close next to word characters, or with a
            // blank (or the line's edge) outside them, and never beside other
            // delimiters; elsewhere the same emphasis is written as HTML,
            // which GFM keeps.
            // A no-break space is white space to the delimiters too.
            const std::string_view noBreak = "\xC2\xA0";
            const bool spaceAtAnEdge =
                core.substr(0, 2) == noBreak ||
                (core.size() >= 2 && core.substr(core.size() - 2) == noBreak);
            const bool blankBefore = md.empty() || IsBlank(md.back());
            const bool blankAfter = trail < raw.size() || lastRun;
            const bool delimited = delimiter != nullptr &&
                                   !(attributes & (kUnderline | kFixedPitch)) && !spaceAtAnEdge &&
                                   (IsAsciiWordCharacter(core.front()) || blankBefore) &&
                                   (IsAsciiWordCharacter(core.back()) || blankAfter) &&
                                   (md.empty() || (md.back() != '*' && md.back() != '~'));
            // The run's Markdown goes straight after what opens it.
            if (delimited) {
                md += delimiter;
                content();
                md += delimiter;
            } else {
                // Opened in this order, closed in the reverse.
                static constexpr std::pair<uint8_t, std::string_view> kTags[] = {
                    {kBold, "strong"}, {kItalic, "em"}, {kStruck, "del"}, {kUnderline, "u"}};
                for (const auto &[bit, tag] : kTags) {
                    if ((attributes & bit) == 0) continue;
                    md += '<';
                    md += tag;
                    md += '>';
                }
                content();
                for (size_t t = std::size(kTags); t-- > 0;) {
                    if ((attributes & kTags[t].first) == 0) continue;
                    md += "</";
                    md += kTags[t].second;
                    md += '>';
                }
            }
        }
        md.append(raw, trail, std::string_view::npos);
    }
    return md;
}

class MarkdownWriter : public DocumentWriter {
  public:
    explicit MarkdownWriter(Output &out)
        : out_(out),
          gatherer_([this](BlockGatherer::Kind kind, const std::vector<StoredParagraph> &p) {
              WriteBlocks(kind, p);
          }) {}

    void OnParagraph(const Paragraph &paragraph) override { gatherer_.Add(paragraph); }
    void OnPageBreak() override {
        gatherer_.Flush();
        Block("* * *");
    }
    void OnRegionStart(RegionRole role) override {
        gatherer_.Flush();
        inRegion_ = true;
        blocksInRegion_ = 0;
        // Written with the region's first block: an empty region shows nothing.
        std::string name = RegionRoleName(role);
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        label_ = "**" + name + "**";
    }
    void OnRegionEnd() override {
        gatherer_.Flush();
        inRegion_ = false;
        label_.clear();
    }
    void End() override { gatherer_.Flush(); }

  private:
    void WriteBlocks(BlockGatherer::Kind kind, const std::vector<StoredParagraph> &paragraphs) {
        switch (kind) {
        case BlockGatherer::kTable: return Table(paragraphs);
        case BlockGatherer::kFixed: return Fixed(paragraphs);
        case BlockGatherer::kParagraph:
            for (const StoredParagraph &p : paragraphs) Para(p.get());
            return;
        }
    }

    // One block: a blank line from the one before (inside the region's
    // quote, when both stand in it), then its lines, quoted in a region.
    void Block(std::string_view lines) {
        if (!label_.empty()) {
            std::string label;
            label.swap(label_);
            Block(label);
        }
        if (!inRegion_) {
            // Out of a region the lines go as they are.
            if (written_) out_.Put('\n');
            out_.Write(lines);
            out_.Put('\n');
            written_ = true;
            return;
        }
        std::string &text = block_;  // serves every block
        text.clear();
        if (written_) text += blocksInRegion_ > 0 ? ">\n" : "\n";
        size_t start = 0;
        while (start <= lines.size()) {
            size_t end = lines.find('\n', start);
            if (end == std::string::npos) end = lines.size();
            text += end > start ? "> " : ">";
            text.append(lines.substr(start, end - start));
            text += '\n';
            start = end + 1;
        }
        out_.Write(text);
        written_ = true;
        ++blocksInRegion_;
    }

    void Para(const Paragraph &paragraph) {
        const std::string_view text =
            Trimmed(InlineMarkdown(inline_, paragraph, 0, paragraph.inlines.size(), false));
        // An empty line is the space between paragraphs, which Markdown keeps anyway.
        if (text.empty()) return;
        std::string &line = line_;
        line.clear();
        const bool centred = paragraph.style.alignment == Alignment::kCentred;
        if (centred) line += "<div align=\"center\">\n\n";
        AppendLineStartEscaped(line, text);
        if (centred) line += "\n\n</div>";
        Block(line);
    }

    // Every row has as many cells as the widest: the columns are counted
    // first, and each cell's Markdown goes straight into the table, which
    // serves every table.
    void Table(const std::vector<StoredParagraph> &rows) {
        std::vector<TableCell> &cells = cells_;
        std::vector<size_t> &rowEnds = rowEnds_;  // each row's cells end there in cells
        cells.clear();
        rowEnds.clear();
        size_t columns = 0;
        for (const StoredParagraph &row : rows) {
            AppendCellsOf(row.get(), cells);
            rowEnds.push_back(cells.size());
            columns = std::max(columns, cells.back().column + 1);
        }
        const Ruler &ruler = *rows.front().get().style.ruler;
        std::string &table = table_;
        table.clear();
        size_t next = 0;  // the row's first cell in cells
        for (size_t r = 0; r < rows.size(); ++r) {
            for (size_t c = 0; c < columns; ++c) {
                table += "| ";
                if (next < rowEnds[r] && cells[next].column == c) {
                    const TableCell &cell = cells[next++];
                    table +=
                        Trimmed(InlineMarkdown(inline_, rows[r].get(), cell.first, cell.end, true));
                }
                table += ' ';
            }
            table += "|\n";
            if (r > 0) continue;
            for (size_t c = 0; c < columns; ++c) {
                const TabKind kind = ColumnKind(ruler, c);
                table += kind == TabKind::kCentred ? "| :---: "
                         : kind == TabKind::kLeft  ? "| --- "
                                                   : "| ---: ";
            }
            table += "|\n";
        }
        table.pop_back();
        Block(table);
    }

    // Fenced so that nothing inside is read as Markdown: the fence is longer
    // than any run of backticks in the lines.
    void Fixed(const std::vector<StoredParagraph> &lines) {
        std::string body;
        size_t longest = 0;
        for (const StoredParagraph &p : lines) {
            std::string line = LaidOutText(p.get());
            while (!line.empty() && IsBlank(line.back())) line.pop_back();
            // The longest run of backticks, found by searching for them.
            for (size_t at = line.find('`'); at != std::string::npos;) {
                size_t end = line.find_first_not_of('`', at);
                if (end == std::string::npos) end = line.size();
                longest = std::max(longest, end - at);
                at = line.find('`', end);
            }
            body += line;
            body += '\n';
        }
        const std::string fence(std::max<size_t>(3, longest + 1), '`');
        Block(fence + "\n" + body + fence);
    }

    Output &out_;
    BlockGatherer gatherer_;
    bool written_ = false;
    bool inRegion_ = false;
    size_t blocksInRegion_ = 0;
    std::string label_;  // the open region's, until its first block
    // Buffers that serve every paragraph and block.
    InlineBuffers inline_;
    std::string line_, block_, table_;
    std::vector<TableCell> cells_;  // a table's, row after row
    std::vector<size_t> rowEnds_;
};

}  // namespace

std::unique_ptr<DocumentWriter> MakeMarkdownWriter(Output &out, const RenderOptions &) {
    return std::make_unique<MarkdownWriter>(out);
}

}  // namespace mass11
