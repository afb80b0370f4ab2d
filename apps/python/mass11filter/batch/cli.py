# SPDX-License-Identifier: Apache-2.0
"""The command line: python3 -m mass11filter.batch FORMAT -r -o OUT ..."""

from __future__ import annotations

import argparse
import errno
import os
import signal
import sys

from .names import _say
from .run import Interrupted, run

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


def _page_number(text):
    """A page or a number of lines, as the command takes one: 1 to 2^32 - 1."""
    try:
        number = int(text)
    except ValueError:
        number = 0
    if not 1 <= number <= 0xFFFFFFFF:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number from 1 to 4294967295")
    return number


def _parser(known):
    parser = argparse.ArgumentParser(
        prog="python3 -m mass11filter.batch",
        description="Converts documents to FORMAT on a Dask cluster (or a local one), with the "
        "guarantees of `mass11 FORMAT -r -o OUT`: outputs never replace an input or each "
        "other, are committed whole, and a rerun with --skip-existing finishes a run.",
    )
    parser.add_argument("format", metavar="FORMAT", choices=sorted(known))
    parser.add_argument("inputs", metavar="INPUT", nargs="*")
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="the folder of the outputs, which keep the inputs' tree")
    parser.add_argument("--beside", action="store_true",
                        help="write each output next to its input, as NAME plus the format's "
                        "extension (not with -o)")
    parser.add_argument("-r", "--recursive", action="store_true", help="walk folders")
    parser.add_argument("--files-from", metavar="FILE",
                        help="also the names in FILE, one a line (- reads standard input)")
    parser.add_argument("-0", dest="nul", action="store_true",
                        help="the names of --files-from end in NUL, not a new line")
    parser.add_argument("--match", action="append", default=[], metavar="GLOB",
                        help="take only files found in folders or lists whose name matches GLOB "
                        "(*, ?, [...]; with a /, the path below the folder); may be repeated")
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
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress bar and no summary line")
    parser.add_argument("--strict", action="store_true",
                        help="a result that does not look like a document fails instead of "
                        "being warned about")
    parser.add_argument("--page", type=_page_number, metavar="N",
                        help="convert only page N (1 = first)")
    parser.add_argument("--page-lines", type=_page_number, default=60, metavar="N",
                        help="a page ends after N line breaks, for --page (default 60)")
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
    if args.output is not None and args.beside:
        parser.error("-o and --beside cannot be given together: --beside writes each output "
                     "next to its input")
    if args.output is None and not args.beside:
        parser.error("give -o OUT, the folder of the outputs, or --beside")
    if not args.inputs and not args.files_from:
        parser.error("no input: name files, or give --files-from FILE")
    if args.match and not args.recursive and not args.files_from:
        parser.error("--match chooses among files found with -r or listed with --files-from")
    listed = []
    if args.files_from:
        try:
            listed = _read_list(args.files_from, args.nul)
        except OSError as e:
            _say(f"cannot read the list {args.files_from}: {e.strerror}")
            return 1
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
        summary = run(args.format, args.inputs, args.output, client=client, report=args.report,
                      skip_existing=args.skip_existing, recursive=args.recursive,
                      options=options, workers=args.workers, max_input=args.max_input,
                      quiet=args.quiet, force=args.force, follow_links=args.follow_links,
                      all_files=args.all_files, beside=args.beside, match=args.match,
                      listed=listed, strict=args.strict, page=args.page,
                      page_lines=args.page_lines)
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
