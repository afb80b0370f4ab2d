# SPDX-License-Identifier: Apache-2.0
"""A document opened for reading paragraph by paragraph: Document, its pages
and the filter's identification of it."""

from __future__ import annotations

import atexit
import os
import weakref

from . import _mass11filter as _core
from ._errors import Error
from ._loading import _module
from ._outcomes import _PAGE_LINES, _check, _page_number
from ._sources import MAX_INPUT, _flag, _source

Paragraph = _core.Paragraph


_open_streams = weakref.WeakSet()

# This process: a reading begun before a fork has no thread in the child.
_process = os.getpid()


def _forked():
    global _process
    _process = os.getpid()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forked)


@atexit.register
def _close_streams():
    # The reading threads stop before the interpreter does.
    for stream in list(_open_streams):
        stream.close()


def _stream(src, page_lines, page_text=False, layout=False, keep_commands=False):
    stream = _core.Stream(src.recipe, page_lines, page_text, layout, keep_commands)
    failure = stream.open_failure()
    if failure is not None:
        outcome, errno_value = failure
        _check(src, outcome, errno_value, False)
    _open_streams.add(stream)
    return stream


class Info:
    """The filter's identification of a document: name, kind and version."""

    __slots__ = ("name", "kind", "version")

    def __init__(self, name, kind, version):
        self.name = name
        self.kind = kind
        self.version = version

    def __repr__(self):
        return f"Info(name={self.name!r}, kind={self.kind}, version=0x{self.version:X})"

    def __eq__(self, other):
        if not isinstance(other, Info):
            return NotImplemented
        return (self.name, self.kind, self.version) == (other.name, other.kind, other.version)


class Page:
    """One page: its number (from 1), its paragraphs and page breaks, and its
    text as convert(source, "text", page=number) gives it."""

    __slots__ = ("number", "items", "_text")

    def __init__(self, number, items, text):
        self.number = number
        self.items = items
        self._text = text

    def text(self) -> str:
        return self._text

    def __repr__(self):
        return f"Page({self.number}, {len(self.items)} items)"


class Document:
    """A document opened with mass11filter.open().

    Iterating it streams its paragraphs (Paragraph) and page breaks
    (PageBreak) as the filter reads them, from a thread of its own, in flat
    memory whatever the document's size; each iteration reads the document
    again. Use it in a with statement, or close() it, to stop a reading that
    is under way; a closed Document raises ValueError, as a closed file does.
    """

    def __init__(
        self,
        source,
        *,
        page_lines=_PAGE_LINES,
        strict=False,
        keep_commands=False,
        max_input=MAX_INPUT,
    ):
        _module()
        self._page_lines = _page_number(page_lines, "page_lines")
        self._strict = _flag(strict, "strict")
        self._keep_commands = _flag(keep_commands, "keep_commands")
        self._source = _source(source, max_input)
        self._closed = False
        self._streams = set()  # the readings under way, which close() stops
        self._first = self._stream()
        self._info = None

    def _check_open(self):
        if self._closed:
            raise ValueError("I/O operation on a closed Document")

    def _take_first(self):
        """The reading begun at the open, unless it was begun in the process
        this one was forked from: that one is left, and another begins."""
        stream, self._first = self._first, None
        if stream is not None and stream.inherited():
            self._streams.discard(stream)
            stream.close()
            stream = None
        return stream or self._stream()

    @property
    def info(self) -> Info:
        """The filter's identification (Info: name, kind, version)."""
        self._check_open()
        if self._info is None:
            self._first = self._take_first()
            self._info = Info(*self._first.info())
        return self._info

    def _stream(self, page_text=False, layout=False):
        stream = _stream(self._source, self._page_lines, page_text, layout, self._keep_commands)
        self._streams.add(stream)
        return stream

    def _check_here(self, process):
        self._check_open()
        if process != _process:
            raise Error("this document was being read when the process forked: open it again")

    def _items(self, stream):
        failing = True
        process = _process
        try:
            while True:
                self._check_here(process)
                batch = stream.next(256)
                self._check_here(process)  # closed while it waited
                if not batch:
                    break
                for item in batch:
                    yield item
                    self._check_here(process)
            outcome, errno_value = stream.finished()
            failing = False
            _check(self._source, outcome, errno_value, self._strict)
        finally:
            self._streams.discard(stream)
            stream.close()
            _open_streams.discard(stream)
            self._source.rewind(failing)

    def __iter__(self):
        self._check_open()
        for item in self._items(self._take_first()):
            if not isinstance(item, tuple):
                yield item

    def paragraphs(self):
        """The paragraphs only, without the page breaks."""
        for item in self:
            if isinstance(item, Paragraph):
                yield item

    def pages(self, *, layout=False):
        """The pages, each a Page of page_lines lines, in one reading. A page
        is held whole (a region that the filter keeps together can make one
        longer). layout: the pages' text sets tabs as text layout=True does."""
        self._check_open()
        items = []
        for item in self._items(self._stream(True, _flag(layout, "layout"))):
            if isinstance(item, tuple):
                number, text = item
                yield Page(number, items, text)
                items = []
            else:
                items.append(item)

    def text(self, **options) -> str:
        """The whole document as text: convert(source, "text", **options)."""
        self._check_open()
        options.setdefault("keep_commands", self._keep_commands)
        from . import convert  # the package's, which imports this module

        return convert(self._source, "text", strict=self._strict, **options)

    def close(self):
        """Stops every reading under way, from any thread: an iteration that
        is part way raises ValueError at its next item."""
        self._closed = True
        self._first = None
        for stream in list(self._streams):
            stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def open(  # noqa: A001
    source, *, page_lines=_PAGE_LINES, strict=False, keep_commands=False, max_input=MAX_INPUT
) -> Document:
    """Opens a document for reading paragraph by paragraph: a Document.

    source: a path, the document's bytes or a binary file object.
    page_lines: the lines of a page, for Document.pages().
    strict: a document that does not look like one raises NotADocumentError
      at the end of the reading, rather than warning with DoubtWarning.
    keep_commands: keep the embedded commands (<BH=1>, ...) in the text.
    max_input: a larger source is a FileError, as convert's.
    """
    return Document(
        source,
        page_lines=page_lines,
        strict=strict,
        keep_commands=keep_commands,
        max_input=max_input,
    )


# The document's classes are the package's, for help() and repr.
for _named in (Info, Page, Document, open):
    _named.__module__ = __name__.rpartition(".")[0]
