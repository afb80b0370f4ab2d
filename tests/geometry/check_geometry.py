#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Holds every word of every format to the model's geometry.

check_geometry.py [--allow FMT:CLASS]... DIR [FORMAT...]: for each DIR/NAME.desc (generate.py's),
the files DIR/NAME.txt (`mass11 text --layout`) and, for each FORMAT given
(default: pdf), DIR/NAME.FORMAT.pdf: `pdf` is `mass11 pdf`, `odt` and `docx` LibreOffice's
PDFs of `mass11 odt` and `mass11 docx`, `print` Chromium's print of `mass11 html`. The
geometry is worked out here from the description alone, by the rules of
docs/meaning.md, and every word's place in each format is held to it:

  missing      a word of the document is not in the format (cut off, or glued
               to another)
  hanging      a line of a paragraph with a hanging indent (B left of L) does
               not start where the model starts it
  indent       the same for other paragraphs (first-line indent, margin)
  overrun      a cell after one that runs past its stop (in the ruler's columns
               or only as drawn) is not at the model's stop (a left stop where
               the columns put it, for text past its stop in the columns)
  pushed       a cell whose stop drawn text before it has passed is not a
               space after that text
  glued-cells  two cells of a row drawn touching, read as one word
  past-stops   a cell after a tab past the ruler's last stop is not at the next
               half-inch default stop
  centred-tab  a cell of a centred line that holds a tab is not at its stop
  cell         any other cell not at its stop
  centred      a centred line not centred between L (with its indent) and R
  grid         a word of a line on the grid not on its column
  page-width   the pages of one file differ in width, or from the model's
  row-wrapped  a row drawn wider than the document's page holds (its text
               wider than the model's columns), wrapped at the page's edge
  leader       (odt, docx) a gap before a cell whose stop has a leader holds none
               of it (pdftotext does not read the pdf's leaders)
  spacing      (odt, docx) a line's distance below the line before it is not the
               pdf's (within 4 pt): an empty line dropped, or set at another size
  every-page   a word of the header or the footer is not on every page
  text         `text --layout` puts a cell elsewhere than the model's columns
  outside      (screen) text of the HTML page stands outside its white page
  leader-fill  a tab's leader leaves its gap blank at either end (by more
               than three quarters of a leader character)
  leader-weight  a '.' leader not drawn bold in a bold run, or bold outside one
  gap-underline  a tab's gap not underlined in an underlined run, or
               underlined outside one (the leader '_' aside: it looks the same)
  footer-foot  the footer of a printed page does not stand at its foot

Positions are within 1 pt (the print: within 1 pt of the model's at the print's
own scale, which must be 1). Prints a count for each class and the first
findings; exits 1 when there is any.
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

PAGE_LEFT = 36.0
COLUMN_TWIPS = 144
PAGE_TEXT = 10800
WIDEST_TEXT = 21 * 1440
DEFAULT_STOP_COLUMNS = 5   # half an inch
TOLERANCE = 1.0
# The spacing of lines is held to the pdf's within this: LibreOffice and
# pango lead lines a little differently, but an empty line dropped (a line
# of 12 points is 13.8 high), or one set at 12 points where its size is 6,
# shows.
SPACING_TOLERANCE = 4.0
TOKEN = re.compile(r'[A-Za-z]+\d+|\d+')
MARKUP = re.compile(r'\{([^}]*)\}|<[A-Z]{2}=\d>')
LEADERS = {',': '.', '-': '-', '_': '_'}
# After a 'D' one of these sets its leader.
LEADER_OVERRIDES = '$%()*,./:='
LEADER_CHARS = '._-$%()*,/:='
# The leader's characters glued to a word: its edge there is not the word's.
LEADER_RUN = re.compile(r'[._\-$%()*,/:=]+')
# Liberation Serif's advances of the leaders, in ems (bold alike).
LEADER_ADVANCE = {'.': 0.25, '-': 0.333, '_': 0.5, '$': 0.5, '%': 0.833, '(': 0.333,
                  ')': 0.333, '*': 0.5, ',': 0.25, '/': 0.278, ':': 0.278, '=': 0.564}
# The width of a '.' leader's dot, in ems: 0.10 to 0.125 regular, 0.15 to
# 0.165 bold (Liberation Serif at every size, as the pages' pixels show it).
BOLD_DOT = 0.135
RASTER_DPI = 200


