# SPDX-License-Identifier: Apache-2.0
"""The filter module, loaded once, on the first call that needs it."""

from __future__ import annotations

from . import _mass11filter as _core
from ._errors import Error

_loaded = None


def _module():
    global _loaded
    if _loaded is None:
        path, error, guarded = _core.load()
        if error:
            raise Error(error)
        _loaded = (path, guarded)
    return _loaded
