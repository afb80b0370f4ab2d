#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that LibreOffice reads our .odt files back with the text renderer's words.

Usage: lo_words.py TEXT_DIR LO_DIR NAME...

For each NAME, TEXT_DIR/NAME.txt is the `mass11 text` output; LO_DIR/NAME.txt is
LibreOffice's plain-text export of NAME.odt (the body) and LO_DIR/NAME.fodt its
flat re-save, from which the header and footer text is taken. The header and
footer stand outside the body, so their words are taken out of the text
renderer's words where they occur; what remains must be the body, word for word.
"""
import sys
import xml.etree.ElementTree as ET

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
}
SEPARATORS = {"{%s}%s" % (NS["text"], t) for t in ("tab", "s", "line-break", "p", "h")}
SKIPPED = {"{%s}note-citation" % NS["text"]}


def words(text):
    # A soft hyphen is invisible and LibreOffice may drop it on export.
    return text.replace("\u00ad", "").replace("\ufeff", "").split()


def element_text(element):
    parts = []

    def walk(e):
        if e.tag in SKIPPED:
            return
        if e.tag in SEPARATORS:
            parts.append(" ")
        if e.text:
            parts.append(e.text)
        for child in e:
            walk(child)
            if child.tail:
                parts.append(child.tail)
        if e.tag in SEPARATORS:
            parts.append(" ")

    walk(element)
    return "".join(parts)


def page_regions(fodt_path):
    """The word lists of every header and footer LibreOffice read, in page order."""
    root = ET.parse(fodt_path).getroot()
    regions = []
    for page in root.iter("{%s}master-page" % NS["style"]):
        for kind in ("header", "footer"):
            for region in page.findall("style:%s" % kind, NS):
                found = words(element_text(region))
                if found and found not in regions:
                    regions.append(found)
    return regions


def remove_run(haystack, run):
    for i in range(len(haystack) - len(run) + 1):
        if haystack[i:i + len(run)] == run:
            return haystack[:i] + haystack[i + len(run):]
    return None


def check(text_dir, lo_dir, name):
    for path in ("%s/%s.txt" % (lo_dir, name), "%s/%s.fodt" % (lo_dir, name)):
        try:
            open(path).close()
        except OSError:
            return "LibreOffice wrote no %s" % path
    with open("%s/%s.txt" % (text_dir, name), encoding="utf-8") as f:
        expected = words(f.read())
    with open("%s/%s.txt" % (lo_dir, name), encoding="utf-8") as f:
        body = words(f.read())
    for region in page_regions("%s/%s.fodt" % (lo_dir, name)):
        rest = remove_run(expected, region)
        if rest is None:
            return "header or footer %r is not in the text output" % " ".join(region[:8])
        expected = rest
    return first_difference(expected, body, "LibreOffice")


def first_difference(expected, got, source):
    """None when the word lists agree, else where and how they first differ."""
    if expected == got:
        return None
    for i, (a, b) in enumerate(zip(expected, got)):
        if a != b:
            break
    else:
        i = min(len(expected), len(got))
    return "word %d differs: text has %r, %s has %r" % (
        i, " ".join(expected[i:i + 6]), source, " ".join(got[i:i + 6]))


def main():
    text_dir, lo_dir, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    failed = 0
    for name in names:
        problem = check(text_dir, lo_dir, name)
        print("%s: %s" % (name, problem or "same words"))
        failed += problem is not None
    return 1 if failed or not names else 0


if __name__ == "__main__":
    sys.exit(main())
