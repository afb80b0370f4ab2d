# SPDX-License-Identifier: Apache-2.0
"""Outputs: claimed by identity on the client before the work is sent, and
committed on a worker from a temporary file beside the final name, never
replacing anything but the file the client saw there."""

from __future__ import annotations

import errno
import os
import secrets
import stat

from .names import _join, _output_name

# --- temporary files: the form every walk of the command and of this module skips ---

_TEMPORARY_ENDINGS = (".txt", ".html", ".md", ".json", ".jsonl", ".odt", ".pdf", ".docx", ".epub")


def _is_temporary(name: str) -> bool:
    """.mass11-PID-XXXXXX (the command's) or .NAME.EXT.XXXXXX (this module's)."""
    if name.startswith(".mass11-") and len(name) >= 17 and name[-7] == "-":
        number = name[8:-7]
        if number.isdigit() and name[-6:].isalnum() and name[-6:].isascii():
            return True
    if len(name) < 9 or name[0] != "." or name[-7] != ".":
        return False
    if not (name[-6:].isalnum() and name[-6:].isascii()):
        return False
    output = name[1:-7]
    return any(len(output) > len(e) and output.endswith(e) for e in _TEMPORARY_ENDINGS)


def _temporary_of(name: str, extension: str) -> bool:
    """name is a temporary file of this module's form for an output of the format."""
    return (
        _is_temporary(name)
        and not name.startswith(".mass11-")
        and name[1:-7].endswith(extension)
    )


# The old form, which no cleaner removes by its process number: the workers
# of a cluster live on many machines, where a number means nothing.
def _temporary_name(output_path: str) -> str:
    folder, name = os.path.split(output_path)
    tail = "".join(secrets.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(6))
    return os.path.join(folder, "." + name + "." + tail)


# --- one document, on a worker ---


def _identity(st):
    return (st.st_dev, st.st_ino)


def _same_bytes(path, other):
    """Whether the files at path and other hold the same bytes."""
    try:
        with open(path, "rb") as a, open(other, "rb") as b:
            if os.fstat(a.fileno()).st_size != os.fstat(b.fileno()).st_size:
                return False
            while True:
                chunk = a.read(1 << 20)
                if chunk != b.read(1 << 20):
                    return False
                if not chunk:
                    return True
    except OSError:
        return False


_RENAME_NOREPLACE = 1


def _link_without_replacing(temporary, final):
    """Gives the temporary file the final name unless that name exists
    (FileExistsError). A hard link where the file system has them; else
    renameat2 with RENAME_NOREPLACE."""
    try:
        os.link(temporary, final, follow_symlinks=False)
        os.unlink(temporary)
        return
    except FileExistsError:
        raise
    except OSError as e:
        if e.errno not in (errno.EPERM, errno.EOPNOTSUPP, errno.ENOSYS, errno.EMLINK):
            raise
    import ctypes

    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd = -100
    if libc.renameat2(at_fdcwd, os.fsencode(temporary), at_fdcwd, os.fsencode(final),
                      _RENAME_NOREPLACE) != 0:
        code = ctypes.get_errno()
        if code == errno.EEXIST:
            raise FileExistsError(code, os.strerror(code), final)
        raise OSError(code, "neither a hard link nor a rename without replacing: "
                      + os.strerror(code), final)


def _commit(temporary, entry):
    """Commits the temporary file as the entry's output; returns a failure
    message or None. Only the file the client saw there is replaced; a file
    that is there otherwise is taken when it holds these very bytes (this
    document's output, committed by an attempt whose worker died before its
    result came back), and left alone when it does not."""
    final = entry["write"]
    expected = entry["expect"]
    try:
        st = os.lstat(final)
    except FileNotFoundError:
        st = None
    if st is not None and expected is not None and _identity(st) == tuple(expected):
        os.rename(temporary, final)
        return None
    if st is None:
        try:
            _link_without_replacing(temporary, final)
            return None
        except FileExistsError:
            pass
    same = _same_bytes(final, temporary)
    os.unlink(temporary)
    if same:
        return None
    return (f"{entry['input']}: its output {entry['output']} appeared while it was converted: "
            "not replaced")



def _output_key(path):
    folder, name = os.path.split(path)
    try:
        st = os.stat(folder or ".")
    except OSError:
        return "path:" + path
    return f"{st.st_dev}:{st.st_ino}/{name}"



def _folder_of(path):
    """The folder an output beside path goes into, as the command names it."""
    slash = path.rfind("/")
    return "." if slash < 0 else "/" if slash == 0 else path[:slash]


