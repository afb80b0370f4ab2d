# SPDX-License-Identifier: Apache-2.0
"""Tasks: what a worker does with a group of documents, and how the client
groups documents into tasks."""

from __future__ import annotations

import os
import stat
import time

from .commit import _commit, _identity, _temporary_name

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
        # Refused before a byte is written, as the command refuses it; a
        # damaged document too.
        if settings.get("strict"):
            with os.fdopen(fd, "rb", buffering=0, closefd=False) as f:
                identity = mass11filter.identify(f)
            os.lseek(fd, 0, os.SEEK_SET)
            if identity.kind != "document":
                result["message"] = f"{path}: {identity.description} (--strict)"
                return _timed(result, started)
        temporary = _temporary_name(entry["write"])
        out = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        try:
            # Written straight into the file: memory stays flat whatever its size.
            title = os.fsencode(os.path.basename(path))
            (outcome, _errno), lines, written = _core.convert_to_descriptor(
                ("descriptor", fd), settings["format"], dict(settings["options"]), title, out,
                settings.get("page") or 0, settings.get("page_lines") or 60)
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
        result.update(lines=lines, pages=pages, output_bytes=written)
        # A doubtful result under --strict fails, and no output is committed
        # (its counts are reported, as the command reports them).
        if doubt and settings.get("strict"):
            result["message"] = f"{path}: {doubt} (--strict)"
            return _timed(result, started)
        failure = _commit(temporary, entry)
        temporary = None
        if failure:
            result.update(message=failure, lines=0, pages=0, output_bytes=0)
            return _timed(result, started)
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

