# SPDX-License-Identifier: Apache-2.0
"""A batch of documents converted on a Dask cluster, with the command's promises.

    python3 -m mass11filter.batch pdf -r -o converted archive \\
        --scheduler tcp://scheduler:8786 --report run.jsonl --skip-existing

does what ``mass11 pdf -r -o converted archive --report run.jsonl
--skip-existing`` does, on the workers of a cluster that share the file system
of the inputs and outputs (docs/cluster.md). From Python:

    from dask.distributed import Client
    from mass11filter import batch
    summary = batch.run("pdf", ["archive"], "converted", client=Client("tcp://scheduler:8786"),
                        report="run.jsonl", skip_existing=True)

The client walks the inputs and claims every output before it sends the work:
an output is never an input (compared by device and inode), never the report,
never that of two inputs. A worker writes each output under a temporary name
beside the final one and commits it without replacing anything but the file
the client saw there; a rerun of a task (its worker died) finds its own
output committed already and takes it, so nothing is written or counted
twice. The client writes the report, one line per input as its result comes
back, and says the summary in the command's words. With no client, a local
cluster of worker processes does the work.
"""

from __future__ import annotations

import argparse
import base64
import errno
import json
import os
import secrets
import signal
import stat
import sys
import tempfile
import time

__all__ = ["run", "main", "Summary", "Interrupted"]

# --- names as the command shows and records them ---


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


def _convert_one(entry, settings):
    """One input converted and committed: its line of the report, as a dict."""
    import mass11filter
    from mass11filter import _core

    started = time.perf_counter()
    result = {"status": "failed", "message": "", "input_bytes": 0, "output_bytes": 0,
              "lines": 0, "pages": 0}
    path = entry["input"]  # as the run names it; entry["read"] is where it is
    temporary = None
    try:
        fd = os.open(entry["read"], os.O_RDONLY | os.O_CLOEXEC)
    except OSError as e:
        result["message"] = f"{path}: {e.strerror}"
        return _timed(result, started)
    try:
        before = os.fstat(fd)
        if not stat.S_ISREG(before.st_mode):
            result["message"] = f"{path}: not a regular file"
            return _timed(result, started)
        # Refused unread, as the command refuses it: no byte of it counted.
        if before.st_size > settings["max_input"]:
            result["message"] = f"{path}: more than {settings['max_input']} bytes (--max-input)"
            return _timed(result, started)
        result["input_bytes"] = before.st_size
        mass11filter._module()
        folder = os.path.dirname(entry["write"])
        if folder:
            os.makedirs(folder, exist_ok=True)
        temporary = _temporary_name(entry["write"])
        out = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        try:
            # Written straight into the file: memory stays flat whatever its size.
            title = os.fsencode(os.path.basename(path))
            (outcome, _errno), lines, written = _core.convert_to_descriptor(
                ("descriptor", fd), settings["format"], dict(settings["options"]), title, out)
        finally:
            os.close(out)
        kind, message, doubt, pages, _exception, _verdict = outcome
        after = os.fstat(fd)
        try:
            named = os.stat(entry["read"])
        except OSError:
            named = None
        if kind != 0:
            result["message"] = f"{path}: {message}"
            return _timed(result, started)
        changed = (after.st_size != before.st_size or after.st_mtime_ns != before.st_mtime_ns
                   or named is None or _identity(named) != _identity(before))
        if changed:
            result["message"] = f"{path} changed while it was converted"
            return _timed(result, started)
        failure = _commit(temporary, entry)
        temporary = None
        if failure:
            result["message"] = failure
            return _timed(result, started)
        result.update(lines=lines, pages=pages, output_bytes=written)
        if doubt:
            result.update(status="warned", message=f"{path}: {doubt}")
        else:
            result["status"] = "converted"
        return _timed(result, started)
    except Exception as e:  # one input that cannot be converted must not stop the others
        result["status"] = "failed"
        result["message"] = f"{path}: {e}"
        return _timed(result, started)
    finally:
        os.close(fd)
        if temporary is not None:
            try:
                os.unlink(temporary)
            except OSError:
                pass


