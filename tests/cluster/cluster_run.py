# SPDX-License-Identifier: Apache-2.0
"""The cluster stage's documents and checks (.ci/stages/75-dask.sh).

    cluster_run.py make FOLDER COUNT SEED [LINES]  COUNT files: documents of up to LINES lines (150), one in a hundred a note; fixed-seed
    cluster_run.py once REPORT FOLDER        every file of FOLDER exactly once in REPORT
    cluster_run.py atmost REPORT FOLDER      no file of FOLDER twice in REPORT, nothing else
    cluster_run.py same EXPECTED OUT         the same files, byte for byte; no temporary left
    cluster_run.py statuses REPORT STATUS... every line has one of the statuses
"""

import json
import os
import pathlib
import random
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "apps" / "python" / "tests"))
from conftest import LINE_END, document, numbered_lines, record, repeated_lines  # noqa: E402


def make(folder, count, seed, lines=150):
    """COUNT files in folders of up to 200: small documents of one to a few
    pages and, one in a hundred, a note under the name of the document before
    it, which sorts first and must not take that document's output."""
    rng = random.Random(seed)
    root = pathlib.Path(folder)
    for i in range(count):
        sub = root / f"box{i // 200:03d}"
        sub.mkdir(parents=True, exist_ok=True)
        if i % 100 == 99:
            note = b"Box %d, item %d: see the ledger.\n" % (i // 200, i - 1)
            (sub / f"doc{i - 1:05d}.desc").write_bytes(note * rng.randrange(1, 40))
            continue
        kind = rng.randrange(3)
        if kind == 0:
            data = numbered_lines(rng.randrange(1, lines))
        elif kind == 1:
            data = repeated_lines(b"Item %d\tcode\tstock" % i, rng.randrange(1, lines * 4 // 5))
        else:
            words = b" ".join(rng.choice([b"ledger", b"memo", b"branch", b"price", b"stock"])
                              for _ in range(rng.randrange(3, 12)))
            data = document([record(words + LINE_END) for _ in range(rng.randrange(1, lines * 3 // 5))])
        (sub / f"doc{i:05d}.m11").write_bytes(data)


def once(report, folder, partial=False):
    seen = {}
    for line in pathlib.Path(report).read_text().splitlines():
        name = json.loads(line)["input"]
        seen[name] = seen.get(name, 0) + 1
    twice = sorted(n for n, c in seen.items() if c > 1)
    inputs = {str(p) for p in pathlib.Path(folder).rglob("*") if p.is_file()}
    missing = [] if partial else sorted(inputs - set(seen))
    extra = sorted(set(seen) - inputs)
    for what, names in (("twice", twice), ("missing", missing), ("not an input", extra)):
        if names:
            sys.exit(f"cluster stage: {len(names)} {what} in {report}: {names[:5]}")
    print(f"{report}: {len(seen)} of the {len(inputs)} inputs, each once")


def same(expected, out):
    def files(folder):
        return {p.relative_to(folder): p for p in pathlib.Path(folder).rglob("*") if p.is_file()}

    ours, theirs = files(out), files(expected)
    left = [str(p) for p in ours if p.name.startswith(".")]
    if left:
        sys.exit(f"cluster stage: temporary files left in {out}: {left[:5]}")
    if set(ours) != set(theirs):
        sys.exit(f"cluster stage: {out} and {expected} hold different files: "
                 f"{sorted(map(str, set(ours) ^ set(theirs)))[:5]}")
    differ = [str(p) for p in ours if ours[p].read_bytes() != theirs[p].read_bytes()]
    if differ:
        sys.exit(f"cluster stage: outputs differ from the command's: {differ[:5]}")
    print(f"{out}: the {len(ours)} outputs are the command's")


def statuses(report, *allowed):
    found = {json.loads(line)["status"] for line in pathlib.Path(report).read_text().splitlines()}
    if not found <= set(allowed):
        sys.exit(f"cluster stage: {report} has statuses {sorted(found)}, not only {allowed}")


if __name__ == "__main__":
    what, *args = sys.argv[1:]
    if what == "make":
        make(args[0], *map(int, args[1:]))
    elif what == "atmost":
        once(*args, partial=True)
    else:
        {"once": once, "same": same, "statuses": statuses}[what](*args)
