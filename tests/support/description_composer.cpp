// SPDX-License-Identifier: Apache-2.0
#include "description_composer.h"

#include <stdlib.h>

#include <map>
#include <sstream>

#include "document_composer.h"

namespace {

constexpr uint8_t kSequence = 133;      // control sequence: control byte follows
constexpr uint8_t kOneCharacter = 129;  // control sequence, one character, then reset
constexpr uint8_t kReset = 131;         // attributes off, character set deselected
constexpr uint8_t kOperand = 4;         // control byte whose operand follows

// Maps a markup name, without its braces, to the bytes it stands for. The map is built on the
// first call and shared afterwards. Forms that carry a value, {n}, {xHH} and {1:c}, are not here;
// ParseText handles them itself.
const std::map<std::string, std::vector<uint8_t>> &Markup() {
    static const std::map<std::string, std::vector<uint8_t>> markup = {
        {"b", {kSequence, 1}},
        {"u", {kSequence, 2}},
        {"a10", {kSequence, 8}},
        {"a11", {kSequence, 16}},
        {"i", {kSequence, kOperand, '"'}},
        {"/", {kReset}},
        {"set1", {kSequence, 64}},
        {"set2", {kSequence, 48}},
        {"set3", {kSequence, 128}},
        {"tab", {kSequence, kOperand, 'T'}},
        {"dtab", {kSequence, kOperand, 'D'}},
        {"mark", {kSequence, kOperand, '*'}},
        {"page", {kSequence, kOperand, 'P'}},
        {"nbsp", {kSequence, kOperand, '~'}},
        {"shy", {kSequence, kOperand, '-'}},
        {"center", {kSequence, kOperand, 'C'}},
        {"region", {kSequence, kOperand, 'F'}},
        {"/region", {kSequence, kOperand, 'E'}},
        {"end", {kSequence, kOperand, 'A'}},
    };
    return markup;
}

// Indexed by the digit of {1:c} to {3:c}; entry 0 just fills the unused place. The values equal
// the control bytes of {set1} to {set3} in Markup(), so the two must change together.
constexpr uint8_t kTableControl[] = {0, 64, 48, 128};

// The length check comes first and keeps the value within one byte. In "4G" strtol stops at the G,
// so the end test fails and *value is left alone.
bool ParseHex(const std::string &text, uint8_t *value) {
    if (text.size() != 2) return false;
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 16);
    if (*end != '\0') return false;
    *value = static_cast<uint8_t>(v);
    return true;
}

// Appends to *out as it goes, so after a failure *out holds the part before the bad markup. A
// counter of 0 means there is no count, and {n} is then unknown markup.
bool ParseText(const std::string &text, int counter, std::vector<uint8_t> *out, std::string *why) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '{') {
            out->push_back(static_cast<uint8_t>(c));
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            out->push_back('{');
            ++i;
            continue;
        }
        // {1:c}: the character may itself be '{' or '}'.
        if (i + 4 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '3' && text[i + 2] == ':' &&
            text[i + 4] == '}') {
            // {2:a} becomes 129, 48, 'a'. This form is tried before the search for '}' below,
            // which would end {1:}} one character too early.
            out->push_back(kOneCharacter);
            out->push_back(kTableControl[text[i + 1] - '0']);
            out->push_back(static_cast<uint8_t>(text[i + 3]));
            // Lands on the closing brace; the loop's own ++i then steps past it.
            i += 4;
            continue;
        }
        size_t close = text.find('}', i);
        if (close == std::string::npos) {
            *why = "a '{' without its '}'";
            return false;
        }
        std::string name = text.substr(i + 1, close - i - 1);
        auto known = Markup().find(name);
        uint8_t byte = 0;
        if (known != Markup().end()) {
            out->insert(out->end(), known->second.begin(), known->second.end());
        } else if (name == "n" && counter > 0) {
            // The count goes in as decimal digits, so 12 adds the two characters '1' and '2'.
            std::string number = std::to_string(counter);
            out->insert(out->end(), number.begin(), number.end());
        } else if (name.size() == 3 && name[0] == 'x' && ParseHex(name.substr(1), &byte)) {
            out->push_back(byte);
        } else {
            *why = "unknown markup {" + name + "}";
            return false;
        }
        i = close;
    }
    return true;
}

// The rest of the line after its keyword and one space.
std::string Rest(const std::string &line, size_t keywordEnd) {
    // Skips exactly one character after the keyword, so further leading spaces remain part of the
    // text.
    if (keywordEnd >= line.size()) return std::string();
    return line.substr(keywordEnd + 1);
}

}  // namespace

bool ComposeFromDescription(const std::string &description, std::vector<uint8_t> *document,
                            std::string *error) {
    DocumentComposer doc;
    std::istringstream lines(description);
    std::string line;
    int number = 0;
    static const std::vector<uint8_t> kLineEnd = Markup().at("end");
    while (std::getline(lines, line)) {
        ++number;
        // getline leaves the '\r' of a CRLF ending, which would otherwise become document text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t space = line.find(' ');
        std::string keyword = line.substr(0, space);
        std::string rest = space == std::string::npos ? std::string() : Rest(line, space);
        int count = 1;
        int counter = 0;
        if (keyword == "repeat") {
            std::istringstream words(rest);
            std::string what;
            words >> count >> what;
            // For "3 line Row {n}" the word is found at 2, so textAt is 6 and Rest gives "Row
            // {n}". A count that is not a number reads as 0 and is refused below.
            size_t textAt = rest.find(what) + what.size();
            if (count <= 0 || what != "line") {
                *error = "line " + std::to_string(number) + ": repeat N line <text>";
                return false;
            }
            keyword = "line";
            rest = Rest(rest, textAt);
            counter = 1;
        }
        // Doubles as the failure flag: a non-empty why stops the composition after the record
        // branches.
        std::string why;
        if (keyword == "ruler") {
            doc.Ruler(rest);
        } else if (keyword == "line" || keyword == "text") {
            for (int k = 0; k < count; ++k) {
                std::vector<uint8_t> data;
                // A repeated line passes 1, 2 and so on up to count; a plain one passes 0, which
                // disables {n}.
                if (!ParseText(rest, counter == 0 ? 0 : counter + k, &data, &why)) break;
                if (keyword == "line") data.insert(data.end(), kLineEnd.begin(), kLineEnd.end());
                doc.Text(data);
            }
        } else if (keyword == "bytes") {
            std::vector<uint8_t> data;
            std::istringstream words(rest);
            std::string hex;
            uint8_t byte = 0;
            while (words >> hex) {
                if (!ParseHex(hex, &byte)) {
                    why = "not a byte: " + hex;
                    break;
                }
                data.push_back(byte);
            }
            // Also reached after a bad byte, but doc is then discarded because why is set.
            doc.Text(data);
        } else {
            why = "unknown record " + keyword;
        }
        if (!why.empty()) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    *document = doc.bytes();
    return true;
}
