# SPDX-License-Identifier: Apache-2.0
"""Names as the command shows and records them, and its messages."""

from __future__ import annotations

import os
import sys

def _utf8_escaped(name: bytes) -> str:
    """The name as text, each byte that is not UTF-8 written \\xHH."""
    out, i = [], 0
    while i < len(name):
        try:
            out.append(name[i:].decode("utf-8"))
            break
        except UnicodeDecodeError as bad:
            out.append(name[i : i + bad.start].decode("utf-8"))
            out.append("\\x%02X" % name[i + bad.start])
            i += bad.start + 1
    return "".join(out)


_NAMED = {7: "\\a", 8: "\\b", 9: "\\t", 10: "\\n", 11: "\\v", 12: "\\f", 13: "\\r"}


def _terminal_safe(text: str) -> str:
    """Control characters (C0, DEL, C1) and bytes that are not UTF-8 as escapes."""
    out = []
    for c in text:
        code = ord(c)
        if 0xDC80 <= code <= 0xDCFF:  # a byte that was not UTF-8 (surrogateescape)
            out.append("\\%03o" % (code - 0xDC00))
        elif code < 0x20 or code == 0x7F:
            out.append(_NAMED.get(code, "\\%03o" % code))
        elif 0x80 <= code <= 0x9F:
            out.extend("\\%03o" % b for b in c.encode("utf-8"))
        else:
            out.append(c)
    return "".join(out)


def _say(text: str) -> None:
    sys.stderr.write("mass11: " + _terminal_safe(text) + "\n")
    sys.stderr.flush()


def _output_name(name, extension):
    base = os.path.basename(name)
    dot = base.rfind(".")
    if dot > 0:
        base = base[:dot]
    return base + extension


def _join(folder, name):
    if not folder:
        return name
    return folder + name if folder.endswith("/") else folder + "/" + name
