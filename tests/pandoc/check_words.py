#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the md and pandoc outputs against the words of `mass11 text`.

Usage:
  check_words.py md TEXT_DIR MD_DIR NAME...
      Renders MD_DIR/NAME.md with cmark-gfm (GitHub's extensions, raw HTML
      left out as GitHub-like renderers do) and compares the rendered text
      with TEXT_DIR/NAME.txt: every character but blanks (and soft hyphens,
      which renderers may drop), in order. The writer's region labels
      ("Header", "Footer", "Note" at the head of a block quote) are not
      document text and are left out.
  check_words.py plain TEXT_DIR PLAIN_DIR NAME...
      The same for pandoc's plain text, less the rules it draws for tables.
  check_words.py docx TABS_TEXT MEMO_DOCX TABS_DOCX MARKS_DOCX
      Bold survives in the memo's word/document.xml, the tab table of the
      tabs sample is a real table there, cell for cell, and the page break of
      the marks sample a real page break.
"""
import html.parser
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "odt"))
from lo_words import first_difference, words  # noqa: E402  (shared with the odt stage)

BLOCK_TAGS = {"p", "td", "th", "tr", "li", "pre", "blockquote", "div", "br", "hr", "table",
              "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol"}
LABEL = re.compile(r"<blockquote>\s*<p><strong>(Header|Footer|Note)</strong></p>")
TABLE_RULE = re.compile(r"^[-=+|:]+$")


class TextOfHtml(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if tag in BLOCK_TAGS:
            self.parts.append(" ")

    def handle_endtag(self, tag):
        if tag in BLOCK_TAGS:
            self.parts.append(" ")

    def handle_data(self, data):
        self.parts.append(data)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def difference(expected, got):
    return first_difference(expected, got, "the output")


def rendered_markdown(path):
    rendered = subprocess.run(
        ["cmark-gfm", "--validate-utf8", "-e", "table", "-e", "strikethrough", "-e", "autolink",
         "-e", "tagfilter", "-e", "tasklist", path],
        check=True, capture_output=True, text=True).stdout
    parser = TextOfHtml()
    parser.feed(LABEL.sub("<blockquote>", rendered))
    parser.close()
    return "".join(parser.parts)


def check_md(text_dir, md_dir, name):
    expected = words(read("%s/%s.txt" % (text_dir, name)))
    return difference(expected, words(rendered_markdown("%s/%s.md" % (md_dir, name))))


def check_plain(text_dir, plain_dir, name):
    def kept(text):
        return [w for w in words(text) if not TABLE_RULE.match(w)]
    return difference(kept(read("%s/%s.txt" % (text_dir, name))),
                      kept(read("%s/%s.txt" % (plain_dir, name))))


W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def document_xml(path):
    with zipfile.ZipFile(path) as package:
        return ET.fromstring(package.read("word/document.xml"))


def run_text(element):
    return "".join(t.text or "" for t in element.iter(W + "t"))


def check_docx(tabs_text, memo_docx, tabs_docx, marks_docx):
    problems = []
    bold = [run_text(r) for r in document_xml(memo_docx).iter(W + "r")
            if r.find("%srPr/%sb" % (W, W)) is not None]
    for phrase in ("MEMORANDUM", "old folders"):
        if phrase not in bold:
            problems.append("memo: %r is not bold in the DOCX (bold runs: %r)" % (phrase, bold))
    # The tab table: the first lines of the tabs sample with the same number of tabs.
    lines = read(tabs_text).split("\n")
    rows = []
    for line in lines:
        if "\t" not in line or (rows and line.count("\t") != len(rows[0]) - 1):
            break
        rows.append([cell.strip() for cell in line.split("\t")])
    tables = list(document_xml(tabs_docx).iter(W + "tbl"))
    found = [[run_text(c).strip() for c in tr.iter(W + "tc")] for tr in tables[0].iter(W + "tr")] \
        if tables else []
    if len(rows) < 2 or found != rows:
        problems.append("tabs: the DOCX table is %r, the text's tab table %r" % (found, rows))
    breaks = [b for b in document_xml(marks_docx).iter(W + "br") if b.get(W + "type") == "page"]
    if len(breaks) != 1:
        problems.append("marks: %d page breaks in the DOCX, not 1" % len(breaks))
    return problems


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "docx" and len(sys.argv) == 6:
        problems = check_docx(*sys.argv[2:6])
        for p in problems:
            print(p)
        print("docx: %s" % ("bold, the tab table and the page break survive" if not problems else "FAILED"))
        return 1 if problems else 0
    if mode not in ("md", "plain") or len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    check = check_md if mode == "md" else check_plain
    failed = 0
    for name in sys.argv[4:]:
        problem = check(sys.argv[2], sys.argv[3], name)
        print("%s %s: %s" % (mode, name, problem or "same words"))
        failed += problem is not None
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
