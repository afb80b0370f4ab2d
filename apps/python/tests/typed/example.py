# SPDX-License-Identifier: Apache-2.0
"""A typed caller of the package, checked by mypy --strict (test_typing.py):
what convert() gives is typed by its format."""

import mass11filter

text: str = mass11filter.convert("memo.m11")
page: str = mass11filter.convert("memo.m11", "html", font="mono")
pdf: bytes = mass11filter.convert("memo.m11", "pdf")
odt: bytes = mass11filter.convert("memo.m11", to="odt", page=2)
chosen = "md"
either: str | bytes = mass11filter.convert("memo.m11", chosen)
version: str = mass11filter.__version__
for paragraph in mass11filter.open("memo.m11").paragraphs():
    print(paragraph.role, paragraph.text)
