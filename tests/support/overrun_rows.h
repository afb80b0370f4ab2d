// SPDX-License-Identifier: Apache-2.0
// Rows whose first cell, drawn in Liberation Serif, runs past the stop the
// columns give it: the odt and docx writers must give the next cell a left
// stop where the pdf starts it (a space after the drawn text), and leave every
// other stop as the ruler has it. Each row is described for
// ComposeFromDescription, at 12 points, with L at column 4 (576 twips).
#ifndef MASS11_TESTS_OVERRUN_ROWS_H
#define MASS11_TESTS_OVERRUN_ROWS_H

#include <pango/pango.h>
#include <stdint.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "writers/measure.h"

struct OverrunRow {
    // A stop as it must stand: its type (the odt's name), its leader, where
    // it stands in twips from L; pushed: a space after the first cell drawn.
    struct Stop {
        const char *type;
        char leader;
        int32_t twips;
        bool pushed = false;
    };
    const char *name;
    std::string ruler;  // the ruler's text after "ruler "
    std::string line;   // the line's text after "line "
    std::string first;  // the text before the first tab
    std::vector<Stop> stops;

    std::string Description() const { return "ruler " + ruler + "\nline " + line + "\n"; }
};
inline void PrintTo(const OverrunRow &row, std::ostream *out) { *out << row.name; }

// A ruler at 12 points: L at column 4, each (column, mark) placed, R at 80.
inline std::string OverrunRuler(const std::vector<std::pair<size_t, const char *>> &marks) {
    std::string ruler = "  20L";
    for (const auto &[column, mark] : marks) {
        ruler.resize(column, ' ');
        ruler += mark;
    }
    ruler.resize(80, ' ');
    return ruler + "R";
}

// Stops count from L: a stop marked at column c stands (c - 4) * 144 twips
// from it (a leader's mark stands in the column before its stop's).
inline const std::vector<OverrunRow> &OverrunRows() {
    static const std::vector<OverrunRow> rows = {
        // Four W's take four columns, drawn 45 points: 5 past a stop at 43.2.
        {"by_a_little",
         OverrunRuler({{10, "T"}, {24, "T"}}),
         "WWWW{tab}x{tab}y",
         "WWWW",
         {{"left", ' ', 0, true}, {"left", ' ', 20 * 144}}},
        // Nine, drawn 102 points, 25 past where a right stop ends the cell;
        // the stop's leader stays with it.
        {"by_a_lot",
         OverrunRuler({{15, ",>"}, {34, "T"}}),
         "WWWWWWWWW{tab}x{tab}y",
         "WWWWWWWWW",
         {{"left", '.', 0, true}, {"left", ' ', 30 * 144}}},
        // Past the first stop and short of the last, which a reader would
        // take instead.
        {"into_the_last_stop",
         OverrunRuler({{10, "T"}, {13, "T"}}),
         "WWWW{tab}xx{tab}y",
         "WWWW",
         {{"left", ' ', 0, true}, {"left", ' ', 9 * 144}}},
        // Past every stop of the ruler, where a reader has its defaults.
        {"past_every_stop",
         OverrunRuler({{12, "T"}}),
         "WWWWWWW{tab}x",
         "WWWWWWW",
         {{"left", ' ', 0, true}}},
        // Narrow text that ends short of its stop stays as the ruler has it.
        {"within_its_stop",
         OverrunRuler({{10, "T"}, {24, ",>"}}),
         "iiii{tab}x{tab}y",
         "iiii",
         {{"left", ' ', 6 * 144}, {"right", '.', 21 * 144}}},
    };
    return rows;
}

// A row of 60 W's before its one stop: 60 columns, drawn some 680 points,
// wider than the page's 7.5 inches, which the pages widen to hold as the
// pdf's do (its right end and a twip, in twips from the page's margin).
inline std::string WideRowDescription() {
    return "ruler " + OverrunRuler({{70, "T"}}) + "\nline " + std::string(60, 'W') + "{tab}x\n";
}

// How wide text is drawn in the body font at 12 points, in points.
inline double DrawnWidth(const std::string &text) {
    mass11::Measurer measure;
    PangoLayout *layout = pango_layout_new(measure.Context());
    PangoFontDescription *font = pango_font_description_from_string("Liberation Serif 12");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

// Where the cell after the first tab starts, in twips from L: a space after
// the first cell.
inline int32_t PushedTwips(const OverrunRow &row) {
    return static_cast<int32_t>(std::lround((DrawnWidth(row.first) + DrawnWidth(" ")) * 20));
}
// Where the wide row ends, in twips from the page's margin.
inline int32_t WideRowRight() {
    const double end = DrawnWidth(std::string(60, 'W')) + DrawnWidth(" ") + DrawnWidth("x");
    return 576 + static_cast<int32_t>(std::lround(end * 20));
}

#endif
