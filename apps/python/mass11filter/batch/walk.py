# SPDX-License-Identifier: Apache-2.0
"""The inputs, walked on the client as the command walks them."""

from __future__ import annotations

import os
import stat

from .commit import _identity, _is_temporary
from .names import _join, _output_name


def _match_one(pattern, i, c):
    """One element of a pattern at i (a byte, ?, \\x or [...]) against the
    byte c: whether it matches, and where the pattern goes on."""
    p = pattern[i]
    if p == ord("?"):
        return c != ord("/"), i + 1
    if p == ord("\\") and i + 1 < len(pattern):
        return pattern[i + 1] == c, i + 2
    if p == ord("["):
        r = i + 1
        negate = r < len(pattern) and pattern[r] in b"!^"
        if negate:
            r += 1
        first, found = r, False
        while r < len(pattern) and (pattern[r] != ord("]") or r == first):
            if r + 2 < len(pattern) and pattern[r + 1] == ord("-") and pattern[r + 2] != ord("]"):
                found = found or pattern[r] <= c <= pattern[r + 2]
                r += 3
            else:
                found = found or pattern[r] == c
                r += 1
        if r < len(pattern):  # at its closing bracket
            return found != negate and c != ord("/"), r + 1
        # Without its closing bracket a '[' stands for itself.
    return p == c, i + 1


def _matches_glob(pattern: bytes, name: bytes) -> bool:
    """The command's --match: *, ?, [...] and [!...] over bytes, case
    counting; neither * nor ? nor a set takes a '/'."""
    i = n = 0
    star = resume = None  # just after the last '*'; the first byte it has not taken
    while n < len(name):
        if i < len(pattern) and pattern[i] == ord("*"):
            i += 1
            star, resume = i, n
            continue
        if i < len(pattern):
            matched, after = _match_one(pattern, i, name[n])
            if matched:
                i, n = after, n + 1
                continue
        if star is not None and name[resume] != ord("/"):
            i = star  # the '*' takes one more byte
            resume += 1
            n = resume
        else:
            return False
    while i < len(pattern) and pattern[i] == ord("*"):
        i += 1
    return i == len(pattern)


class _Taking:
    """What a walk takes. follow_links: links that lead out of a folder
    walked are followed; skip_found: for a file found in a folder, the note
    that skips it, or empty; globs: a file found or listed must match one
    (none: all); listed_from: the names from this index on came from a list;
    skip_extension: files found that end in it are not taken (each would be
    its own output)."""

    __slots__ = ("follow_links", "skip_found", "globs", "listed_from", "skip_extension")

    def __init__(self, follow_links=False, skip_found=None, globs=(), listed_from=None,
                 skip_extension=""):
        self.follow_links, self.skip_found = follow_links, skip_found
        self.globs = [os.fsencode(g) for g in globs]
        self.listed_from, self.skip_extension = listed_from, skip_extension

    def taken(self, relative, base):
        """relative: the path below the place the folder is mirrored to (the
        name as listed, for a listed file); base: its last name."""
        if not self.globs:
            return True
        relative, base = os.fsencode(relative), os.fsencode(base)
        return any(_matches_glob(g, relative if b"/" in g else base) for g in self.globs)


def _last_name(path):
    while len(path) > 1 and path.endswith("/"):
        path = path[:-1]
    return path.rsplit("/", 1)[-1]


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


def _walk(names, recursive, extension, output_folder_identity, taking):
    """The inputs in the command's order: each name, and with recursive the
    files of each folder in sorted order; temporary files never; links out of
    the folder named not followed; the output folder not walked; only what
    taking takes of the files found and listed."""
    several = len(names) > 1
    for index, name in enumerate(names):
        try:
            st = os.stat(name)
        except OSError:
            st = None
        if st is None or not stat.S_ISDIR(st.st_mode):
            # The conversion names what is wrong with a file that cannot be read.
            listed = taking.listed_from is not None and index >= taking.listed_from
            if not listed or name == "-" or taking.taken(name, _last_name(name)):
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
                                taking)


def _walk_folder(path, mirror, root, real_root, above, extension, output_identity, taking):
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
            if entry.is_symlink() and not taking.follow_links:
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
                                        extension, output_identity, taking)
                continue
            if not stat.S_ISREG(st.st_mode):
                kind = ("a named pipe" if stat.S_ISFIFO(st.st_mode)
                        else "a device" if stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode)
                        else "a socket" if stat.S_ISSOCK(st.st_mode) else "not a regular file")
                yield _Item(child, note=f"{child}: {kind}: skipped")
                continue
        ending = taking.skip_extension
        if ending and len(entry.name) > len(ending) and entry.name.endswith(ending):
            continue
        if not taking.taken(child_mirror, entry.name):
            continue
        note = taking.skip_found(child) if taking.skip_found else ""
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

