# SPDX-License-Identifier: Apache-2.0
"""The package's errors and its warning (mass11filter re-exports them)."""

from __future__ import annotations

# The errors are the package's, for help(), repr and pickling.
_PACKAGE = __name__.rpartition(".")[0]

__all__ = [
    "Error",
    "NotADocumentError",
    "DamagedError",
    "FileError",
    "ModuleFault",
    "NoSuchPageError",
    "DoubtWarning",
]


class _OwnMembers(type):
    """help() on the package's exceptions shows what they add, not every
    member of Exception and OSError again."""

    def __dir__(cls):
        own = {name for c in cls.__mro__ if c.__module__ == _PACKAGE for name in vars(c)}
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


for _name in __all__:
    globals()[_name].__module__ = _PACKAGE
