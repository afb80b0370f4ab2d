# SPDX-License-Identifier: Apache-2.0
"""Errors are exceptions under mass11filter.Error; a result that does not
look like a document is a DoubtWarning, or with strict=True an error; a
fault of the module ends the document's run, not the interpreter."""

import builtins
import errno
import io
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import threading
import zipfile

import pytest

import mass11filter
from conftest import BytesSource, numbered_lines, repeated_lines, sample


class FailsAfter(BytesSource):
    """A seekable stream whose reads fail once they pass a position."""

    def __init__(self, data, limit, error):
        super().__init__(data)
        self.limit, self.error = limit, error

    def readinto(self, view):
        if self.at >= self.limit:
            raise self.error
        return super().readinto(view[: self.limit - self.at])


def missing(tmp_path):
    return tmp_path / "missing.m11"


def folder(tmp_path):
    return tmp_path


FILE_ERRORS = [
    ("missing file", missing, errno.ENOENT),
    ("folder", folder, errno.EISDIR),
]


@pytest.mark.parametrize("kind,make,code", FILE_ERRORS, ids=[c[0] for c in FILE_ERRORS])
@pytest.mark.parametrize("how", ["convert", "open"])
def test_a_file_that_cannot_be_read_is_a_file_error(tmp_path, kind, make, code, how):
    path = make(tmp_path)
    with pytest.raises(mass11filter.FileError) as caught:
        if how == "convert":
            mass11filter.convert(path)
        else:
            mass11filter.open(path)
    assert isinstance(caught.value, OSError) and isinstance(caught.value, mass11filter.Error)
    assert caught.value.errno == code
    assert caught.value.filename == str(path)


@pytest.mark.parametrize("how", ["convert", "stream"])
def test_a_file_object_that_fails_part_way_is_a_file_error(how):
    data = numbered_lines(20000)
    source = FailsAfter(data, 100000, ConnectionResetError("the far end went away"))
    with pytest.raises(mass11filter.FileError) as caught:
        if how == "convert":
            mass11filter.convert(source)
        else:
            for _ in mass11filter.open(source):
                pass
    assert isinstance(caught.value.__cause__, ConnectionResetError)
    assert "the far end went away" in str(caught.value)
    assert not str(caught.value).startswith("[Errno")