def _timed(result, started):
    result["milliseconds"] = round((time.perf_counter() - started) * 1000, 3)
    return result


def _convert_group(entries, settings):
    """A task: its documents one after the other, each result as it ends."""
    if settings.get("source_date") is not None:
        # Every attempt at a document gives the same bytes, so that a rerun
        # finds its own output and takes it.
        os.environ["SOURCE_DATE_EPOCH"] = settings["source_date"]
    return [_convert_one(entry, settings) for entry in entries]


# --- the inputs, walked on the client as the command walks them ---


def _output_name(name, extension):
    base = os.path.basename(name)
    dot = base.rfind(".")
    if dot > 0:
        base = base[:dot]
    return base + extension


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


def _join(folder, name):
    if not folder:
        return name
    return folder + name if folder.endswith("/") else folder + "/" + name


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


def _output_key(path):
    folder, name = os.path.split(path)
    try:
        st = os.stat(folder or ".")
    except OSError:
        return "path:" + path
    return f"{st.st_dev}:{st.st_ino}/{name}"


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


# --- the run ---


class Summary:
    """A run's counts, each input in exactly one of the four."""

    __slots__ = ("files", "converted", "warned", "skipped", "failed", "bytes_read", "seconds",
                 "interrupted", "report_failed")

    def __init__(self):
        self.files = self.converted = self.warned = self.skipped = self.failed = 0
        self.bytes_read = 0
        self.seconds = 0.0
        self.interrupted = False
        self.report_failed = False  # the report ends early: the run fails

    def line(self):
        return (f"{self.files} files: {self.converted} converted, {self.warned} warned about, "
                f"{self.skipped} skipped, {self.failed} failed; {self.bytes_read / 1e6:.1f} MB "
                f"read in {self.seconds:.2f} s")

    def __repr__(self):
        return f"Summary({self.line()!r})"


class _Report:
    """One JSON object per input, each written whole with one write the moment
    its result is here; a failed write ends the report at its last whole line."""

    def __init__(self, path):
        self.path = path
        self.fd = None
        self.written = 0
        if path:
            self.fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o666)
        self.failed = False

    def add(self, input_path, output_path, result):
        if self.fd is None:
            return
        line = {}
        _add_name(line, "input", input_path)
        if output_path is None:
            line["output"] = None
        else:
            _add_name(line, "output", output_path)
        line["status"] = result["status"]
        line["message"] = _utf8_escaped(os.fsencode(result["message"]))
        for key in ("input_bytes", "output_bytes", "lines", "pages"):
            line[key] = result[key]
        line["milliseconds"] = float(result["milliseconds"])
        text = (json.dumps(line, ensure_ascii=False, separators=(",", ":")) + "\n").encode()
        try:
            n = os.write(self.fd, text)
        except OSError as e:
            n, why = -1, e.errno
        else:
            why = errno.ENOSPC
        if n == len(text):
            self.written += n
            return
        try:
            os.ftruncate(self.fd, self.written)
        except OSError:
            pass
        _say(f"cannot write the report {self.path}: {os.strerror(why)}; it ends at its last "
             "whole line")
        os.close(self.fd)
        self.fd = None
        self.failed = True

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def _add_name(line, key, path):
    raw = os.fsencode(path)
    text = _utf8_escaped(raw)
    line[key] = text
    if text.encode("utf-8") != raw:
        line[key + "_base64"] = base64.b64encode(raw).decode()


# Tasks: a group of documents closes when its estimated time reaches
# TASK_SECONDS (from the times of the documents finished so far, per input
# byte), or at GROUP_FILES documents; a document estimated at more goes alone.
# A task costs the scheduler and its messages about a millisecond
# (bench/results/dask.txt), about a hundredth of the work it carries.
TASK_SECONDS = 0.1
GROUP_FILES = 1024
FIRST_GROUP = 4  # documents a task carries before any time is known


