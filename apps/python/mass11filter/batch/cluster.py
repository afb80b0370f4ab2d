# SPDX-License-Identifier: Apache-2.0
"""The cluster: a local one when none is given, and the tasks sent to it and
their results taken back, a group whose worker died resent one document at a
time."""

from __future__ import annotations

import os
import tempfile

from .tasks import _convert_group

# Times a document is sent alone before the end of its workers fails it.
ATTEMPTS_ALONE = 3


def _local_client(workers):
    from dask.distributed import Client, LocalCluster
    import dask

    # A document that kills its worker twice is not tried again. The workers'
    # scratch folders are the run's own, removed after it.
    scratch = tempfile.TemporaryDirectory(prefix="mass11-batch-")
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                               processes=True, dashboard_address=":0",
                               local_directory=scratch.name)
    cluster.scratch = scratch
    return Client(cluster), cluster


class _Dispatch:
    """Groups of entries sent to the cluster, at most a window of them at
    once, so that the client holds little more than the work in flight."""

    def __init__(self, client, settings, finish, refused, learn):
        from dask.distributed import as_completed

        self.client, self.settings = client, settings
        self.finish, self.refused, self.learn = finish, refused, learn
        self.window = max(8, 4 * max(1, sum(client.nthreads().values())))
        self.pending = {}  # future -> its entries
        self.done = as_completed()

    def send(self, group):
        work = [{k: v for k, v in e.items() if k not in ("size", "tries")} for e in group]
        future = self.client.submit(_convert_group, work, self.settings, pure=False)
        self.pending[future] = group
        self.done.add(future)

    def run(self, groups):
        source = iter(groups)

        def fill():
            for group in source:
                self.send(group)
                if len(self.pending) >= self.window:
                    return

        fill()
        for finished in self.done.batches():
            # The results of the tasks finished meanwhile are fetched at once:
            # a round trip a task would cost more than a small task's work.
            gathered = {}
            ready = [f for f in finished if f.status == "finished"]
            try:
                gathered = dict(zip(ready, self.client.gather(ready))) if ready else {}
            except Exception:  # noqa: BLE001 (one lost: each is asked for alone)
                gathered = {}
            for future in finished:
                self.take(future, gathered)
                future.release()
            fill()

    def take(self, future, gathered):
        """A task's results recorded; its documents resent when its workers died."""
        group = self.pending.pop(future)
        try:
            # Waits again when the result was lost with its worker and is
            # being made anew.
            results = gathered[future] if future in gathered else future.result()
        except Exception as why:  # KilledWorker: the task's workers died
            # A document of the group took its worker down: each goes alone.
            # The scheduler blames every task a dying worker held, queued ones
            # too: alone, a document is tried a few times before its worker's
            # end is held to be its own.
            for entry in group:
                tries = entry.get("tries", 0) + 1 if len(group) == 1 else 0
                if tries < ATTEMPTS_ALONE:
                    self.send([dict(entry, tries=tries)])
                    continue
                self.refused(entry["input"], entry["output"],
                             f"{entry['input']}: its worker ended each of the {tries} times it "
                             f"was converted alone ({type(why).__name__}): not tried again")
            return
        for entry, result in zip(group, results):
            self.learn(result)
            self.finish(entry["input"], entry["output"], result)

    def call_off(self):
        """What is finished is recorded; the rest is called off. A task that
        is running goes on to its end on its worker, and what it commits is
        found by the rerun (--skip-existing)."""
        for future, group in list(self.pending.items()):
            if future.status == "finished":
                try:
                    results = future.result(timeout=1)
                except Exception:  # lost meanwhile: the rerun does it
                    continue
                for entry, result in zip(group, results):
                    self.finish(entry["input"], entry["output"], result)
            else:
                future.cancel()