def test_an_interruption_in_a_file_objects_read_stays_an_interruption():
    source = FailsAfter(numbered_lines(20000), 100000, KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        mass11filter.convert(source)


class Counting(FailsAfter):
    """A seekable stream whose readinto() answers a count of its own making:
    answer(view, written) is what it returns after writing what it has."""

    def __init__(self, data, answer):
        super().__init__(data, len(data) + 1, None)
        self.answer = answer

    def readinto(self, view):
        n = max(0, min(len(view), len(self.data) - self.at))
        view[:n] = self.data[self.at : self.at + n]
        self.at += n
        return self.answer(view, n)


# Counts that do not fit what was read: each is a FileError, never bytes the
# object did not write.
BAD_COUNTS = [
    ("past the buffer", lambda view, n: len(view) + 1),
    ("far past the buffer", lambda view, n: 1 << 40),
    ("beyond any integer type", lambda view, n: 1 << 70),
    ("negative", lambda view, n: -1),
    ("very negative", lambda view, n: -(1 << 70)),
    ("a string", lambda view, n: "many"),
    ("a float", lambda view, n: float(n)),
    ("a bool", lambda view, n: True),
]


@pytest.mark.parametrize("kind,answer", BAD_COUNTS, ids=[c[0] for c in BAD_COUNTS])
@pytest.mark.parametrize("how", ["convert", "stream"])
def test_a_read_whose_count_does_not_fit_is_a_file_error(kind, answer, how):
    source = Counting(numbered_lines(50), answer)
    with pytest.raises(mass11filter.FileError, match="the file object's read gave"):
        if how == "convert":
            mass11filter.convert(source)
        else:
            list(mass11filter.open(source))


# Objects that claim more than they hold: the reading stops at the size the
# object gave, so the text is the document's, whatever they answer past it.
OVERCLAIMS = [
    ("the whole buffer, always", lambda view, n: len(view)),
    ("the whole buffer, once at its end", lambda view, n: len(view) if n else 0),
]


@pytest.mark.parametrize("kind,answer", OVERCLAIMS, ids=[c[0] for c in OVERCLAIMS])
def test_a_read_is_never_asked_past_the_size(kind, answer):
    data = sample("memo").read_bytes()
    expected = mass11filter.convert(data)
    assert mass11filter.convert(Counting(data, answer)) == expected
    assert "".join(p.text for p in mass11filter.open(Counting(data, answer)).paragraphs()) == "".join(
        p.text for p in mass11filter.open(data).paragraphs()
    )


@pytest.mark.parametrize(
    "page,page_lines,error",
    [
        (99, 60, mass11filter.NoSuchPageError),
        (0, 60, ValueError),
        (-1, 60, ValueError),
        ("1", 60, TypeError),
        (True, 60, TypeError),
        (1, 0, ValueError),
    ],
)
def test_pages_are_checked(page, page_lines, error):
    with pytest.raises(error):
        mass11filter.convert(sample("memo"), page=page, page_lines=page_lines)


def test_no_such_page_is_also_an_index_error():
    with pytest.raises(IndexError):
        mass11filter.convert(sample("memo"), page=2)


def zipped():
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        z.writestr("a.txt", "text " * 200)
    return data.getvalue()


PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 8
LONG = sample("long").read_bytes()

# What is not a document, or a damaged one: identify's verdict, and the error
# strict=True raises (a warning without it).
NOT_DOCUMENTS = [
    ("empty", b"", "not_a_document", mass11filter.NotADocumentError),
    ("one byte", b"x", "not_a_document", mass11filter.NotADocumentError),
    ("a short text file", b"root:x:0:0:root:/root:/bin/bash\n" * 10, "not_a_document",
     mass11filter.NotADocumentError),
    ("binary noise", bytes(range(256)) * 64, "not_a_document", mass11filter.NotADocumentError),
    ("a PNG", PNG, "not_a_document", mass11filter.NotADocumentError),
    ("a ZIP", zipped(), "not_a_document", mass11filter.NotADocumentError),
    ("a document cut short", LONG[:5001], "damaged", mass11filter.DamagedError),
    ("a document with junk after it", LONG + b"\xff" * 300, "damaged", mass11filter.DamagedError),
]


@pytest.mark.parametrize("kind,data,verdict,error", NOT_DOCUMENTS, ids=[c[0] for c in NOT_DOCUMENTS])
def test_what_is_not_a_document_is_warned_about(kind, data, verdict, error):
    identity = mass11filter.identify(data)
    assert (identity.kind, identity.is_document) == (verdict, False)
    expected_type = "application/x-mass11" if verdict == "damaged" else "application/octet-stream"
    assert identity.mime_type == expected_type
    assert str(identity).startswith("a Mass 11 document, damaged" if verdict == "damaged" else "not a")
    with pytest.warns(mass11filter.DoubtWarning, match="Mass 11 document") as caught:
        mass11filter.convert(data)
    assert caught[0].filename == __file__  # the warning points at the caller
    with pytest.raises(error):
        mass11filter.convert(data, strict=True)
    with pytest.raises(error):
        list(mass11filter.open(data, strict=True))
    # Every way of reading warns at the caller's line, through the package's frames.
    readings = [
        lambda: list(mass11filter.open(data)),
        lambda: list(mass11filter.open(data).paragraphs()),
        lambda: list(mass11filter.open(data).pages()),
        lambda: mass11filter.open(data).text(),
    ]
    for read in readings:
        with pytest.warns(mass11filter.DoubtWarning) as caught:
            read()
        assert [w.filename for w in caught] == [__file__]


def test_a_document_is_known_as_one():
    for name in ("memo", "tabs", "marks", "long", "charsets"):
        identity = mass11filter.identify(sample(name))
        assert identity.is_document and identity.mime_type == "application/x-mass11", name
        assert identity.reason == ""
    with open(sample("memo"), "rb") as f:
        assert mass11filter.identify(f).is_document
        assert f.tell() == 0


def test_identify_names_a_file_it_cannot_read(tmp_path):
    with pytest.raises(mass11filter.FileError):
        mass11filter.identify(tmp_path / "missing.m11")


def test_the_samples_are_not_doubted():
    for name in ("memo", "tabs", "marks", "long", "charsets"):
        mass11filter.convert(sample(name), strict=True)  # warnings are errors here


def run_python(code, *args, **environment):
    """The code run by a Python of its own, with args and more environment;
    one that hangs fails the test after five minutes."""
    env = dict(os.environ, **environment)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
        capture_output=True,
        text=True,
        env=env,
        timeout=300,
    )


