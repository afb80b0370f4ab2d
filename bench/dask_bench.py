# SPDX-License-Identifier: Apache-2.0
"""The batch on a Dask cluster against the command, on one machine (bench/dask).

    dask_bench.py BIN WORK [--quick] [--scaling]

1. What a task costs: no-op tasks through the scheduler, and the batch with
   one document a task against its grouping, on small text documents: the
   difference is the cluster route's overhead per document.
2. Files and pages a second, text and pdf, for 1, 2, 4 and 8 workers (one
   thread each, a local cluster of processes) against `mass11 --jobs N`.
3. (alone with --scaling) The scaling of pdf from one worker to eight, in
   rounds whose runs follow each other, so that the machine's other load
   falls on them alike: the batch on 8 workers over eight times the
   documents of 1 worker, with its workers' busy share (the documents' times
   over the run's time and workers); what the machine gives 8 independent
   `mass11 pdf --jobs 1` processes on a share each against one; and
   `mass11 --jobs 8` on the eight shares against one process on one.
"""

import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "cluster"))
import cluster_run  # noqa: E402

import dask  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

from mass11filter import batch  # noqa: E402

os.environ.setdefault("SOURCE_DATE_EPOCH", "1000000000")


def cluster(workers, scratch):
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        dashboard_address=":0", local_directory=scratch, silence_logs=40)


def pages(report):
    return sum(json.loads(line)["pages"] for line in pathlib.Path(report).read_text().splitlines())


def noop(x):
    return x


def warm():
    """Each worker loads the package and the module before it is timed, as
    the command has before its first document."""
    import mass11filter

    mass11filter._module()


def main():
    bin_dir, work = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    quick = "--quick" in sys.argv
    mass11 = str(bin_dir / "mass11")
    # pdf: enough documents that eight workers run for about a second, many
    # times a task's time and the start of a run.
    text_count, pdf_count = (2000, 400) if quick else (10000, 4000)
    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    corpus = {"text": work / "in-text", "pdf": work / "in-pdf"}
    cluster_run.make(corpus["text"], text_count, 7, 150)
    cluster_run.make(corpus["pdf"], pdf_count, 7, 150)
    scratch = work / "scratch"
    scratch.mkdir()
    if "--scaling" in sys.argv:
        scaling(mass11, corpus["pdf"], work, scratch, 3 if quick else 6)
        return

    print("\ncase 1: what a task costs (4 workers)")
    with cluster(4, scratch) as c, Client(c) as client:
        n = 2000 if quick else 5000
        client.gather(client.map(noop, range(100), pure=False))
        client.run(warm)
        start = time.perf_counter()
        client.gather(client.map(noop, range(n), pure=False))
        per_task = (time.perf_counter() - start) / n
        print(f"  {n} no-op tasks: {per_task * 1e3:.3f} ms a task through the scheduler")
        timings = {}
        for label, files in (("one document a task", 1), ("grouped by time", batch.GROUP_FILES)):
            out = work / f"overhead-{files}"
            start = time.perf_counter()
            batch.run("text", [corpus["text"]], out, client=client, group_files=files,
                      quiet=True)
            timings[label] = time.perf_counter() - start
            shutil.rmtree(out)
            print(f"  {text_count} text documents, {label}: {timings[label]:.2f} s, "
                  f"{text_count / timings[label]:.0f} files/s")
        extra = (timings["one document a task"] - timings["grouped by time"]) / text_count
        print(f"  overhead per document, one a task against grouped: {extra * 1e3:.3f} ms")

    print("\ncase 2: files and pages a second, batch on N workers against mass11 --jobs N")
    print(f"  {'format':6} {'N':>2} {'batch files/s':>14} {'pages/s':>9} "
          f"{'mass11 files/s':>15} {'pages/s':>9} {'batch/mass11':>13} {'scaling':>8}")
    for fmt in ("text", "pdf"):
        count = text_count if fmt == "text" else pdf_count
        one = None
        for workers in (1, 2, 4, 8):
            out, report = work / f"out-{fmt}-{workers}", work / f"r-{fmt}-{workers}.jsonl"
            with cluster(workers, scratch) as c, Client(c) as client:
                client.run(warm)
                start = time.perf_counter()
                batch.run(fmt, [corpus[fmt]], out, client=client, report=report, quiet=True)
                ours = time.perf_counter() - start
            got_pages = pages(report)
            cmd_out, cmd_report = work / f"cmd-{fmt}-{workers}", work / f"c-{fmt}-{workers}.jsonl"
            start = time.perf_counter()
            subprocess.run([mass11, fmt, "-r", "-o", cmd_out, "--report", cmd_report, "--jobs",
                            str(workers), "--quiet", corpus[fmt]], check=True)
            theirs = time.perf_counter() - start
            for folder in (out, cmd_out):
                shutil.rmtree(folder)
            one = one or count / ours
            print(f"  {fmt:6} {workers:2} {count / ours:14.0f} {got_pages / ours:9.0f} "
                  f"{count / theirs:15.0f} {got_pages / theirs:9.0f} {theirs / ours:13.2f} "
                  f"{count / ours / one / workers:8.2f}")
    scaling(mass11, corpus["pdf"], work, scratch, 3 if quick else 6)
    print(f"\nload average at the end: {os.getloadavg()[0]:.1f}")


