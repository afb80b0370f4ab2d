#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes generated documents for the geometry check, from a fixed seed.

generate.py [--seed N] [--count N] DIR: DIR/gNNNN.desc, one description each
(the syntax of mass11-compose), with rulers of random sizes, margins, first-line
and hanging indents, stops of every kind with and without leaders (some set by
the character after a 'D'), some far past the right margin; rows whose cells fit, run past their stop in the ruler's
columns or only in a proportional font, and have more tabs than stops; wrapped
paragraphs; rows in bold or underlined runs, whole or in part; centred
lines, some holding a tab; notes holding a page break; page
breaks; boxes of the line-drawing set; empty lines; a header and a footer.

Every word of a document is a token of its own (letters and digits, unique in
the document), so that check_geometry.py finds each word in every format. The
same seed gives the same documents.
"""
import argparse
import os
import random

SIZES = [10, 12, 15, 17, 20, 24]
KINDS = ['T', '>', 'V', 'D']
LEADERS = ['', '', ',', '-', '_']
# After a 'D', one of these sets its leader (drawn as text where a format has
# no such leader).
LEADER_OVERRIDES = '$*%(),./:='

SYLLABLES = ['ka', 'lo', 'mi', 'ne', 'su', 'ta', 'ri', 'po', 've', 'du', 'sha', 'gor', 'fin']
WIDE = ['WM', 'MW', 'QW', 'MMW', 'WWM']


class Doc:
    def __init__(self, rng, extra, looks):
        self.rng = rng
        # Choices added later draw from streams of their own, so that the
        # documents stay what they were otherwise.
        self.extra = extra
        self.looks = looks   # the attributes of rows
        self.count = 0
        self.lines = []
        self.ruler_stops = []   # the stops of the ruler in force: (column, kind)
        self.left = 0
        self.right = 75

    def token(self, wide=False):
        """A word no other word of the document is: letters and the counter."""
        self.count += 1
        rng = self.rng
        if wide:
            stem = rng.choice(WIDE) + rng.choice(WIDE)
        else:
            stem = ''.join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 3)))
        return f'{stem}{self.count}'

    def words(self, n, wide=False):
        return ' '.join(self.token(wide) for _ in range(n))

    def number(self):
        self.count += 1
        return f'{self.rng.randint(1, 99999)}{self.count % 10}'

    def ruler(self):
        rng = self.rng
        size = rng.choice(SIZES)
        wide = rng.random() < 0.15
        left = rng.choice([4, 4, 6, 8, 10, 14])
        right = rng.randint(left + 30, 240) if wide else rng.randint(max(left + 25, 50), 75)
        marks = {left: 'L', right: 'R'}
        indent = rng.random()
        if indent < 0.25 and left > 5:
            marks[rng.randint(4, left - 2)] = 'B'   # hanging: the first line further left
        elif indent < 0.5:
            marks[left + rng.randint(2, 8)] = 'B'  # the first line further in
        stops = []
        column = left + rng.randint(3, 12)
        far = right + (60 if wide else 25)
        for _ in range(rng.randint(0, 7)):
            if column > min(far, 248):
                break
            if column not in marks and column - 1 not in marks and column + 1 not in marks:
                kind = rng.choice(KINDS)
                marks[column] = kind
                leader = rng.choice(LEADERS)
                if leader:
                    marks[column - 1] = leader
                if kind == 'D' and self.extra.random() < 0.5:
                    marks[column + 1] = self.extra.choice(LEADER_OVERRIDES)
                stops.append((column - left, kind))
            column += rng.randint(4, 22)
        text = list('  %02d' % size + ' ' * (max(marks) - 3))
        for at, mark in marks.items():
            text[at] = mark
        self.lines.append('ruler ' + ''.join(text).rstrip())
        self.ruler_stops = stops
        self.left, self.right = left, right

    def cell(self, kind):
        rng = self.rng
        roll = rng.random()
        if kind == 'D':
            return self.number()
        if roll < 0.15:
            return self.words(rng.randint(3, 6))       # runs past its stop in columns
        if roll < 0.3:
            return self.words(1, wide=True)            # wider drawn than in columns
        return self.words(rng.randint(1, 2))

    def row(self):
        rng = self.rng
        stops = len(self.ruler_stops)
        tabs = rng.randint(1, stops + 2) if stops else rng.randint(1, 3)
        parts = [self.words(rng.randint(1, 2))]
        for k in range(tabs):
            kind = self.ruler_stops[k][1] if k < stops else 'T'
            parts.append(self.cell(kind))
        self.lines.append('line ' + '{tab}'.join(self.look(parts)))

    def look(self, parts):
        """Bold, underline or both over the whole row or some of its cells
        (the tabs between them in the run), or none."""
        looks = self.looks
        if looks.random() < 0.55:
            return parts
        on = looks.choice(['{b}', '{u}', '{b}{u}'])
        first = looks.randrange(len(parts)) if looks.random() < 0.5 else 0
        last = looks.randrange(first, len(parts)) if looks.random() < 0.5 else len(parts) - 1
        parts = list(parts)
        parts[first] = on + parts[first]
        parts[last] = parts[last] + '{/}'
        return parts

    def paragraph(self):
        attribute = self.rng.choice(['', '', '{b}', '{i}', '{u}'])
        text = self.words(self.rng.randint(14, 60))
        if attribute:
            words = text.split(' ')
            at = self.rng.randrange(len(words))
            words[at] = attribute + words[at] + ('{i}' if attribute == '{i}' else '{/}')
            text = ' '.join(words)
        self.lines.append('line ' + text)

    def centred(self):
        if self.rng.random() < 0.4:
            self.lines.append('line {center}' + self.words(1) + '{tab}' + self.words(2))
        else:
            self.lines.append('line {center}' + self.words(self.rng.randint(1, 6)))

    def note_with_break(self):
        self.lines.append('line {region}' + self.words(2) + '{page}' + self.words(2) +
                          '{/region}')

    def page_break(self):
        self.lines.append('line ' + self.words(2) + '{page}' + self.words(2))

    def box(self):
        width = self.rng.randint(3, 12)
        self.lines.append('line {set2}l' + 'q' * width + 'k{/} ' + self.words(1))
        self.lines.append('line {set2}x{/} ' + self.words(1) + ' {set2}x{/}')
        self.lines.append('line {set2}m' + 'q' * width + 'j{/}')

    def header_footer(self):
        self.lines.append('line <BH=1>' + self.words(1) + '{tab}' + self.words(1))
        self.lines.append('line <EH=1>')
        self.lines.append('line <BF=1>' + self.words(2))
        self.lines.append('line <EF=1>')


def document(rng, extra, looks):
    doc = Doc(rng, extra, looks)
    if rng.random() < 0.3:
        doc.header_footer()
    doc.ruler()
    for _ in range(rng.randint(3, 14)):
        roll = rng.random()
        if roll < 0.18:
            doc.ruler()
        elif roll < 0.45:
            for _ in range(rng.randint(1, 4)):
                doc.row()
        elif roll < 0.62:
            doc.paragraph()
        elif roll < 0.74:
            doc.centred()
        elif roll < 0.79:
            doc.note_with_break()
        elif roll < 0.84:
            doc.page_break()
        elif roll < 0.92:
            doc.box()
        else:
            doc.lines.append('line')
    return doc.lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--seed', type=int, default=34)
    parser.add_argument('--count', type=int, default=300)
    parser.add_argument('--every', type=int, default=1,
                        help='write only every Nth document (a sample of the same set)')
    parser.add_argument('dir')
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    rng = random.Random(args.seed)
    for n in range(args.count):
        lines = document(rng, random.Random(args.seed * 100003 + n),
                         random.Random(f'{args.seed}/looks/{n}'))
        if n % args.every:
            continue
        with open(os.path.join(args.dir, f'g{n:04d}.desc'), 'w', encoding='utf-8') as out:
            out.write(f'# generated: seed {args.seed}, document {n}\n')
            out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
