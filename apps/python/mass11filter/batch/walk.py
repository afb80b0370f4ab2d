# SPDX-License-Identifier: Apache-2.0
"""The inputs, walked on the client as the command walks them."""

from __future__ import annotations

import os
import stat

from .commit import _identity, _is_temporary
from .names import _join, _output_name

def _mirror_name(path):
    name = os.path.basename(path.rstrip("/")) if path.rstrip("/") else "/"
    if name not in (".", "..", "/", ""):
        return name
    name = os.path.basename(os.path.realpath(path))
    return name if name not in ("/", "") else "root"


class _Item:
    __slots__ = ("path", "mirror", "walked", "root", "note", "refusal")

    def __init__(self, path, mirror="", walked=False, root="", note="", refusal=""):
        self.path, self.mirror, self.walked, self.root = path, mirror, walked, root
        self.note, self.refusal = note, refusal


def _not_a_document(path, max_input):
    """The note that skips a file found in a folder when the structural check
    calls it not a document (a note, an index, a scan), so that it never
    takes a document's output; empty when it is taken. As the command's walk
    decides it: a file that cannot be opened or checked, or is larger than
    max_input, is taken, and its conversion says why. At most the check's
    first mebibyte is read."""
    import mass11filter

    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError:
        return ""
    try:
        st = os.fstat(fd)
        # Put there in place of a file since the walk looked: a fifo is not
        # waited for, a device not read.
        if not stat.S_ISREG(st.st_mode) or st.st_size > max_input:
            return ""
        with os.fdopen(fd, "rb", buffering=0, closefd=False) as f:
            identity = mass11filter.identify(f)
    except Exception:  # noqa: BLE001 (unreadable: its conversion fails with the reason)
        return ""
    finally:
        os.close(fd)
    if identity.kind != "not_a_document":
        return ""
    return f"{path}: {identity.description}; skipped (--all-files converts it)"


def _walk(names, recursive, extension, output_folder_identity, follow_links=False,
          skip_found=None):
    """The inputs in the command's order: each name, and with recursive the
    files of each folder in sorted order; temporary files never; links out of
    the folder named not followed; the output folder not walked. skip_found:
    for a file found in a folder, the note that skips it, or empty."""
    several = len(names) > 1
    for name in names:
        try:
            st = os.stat(name)
        except OSError:
            st = None
        if st is None or not stat.S_ISDIR(st.st_mode):
            yield _Item(name)
            continue
        if not recursive:
            yield _Item(name, refusal=f"{name} is a folder: -r converts the files in it")
            continue
        if _identity(st) == output_folder_identity:
            yield _Item(name, refusal=f"{name} is the output folder itself: its outputs would "
                        "be among its inputs (-o must name another folder)")
            continue
        real_root = os.path.realpath(name)
        yield from _walk_folder(name, _mirror_name(name) if several else "", name, real_root,
                                [(name, _identity(st))], extension, output_folder_identity,
                                follow_links, skip_found)


def _walk_folder(path, mirror, root, real_root, above, extension, output_identity, follow_links,
                 skip_found):
    try:
        entries = sorted(os.scandir(path), key=lambda e: os.fsencode(e.name))
    except OSError as e:
        yield _Item(path, refusal=f"{path}: {e.strerror}")
        return
    outputs = {}
    for entry in entries:
        if _is_temporary(entry.name):
            continue
        child, child_mirror = _join(path, entry.name), _join(mirror, entry.name)
        try:
            regular = entry.is_file(follow_symlinks=False)
        except OSError:
            regular = False
        if not regular:
            if entry.is_symlink() and not follow_links:
                target = os.path.realpath(child)
                inside = target == real_root or target.startswith(real_root.rstrip("/") + "/")
                if os.path.exists(child) and not inside:
                    yield _Item(child, note=f"{child}: a link out of the folder, to {target}: "
                                "not followed (--follow-links follows it)")
                    continue
            try:
                st = os.stat(child)
            except OSError as e:
                yield _Item(child, refusal=f"{child}: {e.strerror}")
                continue
            if stat.S_ISDIR(st.st_mode):
                identity = _identity(st)
                around = [folder for folder, known in above if known == identity]
                if around:
                    yield _Item(child, note=f"{child}: a link to the folder {around[0]} around "
                                "it: not followed")
                    continue
                if identity == output_identity:
                    continue
                yield from _walk_folder(child, child_mirror, root, real_root,
                                        above + [(child, identity)],
                                        extension, output_identity, follow_links,
                                        skip_found)
                continue
            if not stat.S_ISREG(st.st_mode):
                kind = ("a named pipe" if stat.S_ISFIFO(st.st_mode)
                        else "a device" if stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode)
                        else "a socket" if stat.S_ISSOCK(st.st_mode) else "not a regular file")
                yield _Item(child, note=f"{child}: {kind}: skipped")
                continue
        note = skip_found(child) if skip_found else ""
        if note:  # before its output is claimed
            yield _Item(child, note=note)
            continue
        item = _Item(child, child_mirror, True, root)
        out = _output_name(entry.name, extension)
        if out in outputs:
            item.refusal = f"{child}: its output is already that of {outputs[out]}"
        else:
            outputs[out] = child
        yield item

class _InputIndex:
    """Every input by its identity, gathered the first time an output that
    exists already must be compared with them."""

    def __init__(self, walk):
        self._walk = walk
        self._names = None

    def find(self, identity):
        if self._names is None:
            self._names = {}
            for item in self._walk():
                if item.note:
                    continue
                try:
                    self._names.setdefault(_identity(os.stat(item.path)), item.path)
                except OSError:
                    pass
        return self._names.get(identity, "")

