# SPDX-License-Identifier: Apache-2.0
"""mass11filter.batch on a LocalCluster of worker processes: every input once
in the report, with the command's fields and statuses; every output byte for
byte the command's; no temporary file left; a rerun with skip_existing
converts nothing; a worker that dies has its documents done elsewhere, once;
a document that takes its worker down fails alone; a module fault fails its
document and the worker goes on."""

import json
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402
from distributed.diagnostics.plugin import WorkerPlugin  # noqa: E402

from mass11filter import batch  # noqa: E402
from conftest import LINE_END, document, numbered_lines, record, repeated_lines, sample  # noqa: E402

# The cluster's own warnings (sockets it closes late) are not the batch's.
pytestmark = [pytest.mark.filterwarnings("ignore::DeprecationWarning"),
              pytest.mark.filterwarnings("ignore::ResourceWarning"),
              pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")]

COMMAND = os.environ["MASS11_TEST_COMMAND"]


def local_cluster(scratch):
    # Deaths are tolerated once: the second of a task is its KilledWorker.
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        return LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                            dashboard_address=":0", local_directory=str(scratch))


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    cluster = local_cluster(tmp_path_factory.mktemp("workers"))
    with Client(cluster) as c:
        yield c
    cluster.close()


def make_tree(root, count=60, seed=11):
    """A folder of documents of a fixed-seed mixture: samples, generated
    documents of many lengths, one that is not a document, a name that is not
    UTF-8, two inputs with one output, a file of the temporary form."""
    rng = random.Random(seed)
    root.mkdir()
    (root / "1987" / "deep").mkdir(parents=True)
    for name in ("memo", "tabs", "long", "marks", "charsets"):
        (root / f"{name}.m11").write_bytes(sample(name).read_bytes())
    for i in range(count):
        folder = root if i % 3 == 0 else root / "1987" if i % 3 == 1 else root / "1987" / "deep"
        kind = rng.randrange(4)
        if kind == 0:
            data = numbered_lines(rng.randrange(1, 200))
        elif kind == 1:
            data = repeated_lines(b"Tab\tstop and text %d" % i, rng.randrange(1, 400))
        elif kind == 2:
            data = document([record(b"page %d" % p + LINE_END) for p in range(rng.randrange(1, 5))])
        else:
            data = sample(rng.choice(["memo", "tabs", "marks"])).read_bytes()
        (folder / f"doc{i:03d}.m11").write_bytes(data)
    (root / "notes.m11").write_bytes(b"not a document at all")
    (root / os.fsdecode(b"caf\xe9.m11")).write_bytes(sample("memo").read_bytes())
    (root / "memo.doc").write_bytes(sample("tabs").read_bytes())  # memo.txt is memo.m11's
    (root / ".memo.txt.abc123").write_bytes(b"a temporary file: never an input")
    (root / "empty.m11").write_bytes(b"")
    (root / "\x1b[2Jclear.m11").write_bytes(b"a name that would clear a terminal")
    # What a walk skips, saying why: a fifo, a link out of the tree, a link
    # back to a folder around it.
    os.mkfifo(root / "pipe.m11")
    outside = root.parent / f"outside-{root.name}"
    outside.mkdir()
    (outside / "elsewhere.m11").write_bytes(sample("memo").read_bytes())
    (root / "elsewhere.m11").symlink_to(outside / "elsewhere.m11")
    (root / "1987" / "deep" / "loop").symlink_to("..")
    return root


def report_rows(path, out_prefix):
    """The report's lines by input, without the times, outputs relative."""
    rows = {}
    for line in pathlib.Path(path).read_text().splitlines():
        row = json.loads(line)
        assert row["input"] not in rows, f"{row['input']} twice in the report"
        row.pop("milliseconds")
        if row["output"] is not None:
            assert row["output"].startswith(out_prefix)
            row["output"] = row["output"][len(out_prefix):]
            row.pop("output_base64", None)
        if row["status"] == "skipped":
            row["message"] = row["message"].replace(out_prefix, "")
        rows[row["input"]] = row
    return rows


def command_run(fmt, tree, out, report, *extra, inputs=()):
    run = subprocess.run([COMMAND, fmt, "-r", "-o", out, "--report", report, *extra, tree,
                          *inputs], capture_output=True)
    assert run.returncode in (0, 1), run.stderr
    return run