class _Grouping:
    """Documents into tasks by their estimated time."""

    def __init__(self, files, seconds):
        self.files, self.seconds = files, seconds
        self.spent, self.read, self.counted = 0.0, 0, 0

    def learn(self, result):
        if result["status"] in ("converted", "warned"):
            self.spent += result["milliseconds"] / 1000
            self.read += result["input_bytes"]
            self.counted += 1

    def estimate(self, size):
        """Seconds for a document of size bytes; None before any is known."""
        if self.counted == 0:
            return None
        return (self.spent / self.counted) * 0.2 + self.spent / max(self.read, 1) * size * 0.8

    def groups(self, entries):
        group, seconds = [], 0.0
        for entry in entries:
            guess = self.estimate(entry["size"])
            if guess is not None and guess >= self.seconds:
                yield [entry]
                continue
            group.append(entry)
            seconds += guess or 0.0
            full = len(group) >= FIRST_GROUP if guess is None else seconds >= self.seconds
            if full or len(group) >= self.files:
                yield group
                group, seconds = [], 0.0
        if group:
            yield group


# Times a document is sent alone before the end of its workers fails it.
ATTEMPTS_ALONE = 3


def _local_client(workers):
    from dask.distributed import Client, LocalCluster
    import dask

    # A document that kills its worker twice is not tried again. The workers'
    # scratch folders are the run's own, removed after it.
    scratch = tempfile.TemporaryDirectory(prefix="mass11-batch-")
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                               processes=True, dashboard_address=":0",
                               local_directory=scratch.name)
    cluster.scratch = scratch
    return Client(cluster), cluster


