# SPDX-License-Identifier: Apache-2.0
"""A document streams in flat memory whatever its size or shape: 256 MiB
(and 64 MiB inside a region that never closes) read from a file object,
paragraph by paragraph, in a child process whose resident memory is watched
as it goes."""

import os
import subprocess
import sys

import pytest

WATCH = """
import sys
import time
import mass11filter
from conftest import LINE_END, record
from generated import Generated

def resident_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])

openings = {"plain": b"", "note": b"\\x85\\x04Fstart", "header": b"<BH=1>start"}
head = [record(openings[sys.argv[1]] + LINE_END)] if sys.argv[1] != "plain" else []
count, samples, roles = 0, [], set()
for item in mass11filter.open(Generated(int(sys.argv[2]) << 20, head=head)):
    count += 1
    roles.add(getattr(item, "role", "-"))
    if count == 1000:
        samples.append(resident_kib())
        time.sleep(0.3)  # a reader that pauses: the filter must wait, not run ahead
    if count % 5000 == 0:
        samples.append(resident_kib())
print(count, max(samples) - samples[0], " ".join(sorted(roles)))
"""

# Regions that open at the start and never close; the filter reads on
# through a header without a stop, so only the queue holds the reading back.
SHAPES = [("plain", 256, {"body"}), ("note", 64, {"note"}), ("header", 64, {"header"})]


@pytest.mark.parametrize("shape,mib,roles", SHAPES, ids=[s[0] for s in SHAPES])
def test_a_large_document_streams_in_flat_memory(shape, mib, roles):
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.environ.get("PYTHONPATH", "") + os.pathsep + here)
    run = subprocess.run(
        [sys.executable, "-c", WATCH, shape, str(mib)],
        capture_output=True,
        text=True,
        env=env,
        check=False,
    )
    assert run.returncode == 0, run.stderr
    count, growth, seen = run.stdout.split(maxsplit=2)
    assert int(count) > mib * 1000  # every line of it came out (1 KiB a line)
    assert set(seen.split()) == roles
    # Held whole it would be hundreds of MiB; streamed, a few queue loads.
    assert int(growth) < 16 * 1024, f"resident memory grew by {growth} KiB"
