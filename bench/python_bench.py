# SPDX-License-Identifier: Apache-2.0
"""bench/python's measurements (run it through bench/python, which builds
what they need). Every figure is the fastest of several interleaved rounds,
the least disturbed on a shared machine; the ratios come from one run."""

import concurrent.futures
import os
import subprocess
import sys
import time

import mass11filter

bin_dir, work = sys.argv[1], sys.argv[2]
quick = "--quick" in sys.argv[3:]
mass11 = os.path.join(bin_dir, "mass11")
make_document = os.path.join(bin_dir, "make-document")
rounds = 3 if quick else 7
large_mib = 64 if quick else 256
small_count = 2000 if quick else 10000

print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}", file=sys.stderr)


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def command_text(path):
    with open(os.devnull, "wb") as null:
        subprocess.run([mass11, "text", path], stdout=null, check=True)


def fastest_pair(a, b):
    """Runs a and b alternately, rounds times each after a warm-up; their fastest."""
    best = [float("inf"), float("inf")]
    for r in range(rounds + 1):
        order = [(0, a), (1, b)] if r % 2 else [(1, b), (0, a)]
        for i, run in order:
            t = timed(run)
            if r:
                best[i] = min(best[i], t)
    return best


# --- 1: one large document ---
large = os.path.join(work, "large.m11")
subprocess.run([make_document, f"{large_mib}M", large], check=True)
with open(large, "rb") as f:
    while f.read(1 << 24):  # in the page cache before the first round
        pass
print(f"case 1: {large_mib} MiB, {rounds} rounds...", file=sys.stderr)
assert mass11filter.convert(large).encode() == subprocess.run(
    [mass11, "text", large], capture_output=True, check=True
).stdout
package, command = fastest_pair(lambda: mass11filter.convert(large), lambda: command_text(large))
# The command keeping its result too, as convert does: in a file.
kept = os.path.join(work, "large.txt")
_, command_kept = fastest_pair(
    lambda: None,
    lambda: subprocess.run([mass11, "text", "-q", "--force", "-o", kept, large], check=True),
)

# --- 2: many small documents ---
tree = os.path.join(work, "tree")
subprocess.run([make_document, "1K", tree, "--tree", str(small_count)], check=True)
paths = sorted(
    os.path.join(folder, name) for folder, _, names in os.walk(tree) for name in names
)
for p in paths:
    with open(p, "rb") as f:
        f.read()
print(f"case 2: {len(paths)} documents of 1 KiB...", file=sys.stderr)


def one_process():
    for p in paths:
        mass11filter.convert(p)


def process_per_file():
    for p in paths:
        command_text(p)


threads = os.cpu_count() or 1


def on_threads():
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        for _ in pool.map(mass11filter.convert, paths, chunksize=64):
            pass


many_rounds = max(1, rounds // 2)
best_one = best_each = best_threads = float("inf")
for r in range(many_rounds + 1):
    t_one, t_each, t_threads = timed(one_process), timed(process_per_file), timed(on_threads)
    if r or many_rounds == 1:
        best_one, best_each = min(best_one, t_one), min(best_each, t_each)
        best_threads = min(best_threads, t_threads)

# --- 3: documents large enough to share out, on threads ---
medium_count = 2 * threads
medium = []
for i in range(medium_count):
    medium.append(os.path.join(work, f"medium-{i}.m11"))
    subprocess.run([make_document, "2M", medium[-1], "--seed", str(i + 1)], check=True)
print(f"case 3: {medium_count} documents of 2 MiB...", file=sys.stderr)


def medium_one_thread():
    for p in medium:
        mass11filter.convert(p)


def medium_threads():
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        list(pool.map(mass11filter.convert, medium))


medium_single, medium_parallel = fastest_pair(medium_one_thread, medium_threads)

mib_s = lambda seconds: large_mib / seconds  # noqa: E731
print()
print(f"case 1: one document of {large_mib} MiB (fastest of {rounds} rounds)      seconds    MiB/s")
print(f"  mass11filter.convert(path)                          {package:10.3f} {mib_s(package):8.1f}")
print(f"  mass11 text FILE >/dev/null                          {command:10.3f} {mib_s(command):8.1f}")
print(f"  mass11 text -o FILE (the result kept, in a file)     {command_kept:10.3f} {mib_s(command_kept):8.1f}")
print(f"  ratio package / command                              {package / command:10.3f}")
print(f"  ratio package / command keeping its result           {package / command_kept:10.3f}")
print()
n = len(paths)
print(f"case 2: {n} documents of 1 KiB (fastest of {many_rounds} rounds)        seconds  files/s")
print(f"  one Python process, convert(path) each, one thread   {best_one:10.3f} {n / best_one:8.0f}")
print(f"  one mass11 process per file                          {best_each:10.3f} {n / best_each:8.0f}")
print(f"  one Python process, {threads} threads                      {best_threads:10.3f} {n / best_threads:8.0f}")
print(f"  ratio process per file / one process                 {best_each / best_one:10.1f}")
print(f"  ratio one thread / {threads} threads (small documents keep the GIL) {best_one / best_threads:6.1f}")
print()
print(f"case 3: {medium_count} documents of 2 MiB (fastest of {rounds} rounds)          seconds")
print(f"  one thread                                           {medium_single:10.3f}")
print(f"  {threads} threads                                           {medium_parallel:10.3f}")
print(f"  ratio one thread / {threads} threads                        {medium_single / medium_parallel:10.1f}")