def run(format, inputs, output, *, client=None, report=None, skip_existing=False,
        recursive=True, options=None, workers=None, max_input=1 << 30, quiet=False,
        force=False, follow_links=False, all_files=False, group_files=GROUP_FILES,
        task_seconds=TASK_SECONDS):
    """Converts the inputs (files, and with recursive the folders' trees) to
    format, into the folder output, on client's cluster (none: a local cluster
    of workers worker processes). options: the format's, as mass11filter.convert
    takes them. follow_links: links that lead out of a folder walked are
    followed. all_files: the files found in folders that are not documents
    are converted too (each with its warning); without it each is skipped
    with a note. A file named in inputs is always converted. Returns the Summary; the report (a path) gets a line per input
    in the command's form; messages and the summary go to standard error
    (quiet leaves the summary out)."""
    import mass11filter
    from dask.distributed import as_completed

    started = time.monotonic()
    known = mass11filter.formats()
    if format not in known:
        raise ValueError(f"no format {format}: one of {', '.join(sorted(known))}")
    extension = known[format].extension
    inputs = [os.fspath(i) for i in inputs]
    output = os.fspath(output)
    os.makedirs(output, exist_ok=True)
    out_identity = _identity(os.stat(output))
    skip_found = None if all_files else lambda path: _not_a_document(path, max_input)
    walk = lambda: _walk(inputs, recursive, extension, out_identity, follow_links,  # noqa: E731
                         skip_found)
    index = _InputIndex(walk)

    report_key = None
    if report:
        report = os.fspath(report)
        try:
            st = os.stat(report)
        except OSError:
            st = None
        if st is not None:
            other = index.find(_identity(st))
            if other:
                raise ValueError(f"the report {report} is the input {other}: not written")
            if not force and not report.endswith(".jsonl"):
                raise ValueError(f"the report {report} exists and does not end in .jsonl: not "
                                 "replaced (--force replaces it)")
        report_key = _output_key(report)
    record = _Report(report)

    source_date = os.environ.get("SOURCE_DATE_EPOCH") or str(int(time.time()))
    settings = {"format": format, "options": dict(options or {}), "max_input": max_input,
                "source_date": source_date}
    cluster = None
    if client is None:
        client, cluster = _local_client(workers)
    summary = Summary()
    claims = {}  # outputs of named inputs and the trees' tops, by key
    swept = set()  # output folders whose left temporaries are removed
    several = len(inputs) > 1

    def finish(item_input, item_output, result):
        summary.files += 1
        status = result["status"]
        if status != "skipped":
            summary.bytes_read += result["input_bytes"]
        setattr(summary, status, getattr(summary, status) + 1)
        record.add(item_input, item_output, result)
        if result["message"] and not (status == "skipped" and result.get("quiet")):
            _say(("warning: " if status == "warned" else "") + result["message"])

    def refused(item_input, item_output, message, status="failed", quiet_note=False):
        finish(item_input, item_output, {"status": status, "message": message, "input_bytes": 0,
                                         "output_bytes": 0, "lines": 0, "pages": 0,
                                         "milliseconds": 0.0, "quiet": quiet_note})

    def sweep(folder):
        # Temporaries of this module's form that a worker left when it died.
        try:
            names = os.listdir(folder or ".")
        except OSError:
            return
        for name in names:
            if _temporary_of(name, extension):
                try:
                    os.unlink(os.path.join(folder, name))
                except OSError:
                    pass

    def plan(item):
        """The entry for an input, or None when it is finished here."""
        if item.note:
            refused(item.path, None, item.note, "skipped")
            return None
        if item.refusal:
            refused(item.path, None, item.refusal)
            return None
        if item.walked:
            below = os.path.dirname(item.mirror)
            out = _join(output, _join(below + "/" if below else "", _output_name(item.mirror,
                                                                                 extension)))
            if several:
                top = item.mirror.split("/", 1)[0]
                key = _output_key(_join(output, top))
                holder = claims.setdefault(("tree", key), item.root)
                if holder != item.root:
                    refused(item.path, out, f"{item.path}: its output {out} is in the tree of "
                            f"{holder}")
                    return None
        else:
            out = _join(output, _output_name(item.path, extension))
            key = _output_key(out)
            holder = claims.setdefault(key, item.path)
            if holder != item.path:
                refused(item.path, out, f"{item.path}: its output {out} is already that of "
                        f"{holder} ({out})")
                return None
        if report_key is not None and _output_key(out) == report_key:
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
        if folder not in swept:
            swept.add(folder)
            sweep(folder)
        expect = None
        try:
            st = os.stat(write)
        except OSError:
            st = None
        if st is not None:
            if _identity(st) == _identity(in_st):
                refused(item.path, out, f"{out} is the input {item.path} itself: not written")
                return None
            other = index.find(_identity(st))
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
            if skip_existing:
                refused(item.path, out, f"{out} exists: skipped", "skipped", quiet_note=True)
                return None
            expect = _identity(st)
        # The workers' folder is not the client's: they are given whole paths.
        return {"input": item.path, "read": os.path.abspath(item.path), "output": out,
                "write": os.path.abspath(write), "expect": expect, "size": in_st.st_size}

    grouping = _Grouping(group_files, task_seconds)

    def entries():
        for item in walk():
            entry = plan(item)
            if entry is not None:
                yield entry

    try:
        window = max(8, 4 * max(1, sum(client.nthreads().values())))
        pending = {}  # future -> its entries
        done = as_completed()
        source = grouping.groups(entries())

        def send(group):
            work = [{k: v for k, v in e.items() if k not in ("size", "tries")} for e in group]
            future = client.submit(_convert_group, work, settings, pure=False)
            pending[future] = group
            done.add(future)

        for group in source:
            send(group)
            if len(pending) >= window:
                break
        else:
            source = iter(())
        for future in done:
            group = pending.pop(future)
            try:
                # Waits again when the result was lost with its worker and
                # is being made anew.
                results = future.result()
            except Exception as why:  # KilledWorker: the task's workers died
                # A document of the group took its worker down: each goes
                # alone. The scheduler blames every task a dying worker held,
                # queued ones too: alone, a document is tried a few times
                # before its worker's end is held to be its own.
                for entry in group:
                    tries = entry.get("tries", 0) + 1 if len(group) == 1 else 0
                    if tries < ATTEMPTS_ALONE:
                        send([dict(entry, tries=tries)])
                        continue
                    refused(entry["input"], entry["output"],
                            f"{entry['input']}: its worker ended each of the {tries} times it "
                            f"was converted alone ({type(why).__name__}): not tried again")
            else:
                for entry, result in zip(group, results):
                    grouping.learn(result)
                    finish(entry["input"], entry["output"], result)
            future.release()
            for group in source:
                send(group)
                if len(pending) >= window:
                    break
        for folder in swept:
            sweep(folder)
    except (KeyboardInterrupt, Interrupted):
        summary.interrupted = True
        # What is finished is recorded; the rest is called off. A task that
        # is running goes on to its end on its worker, and what it commits
        # is found by the rerun (--skip-existing).
        for future, group in list(pending.items()):
            if future.status == "finished":
                try:
                    results = future.result(timeout=1)
                except Exception:  # lost meanwhile: the rerun does it
                    continue
                for entry, result in zip(group, results):
                    finish(entry["input"], entry["output"], result)
            else:
                future.cancel()
        _say(f"interrupted after {summary.files}; rerun with --skip-existing to finish")
        raise
    finally:
        record.close()
        if cluster is not None:
            client.close()
            cluster.close()
            cluster.scratch.cleanup()
    summary.seconds = time.monotonic() - started
    summary.report_failed = record.failed
    if not quiet and summary.files > 1:
        _say(summary.line())
    return summary


