# SPDX-License-Identifier: Apache-2.0
"""A run's outcome as the extension gives it, turned into what the caller
sees: the result, an exception, or a DoubtWarning."""

from __future__ import annotations

import os
import sys
import warnings

from . import _mass11filter as _core
from ._errors import (
    DamagedError,
    DoubtWarning,
    Error,
    FileError,
    ModuleFault,
    NoSuchPageError,
    NotADocumentError,
)

# The lines of a page, as every front end counts them.
_PAGE_LINES = _core.PAGE_LINES

# The package's own files, whose frames a warning passes over (not batch.py's,
# which is a caller like any other).
_OWN_FILES = {
    os.path.join(os.path.dirname(__file__), name)
    for name in ("__init__.py", "_errors.py", "_loading.py", "_sources.py", "_outcomes.py",
                 "_document.py")
}

_DONE, _FAILED, _NO_SUCH_PAGE, _MODULE_FAULT, _READ_FAILED = range(5)


def _outside_level():
    """The stacklevel of the first caller outside this package, for warnings:
    the line that converted or iterated, through however many of our frames."""
    frame, level = sys._getframe(1), 1
    while frame is not None and frame.f_code.co_filename in _OWN_FILES:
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