def tree_files(folder):
    return {p.relative_to(folder): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


def temporaries(folder):
    return [p for p in folder.rglob(".*") if p.is_file()]


def said(text, out):
    """Messages as a set of lines, the outputs' folder named OUT, the time left out."""
    return {line.replace(out, "OUT").split(" read in ")[0] for line in text.splitlines()}


@pytest.mark.parametrize("fmt", ["text", "pdf"])
def test_a_tree_converts_as_the_command_converts_it(tmp_path, client, fmt, monkeypatch, capsys):
    tree = make_tree(tmp_path / "in", count=60 if fmt == "text" else 12)
    monkeypatch.chdir(tmp_path)
    # Two inputs: each tree under its own name; one of them is missing.
    run = command_run(fmt, "in", "by-command", "command.jsonl", inputs=["missing.m11"])
    capsys.readouterr()
    summary = batch.run(fmt, ["in", "missing.m11"], "by-batch", client=client,
                        report="batch.jsonl",
                        group_files=5)  # tasks of several documents, many tasks
    # The same messages, in the order they came; names escaped for a terminal.
    messages = capsys.readouterr().err
    assert said(messages, "by-batch/") == said(os.fsdecode(run.stderr), "by-command/")
    assert "\x1b" not in messages and "in/\\033[2Jclear.m11: not a Mass 11 document" in messages
    assert tree_files(tmp_path / "by-batch") == tree_files(tmp_path / "by-command")
    assert temporaries(tmp_path / "by-batch") == []
    ours = report_rows("batch.jsonl", "by-batch/")
    theirs = report_rows("command.jsonl", "by-command/")
    assert ours == theirs
    inputs = {str(p.relative_to(tmp_path)) for p in tree.rglob("*")
              if not p.name.startswith(".") and not p.is_dir()} | {"missing.m11",
                                                                  "in/1987/deep/loop"}
    assert set(ours) == {batch._utf8_escaped(os.fsencode(i)) for i in inputs}
    assert summary.files == len(inputs)
    statuses = [r["status"] for r in ours.values()]
    assert (summary.converted, summary.warned, summary.failed, summary.skipped) == (
        statuses.count("converted"), statuses.count("warned"), statuses.count("failed"), 6)
    # Skipped: the fifo, the two links; notes.m11, empty.m11 and the name with
    # an escape, which are not documents. Failed: memo.doc's output, missing.m11.
    assert summary.warned == 0 and summary.failed == 2

    # The rerun with skip_existing converts nothing and touches nothing.
    before = {p: p.stat().st_ino for p in (tmp_path / "by-batch").rglob("*") if p.is_file()}
    again = batch.run(fmt, ["in", "missing.m11"], "by-batch", client=client,
                      report="again.jsonl", skip_existing=True)
    command_run(fmt, "in", "by-command", "command-again.jsonl", "--skip-existing",
                inputs=["missing.m11"])
    assert (again.converted, again.warned) == (0, 0)
    assert again.skipped == summary.converted + summary.warned + summary.skipped
    assert report_rows("again.jsonl", "by-batch/") == report_rows("command-again.jsonl",
                                                                  "by-command/")
    assert {p: p.stat().st_ino for p in before} == before


WORDS = b"minutes of the meeting index scan page folder letter draft ledger".split()


def stranger(kind, rng):
    """What an archive holds beside its documents: notes, indexes, scans."""
    if kind == "note":
        return b" ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 900))) + b"\n"
    if kind == "index":
        return b"".join(b"%04d\tdoc%03d.m11\t%s\r\n" % (n, n, rng.choice(WORDS))
                        for n in range(rng.randrange(1, 300)))
    if kind == "scan":
        return b"II*\0" + rng.randbytes(rng.randrange(16, 12000))
    if kind == "zeros":  # a header's length of nothing, and more
        return bytes(rng.randrange(1, 3000))
    return b""


def make_mixed_tree(root, seed=38):
    """Documents (some damaged: records, then bytes that are not) among
    files that are not, under the same stems, so that a stranger sorted
    before a document would take its output: memo.desc before memo.m11.
    Returns the tree and the names of its documents and of its strangers."""
    rng = random.Random(seed)
    documents, strangers = set(), set()
    for folder in (root, root / "1987", root / "1987" / "scans"):
        folder.mkdir(parents=True)
        for stem in ("memo", "letter", "minutes", "ledger", "plan", "draft"):
            if rng.random() < 0.8:
                data = numbered_lines(rng.randrange(1, 150))
                if rng.random() < 0.25:
                    data += rng.randbytes(rng.randrange(1, 40))
                (folder / f"{stem}.m11").write_bytes(data)
                documents.add(str((folder / f"{stem}.m11").relative_to(root.parent)))
            for ending in rng.sample([".desc", ".txt", ".idx", ".tif", ""], rng.randrange(3)):
                kind = rng.choice(["note", "index", "scan", "zeros", "empty"])
                (folder / f"{stem}{ending}").write_bytes(stranger(kind, rng))
                strangers.add(str((folder / f"{stem}{ending}").relative_to(root.parent)))
    return root, documents, strangers


SKIPPED_NOTE = "; skipped (--all-files converts it)"


@pytest.mark.parametrize("extra, keywords", [
    ([], {}),
    (["--all-files"], {"all_files": True}),
    (["--max-input", "4K"], {"max_input": 4096}),
], ids=["strangers skipped", "all files", "a cap some exceed"])
def test_files_that_are_not_documents_are_taken_as_the_command_takes_them(
        tmp_path, client, monkeypatch, capsys, extra, keywords):
    tree, documents, strangers = make_mixed_tree(tmp_path / "in")
    (tmp_path / "loose.desc").write_bytes(b"a note named on the command line\n")
    monkeypatch.chdir(tmp_path)
    run = command_run("text", "in", "by-command", "command.jsonl", *extra,
                      inputs=["loose.desc"])
    capsys.readouterr()
    summary = batch.run("text", ["in", "loose.desc"], "by-batch", client=client,
                        report="batch.jsonl", group_files=5, **keywords)
    # The same notes, report lines, summary and outputs as the command's.
    assert said(capsys.readouterr().err, "by-batch/") == said(os.fsdecode(run.stderr),
                                                             "by-command/")
    ours = report_rows("batch.jsonl", "by-batch/")
    assert ours == report_rows("command.jsonl", "by-command/")
    assert tree_files(tmp_path / "by-batch") == tree_files(tmp_path / "by-command")
    assert set(ours) == documents | strangers | {"loose.desc"}
    assert summary.files == len(ours)
    # A file named is converted whatever it is, with its warning.
    assert ours["loose.desc"]["status"] == "warned"
    noted = {name for name, row in ours.items() if row["message"].endswith(SKIPPED_NOTE)}
    for name in noted:
        assert ours[name]["output"] is None and ours[name]["input_bytes"] == 0
    if keywords.get("all_files"):
        assert not noted
        # Each stranger converted with its warning, or failed on a clash.
        assert {ours[name]["status"] for name in strangers} <= {"warned", "failed"}
        assert any("its output is already that of" in ours[name]["message"]
                   for name in documents)
        return
    if "max_input" not in keywords:
        # No stranger ever takes a document's output: every document is converted.
        assert {ours[name]["status"] for name in documents} <= {"converted", "warned"}
        assert noted == strangers
    else:
        # One over the cap is not read to be judged: it is taken, and fails,
        # by the cap or by a document's output taken first.
        large = {name for name in strangers if os.path.getsize(name) > 4096}
        assert large and noted == strangers - large
        for name in large:
            assert ours[name]["status"] == "failed" and ours[name]["input_bytes"] == 0
            assert ours[name]["message"] == f"{name}: more than 4096 bytes (--max-input)" or (
                "its output is already that of in/" in ours[name]["message"])
        for name in documents:
            if ours[name]["status"] == "failed":
                message = ours[name]["message"]
                assert message.endswith("more than 4096 bytes (--max-input)") or any(
                    message.endswith(f"its output is already that of {other}")
                    for other in large), message
    assert summary.skipped == len(noted)
    assert summary.converted + summary.warned + summary.failed == len(ours) - len(noted)


def test_the_command_line_face_takes_all_files_with_a_list(tmp_path, client, monkeypatch):
    make_mixed_tree(tmp_path / "in", seed=7)
    (tmp_path / "loose.idx").write_bytes(b"0001\tmemo.m11\r\n")
    (tmp_path / "list").write_bytes(b"in/1987\nloose.idx\n")
    monkeypatch.chdir(tmp_path)
    for flags in ([], ["--all-files"]):
        name = "all" if flags else "some"
        args = ["-r", "--files-from", "list", *flags]
        run = subprocess.run([COMMAND, "text", "-o", f"by-command-{name}", "--report",
                              f"command-{name}.jsonl", *args], capture_output=True)
        ours = run_module("text", "-o", f"out-{name}", "--report", f"batch-{name}.jsonl",
                          "--scheduler", client.scheduler.address, *args, cwd=tmp_path)
        assert ours.returncode == run.returncode, ours.stderr
        assert said(ours.stderr, f"out-{name}/") == said(os.fsdecode(run.stderr),
                                                         f"by-command-{name}/")
        rows = report_rows(tmp_path / f"batch-{name}.jsonl", f"out-{name}/")
        assert rows == report_rows(f"command-{name}.jsonl", f"by-command-{name}/")
        assert tree_files(tmp_path / f"out-{name}") == tree_files(tmp_path / f"by-command-{name}")
        assert rows["loose.idx"]["status"] == "warned"  # listed: always converted
        assert any(r["message"].endswith(SKIPPED_NOTE) for r in rows.values()) == (not flags)


JUDGED = """
import os, resource, sys
import mass11filter
from mass11filter import batch
mass11filter._module()
def read():
    with open("/proc/self/io") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("rchar"))
path, cap = sys.argv[1], int(sys.argv[2])
before, resident = read(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
note = batch._not_a_document(path, cap)
print(bool(note), read() - before, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - resident)
"""


@pytest.mark.parametrize("size, cap, skipped", [
    (700 << 20, 1 << 30, True),   # judged from its first mebibyte at most
    (2 << 30, 1 << 30, False),    # over the cap: taken unread, its conversion refuses it
    (600, 100, False),
])
def test_a_stranger_is_judged_from_a_bounded_read(tmp_path, size, cap, skipped):
    scan = tmp_path / "scan.tif"
    with open(scan, "wb") as f:
        f.write(b"II*\0")
        f.truncate(size)  # sparse: no disk taken
    run = subprocess.run([sys.executable, "-c", JUDGED, str(scan), str(cap)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    noted, read, growth = run.stdout.split()
    assert noted == str(skipped)
    assert int(read) <= (1 << 20) + (64 << 10), f"{read} bytes read to judge it"
    assert int(growth) < 8 * 1024, f"resident memory grew by {growth} KiB"


def test_an_interrupted_run_is_finished_by_a_rerun_and_its_leftovers_removed(tmp_path, client, monkeypatch):
    tree = make_tree(tmp_path / "in", count=30)
    monkeypatch.chdir(tmp_path)
    command_run("text", "in", "by-command", "command.jsonl")
    # What a run killed part way leaves: some outputs, and temporary files
    # of its workers beside them.
    (tmp_path / "out" / "1987").mkdir(parents=True)
    (tmp_path / "out" / "memo.txt").write_bytes((tmp_path / "by-command" / "memo.txt").read_bytes())
    (tmp_path / "out" / "1987" / ".doc001.txt.x1y2z3").write_bytes(b"half an outp")
    # A folder whose outputs are all there, one of them committed by another
    # worker after the first died writing it.
    shutil.copytree(tmp_path / "by-command" / "1987" / "deep", tmp_path / "out" / "1987" / "deep")
    (tmp_path / "out" / "1987" / "deep" / ".doc002.txt.a0b1c2").write_bytes(b"half")
    deep = len(list((tmp_path / "by-command" / "1987" / "deep").iterdir()))
    summary = batch.run("text", ["in"], "out", client=client, report="rest.jsonl",
                        skip_existing=True)
    # memo, deep's; the fifo, the two links and the three that are not documents
    assert summary.skipped == 1 + deep + 6
    assert tree_files(tmp_path / "out") == tree_files(tmp_path / "by-command")
    assert temporaries(tmp_path / "out") == []


def test_outputs_never_replace_an_input_or_the_report(tmp_path, client, monkeypatch):
    tree = make_tree(tmp_path / "in", count=3)
    monkeypatch.chdir(tmp_path)
    (tmp_path / "out").mkdir()
    # tabs' output is a hard link to another input; marks' is the report.
    os.link(tree / "long.m11", tmp_path / "out" / "tabs.txt")
    kept = (tree / "long.m11").read_bytes()
    summary = batch.run("text", ["in"], "out", client=client, report="out/marks.txt", force=True)
    rows = report_rows("out/marks.txt", "out/")
    assert rows["in/tabs.m11"]["status"] == "failed"
    assert rows["in/tabs.m11"]["message"] == (
        "in/tabs.m11: its output out/tabs.txt is the input in/long.m11: not written")
    assert rows["in/marks.m11"]["message"] == (
        "in/marks.m11: its output out/marks.txt is the report: not written")
    assert (tree / "long.m11").read_bytes() == kept
    assert summary.failed == 3  # and memo.m11's, the output of memo.doc already


class Dies(WorkerPlugin):
    """Ends its worker's process where a name says: while converting a
    document named poison (every time), or just after committing the output
    of one named commit-then-die (the first time, a marker file tells)."""

    def __init__(self, marker):
        self.marker = marker

    def setup(self, worker):
        from mass11filter.batch import tasks as on_worker

        convert = on_worker._convert_one

        def dying(entry, settings):
            if "poison" in entry["input"]:
                os._exit(1)
            result = convert(entry, settings)
            if "commit-then-die" in entry["input"] and not os.path.exists(self.marker):
                with open(self.marker, "w") as f:  # the file committed
                    f.write(str(os.stat(entry["write"]).st_ino))
                os._exit(1)
            return result

        on_worker._convert_one = dying


def test_a_worker_that_dies_has_its_documents_done_elsewhere_once(tmp_path, monkeypatch):
    tree = make_tree(tmp_path / "in", count=40)
    (tree / "1987" / "poison.m11").write_bytes(sample("memo").read_bytes())
    (tree / "commit-then-die.m11").write_bytes(sample("tabs").read_bytes())
    monkeypatch.chdir(tmp_path)
    command_run("text", "in", "by-command", "command.jsonl")
    with local_cluster(tmp_path / "workers") as cluster, Client(cluster) as c:
        c.register_worker_plugin(Dies(str(tmp_path / "died-once")))
        summary = batch.run("text", ["in"], "out", client=c, report="batch.jsonl", group_files=8)
    ours = report_rows("batch.jsonl", "out/")
    theirs = report_rows("command.jsonl", "by-command/")
    poison = ours.pop("in/1987/poison.m11")
    assert poison["status"] == "failed"
    assert poison["message"] == (
        "in/1987/poison.m11: its worker ended each of the 3 times it was converted alone "
        "(KilledWorker): not tried again")
    assert theirs.pop("in/1987/poison.m11")["status"] == "converted"
    assert ours == theirs  # commit-then-die's committed output taken, once
    # The rerun found the output committed and left it: written once.
    committed = int((tmp_path / "died-once").read_text())
    assert (tmp_path / "out" / "commit-then-die.txt").stat().st_ino == committed
    expected = tree_files(tmp_path / "by-command")
    del expected[pathlib.Path("1987/poison.txt")]
    assert tree_files(tmp_path / "out") == expected
    assert temporaries(tmp_path / "out") == []
    assert summary.files == len(ours) + 1 and summary.failed == 2  # poison, memo.doc


class Holds(WorkerPlugin):
    """Holds the conversion of a document named hold until a file says go,
    so that a run is sure to be under way when it is stopped."""

    def __init__(self, holding, go):
        self.holding, self.go = holding, go

    def setup(self, worker):
        import time

        from mass11filter.batch import tasks as on_worker

        convert = on_worker._convert_one

        def held(entry, settings):
            if "hold" in entry["input"]:
                open(self.holding, "w").close()
                while not os.path.exists(self.go):
                    time.sleep(0.01)
            return convert(entry, settings)

        on_worker._convert_one = held


def test_a_run_stopped_by_sigterm_says_so_and_a_rerun_finishes_it(tmp_path, monkeypatch):
    tree = make_tree(tmp_path / "in", count=40)
    (tree / "1987" / "hold.m11").write_bytes(sample("memo").read_bytes())
    monkeypatch.chdir(tmp_path)
    command_run("text", "in", "by-command", "command.jsonl")
    holding, go = tmp_path / "holding", tmp_path / "go"
    with local_cluster(tmp_path / "workers") as cluster, Client(cluster) as c:
        c.register_worker_plugin(Holds(str(holding), str(go)))
        first = subprocess.Popen(
            [sys.executable, "-m", "mass11filter.batch", "text", "-r", "-o", "out", "--report",
             "first.jsonl", "--scheduler", c.scheduler.address, "in"],
            stderr=subprocess.PIPE, text=True)
        while not holding.exists() and first.poll() is None:
            time.sleep(0.01)
        first.send_signal(signal.SIGTERM)
        messages = first.communicate(timeout=60)[1]
        go.touch()
        assert first.returncode == -signal.SIGTERM, messages
        done = len(report_rows("first.jsonl", "out/"))  # no input twice
        assert (f"mass11: interrupted after {done} input{'s' if done != 1 else ''}; rerun with "
                "--skip-existing to finish") in (
            messages.splitlines()), messages
        rest = batch.run("text", ["in"], "out", client=c, report="rest.jsonl", skip_existing=True)
    assert report_rows("rest.jsonl", "out/").keys() == report_rows("command.jsonl",
                                                                   "by-command/").keys()
    assert rest.skipped >= done - 2  # what was finished, less the refused and the warned
    assert tree_files(tmp_path / "out") == tree_files(tmp_path / "by-command")
    assert temporaries(tmp_path / "out") == []


def test_without_hard_links_the_commit_still_never_replaces(tmp_path, monkeypatch):
    # A file system without hard links: the rename that refuses to replace.
    def no_link(*args, **kwargs):
        raise PermissionError(1, "Operation not permitted")

    monkeypatch.setattr(os, "link", no_link)
    final = tmp_path / "a.txt"
    first, second = tmp_path / ".a.txt.abc123", tmp_path / ".a.txt.def456"
    first.write_bytes(b"first")
    batch._link_without_replacing(str(first), str(final))
    assert final.read_bytes() == b"first" and not first.exists()
    second.write_bytes(b"second")
    with pytest.raises(FileExistsError):
        batch._link_without_replacing(str(second), str(final))
    assert final.read_bytes() == b"first" and second.exists()


FLAT = """
import os, resource, sys
import mass11filter
from mass11filter import batch
mass11filter._module()
path, out = sys.argv[1], sys.argv[2]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
settings = {"format": "text", "options": {}, "max_input": 1 << 30, "source_date": None}
result = batch._convert_one({"input": path, "read": path, "output": out, "write": out,
                             "expect": None}, settings)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(result["status"], result["output_bytes"], after - before)
"""


def test_a_large_output_is_written_in_flat_memory(tmp_path):
    # 96 MiB of text out of one document: held, it would be that much twice.
    document = tmp_path / "large.m11"
    document.write_bytes(repeated_lines(b"The quick brown fox jumps over the lazy dog " * 4, 550000))
    run = subprocess.run([sys.executable, "-c", FLAT, str(document), str(tmp_path / "large.txt")],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    status, written, growth = run.stdout.split()
    assert status == "converted" and int(written) > 90 << 20
    assert os.path.getsize(tmp_path / "large.txt") == int(written)
    assert int(growth) < 24 * 1024, f"resident memory grew by {growth} KiB"


def run_module(*args, cwd, **environment):
    env = dict(os.environ, **environment)
    return subprocess.run([sys.executable, "-m", "mass11filter.batch", *args],
                          capture_output=True, text=True, cwd=cwd, env=env)


def test_a_module_fault_fails_its_document_and_the_local_pool_goes_on(tmp_path):
    make_tree(tmp_path / "in", count=6)
    run = run_module("text", "-r", "-o", "out", "--report", "r.jsonl", "--workers", "2", "in",
                     cwd=tmp_path, MASS11_MODULE=os.environ["MASS11_TEST_FAULT_MODULE"])
    assert run.returncode == 1, run.stderr
    rows = report_rows(tmp_path / "r.jsonl", "out/")
    # Every document faulted on its own, on workers that lived; memo.m11
    # failed before any work, and the walk skipped six.
    faulted = [r for r in rows.values() if r["message"].endswith(
        ": the filter module failed (its stack-overrun exception)")]
    assert len(faulted) == len(rows) - 7, run.stderr
    assert all(r["status"] == "failed" for r in faulted)
    assert "its worker ended" not in run.stderr
    assert run.stderr.splitlines()[-1].startswith(
        f"mass11: {len(rows)} files: 0 converted, 0 warned about, 6 skipped, {len(rows) - 6} "
        "failed; "), run.stderr
    assert not (tmp_path / "out").exists() or temporaries(tmp_path / "out") == []


def test_a_list_of_names_and_links_followed_as_the_command_takes_them(tmp_path, client,
                                                                      monkeypatch):
    make_tree(tmp_path / "in", count=9)
    monkeypatch.chdir(tmp_path)
    (tmp_path / "list").write_bytes(b"in/memo.m11\r\nin/1987\n\nin/elsewhere.m11\nin/tabs.m11\n")
    (tmp_path / "list0").write_bytes(b"in/memo.m11\0in/1987\0in/elsewhere.m11\0in/tabs.m11\0")
    for name, nul in (("list", []), ("list0", ["-0"])):
        args = ["-r", "--follow-links", "--files-from", name, *nul]
        run = subprocess.run([COMMAND, "text", "-o", f"by-command-{name}", "--report",
                              f"command-{name}.jsonl", *args], capture_output=True)
        assert run.returncode == 0, run.stderr
        ours = run_module("text", "-o", f"out-{name}", "--report", f"batch-{name}.jsonl",
                          "--scheduler", client.scheduler.address, *args, cwd=tmp_path)
        assert ours.returncode == 0, ours.stderr
        assert tree_files(tmp_path / f"out-{name}") == tree_files(tmp_path / f"by-command-{name}")
        rows = report_rows(f"batch-{name}.jsonl", f"out-{name}/")
        assert rows == report_rows(f"command-{name}.jsonl", f"by-command-{name}/")
        assert rows["in/elsewhere.m11"]["status"] == "converted"  # the link out, followed


def test_the_command_line_face_on_a_scheduler(tmp_path, client, monkeypatch):
    make_tree(tmp_path / "in", count=6)
    monkeypatch.chdir(tmp_path)
    command_run("html", "in", "by-command", "command.jsonl", "--font", "mono")
    run = run_module("html", "-r", "-o", "out", "--font", "mono", "--scheduler",
                     client.scheduler.address, "in", cwd=tmp_path)
    assert run.returncode == 1, run.stderr  # memo.doc's output is memo.m11's
    assert tree_files(tmp_path / "out") == tree_files(tmp_path / "by-command")
    assert "0 warned about, 6 skipped, 1 failed;" in run.stderr.splitlines()[-1]


def long_line_document():
    """Records that hold together but one line of text longer than two
    records: doubtful, a document ends its lines."""
    return document([record(b"word " * 300)] * 3)


def add_doubtful(tree):
    (tree / "1987" / "one-line.m11").write_bytes(long_line_document())
    (tree / "1987" / "damaged.m11").write_bytes(numbered_lines(40) + b"\x00\xff" * 90)


def compare_with_command(tmp_path, fmt, args, batch_args=(), trees=("in", "in")):
    """The command and the batch's command line on the same arguments: the
    same exit status, messages, report lines and output files."""
    ours_tree, theirs_tree = trees
    run = subprocess.run([COMMAND, fmt, *args(theirs_tree, "by-command"), "--report",
                          "command.jsonl"], capture_output=True, cwd=tmp_path)
    assert run.returncode in (0, 1), run.stderr
    ours = run_module(fmt, *args(ours_tree, "by-batch"), "--report", "batch.jsonl",
                      *batch_args, cwd=tmp_path)
    assert ours.returncode == run.returncode, ours.stderr
    theirs_said = os.fsdecode(run.stderr).replace(f"{theirs_tree}/", f"{ours_tree}/")
    assert said(ours.stderr, "by-batch/") == said(theirs_said, "by-command/")
    rows = report_rows(tmp_path / "batch.jsonl", "")
    theirs = {}
    for name, row in report_rows(tmp_path / "command.jsonl", "").items():
        text = json.dumps(row).replace(f"{theirs_tree}/", f"{ours_tree}/")
        text = text.replace("by-command/", "by-batch/")
        theirs[name.replace(f"{theirs_tree}/", f"{ours_tree}/", 1)] = json.loads(text)
    for row in (*rows.values(), *theirs.values()):
        row.pop("output_base64", None)
        row.pop("input_base64", None)  # the trees' names differ
    assert rows == theirs
    return rows


MATCHES = [
    # name, the arguments but the report, what the matches must take
    ("a base name", lambda tree, out: ["-r", "-o", out, "--match", "doc0[0-2]?.m11", tree],
     lambda rows: len(taken(rows)) == 30 and all(
         os.path.basename(n)[:5] in ("doc00", "doc01", "doc02") for n in taken(rows))),
    ("a path below the folder, repeated",
     lambda tree, out: ["-r", "-o", out, "--match", "1987/deep/*", "--match", "[!d]*.m11", tree],
     lambda rows: all(n.startswith("in/1987/deep/") or not os.path.basename(n).startswith("d")
                      for n in taken(rows)) and any(n.startswith("in/1987/deep/doc")
                                                    for n in taken(rows))),
    ("a list and names given, which are always taken",
     lambda tree, out: ["--files-from", "list", "-o", out, "--match", "*[13579].m11",
                        f"{tree}/memo.doc"],
     lambda rows: set(rows) == {"in/memo.doc", "in/doc001.m11", "in/doc003.m11",
                                "in/1987/doc007.m11"}),
    ("none matched", lambda tree, out: ["-r", "-o", out, "--match", "*.M11", tree],
     lambda rows: not taken(rows)),
]


def taken(rows):
    """The inputs a walk took: not those it noted before any match (links, fifos)."""
    return {n for n, r in rows.items() if r["output"] is not None}


@pytest.mark.parametrize("args, check", [m[1:] for m in MATCHES], ids=[m[0] for m in MATCHES])
def test_match_takes_what_the_command_takes(tmp_path, client, args, check):
    make_tree(tmp_path / "in", count=30)
    (tmp_path / "list").write_bytes(b"in/doc001.m11\nin/doc002.m11\nin/doc003.m11\n"
                                    b"in/1987/doc007.m11\nin/1987/doc008.m11\n")
    rows = compare_with_command(tmp_path, "text", args,
                                ["--scheduler", client.scheduler.address])
    assert check(rows), sorted(rows)
    assert tree_files(tmp_path / "by-batch") == tree_files(tmp_path / "by-command")


def test_beside_writes_each_output_next_to_its_input_as_the_command_does(tmp_path, client):
    for name in ("in", "command-in"):
        make_tree(tmp_path / name, count=20)
        # An output there already, and a file that ends in the extension (not taken).
        (tmp_path / name / "1987" / "doc001.txt").write_bytes(b"an old output")
        # A file of the temporaries' form that no output of the run stands for: the user's.
        (tmp_path / name / "1987" / ".index.txt.k2m9q4").write_bytes(b"kept")
    (tmp_path / "loose.m11").write_bytes(sample("memo").read_bytes())
    rows = compare_with_command(
        tmp_path, "text", lambda tree, _out: ["-r", "--beside", tree, "loose.m11"],
        ["--scheduler", client.scheduler.address], trees=("in", "command-in"))
    assert rows["in/1987/doc001.m11"]["output"] == "in/1987/doc001.txt"
    assert rows["loose.m11"]["output"] == "./loose.txt"
    assert not any(n.endswith(".txt") for n in rows)
    # The batch removes what a worker that died left beside an output (of its
    # temporary files' form); the command, only its own.
    theirs = tree_files(tmp_path / "command-in")
    del theirs[pathlib.Path(".memo.txt.abc123")]
    assert tree_files(tmp_path / "in") == theirs
    assert (tmp_path / "loose.txt").read_bytes() == run_command_text(sample("memo"))
    assert temporaries(tmp_path / "in") == [tmp_path / "in" / "1987" / ".index.txt.k2m9q4"]
    # With -o, or with nowhere to write: usage errors.
    for args in (["-r", "--beside", "-o", "out", "in"], ["-r", "in"]):
        assert run_module("text", *args, cwd=tmp_path).returncode == 2


def run_command_text(path):
    return subprocess.run([COMMAND, "text", str(path)], capture_output=True, check=True).stdout


@pytest.mark.parametrize("fmt", ["text", "pdf"])
def test_strict_fails_what_the_command_fails_and_writes_no_output(tmp_path, client, fmt):
    tree = make_tree(tmp_path / "in", count=12)
    add_doubtful(tree)
    rows = compare_with_command(
        tmp_path, fmt, lambda tree, out: ["-r", "--all-files", "--strict", "-o", out, tree],
        ["--scheduler", client.scheduler.address])
    strict = {n for n, r in rows.items() if r["message"].endswith(" (--strict)")}
    # The doubtful line, the damaged document and those that are not documents.
    assert {"in/1987/one-line.m11", "in/1987/damaged.m11", "in/notes.m11"} <= strict
    for name in strict:
        assert rows[name]["status"] == "failed"
        assert not (tmp_path / rows[name]["output"]).exists()
    assert tree_files(tmp_path / "by-batch") == tree_files(tmp_path / "by-command")
    assert temporaries(tmp_path / "by-batch") == []


@pytest.mark.parametrize("fmt", ["text", "pdf"])
def test_page_converts_the_page_the_command_converts(tmp_path, client, fmt):
    make_tree(tmp_path / "in", count=18)
    rows = compare_with_command(
        tmp_path, fmt, lambda tree, out: ["-r", "--page", "3", "--page-lines", "20", "-o", out,
                                          tree], ["--scheduler", client.scheduler.address])
    converted = [r for r in rows.values() if r["status"] == "converted"]
    assert converted and all(r["pages"] == 3 for r in converted)
    assert any("page" in r["message"] and r["status"] == "failed" for r in rows.values())
    assert tree_files(tmp_path / "by-batch") == tree_files(tmp_path / "by-command")


def run_on_a_terminal(args, cwd):
    """The batch's command line with its standard error on a terminal: what
    the terminal was shown."""
    import pty

    leader, follower = pty.openpty()
    process = subprocess.Popen([sys.executable, "-m", "mass11filter.batch", *args], cwd=cwd,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=follower)
    os.close(follower)
    shown = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal's other end closed
            break
        if not chunk:
            break
        shown += chunk
    os.close(leader)
    assert process.wait(timeout=60) in (0, 1), shown
    return shown.decode("utf-8", "replace")


def test_a_progress_bar_on_a_terminal_only_and_never_in_the_report(tmp_path, client):
    make_tree(tmp_path / "in", count=30)
    common = ["text", "-r", "--scheduler", client.scheduler.address, "in"]
    shown = run_on_a_terminal([*common, "-o", "out", "--report", "r.jsonl"], tmp_path)
    total = len(report_rows(tmp_path / "r.jsonl", "out/"))
    # Counted beforehand, drawn over itself, taken off the line before each
    # message and at the end, so that the summary stands alone.
    assert f"] {total}/{total}" in shown and "\r[" in shown, shown
    last = shown.rstrip("\r\n").split("\n")[-1]
    assert last.split("\r")[-1].startswith(f"\x1b[Kmass11: {total} files: "), repr(last)
    assert re.search(r"\r\[#{20}\] \d+/\d+", shown)
    report = (tmp_path / "r.jsonl").read_text()
    assert "\r" not in report and "\x1b" not in report and "files/s" not in report
    # --quiet: no bar and no summary; not a terminal: no bar.
    assert "\r[" not in run_on_a_terminal([*common, "-o", "quiet", "-q"], tmp_path)
    plain = run_module(*common, "-o", "plain", cwd=tmp_path)
    assert "\r" not in plain.stderr and "\x1b[K" not in plain.stderr


GLOBS = ["*", "a*", "*.m11", "?b*", "[ab]*", "[!ab]*", "[^a]?", "[a-c]x", "[]a]*", "[!]]*", "[a-]*",
         "[", "a[b", "\\*", "\\[a]", "*a*b", "**", "x/*", "*/*", "d/?x*", "*/[!x]*", "a*/b"]


def test_match_patterns_take_what_the_commands_patterns_take(tmp_path):
    from mass11filter.batch import walk

    # Names that need not exist: listed, a name that matches is taken (and
    # fails, missing), one that does not is left out, unread.
    rng = random.Random(38)
    alphabet = "ab]x[-*/\\?!^d"
    names = sorted({"".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 6)))
                    .strip("/") or "a" for _ in range(400)})
    names = [n for n in names if "//" not in n and n not in (".", "..")]
    (tmp_path / "list").write_bytes(b"".join(os.fsencode(n) + b"\0" for n in names))
    for glob in GLOBS:
        run = subprocess.run([COMMAND, "text", "-0", "--files-from", "list", "-o", "out",
                              "--match", glob, "--report", "r.jsonl"],
                             capture_output=True, cwd=tmp_path)
        assert run.returncode in (0, 1), run.stderr
        theirs = {json.loads(line)["input"] for line in
                  (tmp_path / "r.jsonl").read_text().splitlines()}
        taking = walk._Taking(globs=[glob], listed_from=0)
        ours = {item.path for item in walk._walk(names, False, ".txt", None, taking)}
        assert ours == theirs, glob
