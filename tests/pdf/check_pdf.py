#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Holds mass11 pdf's files to LibreOffice's rendering of our ODT.

check_pdf.py OUT: OUT/pdf/NAME.pdf (ours), OUT/lo/NAME.pdf (LibreOffice's, of
OUT/odt/NAME.odt), OUT/text/NAME.txt and OUT/html/NAME.html (for the header and
footer), OUT/again/NAME.pdf (ours, made a second time). Writes first-page
pictures to OUT/pictures/ and a summary to OUT/summary.txt; exits 1 on any
finding.
"""
import difflib
import html
import html.parser
import os
import re
import subprocess
import sys

PAGE_LEFT = 36.0  # letter paper: the text starts half an inch in
COLUMN = 7.2      # one 144-twip column
CELL_TOLERANCE = 1.0
GRID_TOLERANCE = 0.5
BOX = re.compile('[\u2500-\u259f]')
LEADERS = re.compile(r'([.\-_])\1{2,}')

findings = []


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def find(name, what):
    findings.append(f'{name}: {what}')


def page_count(pdf):
    return int(re.search(r'^Pages:\s+(\d+)', run('pdfinfo', pdf), re.M).group(1))


def words_of(text):
    return text.replace('\u00ad', '').replace('\u00a0', ' ').split()


class RegionText(html.parser.HTMLParser):
    """The words of the page's <header> and <footer>, without the hidden
    copies that only hold room."""

    def __init__(self):
        super().__init__()
        self.region = None
        self.hidden = 0
        self.words = {'header': [], 'footer': []}
        self.text = ''

    def handle_starttag(self, tag, attrs):
        if tag in ('header', 'footer'):
            self.region, self.text = tag, ''
        if self.hidden or ('aria-hidden', 'true') in attrs:
            self.hidden += 1

    def handle_endtag(self, tag):
        if self.hidden:
            self.hidden -= 1
        if tag == self.region:
            self.words[tag] += words_of(self.text)
            self.region = None

    def handle_data(self, data):
        if self.region and not self.hidden:
            self.text += data + ' '


def pages_of_words(pdf):
    """Per page, the words with their boxes: (word, xMin, xMax)."""
    pages = []
    # In the order drawn: a reader's order for a page set from the top.
    for line in run('pdftotext', '-raw', '-bbox', pdf, '-').splitlines():
        if line.lstrip().startswith('<page '):
            pages.append([])
        m = re.search(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">(.*)</word>',
                      line)
        if m:
            for word in words_of(html.unescape(m.group(3))):
                pages[-1].append((word, float(m.group(1)), float(m.group(2))))
    return pages


def split_leaders(page):
    """LibreOffice draws leaders as text, glued to the words beside them: the
    words apart, each with the edges of its box that are still known."""
    split = []
    for word, x0, x1 in page:
        pieces = LEADERS.sub(' ', word).split()
        if pieces == [word]:
            split.append((word, x0, x1))
            continue
        starts = not LEADERS.match(word)
        ends = not re.search(r'([.\-_])\1{2,}$', word)
        for i, piece in enumerate(pieces):
            split.append((piece, x0 if i == 0 and starts else None,
                          x1 if i == len(pieces) - 1 and ends else None))
    return split


def strip_regions(name, pages, header, footer, whose):
    """The body's words, page after page, once the header has been found at
    the top of every page and the footer at its foot."""
    body = []
    for number, page in enumerate(pages, 1):
        words = [w for w, _, _ in page]
        start, end = 0, len(page)
        if header:
            if words[:len(header)] != header:
                find(name, f'{whose} page {number} does not begin with the header')
            else:
                start = len(header)
        if footer:
            if words[end - len(footer):end] != footer or end - len(footer) < start:
                find(name, f'{whose} page {number} does not end with the footer')
            else:
                end -= len(footer)
        body.append(page[start:end])
    return body


def without_once(words, part):
    if not part:
        return words
    for i in range(len(words) - len(part) + 1):
        if words[i:i + len(part)] == part:
            return words[:i] + words[i + len(part):]
    return words


def check(out, name, summary):
    ours, theirs = f'{out}/pdf/{name}.pdf', f'{out}/lo/{name}.pdf'
    if not os.path.exists(theirs):
        find(name, 'LibreOffice made no PDF of our ODT')
        return
    pages, lo_pages = page_count(ours), page_count(theirs)
    if pages != lo_pages:
        find(name, f'{pages} pages, LibreOffice {lo_pages}')

    for row in run('pdffonts', ours).splitlines()[2:]:
        fields = row.split()
        if len(fields) < 5 or fields[-5] != 'yes' or fields[-4] != 'yes':
            find(name, f'a font not embedded as a subset: {row}')
    check_qpdf = subprocess.run(['qpdf', '--check', ours], capture_output=True, text=True)
    if check_qpdf.returncode != 0 or 'WARNING' in check_qpdf.stdout + check_qpdf.stderr:
        find(name, 'qpdf --check: ' + check_qpdf.stdout + check_qpdf.stderr)
    with open(ours, 'rb') as a, open(f'{out}/again/{name}.pdf', 'rb') as b:
        if a.read() != b.read():
            find(name, 'a second run gave other bytes')

    regions = RegionText()
    with open(f'{out}/html/{name}.html', encoding='utf-8') as f:
        html_text = f.read()
    regions.feed(html_text)
    header, footer = regions.words['header'], regions.words['footer']
    with open(f'{out}/text/{name}.txt', encoding='utf-8') as f:
        text = f.read()
    expected = without_once(without_once(words_of(text), header), footer)

    our_body = strip_regions(name, pages_of_words(ours), header, footer, 'our')
    ours_flat = [w for page in our_body for w in page]
    got = [w for w, _, _ in ours_flat]
    # pdftotext joins words that touch (a cell that runs up to the next), so
    # the order is held character by character; words are matched where they
    # stand alone.
    if ''.join(got) != ''.join(expected):
        a, b = ''.join(got), ''.join(expected)
        at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        find(name, f'the text differs from mass11 text at character {at}: '
                   f'{a[at:at + 30]!r} against {b[at:at + 30]!r}')
        return

    # The words of tab-laid lines and of box-drawing lines, in mass11 text.
    tabbed, boxed = [], []
    for line in text.replace('\f', '\n').split('\n'):
        count = len(words_of(line))
        tabbed += [('\t' in line)] * count
        boxed += [bool(BOX.search(line))] * count
    tabbed = without_once_flags(words_of(text), tabbed, header, footer)
    boxed = without_once_flags(words_of(text), boxed, header, footer)
    kinds = {}  # our word's index: (tab-laid, box-drawing)
    mapping = {}  # our word's index: its index in mass11 text's words
    for block in difflib.SequenceMatcher(None, got, expected, autojunk=False).get_matching_blocks():
        for k in range(block.size):
            kinds[block.a + k] = (tabbed[block.b + k], boxed[block.b + k])
            mapping[block.a + k] = block.b + k
    places = without_once_flags(words_of(text), cell_places(text), header, footer)
    cells, worst_cell = check_cells(name, tab_rows(html_text), places, ours_flat, mapping)
    grid = worst_grid = 0
    for index, (word, x0, _) in enumerate(ours_flat):
        if kinds.get(index, (False, False))[1]:
            off = (x0 - PAGE_LEFT) / COLUMN
            gap = abs(off - round(off)) * COLUMN
            grid += 1
            worst_grid = max(worst_grid, gap)
            if gap > GRID_TOLERANCE:
                find(name, f'"{word}" is {gap:.2f} pt off its column')
    summary.append(f'{name}: {pages} pages (LibreOffice {lo_pages}), {len(got)} words in order; '
                   f'{cells} cells within {worst_cell:.2f} pt of their stops, '
                   f'{grid} box-drawing words within {worst_grid:.2f} pt of their columns')

    os.makedirs(f'{out}/pictures', exist_ok=True)
    for pdf, whose in ((ours, 'pdf'), (theirs, 'libreoffice')):
        run('pdftoppm', '-png', '-r', '60', '-f', '1', '-l', '1', '-singlefile', pdf,
            f'{out}/pictures/{name}-{whose}')


def tab_rows(html_text):
    """The paragraphs laid out by tabs, in order, as the html writer gives
    them: (left edge, font size, stops, the stop each tab reaches); None for
    a paragraph whose tabs cannot all be placed here (a note's inset, a tab
    past every stop)."""
    rows, in_note = [], False
    for line in html_text.split('\n'):
        if line.startswith('<aside'):
            in_note = True
        if line.startswith('</aside'):
            in_note = False
        if not line.startswith('<p ') or '\t' not in line:
            continue
        if in_note:
            rows.append(None)
            continue
        style = re.search(r'style="([^"]*)"', line.split('>')[0])
        style = style.group(1) if style else ''
        margin = re.search(r'margin-left:([\d.]+)pt', style)
        size = re.search(r'font-size:([\d.]+)pt', style)
        stops = [(kind, float(pos)) for kind, pos in
                 re.findall(r'(left|right|center|decimal):([\d.]+)pt',
                            re.search(r'data-tabs="([^"]*)"', line).group(1))]
        # The stop each tab reaches, in order; a left stop where the box
        # names one (data-at: past every stop, or text past its stop).
        reached = [(int(i), float(at) if at else None) for i, at in
                   re.findall(r'data-stop="(-?\d+)"(?: data-at="([\d.]+)pt")?', line)][::-1]
        rows.append((PAGE_LEFT + (float(margin.group(1)) if margin else 0),
                     float(size.group(1)) if size else 12.0, stops, reached))
    return rows


def cell_places(text):
    """Each word of mass11 text with the tab-laid cell it stands in:
    (row, cell, its place in the cell, the cell's length), or None."""
    places, row = [], 0
    for line in text.replace('\f', '\n').split('\n'):
        if '\t' not in line:
            places += [None] * len(words_of(line))
            continue
        for cell, part in enumerate(line.split('\t')):
            words = words_of(part)
            places += [(row, cell, i, len(words)) for i in range(len(words))]
        row += 1
    return places


def check_cells(name, rows, places, ours_flat, mapping):
    """Each cell after a tab at its stop: its start at a left stop, its end
    at a right stop, its middle at a centred one, its point at a decimal one
    (found where the digits before it, each half an em, tell)."""
    cells = {}
    for ours_index, expected_index in mapping.items():
        place = places[expected_index]
        if place is None:
            continue
        row, cell, i, length = place
        entry = cells.setdefault((row, cell), [None, None])
        if i == 0:
            entry[0] = ours_flat[ours_index]
        if i == length - 1:
            entry[1] = ours_flat[ours_index]
    checked, worst = 0, 0.0
    for (row, cell), (first, last) in sorted(cells.items()):
        if row >= len(rows) or rows[row] is None or first is None or last is None or cell == 0:
            continue
        left, size, stops, reached = rows[row]
        if cell - 1 >= len(reached):
            continue
        index, default = reached[cell - 1]
        kind, pos = ('left', default) if default is not None else stops[index]
        stop = left + pos
        # Text before the tab that reaches past where this cell would start
        # pushes it on, a space after that text (the model's CellStart).
        previous = cells.get((row, cell - 1), [None, None])[1]
        if previous is not None:
            width = last[2] - first[1]
            start = {'left': stop, 'right': stop - width, 'center': stop - width / 2}.get(kind)
            if kind == 'decimal' and '.' not in first[0] + last[0]:
                start = stop - width  # without its point it ends at the stop
            space = size / 4
            if start is not None and previous[2] + space > start + 0.01:
                gap = abs(first[1] - (previous[2] + space))
                checked += 1
                worst = max(worst, gap)
                if gap > CELL_TOLERANCE:
                    find(name, f'the cell "{first[0]}" stands {gap:.2f} pt from where the text '
                               f'before it pushes it')
                continue
        if kind == 'left':
            at = first[1]
        elif kind == 'right':
            at = last[2]
        elif kind == 'center':
            at = (first[1] + last[2]) / 2
        else:
            point = first[0].find('.') if first is last else -1
            if point < 0 and '.' not in ''.join(w for w, _, _ in (first, last)):
                at = last[2]
            elif point >= 0 and first[0][:point].isdigit():
                at = first[1] + point * size / 2
            else:
                continue
        gap = abs(at - stop)
        checked += 1
        worst = max(worst, gap)
        if gap > CELL_TOLERANCE:
            find(name, f'the cell "{first[0]}" stands {gap:.2f} pt from its {kind} stop at {stop:.1f}')
    return checked, worst


def without_once_flags(words, flags, header, footer):
    """The flags of the words that remain when the header and footer are taken
    out once, as without_once takes them."""
    indexed = list(zip(words, range(len(words))))
    for part in (header, footer):
        if not part:
            continue
        plain = [w for w, _ in indexed]
        for i in range(len(plain) - len(part) + 1):
            if plain[i:i + len(part)] == part:
                indexed = indexed[:i] + indexed[i + len(part):]
                break
    return [flags[i] for _, i in indexed]


def main():
    out = sys.argv[1]
    names = sorted(n[:-4] for n in os.listdir(f'{out}/pdf') if n.endswith('.pdf'))
    summary = []
    for name in names:
        check(out, name, summary)
    a4 = run('pdfinfo', f'{out}/memo-a4.pdf') if os.path.exists(f'{out}/memo-a4.pdf') else ''
    if a4 and not re.search(r'Page size:\s+595\.\d+ x 841\.\d+ pts \(A4\)', a4):
        find('memo-a4', 'not A4 paper')
    with open(f'{out}/summary.txt', 'w') as f:
        f.write('\n'.join(summary + findings) + '\n')
    print('\n'.join(summary))
    for finding in findings:
        print('pdf stage: ' + finding, file=sys.stderr)
    if findings:
        sys.exit(1)
    print(f'pdf stage: {len(names)} documents match LibreOffice\'s pages; pictures in {out}/pictures/')


if __name__ == '__main__':
    main()
