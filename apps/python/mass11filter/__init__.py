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

import atexit
import errno
import io
import os
import stat
import sys
import tempfile
import threading
import warnings
import weakref

from . import _mass11filter as _core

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
    "Error",
    "NotADocumentError",
    "DamagedError",
    "FileError",
    "ModuleFault",
    "NoSuchPageError",
    "DoubtWarning",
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


# --- errors ---


class _OwnMembers(type):
    """help() on the package's exceptions shows what they add, not every
    member of Exception and OSError again."""

    def __dir__(cls):
        own = {name for c in cls.__mro__ if c.__module__ == __name__ for name in vars(c)}
        return sorted(own - {"__dict__", "__weakref__"})


class Error(Exception, metaclass=_OwnMembers):
    """The base of every error this package raises about a document."""


class NotADocumentError(Error):
    """The input does not look like a Mass 11 document (with strict=True)."""


class DamagedError(Error):
    """The input is a Mass 11 document that is damaged (with strict=True)."""


class FileError(Error, OSError):
    """The source cannot be opened or read; errno and filename as OSError has them."""


class ModuleFault(Error):
    """The filter module failed while it read the document.

    The interpreter goes on; the document's run is abandoned.
    """


class NoSuchPageError(Error, IndexError):
    """The page asked for lies beyond the document's last page."""


class DoubtWarning(UserWarning, metaclass=_OwnMembers):
    """The result does not look like a Mass 11 document."""


# --- the module ---

_loaded = None


def _module():
    global _loaded
    if _loaded is None:
        path, error, guarded = _core.load()
        if error:
            raise Error(error)
        _loaded = (path, guarded)
    return _loaded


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


# --- sources ---


# The largest input read, as the command's --max-input: a file, a device, a
# fifo or a stream alike; an endless one fails once it has given this much.
MAX_INPUT = 1 << 30
# A stream is held in memory up to this much, then in an unnamed temporary file.
_HELD_IN_MEMORY = 8 << 20
_CHUNK = 1 << 20


def _too_large(name, limit):
    return FileError(errno.EFBIG, f"{name or 'the document'}: more than {limit} bytes (max_input)")


def _file_error(name, what, cause):
    """A file object's method that raised, as FileError with it as the cause."""
    error = FileError(f"{name or 'the file object'}: {what} failed: {cause}")
    if isinstance(cause, OSError) and cause.errno:
        error = FileError(cause.errno, f"{name or 'the file object'}: {what} failed: {cause}")
    error.filename = name or None
    return error


def _limit(max_input):
    if isinstance(max_input, bool) or not isinstance(max_input, int):
        raise TypeError("max_input takes a number of bytes")
    if max_input < 0:
        raise ValueError("max_input takes a number of bytes, 0 or more")
    return max_input


def _flag(value, name):
    if not isinstance(value, bool):
        raise TypeError(f"{name} takes True or False")
    return value


class _Source:
    """A source as the extension reads it, which can be read again: by path,
    by a duplicate of a file object's descriptor, as bytes, or through the
    file object's own seek and read. None is larger than max_input; with a
    prefix (for identify), no more of a stream is read, and no size is refused."""

    def __init__(self, source, max_input=MAX_INPUT, prefix=None):
        self.keep = source  # the object whose bytes or descriptor are read
        self.name = ""
        self.origin = None  # where a file object read through seeks stood
        self.prefix = prefix
        self.limit = (1 << 64) - 1 if prefix else _limit(max_input)
        if isinstance(source, (bytes, bytearray, memoryview)):
            self._check_size(memoryview(source).nbytes)
            self.recipe = ("bytes", source)
        elif isinstance(source, (str, os.PathLike)):
            path = os.fsencode(os.fspath(source))
            if b"\0" in path:
                raise ValueError("embedded null byte")  # as open() says it
            self.name = os.fsdecode(path)
            self.recipe = self._path_recipe(path)
        elif hasattr(source, "read"):
            self.name = getattr(source, "name", "")
            if not isinstance(self.name, str):
                self.name = ""
            self.recipe = self._file_recipe(source)
        else:
            raise TypeError(
                "a source is a path, bytes or a binary file object, not "
                + type(source).__name__
            )

    def _path_recipe(self, path):
        try:
            mode = os.stat(path).st_mode
        except OSError:
            mode = None  # the extension's open says why
        if mode is None or stat.S_ISREG(mode) or stat.S_ISDIR(mode) or stat.S_ISBLK(mode):
            return ("path", path, self.limit)
        # A device or a fifo is copied here, where Ctrl-C ends a copy that waits.
        fd, errno_value, why = _core.open_stream(path)
        if fd < 0:
            error = FileError(errno_value, f"{self.name}: {why}")
            error.filename = self.name
            raise error
        with os.fdopen(fd, "rb", buffering=0) as f:
            return self._read_stream(f)

    def _check_size(self, size):
        if size > self.limit:
            raise _too_large(self.name, self.limit)

    def _file_recipe(self, f):
        if isinstance(f, io.TextIOBase):
            raise TypeError("a file object for documents is opened in binary mode ('rb')")
        if isinstance(f, io.BytesIO):
            view = f.getbuffer()[f.tell() :]
            self._check_size(view.nbytes)
            return ("bytes", view)
        seekable = False
        try:
            seekable = f.seekable()
        except (AttributeError, OSError, ValueError):
            pass
        mode = None
        try:
            mode = os.fstat(f.fileno()).st_mode
        except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
            pass
        # A device or a fifo may say it seeks, but has no size: it is a stream.
        if seekable and (mode is None or stat.S_ISREG(mode) or stat.S_ISBLK(mode)):
            try:
                origin = f.tell()
                if origin == 0 and mode is not None and stat.S_ISREG(mode):
                    self._check_size(os.fstat(f.fileno()).st_size)
                    return ("descriptor", f.fileno())
                size = f.seek(0, io.SEEK_END) - origin
                f.seek(origin)
            except Exception as error:  # noqa: BLE001 (the caller's method raised)
                raise _file_error(self.name, "seek", error) from error
            self._check_size(size)
            self.origin = origin
            return ("reader", _reader(f, origin), size)
        return self._read_stream(f)

    def _read_stream(self, f):
        """A stream that cannot go back, read once, as the command reads a
        pipe: in memory while it is small, then into an unnamed temporary file,
        never more than the limit."""
        held = bytearray()
        spill = None
        total = 0
        try:
            while True:
                try:
                    chunk = f.read(_CHUNK)
                except Exception as error:  # noqa: BLE001 (the caller's method raised)
                    raise _file_error(self.name, "read", error) from error
                if not isinstance(chunk, (bytes, bytearray)):
                    raise TypeError("a file object for documents gives bytes")
                if not chunk:
                    break
                if self.prefix:
                    chunk = chunk[: self.prefix - total]
                total += len(chunk)
                self._check_size(total)
                if spill is None and len(held) + len(chunk) <= _HELD_IN_MEMORY:
                    held += chunk
                else:
                    if spill is None:
                        spill = tempfile.TemporaryFile()
                        spill.write(held)
                        held = None
                    spill.write(chunk)
                if total == self.prefix:
                    break
        except BaseException:
            if spill is not None:
                spill.close()
            raise
        if spill is None:
            return ("bytes", bytes(held))
        spill.flush()
        self.keep = spill  # closed, and so gone, with this source
        return ("descriptor", spill.fileno())

    def rewind(self, failing=False):
        """Puts a file object read through seeks back where it stood; a seek
        that raises is a FileError, unless another error is on its way."""
        if self.origin is None:
            return
        try:
            with _lock_of(self.keep):
                self.keep.seek(self.origin)
        except Exception as error:  # noqa: BLE001 (the caller's method raised)
            if not failing:
                raise _file_error(self.name, "seek", error) from error

    def title(self):
        # As the file system spells it: a name that is not UTF-8 keeps its bytes.
        return os.fsencode(os.path.basename(self.name)) if self.name else b""

    def label(self):
        return self.name or "the document"


