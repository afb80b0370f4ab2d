// The three character tables against the Mass 11 code charts, kept here as
// their rows of hexadecimal text, so that the check does not depend on the
// way the tables are written in the code.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "decoder.h"

namespace {

// One chart: a row per sixteen codes, "-" where a code has no entry.
const char *const kChart1[] = {
    "| 16-31 | - | - | - | - | - | - | - | - | - | - | - | - | - | - | 00 | 00 |",
    "| 32-47 | 00 | FB | A9 | C4 | F4 | F5 | B3 | DA | C0 | BF | D9 | 00 | 00 | 00 | 00 | 00 |",
    "| 48-63 | 00 | 00 | 00 | 5C | 2F | 00 | 00 | 3E | 5B | F9 | 5D | F1 | F3 | 00 | F2 | 00 |",
    "| 64-79 | 00 | 00 | EC | F6 | 00 | 00 | E8 | E2 | 7E | 00 | E9 | 00 | 00 | 00 | 00 | F0 |",
    "| 80-95 | 00 | 00 | F8 | E4 | 00 | 14 | FB | EA | 00 | 00 | 00 | 00 | EF | 00 | 00 | 00 |",
    "| 96-111 | AA | E0 | E1 | 00 | EB | EE | ED | 00 | 00 | 00 | 00 | 00 | 00 | E6 | 00 | 00 |",
    "| 112-127 | E3 | 00 | 00 | E5 | E7 | F7 | 9F | 00 | 00 | 00 | 00 | 1B | 18 | 1A | 19 | 00 |",
};

const char *const kChart2[] = {
    "| 16-31 | - | - | - | - | - | - | - | - | - | - | - | - | - | - | 00 | 00 |",
    "| 32-47 | 00 | 00 | 00 | 2F | BA | FA | C4 | 00 | 5C | 00 | CD | 00 | 00 | C7 | 00 | 00 |",
    "| 48-63 | B5 | D5 | B8 | D4 | BE | D6 | B7 | D3 | BD | C6 | 00 | CF | 00 | B6 | 00 | 00 |",
    "| 64-79 | 00 | 00 | 00 | 00 | 00 | 00 | 2F | 00 | 00 | 00 | 5C | 00 | 00 | 00 | 00 | 00 |",
    "| 80-95 | 00 | 00 | 00 | 00 | 2F | 00 | 00 | 00 | 00 | 5C | F0 | D1 | 00 | D2 | B3 | 00 |",
    "| 96-111 | DB | CD | CE | CA | C9 | CB | BB | C8 | BC | 00 | D9 | BF | DA | C0 | C5 | D8 |",
    "| 112-127 | D7 | C4 | CC | 00 | C3 | B4 | C1 | C2 | B3 | B9 | BA | 00 | 00 | F9 | DB | 00 |",
};

const char *const kChart3[] = {
    "| 16-31 | - | - | - | - | - | - | - | - | - | - | - | - | - | - | 9E | 9F |",
    "| 32-47 | DB | AD | 9B | 9C | 00 | 9D | 00 | 00 | 00 | A9 | A6 | AE | 00 | 00 | 00 | 00 |",
    "| 48-63 | F8 | F1 | FD | 00 | 00 | E6 | 14 | D9 | 00 | 00 | A7 | AF | AC | AB | 00 | A8 |",
    "| 64-79 | 91 | 00 | 8F | 8E | 8E | 8F | 92 | 80 | 00 | 90 | 00 | 00 | 00 | 00 | 00 | 00 |",
    "| 80-95 | 00 | A5 | 00 | 00 | 00 | 00 | 99 | 00 | 00 | 00 | 00 | 00 | 9A | 00 | 00 | E1 |",
    "| 96-111 | 85 | A0 | 83 | 84 | 84 | 86 | 91 | 87 | 8A | 82 | 88 | 89 | 8D | A1 | 8C | 8B |",
    "| 112-127 | F0 | A4 | A5 | A2 | 93 | 94 | 94 | 00 | 8D | 97 | A3 | 96 | 81 | 98 | 00 | 00 |",
};

struct ChartEntry {
    int code;
    int value;
};

// Reads the rows into (code, value) pairs; a malformed row fails the test.
std::vector<ChartEntry> ParseChart(const char *const *rows, size_t rowCount) {
    std::vector<ChartEntry> entries;
    for (size_t r = 0; r < rowCount; ++r) {
        std::vector<std::string> cells;
        std::stringstream row(rows[r]);
        std::string cell;
        while (std::getline(row, cell, '|')) {
            size_t first = cell.find_first_not_of(' ');
            if (first == std::string::npos) continue;
            cells.push_back(cell.substr(first, cell.find_last_not_of(' ') - first + 1));
        }
        EXPECT_EQ(cells.size(), 17u) << rows[r];
        int firstCode = atoi(cells[0].c_str());
        EXPECT_EQ(cells[0], std::to_string(firstCode) + "-" + std::to_string(firstCode + 15));
        for (size_t c = 1; c < cells.size(); ++c) {
            if (cells[c] == "-") continue;
            EXPECT_EQ(cells[c].size(), 2u) << rows[r];
            entries.push_back({firstCode + static_cast<int>(c) - 1,
                               static_cast<int>(strtol(cells[c].c_str(), nullptr, 16))});
        }
    }
    return entries;
}

struct TableCase {
    const char *name;
    const char *const *chart;
    size_t rows;
    const uint8_t *table;
};

class CharSetTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(CharSetTableTest, EveryEntryAsCharted) {
    const TableCase &c = GetParam();
    std::vector<ChartEntry> entries = ParseChart(c.chart, c.rows);
    ASSERT_EQ(entries.size(), static_cast<size_t>(kCharSetEntries));
    for (size_t i = 0; i < entries.size(); ++i) {
        // The chart covers codes 30 to 127 in order, each once.
        ASSERT_EQ(entries[i].code, static_cast<int>(kCharSetFirstCode + i));
        EXPECT_EQ(c.table[i], entries[i].value) << "code " << entries[i].code;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Charts, CharSetTableTest,
    ::testing::Values(TableCase{"table1", kChart1, sizeof kChart1 / sizeof *kChart1, CharSetTable1},
                      TableCase{"table2", kChart2, sizeof kChart2 / sizeof *kChart2, CharSetTable2},
                      TableCase{"table3", kChart3, sizeof kChart3 / sizeof *kChart3,
                                CharSetTable3}),
    [](const ::testing::TestParamInfo<TableCase> &info) { return std::string(info.param.name); });

}  // namespace
