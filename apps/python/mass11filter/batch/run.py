# SPDX-License-Identifier: Apache-2.0
"""A run: the inputs walked and claimed on the client, their groups sent to
the cluster, each result recorded as it comes back, and the summary said."""

from __future__ import annotations

import os
import sys
import time

from .cluster import _Dispatch, _local_client
from .commit import _Claims, _identity, _output_key
from .names import _say
from .report import Summary, _ProgressBar, _Report
from .tasks import GROUP_FILES, TASK_SECONDS, _Grouping
from .walk import _InputIndex, _not_a_document, _Taking, _walk


class Interrupted(BaseException):
    """SIGTERM or SIGHUP ended the run, as SIGINT does with KeyboardInterrupt."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def run(format, inputs, output=None, *, client=None, report=None, skip_existing=False,
        recursive=True, options=None, workers=None, max_input=1 << 30, quiet=False,
        force=False, follow_links=False, all_files=False, beside=False, match=(), listed=(),
        strict=False, page=None, page_lines=60, group_files=GROUP_FILES,
        task_seconds=TASK_SECONDS):
    """Converts the inputs (files, and with recursive the folders' trees) to
    format, into the folder output (or, with beside and no output, each next
    to its input, as NAME plus the format's extension), on client's cluster
    (none: a local cluster of workers worker processes). options: the
    format's, as mass11filter.convert takes them. follow_links: links that
    lead out of a folder walked are followed. all_files: the files found in
    folders that are not documents are converted too (each with its
    warning); without it each is skipped with a note. listed: names from a
    list, after the inputs. match: shell patterns, of which a file found in a
    folder or listed must match one (as the command's --match); a file named
    in inputs is always converted. strict: a result that does not look like a
    document fails, with no output. page: only that page (from 1), a page
    ending after page_lines line breaks. Returns the Summary; the report (a
    path) gets a line per input in the command's form; messages, the
    progress bar (on a terminal) and the summary go to standard error (quiet
    leaves the bar and the summary out)."""
    import mass11filter

    started = time.monotonic()
    known = mass11filter.formats()
    if format not in known:
        raise ValueError(f"no format {format}: one of {', '.join(sorted(known))}")
    extension = known[format].extension
    if (output is None) == (not beside):
        raise ValueError("give an output folder or beside, one of the two")
    if match and not recursive and not listed:
        raise ValueError("match chooses among files found with recursive or listed")
    named = len(inputs)
    inputs = [os.fspath(i) for i in inputs] + [os.fspath(i) for i in listed]
    out_identity = None
    if output is not None:
        output = os.fspath(output)
        os.makedirs(output, exist_ok=True)
        out_identity = _identity(os.stat(output))
    taking = _Taking(follow_links, None if all_files else
                     lambda path: _not_a_document(path, max_input), match, named,
                     extension if beside else "")
    walk = lambda: _walk(inputs, recursive, extension, out_identity, taking)  # noqa: E731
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
                "source_date": source_date, "strict": bool(strict), "page": page or 0,
                "page_lines": page_lines}
    cluster = None
    if client is None:
        client, cluster = _local_client(workers)
    summary = Summary()
    # The bar as the command draws it: for several inputs or a folder walked,
    # on a terminal, the inputs counted beforehand for it alone.
    several = len(inputs) > 1 or (recursive and any(os.path.isdir(i) for i in inputs))
    shown = several and not quiet and sys.stderr.isatty()
    total = 0
    if shown:
        counting = _Taking(follow_links, None, match, named, taking.skip_extension)
        total = sum(1 for _ in _walk(inputs, recursive, extension, out_identity, counting))
    elif not recursive and not listed:
        total = len(inputs)
    bar = _ProgressBar(total, shown)

    def finish(item_input, item_output, result):
        summary.files += 1
        status = result["status"]
        if status != "skipped":
            summary.bytes_read += result["input_bytes"]
        setattr(summary, status, getattr(summary, status) + 1)
        record.add(item_input, item_output, result)
        if result["message"] and not (status == "skipped" and result.get("quiet")):
            bar.clear()
            _say(("warning: " if status == "warned" else "") + result["message"])
        bar.show(summary.files, item_input)

    def refused(item_input, item_output, message, status="failed", quiet_note=False):
        finish(item_input, item_output, {"status": status, "message": message, "input_bytes": 0,
                                         "output_bytes": 0, "lines": 0, "pages": 0,
                                         "milliseconds": 0.0, "quiet": quiet_note})

    claims = _Claims(output, extension, len(inputs) > 1, skip_existing, report_key, index,
                     refused)
    grouping = _Grouping(group_files, task_seconds)

    def entries():
        for item in walk():
            entry = claims.plan(item)
            if entry is not None:
                yield entry

    dispatch = None
    try:
        dispatch = _Dispatch(client, settings, finish, refused, grouping.learn)
        dispatch.run(grouping.groups(entries()))
        claims.sweep_all()
    except (KeyboardInterrupt, Interrupted):
        summary.interrupted = True
        if dispatch is not None:
            dispatch.call_off()
        bar.clear()
        counted = f" of {total}" if total else " input" if summary.files == 1 else " inputs"
        _say(f"interrupted after {summary.files}{counted}; rerun with --skip-existing to finish")
        raise
    finally:
        bar.clear()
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
