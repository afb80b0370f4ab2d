# SPDX-License-Identifier: Apache-2.0
"""The filter runs without the GIL: Python code and other conversions go on
while a document converts, and threads give the results one thread gives.
What is checked is that work overlaps, which holds however loaded the
machine is; how much faster threads are is measured in bench/."""

import os
import sys
import threading
import time

import pytest

import mass11filter
from conftest import LINE_END, BytesSource, record, repeated_lines, sample
from generated import Generated

# About 32 MB: a conversion long enough to watch.
LARGE = repeated_lines(b"The quick brown fox jumps over the lazy dog; " * 4, 180000)


def test_python_runs_while_a_document_converts():
    # With a switch interval longer than the test, the GIL changes hands only
    # when its holder lets it go: this loop advances while the other thread is
    # inside convert() only if the conversion let the GIL go. Steps of the
    # loop are counted, not seconds, so a loaded machine changes nothing.
    steps, seen, done = [0], [], threading.Event()

    def work():
        try:
            seen.append(steps[0])
            mass11filter.convert(LARGE)
            seen.append(steps[0])
        finally:
            done.set()  # a conversion that raises ends the loop below too

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        thread = threading.Thread(target=work)
        thread.start()
        while not done.wait(0.0001):  # lets the GIL go between steps
            steps[0] += 1
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert len(seen) == 2, "the conversion raised"
    before, after = seen
    # Held through the conversion, the GIL would have kept this loop still.
    assert after > before, (before, after)


class Paused(BytesSource):
    """A document whose reading waits, part way, until it is let go on."""

    def __init__(self, data, at):
        super().__init__(data)
        self.at_pause = at
        self.reached, self.resume = threading.Event(), threading.Event()

    def readinto(self, view):
        if self.at >= self.at_pause and not self.resume.is_set():
            self.reached.set()
            self.resume.wait()
        return super().readinto(view)


def convert_paused(source):
    return mass11filter.convert(source)


def stream_paused(source):
    return [p.text for p in mass11filter.open(source).paragraphs()]


def test_documents_convert_while_another_is_part_way():
    data = repeated_lines(b"line", 50000)
    for run in (convert_paused, stream_paused):
        source = Paused(data, len(data) // 2)
        results = []
        thread = threading.Thread(target=lambda: results.append(run(source)))
        thread.start()
        assert source.reached.wait(60)
        # The first is inside its run; these go through the host beside it.
        assert mass11filter.convert(sample("memo"), "html") == mass11filter.convert(
            sample("memo").read_bytes(), "html", title="memo.m11"
        )
        assert [p.text for p in mass11filter.open(sample("tabs"))][0].startswith("Item")
        source.resume.set()
        thread.join()
        assert results == [run(data)]


def test_threads_give_what_one_thread_gives():
    jobs = [(name, to) for name in ("memo", "tabs", "marks", "long") for to in ("text", "html", "md")]
    expected = {job: mass11filter.convert(sample(job[0]), job[1]) for job in jobs}
    results = {}
    errors = []

    def worker(job):
        try:
            for _ in range(5):  # every round checked, not only the last
                results.setdefault(job, []).append(mass11filter.convert(sample(job[0]), job[1]))
        except Exception as error:  # noqa: BLE001 (reported below)
            errors.append(error)

    threads = [threading.Thread(target=worker, args=(job,)) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for job in jobs:
        assert results[job] == [expected[job]] * 5, job


def running_threads(settled_at=None):
    """The process's threads; with settled_at, once they are that many (a
    thread that has been joined leaves the list a moment later), or after 60 s
    (generous for a loaded machine: the wait ends when they are)."""
    deadline = time.monotonic() + 60
    while True:
        count = len(os.listdir("/proc/self/task"))
        if settled_at is None or count == settled_at or time.monotonic() > deadline:
            return count
        time.sleep(0.001)


def test_streams_left_part_way_end_with_their_iterators():
    # Threads that earlier tests joined may still be leaving; pytest itself
    # runs on one.
    before = running_threads(1)
    for _ in range(20):
        stream = iter(mass11filter.open(LARGE))
        next(stream)
        assert running_threads(before + 1) == before + 1  # the reading thread
        del stream  # its thread stops and is joined
        assert running_threads(before) == before


class Counted(Generated):
    """Remembers how far into the document the filter has read."""

    furthest = 0

    def readinto(self, view):
        n = super().readinto(view)
        self.furthest = max(self.furthest, self.at)
        return n


def test_a_stream_closed_part_way_stops_reading():
    # A header that never closes: the filter reads through it without a stop,
    # so only the end of the file, which a closed stream's reads now find,
    # ends the reading.
    source = Counted(256 << 20, head=[record(b"<BH=1>start" + LINE_END)])
    with mass11filter.open(source) as doc:
        items = iter(doc)
        for _ in range(1000):
            next(items)
        items.close()
    assert source.furthest < 32 << 20, source.furthest


class Held(Counted):
    """Its reads wait, once past a position, until they are let go on."""

    def __init__(self, size, at, **kwargs):
        super().__init__(size, **kwargs)
        self.hold_at, self.reached, self.resume = at, threading.Event(), threading.Event()

    def readinto(self, view):
        if self.at >= self.hold_at and not self.resume.is_set():
            self.reached.set()
            self.resume.wait()
        return super().readinto(view)


def close_between_items(doc, items, source):
    for _ in range(1000):
        next(items)
    doc.close()


def close_from_a_thread_between_items(doc, items, source):
    for _ in range(1000):
        next(items)
    closer = threading.Thread(target=doc.close)
    closer.start()
    closer.join()


def close_from_a_thread_while_it_waits(doc, items, source):
    # The reader waits in the filter's read; the iteration waits for the
    # reader; another thread closes the document under both.
    waiting = []

    def iterate():
        try:
            while True:
                next(items)
        except ValueError as error:
            waiting.append(error)

    iterating = threading.Thread(target=iterate)
    iterating.start()
    assert source.reached.wait(60)
    closer = threading.Thread(target=doc.close)
    closer.start()
    while not doc._closed:  # the close has begun: the reads may go on now, to find the end
        time.sleep(0.001)
    source.resume.set()
    closer.join()
    iterating.join()
    assert len(waiting) == 1
    raise waiting[0]


CLOSES = [
    ("between items", close_between_items),
    ("from another thread, between items", close_from_a_thread_between_items),
    ("from another thread, while the iteration waits", close_from_a_thread_while_it_waits),
]


@pytest.mark.parametrize("kind,close", CLOSES, ids=[c[0] for c in CLOSES])
@pytest.mark.parametrize("reading", ["iteration", "paragraphs", "pages"])
def test_close_stops_a_reading_under_way(kind, close, reading):
    # 1,200,000 lines; but for pages (which hold a region whole), in a header
    # that never closes: only the end of the file, which a closed stream's
    # reads find, ends the reading.
    head = [] if reading == "pages" else [record(b"<BH=1>start" + LINE_END)]
    source = Held(256 << 20, 8 << 20, head=head)
    doc = mass11filter.open(source, page_lines=1)
    items = {
        "iteration": lambda: iter(doc),
        "paragraphs": doc.paragraphs,
        "pages": doc.pages,
    }[reading]()
    if "waits" not in kind:
        source.resume.set()
    with pytest.raises(ValueError, match="closed Document"):
        close(doc, items, source)
        next(items)  # nothing more once closed
    source.resume.set()
    assert source.furthest < 32 << 20, source.furthest
    with pytest.raises(ValueError, match="closed Document"):
        list(doc)
    with pytest.raises(ValueError, match="closed Document"):
        doc.text()
