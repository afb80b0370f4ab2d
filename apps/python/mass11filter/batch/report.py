# SPDX-License-Identifier: Apache-2.0
"""The run's record: the report's lines, the counts and the summary line."""

from __future__ import annotations

import base64
import errno
import json
import os
import sys
import time

from .names import _say, _terminal_safe, _utf8_escaped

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


def _clock(seconds):
    s = int(seconds + 0.5)
    if s >= 3600:
        return f"{s // 3600}:{s // 60 % 60:02d}:{s % 60:02d}"
    return f"{s // 60}:{s % 60:02d}"


class _ProgressBar:
    """The command's progress bar on standard error, drawn only when shown (a
    terminal, not quiet); never part of the report:
    [########      ] 1234/5000  210 files/s  0:17 left  docs/current.m11"""

    WIDTH = 20

    def __init__(self, total, shown):
        self.total, self.shown = total, shown  # total 0: not known
        self.visible = False
        self.start = self.drawn = time.monotonic()
        self.columns = 80
        if shown:
            try:
                columns = os.get_terminal_size(sys.stderr.fileno()).columns
            except (OSError, ValueError):
                columns = 0
            if columns >= 40:
                self.columns = columns

    def show(self, finished, current):
        """Redraws at most ten times a second, and for the last file."""
        if not self.shown:
            return
        now = time.monotonic()
        if self.visible and finished != self.total and now - self.drawn < 0.1:
            return
        self.drawn = now
        filled = min(finished, self.total) * self.WIDTH // self.total if self.total else 0
        line = f"[{'#' * filled}{' ' * (self.WIDTH - filled)}] {finished}/{self.total or '?'}"
        seconds = now - self.start
        if seconds > 0.2 and finished > 0:
            rate = finished / seconds
            line += f"  {rate:.0f} files/s"
            if self.total > finished:
                line += f"  {_clock((self.total - finished) / rate)} left"
        line += "  "
        # The current file's name, its end kept when the line is too short.
        name = _terminal_safe(current)
        room = max(self.columns - 1 - len(line), 0)
        if len(name) <= room:
            line += name
        elif room > 3:
            line += "..." + name[len(name) - (room - 3):]
        sys.stderr.write("\r" + line + "\033[K")
        sys.stderr.flush()
        self.visible = True

    def clear(self):
        """Takes the bar off the line so that a message can be printed."""
        if self.visible:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
            self.visible = False