_file_locks = weakref.WeakKeyDictionary()


def _lock_of(f):
    """One lock per file object: a seek and the read after it go together,
    whichever runs or streams read the object at once."""
    try:
        return _file_locks.setdefault(f, threading.Lock())
    except TypeError:  # no weak reference to it: only this run's reads go together
        return threading.Lock()


def _reader(f, origin):
    readinto = getattr(f, "readinto", None)
    lock = _lock_of(f)

    def read_at(position, view):
        with lock:
            f.seek(origin + position)
            if readinto is not None:
                return readinto(view)
            data = f.read(len(view))
            view[: len(data)] = data
            return len(data)

    return read_at


def _source(source, max_input=MAX_INPUT, prefix=None):
    return source if isinstance(source, _Source) else _Source(source, max_input, prefix)


# --- outcomes ---

_DONE, _FAILED, _NO_SUCH_PAGE, _MODULE_FAULT, _READ_FAILED = range(5)


def _outside_level():
    """The stacklevel of the first caller outside this package, for warnings:
    the line that converted or iterated, through however many of our frames."""
    frame, level = sys._getframe(1), 1
    while frame is not None and frame.f_code.co_filename == __file__:
        frame, level = frame.f_back, level + 1
    return level


def _check(source, outcome, errno_value, strict):
    kind, message, doubt, _pages, exception, (verdict, _description) = outcome
    where = source.label()
    if kind == _READ_FAILED:
        if exception is not None and not isinstance(exception, Exception):
            raise exception  # KeyboardInterrupt in a file object's read stays what it is
        if errno_value:
            error = FileError(errno_value, message)
            error.filename = source.name or None
        else:
            error = FileError(message)
        raise error from exception
    if kind == _NO_SUCH_PAGE:
        raise NoSuchPageError(f"{where}: {message}")
    if kind == _MODULE_FAULT:
        raise ModuleFault(f"{where}: {message}")
    if kind != _DONE:
        raise Error(f"{where}: {message}")
    if not doubt:
        return
    text = f"{where}: {doubt}"
    if strict:
        raise (DamagedError if verdict == "damaged" else NotADocumentError)(text)
    warnings.warn(text, DoubtWarning, stacklevel=_outside_level())


def _page_number(page, name="page"):
    if page is None:
        return 0
    if isinstance(page, bool) or not isinstance(page, int):
        raise TypeError(f"{name} is a whole number")
    if page < 1:
        raise ValueError(f"{name} counts from 1")
    if page > 0xFFFFFFFF:
        raise ValueError(f"{name} is at most 4294967295, not {page}")
    return page


# --- the functions ---


def convert(
    source, to="text", *, page=None, page_lines=60, strict=False, max_input=MAX_INPUT, **options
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
        self, source, *, page_lines=60, strict=False, keep_commands=False, max_input=MAX_INPUT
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
    source, *, page_lines=60, strict=False, keep_commands=False, max_input=MAX_INPUT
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