def timed_processes(mass11, parts, work, jobs=1):
    """Seconds for one `mass11 pdf --jobs N` process per part, all at once."""
    start = time.perf_counter()
    running = [subprocess.Popen([mass11, "pdf", "-r", "-o", work / f"part-out-{i}", "--jobs",
                                 str(jobs), "--quiet", *folders])
               for i, folders in enumerate(parts)]
    for process in running:
        assert process.wait() == 0
    seconds = time.perf_counter() - start
    for i in range(len(parts)):
        shutil.rmtree(work / f"part-out-{i}")
    return seconds


def linked(folder, boxes):
    """A folder of links to the boxes: a corpus of those alone."""
    folder.mkdir()
    for box in boxes:
        (folder / box.name).symlink_to(box)
    return folder


def scaling(mass11, folder, work, scratch, rounds):
    """Eight times the work on eight against the work on one, in the same round."""
    boxes = sorted(p for p in folder.iterdir() if p.is_dir())
    share = max(1, len(boxes) // 8)  # the boxes of one worker or process
    parts = [boxes[i * share:(i + 1) * share] for i in range(8)]
    eight = linked(work / "scaling-eight", boxes[:8 * share])
    one = linked(work / "scaling-one", parts[0])
    files = sum(1 for box in parts[0] for _ in box.iterdir())
    print(f"\ncase 3: pdf on 8 against 1, {rounds} rounds, each of the same work ({files} files "
          "a worker or process): eight times the files on eight as on one, the runs of a round "
          "one after the other")
    print(f"  {'round':5} {'batch 1 files/s':>15} {'batch 8/1':>9} {'busy 8':>7} "
          f"{'8 processes/1':>13} {'--jobs 8/1':>10} {'load':>5}")
    ratios = []
    clusters = {n: cluster(n, scratch) for n in (1, 8)}
    clients = {n: Client(c) for n, c in clusters.items()}
    try:
        for c in clients.values():
            c.run(warm)
        for r in range(rounds):
            seconds, busy = {}, 0.0
            for n, corpus in ((8, eight), (1, one)):
                report = work / "scaling.jsonl"
                start = time.perf_counter()
                batch.run("pdf", [corpus], work / "scaling-out", client=clients[n],
                          report=report, quiet=True, follow_links=True)
                seconds[n] = time.perf_counter() - start
                if n == 8:
                    busy = sum(json.loads(line)["milliseconds"]
                               for line in report.read_text().splitlines()) / 1000 / seconds[8] / 8
                shutil.rmtree(work / "scaling-out")
            processes = 8 * timed_processes(mass11, parts[:1], work) / timed_processes(
                mass11, parts, work)
            jobs = 8 * timed_processes(mass11, parts[:1], work) / timed_processes(
                mass11, [boxes[:8 * share]], work, jobs=8)
            ratios.append((8 * seconds[1] / seconds[8], processes, jobs))
            print(f"  {r + 1:5} {files / seconds[1]:15.0f} {ratios[-1][0]:9.2f} {busy:7.2f} "
                  f"{processes:13.2f} {jobs:10.2f} {os.getloadavg()[0]:5.1f}")
    finally:
        for c in (*clients.values(), *clusters.values()):
            c.close()
    b, p, j = (statistics.median(x) for x in zip(*ratios))
    print(f"  median: the batch on 8 workers {b:.2f} x one ({b / 8:.2f} of linear); 8 independent "
          f"mass11 processes {p:.2f} x one ({p / 8:.2f}); mass11 --jobs 8 {j:.2f} x one process; "
          f"the batch {b / p:.2f} of what the machine gave the processes")

if __name__ == "__main__":
    main()
