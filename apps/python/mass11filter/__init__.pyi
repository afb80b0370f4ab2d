# SPDX-License-Identifier: Apache-2.0
"""Read Mass 11 word-processing documents from Python (type stub)."""

import os
from typing import IO, Any, Iterator, Literal, Union, overload

Source = Union[str, os.PathLike[str], os.PathLike[bytes], bytes, bytearray, memoryview, IO[bytes]]
Role = Literal["body", "header", "footer", "note"]
# The formats by what convert() gives for them (the registry's binary flag).
TextFormat = Literal["text", "html", "md", "pandoc", "trace"]
BinaryFormat = Literal["odt", "pdf", "docx", "docx-pandoc", "epub"]

__version__: str

class Error(Exception): ...
class NotADocumentError(Error): ...
class DamagedError(Error): ...
class FileError(Error, OSError): ...
class ModuleFault(Error): ...
class NoSuchPageError(Error, IndexError): ...
class DoubtWarning(UserWarning): ...

class Format:
    name: str
    extension: str
    description: str
    binary: bool
    options: dict[str, tuple[Literal["bool", "int", "str", "bytes"], str, str]]

class Info:
    name: str
    kind: int
    version: int
    def __init__(self, name: str, kind: int, version: int) -> None: ...

class Identity:
    kind: Literal["document", "damaged", "not_a_document"]
    reason: str
    description: str
    mime_type: str
    good_bytes: int
    @property
    def is_document(self) -> bool: ...

class TabStop:
    @property
    def kind(self) -> Literal["left", "right", "centred", "decimal"]: ...
    @property
    def position(self) -> int: ...
    @property
    def offset(self) -> int: ...
    @property
    def column(self) -> int: ...
    @property
    def leader(self) -> str: ...
    @property
    def decimal_point(self) -> str: ...

class Style:
    @property
    def alignment(self) -> Literal["left", "centred", "justified"]: ...
    @property
    def left_margin(self) -> int: ...
    @property
    def first_line_indent(self) -> int: ...
    @property
    def right_edge(self) -> int: ...
    @property
    def font_size(self) -> int: ...
    @property
    def tab_stops(self) -> tuple[TabStop, ...]: ...

class Inline:
    @property
    def kind(self) -> Literal["text", "tab", "special"]: ...
    @property
    def text(self) -> str: ...
    @property
    def attributes(self) -> frozenset[str]: ...
    @property
    def special(self) -> str | None: ...
    @property
    def stop(self) -> TabStop | None: ...
    @property
    def columns(self) -> int: ...
    @property
    def decimal_key(self) -> bool: ...

class Paragraph:
    @property
    def role(self) -> Role: ...
    @property
    def style(self) -> Style: ...
    @property
    def inlines(self) -> tuple[Inline, ...]: ...
    @property
    def text(self) -> str: ...
    @property
    def ends_line(self) -> bool: ...
    @property
    def continues_line(self) -> bool: ...
    @property
    def start_column(self) -> int: ...

class PageBreak: ...

class Page:
    number: int
    items: list[Paragraph | PageBreak]
    def text(self) -> str: ...

MAX_INPUT: int

class Document:
    def __init__(
        self,
        source: Source,
        *,
        page_lines: int = ...,
        strict: bool = ...,
        keep_commands: bool = ...,
        max_input: int = ...,
    ) -> None: ...
    @property
    def info(self) -> Info: ...
    def __iter__(self) -> Iterator[Paragraph | PageBreak]: ...
    def paragraphs(self) -> Iterator[Paragraph]: ...
    def pages(self, *, layout: bool = ...) -> Iterator[Page]: ...
    def text(self, **options: Any) -> str: ...
    def close(self) -> None: ...
    def __enter__(self) -> Document: ...
    def __exit__(self, *exc: object) -> None: ...

def formats() -> dict[str, Format]: ...
@overload
def convert(
    source: Source,
    to: TextFormat = ...,
    *,
    page: int | None = ...,
    page_lines: int = ...,
    strict: bool = ...,
    **options: Any,
) -> str: ...
@overload
def convert(
    source: Source,
    to: BinaryFormat,
    *,
    page: int | None = ...,
    page_lines: int = ...,
    strict: bool = ...,
    **options: Any,
) -> bytes: ...
@overload
def convert(
    source: Source,
    to: str,
    *,
    page: int | None = ...,
    page_lines: int = ...,
    strict: bool = ...,
    max_input: int = ...,
    **options: Any,
) -> str | bytes: ...
def open(
    source: Source,
    *,
    page_lines: int = ...,
    strict: bool = ...,
    keep_commands: bool = ...,
    max_input: int = ...,
) -> Document: ...
def identify(source: Source) -> Identity: ...
