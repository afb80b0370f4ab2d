# SPDX-License-Identifier: Apache-2.0
"""The batch on a Dask cluster against the command, on one machine (bench/dask).

    dask_bench.py BIN WORK [--quick]

1. What a task costs: no-op tasks through the scheduler, and the batch with
   one document a task against its grouping, on small text documents: the
   difference is the cluster route's overhead per document.
2. Files and pages a second, text and pdf, for 1, 2, 4 and 8 workers (one
   thread each, a local cluster of processes) against `mass11 --jobs N`.
3. The scaling of pdf from one worker to eight, interleaved in rounds so that
   the machine's other load falls on both alike: the batch on 1 and 8
   workers, with its workers' busy share (the documents' times over the
   run's time and workers) and the client's processor time; `mass11 --jobs`
   1 and 8; and what the machine gives 8 independent `mass11 pdf --jobs 1`
   processes against one, each on a part of the documents of the same size.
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
    scaling(mass11, corpus["pdf"], pdf_count, work, scratch, 2 if quick else 3)
    print(f"\nload average at the end: {os.getloadavg()[0]:.1f}")


def timed_batch(folder, count, workers, work, scratch):
    """Files a second, the workers' busy share and the client's processor
    seconds of the batch on a fresh local cluster."""
    out, report = work / "scaling-out", work / "scaling.jsonl"
    with cluster(workers, scratch) as c, Client(c) as client:
        client.run(warm)
        start, cpu = time.perf_counter(), time.process_time()
        batch.run("pdf", [folder], out, client=client, report=report, quiet=True)
        seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
    busy = sum(json.loads(line)["milliseconds"] for line in report.read_text().splitlines())
    shutil.rmtree(out)
    return count / seconds, busy / 1000 / seconds / workers, cpu


def timed_processes(mass11, parts, work):
    """Files a second of one `mass11 pdf --jobs 1` process per part, all at once."""
    start = time.perf_counter()
    running = [subprocess.Popen([mass11, "pdf", "-r", "-o", work / f"part-out-{i}", "--jobs", "1",
                                 "--quiet", *folders]) for i, folders in enumerate(parts)]
    for process in running:
        assert process.wait() == 0
    seconds = time.perf_counter() - start
    files = 0
    for i in range(len(parts)):
        files += sum(1 for p in (work / f"part-out-{i}").rglob("*") if p.is_file())
        shutil.rmtree(work / f"part-out-{i}")
    return files / seconds


def scaling(mass11, folder, count, work, scratch, rounds):
    print(f"\ncase 3: pdf from 1 to 8, {rounds} interleaved rounds ({count} documents; 8 "
          "processes of mass11 --jobs 1 on a tenth each, against one)")
    print(f"  {'round':5} {'batch 1':>8} {'batch 8':>8} {'ratio':>6} {'busy 8':>7} "
          f"{'client s':>9} {'jobs 1':>7} {'jobs 8':>7} {'ratio':>6} {'8 procs':>8}")
    boxes = sorted(p for p in folder.iterdir() if p.is_dir())
    tenth = max(1, len(boxes) // 10)
    parts = [boxes[(i % 10) * tenth:(i % 10 + 1) * tenth] for i in range(8)]
    ratios = {"batch": [], "jobs": [], "procs": []}
    for r in range(rounds):
        one, _, _ = timed_batch(folder, count, 1, work, scratch)
        eight, busy, cpu = timed_batch(folder, count, 8, work, scratch)
        jobs = {}
        for n in (1, 8):
            start = time.perf_counter()
            subprocess.run([mass11, "pdf", "-r", "-o", work / "jobs-out", "--jobs", str(n),
                            "--quiet", folder], check=True)
            jobs[n] = count / (time.perf_counter() - start)
            shutil.rmtree(work / "jobs-out")
        procs = timed_processes(mass11, parts, work) / timed_processes(mass11, parts[:1], work)
        ratios["batch"].append(eight / one)
        ratios["jobs"].append(jobs[8] / jobs[1])
        ratios["procs"].append(procs)
        print(f"  {r + 1:5} {one:8.0f} {eight:8.0f} {eight / one:6.2f} {busy:7.2f} {cpu:9.2f} "
              f"{jobs[1]:7.0f} {jobs[8]:7.0f} {jobs[8] / jobs[1]:6.2f} {procs:8.2f}")
    median = {k: statistics.median(v) for k, v in ratios.items()}
    print(f"  median: batch 8 workers {median['batch']:.2f} x one worker "
          f"({median['batch'] / 8:.2f} of linear); mass11 --jobs 8 {median['jobs']:.2f} x --jobs 1; "
          f"8 independent processes {median['procs']:.2f} x one")


if __name__ == "__main__":
    main()
