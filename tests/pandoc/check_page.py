#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that the page survives into what `mass11 docx-pandoc` writes.

Usage: check_page.py DOCX_DIR LO_PDF_DIR
  DOCX_DIR holds memo.docx, commands.docx and pages.docx (mass11 docx-pandoc of the
  memo sample and of the documents composed for stage 55); LO_PDF_DIR the
  PDFs LibreOffice made of them. Checks: no paragraph in the Title style (the
  document has no heading of its own); the centred titles are in the Centred
  style, whose w:jc centres them; the header's and the footer's paragraphs in
  their styles; no embedded command's text; the page breaks are w:br page
  breaks, and LibreOffice prints the document's pages.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
COMMAND = re.compile(r"<[^<>\s]{1,39}=[^<>]{0,38}>")


def part(path, name):
    with zipfile.ZipFile(path) as package:
        return ET.fromstring(package.read(name))


def paragraphs(path):
    """(style, text) of every paragraph of the body."""
    found = []
    for p in part(path, "word/document.xml").iter(W + "p"):
        style = p.find("%spPr/%spStyle" % (W, W))
        text = "".join(t.text or "" for t in p.iter(W + "t"))
        found.append((style.get(W + "val") if style is not None else "", text))
    return found


def style_alignment(path, style_id):
    for style in part(path, "word/styles.xml").iter(W + "style"):
        if style.get(W + "styleId") == style_id:
            jc = style.find("%spPr/%sjc" % (W, W))
            return jc.get(W + "val") if jc is not None else None
    return None


def pages(pdf):
    info = subprocess.run(["pdfinfo", pdf], check=True, capture_output=True, text=True).stdout
    return int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    docx_dir, pdf_dir = sys.argv[1:]
    problems = []
    for name, centred in (("memo", "MEMORANDUM"), ("commands", "ANNUAL REPORT")):
        path = os.path.join(docx_dir, name + ".docx")
        found = paragraphs(path)
        if any(style == "Title" for style, _ in found):
            problems.append("%s: a Title paragraph the document does not have" % name)
        styles = [style for style, text in found if text.strip() == centred]
        if styles != ["Centred"]:
            problems.append("%s: %r is in the styles %r, not Centred" % (name, centred, styles))
        if style_alignment(path, "Centred") != "center":
            problems.append("%s: the Centred style has no w:jc centring" % name)
        for style, text in found:
            if COMMAND.search(text):
                problems.append("%s: command text %r" % (name, COMMAND.search(text).group(0)))
    roles = {text: style for style, text in paragraphs(os.path.join(docx_dir, "commands.docx"))}
    for text, style in (("Northwind quarterly page header", "PageHeader"),
                        ("Printed for the board", "PageFooter")):
        if roles.get(text) != style:
            problems.append("commands: %r is in %r, not %s" % (text, roles.get(text), style))
    document = part(os.path.join(docx_dir, "pages.docx"), "word/document.xml")
    breaks = [b for b in document.iter(W + "br") if b.get(W + "type") == "page"]
    if len(breaks) != 3:
        problems.append("pages: %d page breaks in the DOCX, not 3" % len(breaks))
    printed = pages(os.path.join(pdf_dir, "pages.pdf"))
    if printed != 4:
        problems.append("pages: LibreOffice prints %d pages, not 4" % printed)
    for p in problems:
        print(p)
    print("page: %s" % ("centring, roles, page breaks, no title and no commands in the DOCX"
                         if not problems else "FAILED"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