class _Claims:
    """The outputs of a run, claimed on the client before any work is sent:
    the entry a worker is given for an input, or None when the input is
    finished here (refused: called with the input, its output or None, the
    message and the status). output: the output folder; None: each output
    beside its input."""

    def __init__(self, output, extension, several, skip_existing, report_key, index, refused):
        self.output, self.extension, self.several = output, extension, several
        self.skip_existing, self.report_key, self.index = skip_existing, report_key, index
        self.refused = refused
        self.claims = {}  # outputs of named inputs and the trees' tops, by key
        self.swept = set()  # output folders whose left temporaries are removed

    def sweep(self, folder):
        """Removes the temporaries of this module's form that a worker left when it died.
        Beside the inputs, in folders that are the user's, only those of an output that
        this run writes there: one of a file that the folder holds."""
        try:
            names = os.listdir(folder or ".")
        except OSError:
            return
        ours = None
        if self.output is None:
            ours = {_output_name(name, self.extension) for name in names
                    if not _is_temporary(name)}
        for name in names:
            if _temporary_of(name, self.extension) and (ours is None or name[1:-7] in ours):
                try:
                    os.unlink(os.path.join(folder, name))
                except OSError:
                    pass

    def sweep_all(self):
        for folder in self.swept:
            self.sweep(folder)

    def plan(self, item):
        """The entry for an input, or None when it is finished here."""
        refused, output, extension = self.refused, self.output, self.extension
        if item.note:
            refused(item.path, None, item.note, "skipped")
            return None
        if item.refusal:
            refused(item.path, None, item.refusal)
            return None
        if output is None:  # beside its input; a file found is claimed by its folder's walk
            out = _join(_folder_of(item.path), _output_name(item.path, extension))
            if not item.walked:
                holder = self.claims.setdefault(_output_key(out), item.path)
                if holder != item.path:
                    refused(item.path, out, f"{item.path}: its output {out} is already that of "
                            f"{holder} ({out})")
                    return None
        elif item.walked:
            below = os.path.dirname(item.mirror)
            out = _join(output, _join(below + "/" if below else "", _output_name(item.mirror,
                                                                                 extension)))
            if self.several:
                top = item.mirror.split("/", 1)[0]
                key = _output_key(_join(output, top))
                holder = self.claims.setdefault(("tree", key), item.root)
                if holder != item.root:
                    refused(item.path, out, f"{item.path}: its output {out} is in the tree of "
                            f"{holder}")
                    return None
        else:
            out = _join(output, _output_name(item.path, extension))
            key = _output_key(out)
            holder = self.claims.setdefault(key, item.path)
            if holder != item.path:
                refused(item.path, out, f"{item.path}: its output {out} is already that of "
                        f"{holder} ({out})")
                return None
        if self.report_key is not None and _output_key(out) == self.report_key:
            refused(item.path, out, f"{item.path}: its output {out} is the report: not written")
            return None
        try:
            in_st = os.stat(item.path)
        except OSError as e:
            refused(item.path, out, f"{item.path}: {e.strerror}")
            return None
        write = out
        if os.path.islink(out):  # the file it leads to is the one replaced
            write = os.path.realpath(out)
        # Every folder the run writes into, whether or not this input is
        # skipped: a worker that died may have left a temporary file beside an
        # output that another worker then committed.
        folder = os.path.dirname(write)
        if folder not in self.swept:
            self.swept.add(folder)
            self.sweep(folder)
        expect = None
        try:
            st = os.stat(write)
        except OSError:
            st = None
        if st is not None:
            if _identity(st) == _identity(in_st):
                refused(item.path, out, f"{out} is the input {item.path} itself: not written")
                return None
            other = self.index.find(_identity(st))
            if other:
                refused(item.path, out, f"{item.path}: its output {out} is the input {other}: "
                        "not written")
                return None
            if stat.S_ISDIR(st.st_mode):
                refused(item.path, out, f"{item.path}: its output {out} is a folder")
                return None
            if not stat.S_ISREG(st.st_mode):
                refused(item.path, out, f"{item.path}: its output {out} is not a regular file: "
                        "not written")
                return None
            if self.skip_existing:
                refused(item.path, out, f"{out} exists: skipped", "skipped", quiet_note=True)
                return None
            expect = _identity(st)
        # The workers' folder is not the client's: they are given whole paths.
        return {"input": item.path, "read": os.path.abspath(item.path), "output": out,
                "write": os.path.abspath(write), "expect": expect, "size": in_st.st_size}
