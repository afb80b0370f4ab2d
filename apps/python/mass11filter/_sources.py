# SPDX-License-Identifier: Apache-2.0
"""Sources as the extension reads them: a path, bytes or a file object, each
readable again, never more than max_input."""

from __future__ import annotations

import errno
import io
import os
import stat
import tempfile
import threading
import weakref

from . import _mass11filter as _core
from ._errors import FileError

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
