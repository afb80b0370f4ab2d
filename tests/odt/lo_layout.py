#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the page that LibreOffice prints of a `mass11 odt` or `mass11 docx`
package, with pdftotext -bbox on its PDF.

Usage: lo_layout.py [--regions-in-place] PDF_DIR
  PDF_DIR holds ruler.pdf, commands.pdf and pages.pdf, made from the documents
  composed in tests/browser/documents. Checks:
  ruler     every row is one line, the rows step down evenly, and each cell
            stands at its stop within 1 pt: the first at L (or B, under the
            second ruler), the left stops' cells start at 24 and 76, the right
            stop's end at 44 (the page's left margin is 0.5 in; a column is
            7.2 pt);
  commands  no embedded command's text is printed;
  pages     four pages, each with the header's and the footer's words (with
            --regions-in-place, for the DOCX of mass11 docx-pandoc, whose header and
            footer stand where the document has them: four pages).
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

COLUMN = 7.2
MARGIN = 36.0
TOLERANCE = 1.0
COMMAND = re.compile(r"<[^<>\s]{1,39}=[^<>]{0,38}>")
ROWS = [["Item", "Owner", "12", "3.25", "Status"],
        ["Paper", "Harlow", "1250", "17.5", "ordered"],
        ["Ink", "Stores", "7", "120.75", "in", "stock"],
        ["Folders", "J.", "Smith", "300", "0.5", "late"]]


def words(pdf):
    """Each page's words as (text, xMin, yMin, xMax)."""
    xml = subprocess.run(["pdftotext", "-bbox", pdf, "-"], check=True, capture_output=True,
                         text=True).stdout
    root = ET.fromstring(xml)
    ns = {"h": "http://www.w3.org/1999/xhtml"}
    pages = []
    for page in root.iter("{http://www.w3.org/1999/xhtml}page"):
        pages.append([(w.text or "", float(w.get("xMin")), float(w.get("yMin")),
                       float(w.get("xMax"))) for w in page.findall("h:word", ns)])
    return pages


def at(column):
    return MARGIN + column * COLUMN


def check_ruler(pdf):
    problems = []
    found = [w for page in words(pdf) for w in page]
    lines = {}
    for w in found:
        lines.setdefault(round(w[2], 1), []).append(w)
    rows = [sorted(ws, key=lambda w: w[1]) for _, ws in sorted(lines.items())
            if [w[0] for w in sorted(ws, key=lambda w: w[1])] in ROWS]
    if len(rows) != 2 * len(ROWS):
        return ["ruler: %d of the %d rows printed on one line each" % (len(rows), 2 * len(ROWS))]
    tops = [row[0][2] for row in rows]
    steps = [b - a for a, b in zip(tops, tops[1:])]
    for i, step in enumerate(steps):
        if i != len(ROWS) - 1 and abs(step - steps[0]) > 0.5:
            problems.append("ruler: row %d steps down %.2f pt, the first %.2f pt" % (i + 2, step, steps[0]))
    for n, row in enumerate(rows):
        first = 7 if n >= len(ROWS) else 6  # the second ruler's B mark
        by_text = {w[0]: w for w in row}
        cells = [(row[0], "left", first), (by_text[ROWS[n % len(ROWS)][1]], "left", 24),
                 (by_text[ROWS[n % len(ROWS)][2 if n % len(ROWS) < 3 else 3]], "right", 44),
                 (row[-2] if n % len(ROWS) == 2 else row[-1], "left", 76)]
        for word, kind, column in cells:
            x = word[1] if kind == "left" else word[3]
            if abs(x - at(column)) > TOLERANCE:
                problems.append("ruler: %r (%s stop at column %d) at %.2f pt, wanted %.2f pt"
                                % (word[0], kind, column, x, at(column)))
    return problems


def check_commands(pdf):
    text = " ".join(w[0] for page in words(pdf) for w in page)
    found = COMMAND.search(text)
    return ["commands: %r is printed" % found.group(0)] if found else []


def check_pages(pdf, regions_in_place):
    pages = words(pdf)
    problems = [] if len(pages) == 4 else ["pages: %d pages printed, not 4" % len(pages)]
    for k, page in enumerate([] if regions_in_place else pages):
        texts = {w[0] for w in page}
        for w in ("header", "footer"):
            if w not in texts:
                problems.append("pages: page %d lacks the %s" % (k + 1, w))
    return problems


def main():
    args = sys.argv[1:]
    regions_in_place = args[:1] == ["--regions-in-place"]
    if regions_in_place:
        args = args[1:]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    folder = args[0]
    problems = (check_ruler(os.path.join(folder, "ruler.pdf")) +
                check_commands(os.path.join(folder, "commands.pdf")) +
                check_pages(os.path.join(folder, "pages.pdf"), regions_in_place))
    for p in problems:
        print(p)
    pages = "four pages" if regions_in_place else "header and footer on every page"
    print("layout: %s" % ("rows on one line at their stops, no commands, " + pages
                          if not problems else "FAILED"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