def test_a_fault_of_the_module_is_an_exception_and_the_interpreter_goes_on():
    run = run_python(
        """
        import threading
        import mass11filter
        for attempt in range(2):
            try:
                mass11filter.convert(b"document")
            except mass11filter.ModuleFault as fault:
                print("convert:", type(fault).__name__)
        try:
            list(mass11filter.open(b"document"))
        except mass11filter.ModuleFault:
            print("open: ModuleFault")
        caught = []
        def in_a_thread():
            try:
                mass11filter.convert(b"document")
            except mass11filter.ModuleFault:
                caught.append("thread: ModuleFault")
        t = threading.Thread(target=in_a_thread)
        t.start()
        t.join()
        print(*caught)
        print("still here")
        """,
        MASS11_MODULE=os.environ["MASS11_TEST_FAULT_MODULE"],
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [
        "convert: ModuleFault",
        "convert: ModuleFault",
        "open: ModuleFault",
        "thread: ModuleFault",
        "still here",
    ]


def test_a_module_that_cannot_be_loaded_is_an_error_at_first_use():
    run = run_python(
        """
        import mass11filter
        print("imported")
        try:
            mass11filter.convert(b"")
        except mass11filter.Error as error:
            print("Error:", "cannot load" in str(error))
        """,
        MASS11_MODULE="/nonexistent/libmass11filter.so",
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["imported", "Error: True"]


def test_a_segmentation_fault_elsewhere_still_ends_the_process():
    # The handler takes only the module's own exception, during a run.
    run = run_python(
        """
        import ctypes, mass11filter
        mass11filter.convert(b"x" * 600, strict=False) if False else None
        mass11filter._module()
        ctypes.string_at(0)
        """
    )
    assert run.returncode == -11, (run.returncode, run.stderr)


# --- every source under the size cap (max_input, as the command's --max-input) ---


class Endless(io.RawIOBase):
    """A stream that cannot go back and never ends, like a generator's output."""

    def readable(self):
        return True

    def readinto(self, view):
        view[:] = b"\0" * len(view)
        return len(view)


class ClaimsHuge(FailsAfter):
    """A seekable object whose end lies a terabyte away."""

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_END:
            self.at = (1 << 40) + offset
            return self.at
        return super().seek(offset, whence)


def endless_writer(path_or_fd):
    """Writes zeros into a fifo or a pipe until its reader goes."""

    def write():
        try:
            fd = os.open(path_or_fd, os.O_WRONLY) if isinstance(path_or_fd, str) else path_or_fd
            with os.fdopen(fd, "wb", buffering=0) as out:
                while True:
                    out.write(bytes(1 << 16))
        except OSError:
            pass

    threading.Thread(target=write, daemon=True).start()


def fifo_path(tmp_path):
    path = str(tmp_path / "fifo")
    os.mkfifo(path)
    endless_writer(path)
    return path


def pipe_object(tmp_path):
    read, write = os.pipe()
    endless_writer(write)
    return os.fdopen(read, "rb")


ENDLESS = [
    ("the zero device by path", lambda tmp_path: "/dev/zero", 1 << 20),
    ("the random device as a path-like", lambda tmp_path: pathlib.Path("/dev/urandom"), 1 << 20),
    ("a fifo with an endless writer", fifo_path, 1 << 20),
    ("the zero device opened", lambda tmp_path: open("/dev/zero", "rb"), 1 << 20),
    ("a pipe with an endless writer", pipe_object, 1 << 20),
    ("an endless stream", lambda tmp_path: Endless(), 1 << 20),
    ("an endless stream, past what is held in memory", lambda tmp_path: io.BufferedReader(Endless()), 24 << 20),
    ("a file object that claims a terabyte", lambda tmp_path: ClaimsHuge(b"", 1 << 62, None), 1 << 20),
    ("bytes", lambda tmp_path: bytes(2 << 20), 1 << 20),
    ("a file", lambda tmp_path: sample("long"), 1000),
    ("an open file", lambda tmp_path: open(sample("long"), "rb"), 1000),
]


@pytest.mark.parametrize("kind,make,limit", ENDLESS, ids=[c[0] for c in ENDLESS])
@pytest.mark.parametrize("how", ["convert", "open", "identify"])
def test_a_source_past_max_input_fails_and_leaves_nothing(tmp_path, monkeypatch, kind, make, limit, how):
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    source = make(tmp_path)
    try:
        if how == "identify":
            # As the command's identify: the first mebibyte of a stream, no more.
            assert mass11filter.identify(source).kind in ("document", "not_a_document")
        else:
            with pytest.raises(mass11filter.FileError, match=r"more than \d+ bytes \(max_input\)") as caught:
                if how == "convert":
                    mass11filter.convert(source, max_input=limit)
                else:
                    list(mass11filter.open(source, max_input=limit))
            assert caught.value.errno == errno.EFBIG
    finally:
        if hasattr(source, "close"):
            source.close()
    assert os.listdir(scratch) == []


def test_the_default_cap_is_the_commands(tmp_path):
    # A sparse file one byte past a gibibyte: refused by its size, unread.
    big = tmp_path / "big.m11"
    with open(big, "wb") as f:
        f.truncate((1 << 30) + 1)
    with pytest.raises(mass11filter.FileError, match="more than 1073741824 bytes"):
        mass11filter.convert(big)
    assert mass11filter.MAX_INPUT == 1 << 30


@pytest.mark.parametrize("limit,error", [(-1, ValueError), (True, TypeError), ("1G", TypeError)])
def test_max_input_is_checked(limit, error):
    with pytest.raises(error):
        mass11filter.convert(sample("memo"), max_input=limit)


# --- a NUL in a path is refused, as open() refuses it ---


class BytesPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


NUL_PATHS = [
    ("str", lambda p: str(p) + "\0.evil"),
    ("str, NUL in the folder", lambda p: str(p.parent) + "\0/" + p.name),
    ("pathlib", lambda p: pathlib.Path(str(p) + "\0")),
    ("path-like giving bytes", lambda p: BytesPath(os.fsencode(p) + b"\0x")),
]


@pytest.mark.parametrize("kind,make", NUL_PATHS, ids=[c[0] for c in NUL_PATHS])
@pytest.mark.parametrize("how", ["convert", "identify", "open", "pdf"])
def test_a_nul_in_a_path_is_a_value_error(tmp_path, kind, make, how):
    memo = tmp_path / "memo.m11"
    memo.write_bytes(sample("memo").read_bytes())
    path = make(memo)
    with pytest.raises(ValueError, match="embedded null byte"):
        builtins.open(path, "rb")  # what Python's own open says
    with pytest.raises(ValueError, match="embedded null byte"):
        if how == "convert":
            mass11filter.convert(path)
        elif how == "identify":
            mass11filter.identify(path)
        elif how == "open":
            mass11filter.open(path)
        else:
            mass11filter.convert(path, "pdf")


# --- argument values, checked as Python checks its own ---

ARGUMENTS = [
    ("width beyond any integer", lambda: mass11filter.convert(sample("memo"), width=2**70), ValueError,
     "width takes 0 to"),
    ("width far below", lambda: mass11filter.convert(sample("memo"), width=-(2**70)), ValueError,
     "width takes 0 to"),
    ("max_memory beyond any integer", lambda: mass11filter.convert(sample("memo"), "odt", max_memory=2**80),
     ValueError, "max_memory takes a number of bytes"),
    ("max_memory negative", lambda: mass11filter.convert(sample("memo"), "odt", max_memory=-(2**80)),
     ValueError, "max_memory takes a number of bytes"),
    ("page past any page", lambda: mass11filter.convert(sample("memo"), page=2**32), ValueError,
     "page is at most 4294967295"),
    ("page_lines past any page", lambda: mass11filter.convert(sample("memo"), page_lines=2**64), ValueError,
     "page_lines is at most 4294967295"),
    ("open's page_lines past any page", lambda: mass11filter.open(sample("memo"), page_lines=2**40),
     ValueError, "page_lines is at most"),
    ("keep_commands as a string", lambda: mass11filter.open(sample("memo"), keep_commands="no"), TypeError,
     "keep_commands takes True or False"),
    ("keep_commands as a number", lambda: mass11filter.open(sample("memo"), keep_commands=0), TypeError,
     "keep_commands takes True or False"),
    ("strict as a string", lambda: mass11filter.convert(sample("memo"), strict="no"), TypeError,
     "strict takes True or False"),
    ("open's strict as a string", lambda: mass11filter.open(sample("memo"), strict="no"), TypeError,
     "strict takes True or False"),
    ("pages' layout as a string", lambda: list(mass11filter.open(sample("memo")).pages(layout="no")),
     TypeError, "layout takes True or False"),
    ("layout as a string", lambda: mass11filter.convert(sample("memo"), layout="no"), TypeError,
     "layout takes True or False"),
]


@pytest.mark.parametrize("kind,call,error,words", ARGUMENTS, ids=[c[0] for c in ARGUMENTS])
def test_a_wrong_argument_is_a_value_or_type_error(kind, call, error, words):
    with pytest.raises(error, match=words):
        call()


# --- a file object's seek, tell and read that raise are FileErrors ---


class RaisesIn(FailsAfter):
    """Raises from one of its methods, from the call numbered at on."""

    def __init__(self, data, method, at=0, seekable=True):
        super().__init__(data, len(data) + 1, None)
        self.method, self.at_call, self.calls, self.can_seek = method, at, 0, seekable

    def _maybe(self, method):
        if method == self.method:
            self.calls += 1
            if self.calls > self.at_call:
                raise OSError(errno.EIO, f"{method} broke")

    def seekable(self):
        return self.can_seek

    def seek(self, offset, whence=io.SEEK_SET):
        self._maybe("seek")
        return super().seek(offset, whence)

    def tell(self):
        self._maybe("tell")
        return self.at

    def readinto(self, view):
        self._maybe("read")
        return super().readinto(view)


RAISING = [
    ("seek at the size", lambda d: RaisesIn(d, "seek")),
    ("seek back after the size", lambda d: RaisesIn(d, "seek", at=1)),
    ("seek putting it back after the run", lambda d: RaisesIn(d, "seek", at=3)),
    ("tell", lambda d: RaisesIn(d, "tell")),
    ("read of a stream that cannot go back", lambda d: RaisesIn(d, "read", seekable=False)),
    ("read part way through a stream", lambda d: RaisesIn(d, "read", at=1, seekable=False)),
]


@pytest.mark.parametrize("kind,make", RAISING, ids=[c[0] for c in RAISING])
@pytest.mark.parametrize("how", ["convert", "identify", "stream"])
def test_a_file_objects_method_that_raises_is_a_file_error(kind, make, how):
    data = numbered_lines(300)
    source = make(data)
    with pytest.raises(mass11filter.FileError) as caught:
        if how == "convert":
            mass11filter.convert(source)
        elif how == "identify":
            mass11filter.identify(source)
        else:
            list(mass11filter.open(source))
    assert isinstance(caught.value.__cause__, OSError)
    assert caught.value.errno == errno.EIO


# --- a signal during a conversion: its handler runs as the document is read ---

INTERRUPTED = r"""
import os, signal, sys, threading, time
import mass11filter

path, to, name, mode = sys.argv[1:5]
number = getattr(signal, name)


class Stop(Exception):
    pass


calls = []
if mode == "raises":
    def handler(signum, frame):
        raise Stop()
    signal.signal(number, handler)
elif mode == "records":
    signal.signal(number, lambda signum, frame: calls.append(signum))
before = signal.getsignal(number)


def read_so_far():
    with open("/proc/self/io") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))


def signal_once_under_way(start, done, sent):
    # Once the conversion has read 4 MiB of the document, not before.
    while read_so_far() - start < 4 << 20:
        if done.is_set():
            return
        time.sleep(0.001)
    sent.append(read_so_far())
    os.kill(os.getpid(), number)


for attempt in range(5):
    done, sent = threading.Event(), []
    helper = threading.Thread(target=signal_once_under_way, args=(read_so_far(), done, sent))
    helper.start()
    try:
        result = mass11filter.convert(path, to)
        outcome = "finished"
    except (KeyboardInterrupt, Stop) as error:
        outcome = type(error).__name__
    after = read_so_far()
    done.set()
    helper.join()
    if sent:
        break
print(outcome)
print("read after the signal:", after - sent[0] if sent else None)
print("handler calls:", len(calls))
print("left in TMPDIR:", os.listdir(os.environ["TMPDIR"]))
print("handler kept:", signal.getsignal(number) is before)
if outcome == "finished":
    print("whole:", result == mass11filter.convert(path, to))
"""

SIGNALS = [
    ("Ctrl-C, text", "text", "SIGINT", "default", "KeyboardInterrupt"),
    ("Ctrl-C, html", "html", "SIGINT", "default", "KeyboardInterrupt"),
    ("Ctrl-C, odt", "odt", "SIGINT", "default", "KeyboardInterrupt"),
    ("Ctrl-C, pdf", "pdf", "SIGINT", "default", "KeyboardInterrupt"),
    ("Ctrl-C, docx", "docx", "SIGINT", "default", "KeyboardInterrupt"),
    ("a SIGTERM handler that raises, md", "md", "SIGTERM", "raises", "Stop"),
    ("a SIGALRM handler that raises, trace", "trace", "SIGALRM", "raises", "Stop"),
    ("a handler that does not raise", "text", "SIGUSR1", "records", "finished"),
]


@pytest.fixture(scope="module")
def large_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("large") / "large.m11"
    path.write_bytes(repeated_lines(b"The quick brown fox jumps over the lazy dog; " * 4, 360000))
    return path


@pytest.mark.parametrize("kind,to,name,mode,outcome", SIGNALS, ids=[c[0] for c in SIGNALS])
def test_a_signal_ends_a_conversion_promptly_and_leaves_nothing(
    tmp_path, large_file, kind, to, name, mode, outcome
):
    run = run_python(INTERRUPTED, large_file, to, name, mode, TMPDIR=str(tmp_path))
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == outcome, run.stdout
    read_after = int(lines[1].split(": ")[1])
    assert lines[2:5] == [
        f"handler calls: {1 if mode == 'records' else 0}",
        "left in TMPDIR: []",
        "handler kept: True",
    ], run.stdout
    if outcome == "finished":
        assert lines[5] == "whole: True"
    else:
        # Stopped within a read or two of the signal, of 64 MiB.
        assert read_after < 1 << 20, read_after


# --- a document being read when the process forks ---

FORKED = r"""
import os, sys
import mass11filter
sys.path.insert(0, sys.argv[1])
from conftest import repeated_lines

data = repeated_lines(b"line", 200000)
iterating = iter(mass11filter.open(data))
next(iterating)
paging = mass11filter.open(data, page_lines=1).pages()
next(paging)
paragraphs = mass11filter.open(data).paragraphs()
next(paragraphs)
half_read = mass11filter.open(data)
next(iter(half_read))
opened = mass11filter.open(data)
pid = os.fork()
if pid == 0:
    for name, step in [
        ("iteration", lambda: next(iterating)),
        ("pages", lambda: next(paging)),
        ("paragraphs", lambda: next(paragraphs)),
    ]:
        try:
            step()
            print(name, "went on")
        except mass11filter.Error as error:
            print(name, "Error")
    print("opened before:", sum(1 for _ in opened))
    print("read again:", sum(1 for _ in half_read))
    print("info:", opened.info.name)
    sys.stdout.flush()
    sys.exit(0)  # the inherited readings are left alone on the way out
_, status = os.waitpid(pid, 0)
print("child:", os.waitstatus_to_exitcode(status))
print("parent:", 1 + sum(1 for _ in iterating))
"""


def test_a_reading_begun_before_a_fork_raises_in_the_child():
    run = run_python(FORKED, os.path.dirname(__file__))
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [
        "iteration Error",
        "pages Error",
        "paragraphs Error",
        "opened before: 200000",
        "read again: 200000",
        "info: Mass 11",
        "child: 0",
        "parent: 200000",
    ], run.stdout + run.stderr


STALLED = r"""
import os, signal, sys, threading, time
import mass11filter
sys.path.insert(0, sys.argv[1])
from conftest import repeated_lines

kind, folder = sys.argv[2], sys.argv[3]
data = repeated_lines(b"line", 1000000)  # 10 MB, more than is held in memory
fed = threading.Event()


def feed(open_it):
    fd = open_it()
    os.write(fd, data)  # returns once the reader has taken nearly all of it
    fed.set()
    time.sleep(3600)  # and the stream neither goes on nor ends


read, write = os.pipe()
if kind == "a fifo by its path":
    source = os.path.join(folder, "fifo")
    os.mkfifo(source)
    threading.Thread(target=feed, args=(lambda: os.open(source, os.O_WRONLY),), daemon=True).start()
else:
    threading.Thread(target=feed, args=(lambda: write,), daemon=True).start()
    source = os.fdopen(read, "rb") if kind == "a pipe" else f"/proc/self/fd/{read}"


def interrupt():
    fed.wait()
    time.sleep(0.05)
    os.kill(os.getpid(), signal.SIGINT)


threading.Thread(target=interrupt, daemon=True).start()
try:
    mass11filter.convert(source)
    print("finished")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
print("left in TMPDIR:", os.listdir(os.environ["TMPDIR"]))
sys.stdout.flush()
os._exit(0)  # the feeding thread sleeps on
"""


@pytest.mark.parametrize("kind", ["a fifo by its path", "a pipe by its path", "a pipe"])
def test_ctrl_c_ends_the_copy_of_a_stream_that_stalls(tmp_path, kind):
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    run = run_python(STALLED, os.path.dirname(__file__), kind, tmp_path, TMPDIR=str(scratch))
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["KeyboardInterrupt", "left in TMPDIR: []"], run.stdout + run.stderr


ITERATION_INTERRUPTED = r"""
import inspect, os, signal, sys, threading, time
import mass11filter
sys.path.insert(0, sys.argv[1])
from generated import Generated


class Stalls(Generated):
    # Its read waits, past the first megabyte, until it is let go on: a
    # file object on a network that went quiet.
    reached, resume = threading.Event(), threading.Event()

    def readinto(self, view):
        if self.at >= 1 << 20 and not self.resume.is_set():
            self.reached.set()
            self.resume.wait()
        return super().readinto(view)


source = Stalls(64 << 20)
main = threading.main_thread().ident
seen = []


def helper():
    source.reached.wait()
    time.sleep(0.05)  # the iteration is waiting for the reader by now, or soon
    os.kill(os.getpid(), signal.SIGINT)
    # The interruption comes out of the wait, whose reading is then closed:
    # the close waits for the stalled read, which is let go on once seen.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        frame = sys._current_frames().get(main)
        if frame is not None and frame.f_code.co_name == "_items" and frame.f_lineno in close_lines:
            seen.append("closing")
            break
        time.sleep(0.001)
    source.resume.set()


lines, start = inspect.getsourcelines(mass11filter.Document._items)
close_lines = {start + i for i, line in enumerate(lines) if "stream.close()" in line}
threading.Thread(target=helper).start()
count = 0
try:
    for paragraph in mass11filter.open(source):
        count += 1
    print("finished")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
print(*seen)
"""


def test_ctrl_c_ends_an_iteration_that_waits_for_its_reader():
    run = run_python(ITERATION_INTERRUPTED, os.path.dirname(__file__))
    assert run.returncode == 0, run.stderr
    # Raised while the read still waited: the reading was closed before it was let go on.
    assert run.stdout.splitlines() == ["KeyboardInterrupt", "closing"], run.stdout + run.stderr
