#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the description of a document of random lines full of Markdown syntax.

Usage: random_lines.py SEED > NAME.desc   (then mass11-compose --write NAME.desc)

Each line mixes letters, digits, blanks and every ASCII punctuation character
with the markup of attributes, tabs, centring, specials, the line-drawing set
and page breaks, and some lines stand in regions, so that escapes, emphasis,
tables, code blocks and block quotes meet in every order. Regions open and
close between lines only: one that splits a line splits its words in every
format but text. The same seed gives the same document.
"""
import random
import sys

CHARACTERS = "abcXYZ019 .,:;!?-+=#*_`~<>[](){}|\\/&\"'@$%^" + "     "
MARKUP = ["{b}", "{u}", "{i}", "{a10}", "{a11}", "{/}", "{tab}", "{tab}", "{dtab}", "{center}",
          "{mark}", "{nbsp}", "{shy}", "{set2}"]
RARE = ["{page}"]


def main():
    rng = random.Random(int(sys.argv[1]))
    print("ruler   20L         T           >           V                              R")
    for _ in range(400):
        parts = []
        for _ in range(rng.randrange(1, 12)):
            roll = rng.random()
            if roll < 0.02:
                parts.append(rng.choice(RARE))
            elif roll < 0.27:
                parts.append(rng.choice(MARKUP))
            else:
                text = "".join(rng.choice(CHARACTERS) for _ in range(rng.randrange(1, 8)))
                parts.append(text.replace("{", "{{"))
        region = rng.random()
        prefix = "{region}" if region < 0.03 else "{/region}" if region < 0.06 else ""
        print("line " + prefix + "".join(parts) + "{/}")


if __name__ == "__main__":
    main()
