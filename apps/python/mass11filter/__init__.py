# SPDX-License-Identifier: Apache-2.0
"""Read Mass 11 word-processing documents from Python.

The filter module reads the document; the host's document model gives it its
meaning; a writer per format turns it into text, HTML, Markdown, pandoc's
JSON tree, DOCX, EPUB, OpenDocument, PDF or a trace of the calls. The
filter runs without the GIL, so threads convert documents in parallel.

    >>> import mass11filter
    >>> mass11filter.convert("memo.m11")                    # the text, as str
    >>> mass11filter.convert("memo.m11", "html", font="mono")
    >>> for paragraph in mass11filter.open("memo.m11"):     # streamed
    ...     print(paragraph.role, paragraph.style.alignment, paragraph.text)

A source is a path (str or os.PathLike), the document's bytes (bytes,
bytearray, memoryview) or a binary file object. Errors are mass11filter.Error
and its subclasses; a result that does not look like a document is warned
about with DoubtWarning (strict=True raises NotADocumentError instead).
"""

from __future__ import annotations

from . import _errors
from . import _mass11filter as _core
from ._document import Document, Info, Page, open  # noqa: A004 (the package's open)
from ._errors import *  # noqa: F403 (every error, as _errors.__all__ names them)
from ._loading import _module
from ._outcomes import _PAGE_LINES, _check, _page_number
from ._sources import MAX_INPUT, _flag, _source

__all__ = [
    "convert",
    "open",
    "identify",
    "formats",
    "Identity",
    "Document",
    "Page",
    "Info",
    "Format",
    "Paragraph",
    "PageBreak",
    "Style",
    "TabStop",
    "Inline",
    *_errors.__all__,
]

__version__ = _core.__version__

Paragraph = _core.Paragraph
PageBreak = _core.PageBreak
Style = _core.Style
TabStop = _core.TabStop
Inline = _core.Inline

# The document model's classes are the package's, for help() and repr.
for _cls in (Paragraph, PageBreak, Style, TabStop, Inline):
    _cls.__module__ = __name__


def __dir__():
    """The package's interface: help() and completion show no private name."""
    return sorted(__all__ + ["__version__", "__doc__", "__file__", "__name__", "__path__"])


class Format:
    """An output format of the registry: its name, file extension, one-line
    description, whether its result is bytes (binary) rather than str, and its
    options as {keyword: (kind, description, default)}, kind being "bool",
    "int", "str" (one of the values the description names) or "bytes"."""

    __slots__ = ("name", "extension", "description", "binary", "options")

    def __init__(self, name, extension, description, binary, options):
        self.name = name
        self.extension = extension
        self.description = description
        self.binary = binary
        self.options = {o[0]: tuple(o[1:]) for o in options}

    def __repr__(self):
        return f"Format({self.name!r}, options={sorted(self.options)!r})"


def formats() -> dict:
    """Every output format, by name: {"text": Format(...), "html": ...}."""
    return {f[0]: Format(*f) for f in _core.formats()}


# --- the functions ---


def convert(
    source,
    to="text",
    *,
    page=None,
    page_lines=_PAGE_LINES,
    strict=False,
    max_input=MAX_INPUT,
    **options,
):
    """Converts a document to the format named by to.

    source: a path, the document's bytes or a binary file object.
    to: a format of formats() ("text", "html", "md", "pandoc", "docx",
      "docx-pandoc", "epub", "trace", "odt", "pdf").
    page: only that page (1 = the first), a page being page_lines lines.
    strict: raise NotADocumentError rather than warn with DoubtWarning when the
      result does not look like a document.
    max_input: a larger source (a file, a device, a fifo, a stream) is a
      FileError (errno EFBIG), as the command's --max-input (default 1 GiB).
    options: the format's options as keywords (formats()[to].options), e.g.
      layout=True and width=72 for text, font="mono" for html.

    Returns str, or bytes for a binary format (odt, pdf, docx, docx-pandoc, epub). The GIL
    is released while the filter runs (documents under 64 KiB keep it); a
    signal's handler (Ctrl-C's KeyboardInterrupt) runs as the document is
    read, and what it raises ends the conversion.
    """
    _module()
    strict = _flag(strict, "strict")
    page, page_lines = _page_number(page), _page_number(page_lines, "page_lines")
    src = _source(source, max_input)
    failing = True
    try:
        (outcome, errno_value), result = _core.convert(
            src.recipe, to, page, page_lines, options, src.title()
        )
        failing = False
    finally:
        src.rewind(failing)
    _check(src, outcome, errno_value, strict)
    return result


class Identity:
    """What the structural check makes of a file, before any conversion.

    kind: "document", "damaged" (a document up to good_bytes, then bytes that
    are not records) or "not_a_document"; reason: why, in a few words (empty
    for a document); mime_type: "application/x-mass11" for documents, damaged
    ones included, else "application/octet-stream"."""

    __slots__ = ("kind", "reason", "description", "mime_type", "good_bytes")

    def __init__(self, kind, reason, description, mime_type, good_bytes):
        self.kind = kind
        self.reason = reason
        self.description = description
        self.mime_type = mime_type
        self.good_bytes = good_bytes

    @property
    def is_document(self):
        return self.kind == "document"

    def __str__(self):
        return self.description

    def __repr__(self):
        return f"Identity({self.kind!r}, {self.reason!r}, mime_type={self.mime_type!r})"


def identify(source) -> Identity:
    """Tells a Mass 11 document from a file that is not one, from its records
    alone (at most its first mebibyte is read, of a stream too, as the
    command's identify reads it), without converting it."""
    _module()
    src = _source(source, prefix=_core.CHECKED_BYTES)
    failing = True
    try:
        verdict, failure = _core.identify(src.recipe)
        failing = False
    finally:
        src.rewind(failing)
    if failure is not None:
        outcome, errno_value = failure
        _check(src, outcome, errno_value, False)
    return Identity(*verdict)
