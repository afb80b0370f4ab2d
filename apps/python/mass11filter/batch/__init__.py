# SPDX-License-Identifier: Apache-2.0
"""A batch of documents converted on a Dask cluster, with the command's promises.

    python3 -m mass11filter.batch pdf -r -o converted archive \\
        --scheduler tcp://scheduler:8786 --report run.jsonl --skip-existing

does what ``mass11 pdf -r -o converted archive --report run.jsonl
--skip-existing`` does, on the workers of a cluster that share the file system
of the inputs and outputs (docs/cluster.md). From Python:

    from dask.distributed import Client
    from mass11filter import batch
    summary = batch.run("pdf", ["archive"], "converted", client=Client("tcp://scheduler:8786"),
                        report="run.jsonl", skip_existing=True)

The client walks the inputs and claims every output before it sends the work:
an output is never an input (compared by device and inode), never the report,
never that of two inputs. A worker writes each output under a temporary name
beside the final one and commits it without replacing anything but the file
the client saw there; a rerun of a task (its worker died) finds its own
output committed already and takes it, so nothing is written or counted
twice. The client writes the report, one line per input as its result comes
back, and says the summary in the command's words. With no client, a local
cluster of worker processes does the work.

The parts, one job each: names (how names are shown and recorded), walk
(the inputs, as the command walks them), commit (outputs claimed on the
client, committed on a worker), tasks (what a worker does, and the grouping
of documents into tasks), cluster (the local cluster, and the tasks sent and
taken back), report (the report and the summary), run, and cli.
"""

from __future__ import annotations

from .cli import main
from .report import Summary
from .run import Interrupted, run
from .tasks import GROUP_FILES, TASK_SECONDS  # noqa: F401 (the grouping's defaults)

# Parts the tests reach by the package's name.
from .commit import _link_without_replacing  # noqa: F401,E402
from .names import _utf8_escaped  # noqa: F401,E402
from .tasks import _convert_one  # noqa: F401,E402
from .walk import _not_a_document  # noqa: F401,E402

__all__ = ["run", "main", "Summary", "Interrupted"]
