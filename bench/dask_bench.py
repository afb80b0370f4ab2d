# SPDX-License-Identifier: Apache-2.0
"""The batch on a Dask cluster against the command, on one machine (bench/dask).

    dask_bench.py BIN WORK [--quick]

1. What a task costs: no-op tasks through the scheduler, and the batch with
   one document a task against its grouping, on small text documents: the
   difference is the cluster route's overhead per document.
2. Files and pages a second, text and pdf, for 1, 2, 4 and 8 workers (one
   thread each, a local cluster of processes) against `mass11 --jobs N`.
"""

import json
import os
import pathlib
import shutil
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
    text_count, pdf_count = (2000, 200) if quick else (10000, 1000)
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
    print(f"\nload average at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