# --- the command line ---


class Interrupted(BaseException):
    """SIGTERM or SIGHUP ended the run, as SIGINT does with KeyboardInterrupt."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _raise_interrupted(signum, _frame):
    raise Interrupted(signum)


def _end_by(signum):
    """Ends the process by the signal, as the command does: the shell says 128 + n."""
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _size(text):
    """A number of bytes as the command takes one: 512, 64K, 256M, 2G."""
    scale = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}.get(text[-1:].upper())
    try:
        return int(text[:-1] if scale else text) * (scale or 1)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of bytes (512, 64K, 2G)")


def _parser(known):
    parser = argparse.ArgumentParser(
        prog="python3 -m mass11filter.batch",
        description="Converts documents to FORMAT on a Dask cluster (or a local one), with the "
        "guarantees of `mass11 FORMAT -r -o OUT`: outputs never replace an input or each "
        "other, are committed whole, and a rerun with --skip-existing finishes a run.",
    )
    parser.add_argument("format", metavar="FORMAT", choices=sorted(known))
    parser.add_argument("inputs", metavar="INPUT", nargs="*")
    parser.add_argument("-o", "--output", required=True, metavar="OUT",
                        help="the folder of the outputs, which keep the inputs' tree")
    parser.add_argument("-r", "--recursive", action="store_true", help="walk folders")
    parser.add_argument("--files-from", metavar="FILE",
                        help="also the names in FILE, one a line (- reads standard input)")
    parser.add_argument("-0", dest="nul", action="store_true",
                        help="the names of --files-from end in NUL, not a new line")
    parser.add_argument("--follow-links", action="store_true",
                        help="follow links that lead out of a folder walked")
    parser.add_argument("--all-files", action="store_true",
                        help="with -r, also convert the files found in folders that are not "
                        "Mass 11 documents, each with a warning (by default each is skipped "
                        "with a note)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the Dask scheduler (tcp://HOST:8786); none: a local cluster")
    parser.add_argument("--scheduler-file", metavar="FILE",
                        help="the scheduler's address from the file dask-scheduler "
                        "--scheduler-file wrote")
    parser.add_argument("--workers", type=int, help="the local cluster's worker processes")
    parser.add_argument("--report", metavar="FILE", help="one JSON line per input")
    parser.add_argument("--skip-existing", action="store_true",
                        help="an input whose output exists is skipped")
    parser.add_argument("--force", action="store_true",
                        help="the report may replace a file that does not end in .jsonl")
    parser.add_argument("--quiet", action="store_true", help="no summary line")
    parser.add_argument("--max-input", type=_size, default=1 << 30, metavar="BYTES",
                        help="a larger input fails (1G)")
    seen = set()
    for fmt in known.values():
        for keyword, (kind, description, _default) in fmt.options.items():
            if keyword in seen:
                continue
            seen.add(keyword)
            flag = "--" + keyword.replace("_", "-")
            if kind == "bool":
                parser.add_argument(flag, dest="opt_" + keyword, action="store_true",
                                    default=None, help=description)
            else:
                kinds = {"int": int, "bytes": _size}
                parser.add_argument(flag, dest="opt_" + keyword, type=kinds.get(kind, str),
                                    default=None, metavar=keyword.upper(), help=description)
    return parser


MAX_LIST = 64 << 20  # as the command's --max-list


def _read_list(path, nul):
    """The names of a list, one a line (a CR before the LF dropped) or each
    ending in NUL; empty ones left out."""
    if path == "-":
        data = sys.stdin.buffer.read(MAX_LIST + 1)
    else:
        with open(path, "rb") as f:
            data = f.read(MAX_LIST + 1)
    if len(data) > MAX_LIST:
        raise OSError(errno.EFBIG, f"longer than {MAX_LIST} bytes")
    names = []
    for name in data.split(b"\0" if nul else b"\n"):
        if not nul and name.endswith(b"\r"):
            name = name[:-1]
        if name:
            names.append(os.fsdecode(name))
    return names


def main(argv=None) -> int:
    import mass11filter

    known = mass11filter.formats()
    parser = _parser(known)
    args = parser.parse_intermixed_args(argv)  # options before, between or after the names
    if args.nul and not args.files_from:
        parser.error("-0 is for the names of a --files-from list")
    names = list(args.inputs)
    if args.files_from:
        try:
            names += _read_list(args.files_from, args.nul)
        except OSError as e:
            _say(f"cannot read the list {args.files_from}: {e.strerror}")
            return 1
    if not names:
        parser.error("no input: name files, or give --files-from FILE")
    options = {}
    for keyword in known[args.format].options:
        value = getattr(args, "opt_" + keyword, None)
        if value is not None:
            options[keyword] = value
    # A signal ignored when the run began (nohup) stays ignored.
    caught = [signum for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
              if signal.getsignal(signum) != signal.SIG_IGN]
    for signum in caught:
        if signum != signal.SIGINT:  # SIGINT is Python's KeyboardInterrupt already
            signal.signal(signum, _raise_interrupted)
    client = None
    try:
        if args.scheduler or args.scheduler_file:
            from dask.distributed import Client

            client = Client(args.scheduler, scheduler_file=args.scheduler_file)
        summary = run(args.format, names, args.output, client=client, report=args.report,
                      skip_existing=args.skip_existing, recursive=args.recursive,
                      options=options, workers=args.workers, max_input=args.max_input,
                      quiet=args.quiet, force=args.force, follow_links=args.follow_links,
                      all_files=args.all_files)
    except KeyboardInterrupt:
        _end_by(signal.SIGINT)
        return 130
    except Interrupted as stop:
        _end_by(stop.signum)
        return 128 + stop.signum
    except (ValueError, OSError) as e:
        _say(str(e))
        return 1
    finally:
        # The run is over, its report and summary written: a signal now
        # changes nothing of it.
        for signum in caught:
            signal.signal(signum, signal.SIG_IGN)
        if client is not None:
            client.close()
    return 1 if summary.failed or summary.report_failed else 0


if __name__ == "__main__":
    # Through the package's own module, not this __main__: the workers are
    # sent its functions by name, which they import, rather than by value.
    from mass11filter import batch as _batch

    sys.exit(_batch.main())