def pt(twips):
    return twips / 20.0


class Ruler:
    """The layout in force, as the filter reports it and the model takes it."""

    def __init__(self):
        self.left = 0
        self.b = 0
        self.right = 10800
        self.model_b = 0
        self.model_right_indent = 0
        self.model_left = 0
        self.size = 240
        self.stops = []   # (offset twips from L, column, kind, leader)

    def apply(self, text):
        text = text.ljust(4)
        n = 10 * (ord(text[2]) - 48) + (ord(text[3]) - 48)
        value = 12 * n + (6 if n % 10 in (2, 7) else 0)
        if 80 <= value <= 1920:
            self.size = value
        left, b, right = self.left, self.b, self.right
        stops = []
        for i, ch in enumerate(text[4:], start=4):
            p = i * COLUMN_TWIPS
            if ch == 'L':
                left = p
            elif ch == 'B':
                b = p
            elif ch in 'RJ':
                right = p
            elif ch in 'TW>VD' and len(stops) < 40:
                leader = LEADERS.get(text[i - 1], ' ')
                if ch == 'D' and i + 1 < len(text) and text[i + 1] in LEADER_OVERRIDES:
                    leader = text[i + 1]
                stops.append((p, {'T': 'L', 'W': 'L', '>': 'R', 'V': 'C', 'D': 'D'}[ch], leader))
        self.right = right
        if left != self.left or b != self.b:
            self.left, self.b = left, b
            self.model_b, self.model_left = b, left
            self.model_right_indent = right - 10800
        self.stops = [(p - self.model_left, (p - self.model_left) // COLUMN_TWIPS, kind, leader)
                      for p, kind, leader in stops if p > self.model_left]

    def style(self):
        left = self.model_left
        first = self.model_b - left if self.model_b > 0 else 0
        right_edge = min(max(PAGE_TEXT + self.model_right_indent, left + COLUMN_TWIPS),
                         WIDEST_TEXT)
        return left, first, right_edge, self.size, list(self.stops)


class Line:
    def __init__(self, number, items, flags, style, region):
        self.number = number
        self.items = items            # ('text', str) | ('tab', attributes) | ('page',)
        self.centred = 'center' in flags
        self.grid = 'set2' in flags
        self.commands = 'command' in flags
        # The header's or the footer's line (generate.py opens each with its command).
        self.role = 'command' in flags and ('header' if items and items[0] == ('role', 'H') else
                                            'footer' if items and items[0] == ('role', 'F')
                                            else None)
        items = [item for item in items if item[0] != 'role']
        self.region = region
        self.left, self.first, self.right_edge, self.size, self.stops = style
        self.tabs = sum(1 for item in items if item[0] == 'tab')
        self.lay_out()

    def tokens(self):
        return [t for item in self.items if item[0] == 'text' for t in TOKEN.findall(item[1])]

    def lay_out(self):
        """The model's columns: each tab to the first stop past the text's
        column (a right, centred or decimal one placed once its text is
        known); past every stop, the next half-inch default stop; a tab's gap
        at least one column. Gives each cell's start column and its target."""
        cells = [[]]
        for item in self.items:
            if item[0] == 'tab':
                cells.append([])
            elif item[0] == 'text':
                cells[-1].append(item[1])
        self.cells = [''.join(c) for c in cells]
        # Each tab's run's attributes ('b', 'u'), the gap drawn as its text.
        self.looks = [None] + [item[1] for item in self.items if item[0] == 'tab']
        self.leaders = [None]
        column = len(self.cells[0])
        self.starts = [0]
        # (offset twips, kind, past every stop, overran in columns, leader)
        self.targets = [None]
        for k, text in enumerate(self.cells[1:], start=1):
            stop = next((s for s in self.stops if s[1] > column), None)
            width = len(text)
            if stop is None:
                target = (column // DEFAULT_STOP_COLUMNS + 1) * DEFAULT_STOP_COLUMNS
                self.targets.append((target * COLUMN_TWIPS, 'L', True, False, ' '))
                self.leaders.append(' ')
                start = target
            else:
                offset, stop_column, kind, leader = stop
                self.leaders.append(leader)
                before = {'L': 0, 'R': width, 'C': width // 2, 'D': point_before(text)}[kind]
                gap = stop_column - before - column
                # The text before the tab ran past a stop, or this text past the tab's.
                previous = self.starts[-1]
                overran = gap < 1 or any(previous < s[1] <= column for s in self.stops)
                start = column + max(gap, 1)
                if gap < 1:
                    # Past its stop in the columns: a left stop where they put it.
                    self.targets.append((start * COLUMN_TWIPS, 'L', False, True, leader))
                else:
                    self.targets.append((offset, kind, False, overran, leader))
            self.starts.append(start)
            column = start + width
        self.end_column = column

    def text_right(self):
        if self.tabs or self.grid:
            return min(max(self.right_edge, self.left + self.end_column * COLUMN_TWIPS),
                       WIDEST_TEXT)
        return self.right_edge


def point_before(text):
    at = text.find('.')
    return len(text) if at < 0 else at


def parse(desc):
    ruler = Ruler()
    lines = []
    region = None
    looks = frozenset()   # the attributes in force, held across lines
    for number, raw in enumerate(desc.splitlines(), start=1):
        if raw.startswith('ruler '):
            ruler.apply(raw[6:])
            continue
        if not raw.startswith('line'):
            continue
        body = raw[5:]
        items, flags = [], set()
        at = 0
        line_region = region
        for m in MARKUP.finditer(body):
            if m.start() > at:
                items.append(('text', body[at:m.start()]))
            at = m.end()
            name = m.group(1)
            if name is None:
                if not flags and not items and m.group(0)[1:3] in ('BH', 'BF'):
                    items.append(('role', m.group(0)[2]))
                flags.add('command')
            elif name == 'tab':
                items.append(('tab', looks))
            elif name in ('b', 'u'):
                looks = looks | {name}
            elif name == '/':
                looks = frozenset()
            elif name == 'page':
                items.append(('page',))
            elif name == 'region':
                region = line_region = 'note'
            elif name == '/region':
                region = None
            elif name in ('center', 'set2'):
                flags.add(name)
        if at < len(body):
            items.append(('text', body[at:]))
        lines.append(Line(number, items, flags, ruler.style(), line_region))
        lines[-1].raw = raw
        lines[-1].box_below = False
        if len(lines) > 1:
            lines[-2].box_below = line_region is not None
    return lines


def pdf_words(path):
    """word -> [(page, xMin, xMax, yMin, exact start)], the pages' widths, and
    every word as drawn: (page, xMin, xMax, yMin, text)."""
    out = subprocess.run(['pdftotext', '-bbox', path, '-'], check=True,
                         capture_output=True, text=True).stdout
    words = collections.defaultdict(list)
    widths, heights = [], []
    drawn = []
    page = -1
    for line in out.splitlines():
        m = re.search(r'<page width="([\d.]+)" height="([\d.]+)"', line)
        if m:
            page += 1
            widths.append(float(m.group(1)))
            heights.append(float(m.group(2)))
            continue
        m = re.search(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">(.*)</word>',
                      line)
        if not m:
            continue
        x0, y0, x1 = float(m.group(1)), float(m.group(2)), float(m.group(3))
        word = m.group(4).replace('&amp;', '&')
        drawn.append((page, x0, x1, y0, word))
        found = TOKEN.findall(word)
        pieces = [p for p in LEADER_RUN.split(word) if p]
        leads = word[:1] in LEADER_CHARS and word[:1] != ''
        trails = word[-1:] in LEADER_CHARS and word[-1:] != ''
        if len(found) == 1 and word.strip(LEADER_CHARS) == found[0]:
            # Leaders drawn as text before or after it: that edge is not the word's.
            words[found[0]].append((page, None if leads else x0, None if trails else x1, y0,
                                    True))
        elif pieces == found and len(found) > 1:
            # Words with leaders drawn as text between them (LibreOffice's):
            # the first starts and the last ends where the whole does; the
            # others' places are not known (None until measured elsewhere).
            for i, piece in enumerate(found):
                words[piece].append((page, x0 if i == 0 and not leads else None,
                                     x1 if i == len(found) - 1 and not trails else None, y0,
                                     True))
        else:
            words['\0glued'].append(word)
    words['\0heights'] = heights
    return words, widths, drawn


def mend(words, measured):
    """Fills the unknown edges of words that leaders glued from the same
    word's width in another file of the same document."""
    for token, places in words.items():
        if token == '\0glued' or token not in measured:
            continue
        width = measured[token]
        for i, (page, a, b, y, exact) in enumerate(places):
            if a is None and b is not None:
                places[i] = (page, b - width, b, y, exact)
            elif b is None and a is not None:
                places[i] = (page, a, a + width, y, exact)
            elif a is None and b is None:
                places[i] = (page, None, None, y, False)


def layout_columns(path):
    """word -> (line index, column) in `text --layout`."""
    columns = {}
    with open(path, encoding='utf-8') as f:
        for n, line in enumerate(f.read().split('\n')):
            for m in re.finditer(r'[A-Za-z0-9]+', line):
                columns.setdefault(m.group(0), (n, m.start()))
    return columns


class Findings:
    def __init__(self):
        self.counts = collections.Counter()
        self.examples = collections.defaultdict(list)
        self.zooms = []
        self.tolerance = TOLERANCE

    def add(self, fmt, kind, where, what):
        self.counts[(fmt, kind)] += 1
        if len(self.examples[(fmt, kind)]) < 4:
            self.examples[(fmt, kind)].append(f'{where}: {what}')


class Raster:
    """The pages of a PDF as grey pixels (rendered when first asked), and
    the model's x (points, the print's zoom undone) in the page's pixels."""

    def __init__(self, path, zoom):
        self.path, self.zoom, self.pages = path, zoom, {}
        self.scale = RASTER_DPI / 72.0

    def page(self, n):
        if n not in self.pages:
            with tempfile.TemporaryDirectory() as folder:
                subprocess.run(['pdftoppm', '-gray', '-r', str(RASTER_DPI), '-f', str(n + 1),
                                '-l', str(n + 1), '-singlefile', self.path, folder + '/page'],
                               check=True)
                with open(folder + '/page.pgm', 'rb') as f:
                    data = f.read()
            m = re.match(rb'P5\s+(\d+)\s+(\d+)\s+\d+\s', data)
            self.pages[n] = (int(m.group(1)), int(m.group(2)), data[m.end():])
        return self.pages[n]

    def x(self, model_x):
        return (PAGE_LEFT + (model_x - PAGE_LEFT) * self.zoom) * self.scale

    def band(self, n, x0, x1, y0, y1):
        """Darkness (0 to 1) of the pixels inside the model's [x0, x1] and the
        page's [y0, y1] points, row by row: a pixel in from each side."""
        width, height, pixels = self.page(n)
        c0, c1 = int(self.x(x0)) + 1, min(int(self.x(x1)) - 1, width)
        r0, r1 = max(int(y0 * self.scale), 0), min(int(y1 * self.scale) + 1, height)
        return [[(255 - v) / 255.0 for v in pixels[r * width + c0:r * width + c1]]
                for r in range(r0, r1)] if c1 > c0 else []


def baseline(rows):
    """The row a digit's pixels stand on (every word here ends in digits,
    which stand on the baseline): the last of its rows with ink, the longest
    stretch of them (the line above may reach down into its box, a line runs
    above or below it: an underline that touches it is not the digit)."""
    if not rows or not rows[0]:
        return None
    n = len(rows[0])
    stretches, stretch = [], []
    for i, row in enumerate(rows):
        full = sum(1 for d in row if d > 0.3) >= 0.9 * n
        if any(d > 0.15 for d in row) and not full:
            stretch.append(i)
        elif stretch:
            stretches.append(stretch)
            stretch = []
    if stretch:
        stretches.append(stretch)
    return max(stretches, key=len)[-1] if stretches else None


def lined_rows(rows):
    """The rows a line runs through from end to end (a thin one may share
    its darkness between two rows)."""
    n = len(rows[0])
    lined = []
    for i, row in enumerate(rows):
        below = rows[i + 1] if i + 1 < len(rows) else [0.0] * n
        if sum(1 for a, b in zip(row, below) if max(a, a + b) > 0.3) >= 0.9 * n:
            lined.append(i)
    return lined


def check_gap(fmt, where, line, k, gap, raster, findings):
    """The gap of tab k, from the text before it to the text after it (the
    model's x, points) on the line at the page's y, drawn as text of its
    run: filled with its leader end to end, the '.' bold in a bold run, and
    underlined in an underlined run (in no other)."""
    page, left, right, top, word = gap
    leader, looks = line.leaders[k], line.looks[k]
    em = pt(line.size) * raster.zoom
    if right - left < max(3.0, 0.5 * pt(line.size)):
        return   # pushed a space on, or touching: too narrow to judge
    rows = raster.band(page, left, right, top, top + 1.2 * em)
    if not rows or not rows[0]:
        return
    n = len(rows[0])
    # An underline stands below the text's baseline; a leader's line ('-',
    # '_' drawn edge to edge) on or above it.
    base = baseline(raster.band(page, max(word[0], word[1] - 0.5 * em), word[1], top,
                                top + 1.2 * em))
    if base is None:
        return
    # An underline lies within half an em below it (pango's below the
    # descenders; at small sizes a point or so more); the next line's box,
    # when one follows, lies there too.
    rows = rows[:base + 1 + int((0.45 * em + 1) * raster.scale)]
    lined = [i for i in lined_rows(rows) if i > base]
    if leader != '_' and not line.box_below:
        # The leader '_' lies where an underline does, and looks the same.
        want = 'u' in looks
        if bool(lined) != want:
            findings.add(fmt, 'gap-underline', where, f'the gap of tab {k} '
                         f'{"not " if want else ""}underlined, its run '
                         f'{"" if want else "not "}underlined')
    if leader == ' ':
        return
    rest = [row for i, row in enumerate(rows) if i not in lined]
    # A thin stroke may share its darkness between two rows.
    inked = [c for c in range(n)
             if any(a[c] + b[c] > 0.2 for a, b in zip(rest, rest[1:] + [[0.0] * n]))]
    blank = 0.75 * LEADER_ADVANCE.get(leader, 0.5) * em + 0.75
    if leader == '_' and lined:
        ends = (0.0, 0.0)
    elif inked:
        ends = (inked[0] / raster.scale, (n - 1 - inked[-1]) / raster.scale)
    else:
        ends = ((right - left) * raster.zoom, 0.0)
    if max(ends) > blank:
        findings.add(fmt, 'leader-fill', where, f'the leader of tab {k} leaves '
                     f'{ends[0]:.1f} pt blank after the text before it and {ends[1]:.1f} pt '
                     f'before the text after it')
    if leader == '.':
        # Each dot's width (its columns' darkness added up: the part of a
        # pixel its edge covers counts), the dots cut at the gap's ends aside.
        widths, run = [], 0.0
        for c in range(n):
            dark = max(row[c] for row in rest) if rest else 0.0
            if dark > 0.05:
                run += dark
            elif run:
                widths.append(run)
                run = 0.0
        widths = sorted(widths[1:])
        if len(widths) < 3:
            return
        width = widths[len(widths) // 2] / (em * raster.scale)
        want = 'b' in looks
        if (width > BOLD_DOT) != want:
            findings.add(fmt, 'leader-weight', where, f'the leader of tab {k} '
                         f'{"regular" if want else "bold"} (dots {width:.3f} em wide), its run '
                         f'{"" if want else "not "}bold')


def check_footer(fmt, name, lines, words, heights, findings):
    """A footer stands at the foot of every page it is on (the bottom margin
    of an inch), the last page's too, not after the body."""
    for line in lines:
        if '<BF=' not in line.raw:
            continue
        for token in line.tokens():
            for page, _, _, y, _ in words.get(token, []):
                foot = heights[page] - 72
                if y + 1.2 * pt(line.size) < foot - 2 * pt(line.size):
                    findings.add(fmt, 'footer-foot', f'{name} page {page + 1}',
                                 f'{token} at {y:.1f}, the foot {foot:.1f}')


# The width of each document's pdf pages, by name, once the pdf is checked.
PDF_WIDTHS = {}


def check_pdf(name, lines, path, fmt, findings, measured, zoom=None, reference=None):
    """Holds the format's words to the model; returns them (the pdf's are the
    reference of the others' spacing)."""
    words, widths, drawn = pdf_words(path)
    heights = words.pop('\0heights')
    findings.tolerance = TOLERANCE
    if zoom is not None and widths:
        # Chromium shrinks printed content wider than the paper's text (the
        # page's own margins stay): places are held at the print's zoom.
        z = min(1.0, (widths[0] - 72) / (zoom * 0.75))
        findings.zooms.append((z, name))
        findings.tolerance = TOLERANCE / z  # a point of the print, at the model's scale
        for places in words.values():
            for i, place in enumerate(places):
                if isinstance(place, tuple):
                    page, a, b, y, exact = place
                    places[i] = (page, a if a is None else PAGE_LEFT + (a - PAGE_LEFT) / z,
                                 b if b is None else PAGE_LEFT + (b - PAGE_LEFT) / z, y, exact)
    raster = Raster(path, z if zoom is not None and widths else 1.0)
    # Edges taken from another file's widths are near, not exact: no gap
    # between them is looked at in pixels.
    raster.mended = {token for token, places in words.items()
                     if token != '\0glued' and any(None in place[1:3] for place in places)}
    mend(words, measured)
    check_footer(fmt, name, lines, words, heights, findings)
    for token, places in words.items():
        if token != '\0glued' and places[0][1] is not None and places[0][2] is not None:
            measured.setdefault(token, places[0][2] - places[0][1])
    expected_width = 612 + max(0, min(max(
        [PAGE_TEXT] + [line.text_right() for line in lines if line.region is None]),
        WIDEST_TEXT) - PAGE_TEXT) / 20
    # The pdf may widen its pages further to hold a row drawn wider than its
    # columns (it wraps none); every page alike. The odt and docx measure
    # such rows as the pdf does, and widen their pages as far.
    if fmt == 'pdf' and widths:
        PDF_WIDTHS[name] = widths[0]
    held = 'the model'
    if fmt in ('odt', 'docx') and PDF_WIDTHS.get(name, 0) > expected_width:
        expected_width, held = PDF_WIDTHS[name], 'the pdf'
    # LibreOffice reads a DOCX page within a millimetre of a paper it knows
    # as that paper (12 by 11 inches comes out 864.5 points wide).
    slack = 1.0 if fmt == 'docx' else 0.5
    short = widths and (widths[0] < expected_width - 0.5 if fmt == 'pdf'
                        else abs(widths[0] - expected_width) > slack)
    if widths and (max(widths) - min(widths) > 0.5 or short):
        findings.add(fmt, 'page-width', name,
                     f'pages {sorted(set(round(w, 1) for w in widths))} pt wide, '
                     f'{held} {expected_width:.1f}')
    for line in lines:
        # The header and footer stand on every page.
        for token in line.tokens() if line.role else []:
            on = {place[0] for place in words.get(token, [])}
            if on and len(on) < len(widths):
                findings.add(fmt, 'every-page', f'{name} line {line.number}',
                             f'{line.role} word {token} on {len(on)} of {len(widths)} pages')
    if reference is not None:
        check_spacing(name, lines, words, reference, fmt, findings)
    expected = {t for line in lines for t in line.tokens()}
    for line in lines:
        where = f'{name} line {line.number}'
        tokens = line.tokens()
        cell_of = {t: k for k, text in enumerate(line.cells) for t in TOKEN.findall(text)}
        missing = [t for t in tokens if t not in words]
        glued = set()
        if missing and line.tabs:
            # Two cells of a row drawn touching (text that ran past its stop
            # not pushed on): the words are all there, read as one.
            for word in [w for w in words if w not in expected] + words['\0glued']:
                glued |= glued_cells(word, tokens, cell_of)
        for token in missing:
            findings.add(fmt, 'glued-cells' if token in glued else 'missing', where, token)
        if (line.commands or line.region or not tokens or
                any(t not in words or None in words[t][0][1:3] for t in tokens)):
            continue
        place = {t: words[t][0] for t in tokens}
        x0 = PAGE_LEFT + pt(line.left)
        if line.grid:
            laid = ''.join(item[1] for item in line.items if item[0] == 'text')
            for token in tokens:
                want = x0 + pt(line.first) + laid.find(token) * 7.2
                if abs(place[token][1] - want) > findings.tolerance:
                    findings.add(fmt, 'grid', where, f'{token} at {place[token][1]:.1f}, '
                                 f'the model {want:.1f}')
            continue
        if line.tabs:
            check_row(fmt, where, line, place, x0, raster, findings, drawn)
            continue
        # A page break splits the line: its rest is a paragraph of its own.
        parts = [[]]
        for item in line.items:
            if item[0] == 'page':
                parts.append([])
            elif item[0] == 'text':
                parts[-1] += TOKEN.findall(item[1])
        visual = []
        for part in parts:
            rows = collections.OrderedDict()
            for token in part:
                page, a, b, y, _ = place[token]
                rows.setdefault((page, round(y)), []).append((a, b, token))
            visual += list(enumerate(rows.values()))
        for i, row in visual:
            start, end = min(r[0] for r in row), max(r[1] for r in row)
            if line.centred:
                mid = x0 + pt(line.right_edge - line.left) / 2
                if abs((start + end) / 2 - mid) > findings.tolerance:
                    findings.add(fmt, 'centred', where, f'centred on {(start + end) / 2:.1f}, '
                                 f'the model {mid:.1f}')
                continue
            want = x0 + (pt(line.first) if i == 0 else 0)
            if abs(start - want) > findings.tolerance:
                kind = 'hanging' if line.first < 0 else 'indent'
                findings.add(fmt, kind, where, f'visual line {i + 1} starts at {start:.1f}, '
                             f'the model {want:.1f}')
    return words


def check_spacing(name, lines, words, reference, fmt, findings):
    """Each line of the body stands as far below the line before it as in the
    reference: its first word's top, where both lines are on one page in both.
    A note, a region's command or a page break between them breaks the chain."""
    before = None
    for line in lines:
        tokens = line.tokens()
        if line.region or line.commands or any(item[0] == 'page' for item in line.items):
            before = None
            continue
        if not tokens:
            continue   # an empty line: the distance to the next holds it
        first = tokens[0]
        if first not in words or first not in reference:
            before = None
            continue
        if before is not None:
            (pa, ya), (pb, yb) = words[before][0][0::3], words[first][0][0::3]
            (ra, rya), (rb, ryb) = reference[before][0][0::3], reference[first][0][0::3]
            if pa == pb and ra == rb and abs((yb - ya) - (ryb - rya)) > SPACING_TOLERANCE:
                findings.add(fmt, 'spacing', f'{name} line {line.number}',
                             f'{yb - ya:.1f} pt below the line before, the pdf '
                             f'{ryb - rya:.1f}')
        # A row wrapped in either (row-wrapped) moves what follows: the chain
        # starts again. So does one whose cells were glued (glued-cells): its
        # words are not found, and it may have wrapped as well.
        wrapped = line.tabs and any(
            len({(places[t][0][0], round(places[t][0][3])) for t in tokens if t in places}) > 1
            or any(t not in places for t in tokens) for places in (words, reference))
        before = None if wrapped else first


def glued_cells(word, tokens, cell_of):
    """The tokens of a row that the word is, consecutive (leaders between
    them or none) and from more than one cell; or none."""
    bare = LEADER_RUN.sub('', word)
    for i in range(len(tokens)):
        joined = ''
        for j in range(i, len(tokens)):
            joined += tokens[j]
            if joined == bare:
                run = tokens[i:j + 1]
                return set(run) if len({cell_of[t] for t in run}) > 1 else set()
            if not bare.startswith(joined):
                break
    return set()


def check_row(fmt, where, line, place, x0, raster, findings, drawn):
    ys = {(place[t][0], round(place[t][3])) for t in line.tokens()}
    if len(ys) > 1:
        # Drawn wider than the document's page holds (proportional text runs
        # past the model's columns): wrapped at the page's edge.
        findings.add(fmt, 'row-wrapped', where, f'on {len(ys)} lines')
        return
    cells = []
    for text in line.cells:
        toks = TOKEN.findall(text)
        cells.append(toks)
    previous_end = None
    space = pt(line.size) * 0.25
    for k, toks in enumerate(cells):
        if not toks:
            continue
        first, last = place[toks[0]], place[toks[-1]]
        start, end = first[1], last[2]
        if k == 0:
            want = x0 + pt(line.first)
            if abs(start - want) > findings.tolerance:
                findings.add(fmt, 'centred-tab' if line.centred else 'indent', where,
                             f'first cell at {start:.1f}, the model {want:.1f}')
            previous_end = end
            continue
        if (previous_end is not None and cells[k - 1] and
                cells[k - 1][-1] not in raster.mended and toks[0] not in raster.mended):
            check_gap(fmt, where, line, k, (first[0], previous_end, start, first[3],
                                            place[cells[k - 1][-1]][1:3]), raster, findings)
        offset, kind, past, overran, leader = line.targets[k]
        stop = x0 + pt(offset)
        width = end - start
        want = {'L': stop, 'R': stop - width, 'C': stop - width / 2, 'D': stop - width}[kind]
        pushed = previous_end is not None and want < previous_end + space - 0.01
        if pushed:
            good = previous_end - 0.01 <= start <= previous_end + space + findings.tolerance
            want = previous_end + space
        else:
            good = abs(start - want) <= findings.tolerance
        if not first[4] and kind == 'L':
            good = True   # a leader glued to the word: its start is not known

        if (good and fmt in ('odt', 'docx') and leader != ' ' and
                start - previous_end > 3 * pt(line.size)):
            # A gap of three ems or more before a cell in its place holds some
            # of its leader, drawn as text.
            y, page = first[3], first[0]
            if not any(p == page and abs(wy - y) < pt(line.size) / 2 + 1 and leader in text and
                       a < start - 1 and b > previous_end + 1
                       for p, a, b, wy, text in drawn):
                findings.add(fmt, 'leader', where, f'cell {k} ({toks[0]}): no {leader!r} '
                             f'between {previous_end:.1f} and {start:.1f}')
        if not good:
            cls = ('pushed' if pushed else 'centred-tab' if line.centred else 'past-stops' if past
                   else 'overrun' if overran or pushed or prior_overran(line, k) else 'cell')
            findings.add(fmt, cls, where,
                         f'cell {k} ({toks[0]}, {kind} stop at {stop:.1f}) starts at {start:.1f}, '
                         f'the model {want:.1f}{" (pushed)" if pushed else ""}')
        previous_end = end


def prior_overran(line, k):
    return any(t and t[3] for t in line.targets[1:k + 1])


def check_text(name, lines, path, findings):
    columns = layout_columns(path)
    for line in lines:
        where = f'{name} line {line.number}'
        for token in line.tokens():
            if token not in columns:
                findings.add('text', 'missing', where, token)
        if not line.tabs or line.commands or line.region:
            continue
        for k, text in enumerate(line.cells):
            toks = TOKEN.findall(text)
            if not toks or toks[0] not in columns:
                continue
            want = line.starts[k] + text.find(toks[0])
            got = columns[toks[0]][1]
            if got != want:
                findings.add('text', 'text', where, f'cell {k} ({toks[0]}) at column {got}, '
                             f'the model {want}')


def main():
    args = sys.argv[1:]
    # --allow FMT:CLASS: findings of a class a format is known to keep are
    # shown but do not fail the check.
    allowed = set()
    while '--allow' in args:
        at = args.index('--allow')
        allowed.add(tuple(args[at + 1].split(':', 1)))
        del args[at:at + 2]
    folder = args[0]
    formats = args[1:] or ['pdf']
    findings = Findings()
    names = sorted(f[:-5] for f in os.listdir(folder) if f.endswith('.desc'))
    for name in names:
        with open(os.path.join(folder, name + '.desc'), encoding='utf-8') as f:
            lines = parse(f.read())
        text = os.path.join(folder, name + '.txt')
        if os.path.exists(text):
            check_text(name, lines, text, findings)
        measured = {}
        reference = None
        for fmt in formats:
            path = os.path.join(folder, f'{name}.{fmt}.pdf')
            if not os.path.exists(path):
                findings.add(fmt, 'missing', name, 'no file')
                continue
            zoom = None
            if fmt == 'print' and os.path.exists(os.path.join(folder, name + '.zoom.txt')):
                with open(os.path.join(folder, name + '.zoom.txt')) as f:
                    zoom = float(f.read())
            drawn = check_pdf(name, lines, path, fmt, findings, measured, zoom,
                              reference if fmt in ('odt', 'docx') else None)
            if fmt == 'pdf':
                reference = drawn
        screen = os.path.join(folder, name + '.screen.txt')
        if os.path.exists(screen):
            with open(screen, encoding='utf-8') as f:
                for outside in f.read().splitlines():
                    findings.add('screen', 'outside', name, outside)
    print(f'geometry: {len(names)} documents, formats text {" ".join(formats)}')
    for (fmt, kind), count in sorted(findings.counts.items()):
        known = ' (known, allowed)' if (fmt, kind) in allowed else ''
        print(f'  {fmt:6} {kind:12} {count:6}{known}')
        for example in findings.examples[(fmt, kind)]:
            print(f'           {example}')
    shrunk = sorted(z for z in findings.zooms if z[0] < 0.995)
    if shrunk:
        print(f'  print zoom under 1 in {len(shrunk)} documents (least {shrunk[0][0]:.3f}, '
              f'{shrunk[0][1]}): places held at it')
    if not findings.counts:
        print('  no finding')
    return 1 if set(findings.counts) - allowed else 0


if __name__ == '__main__':
    sys.exit(main())
