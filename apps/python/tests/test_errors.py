"""Errors are exceptions under mass11filter.Error; a result that does not
look like a document is a DoubtWarning, or with strict=True an error; a
fault of the module ends the document's run, not the interpreter."""

import errno
import io
import os
import subprocess
import sys
import textwrap
import zipfile

import pytest

import mass11filter
from conftest import numbered_lines, sample


class FailsAfter(io.RawIOBase):
    """A seekable stream whose reads fail once they pass a position."""

    def __init__(self, data, limit, error):
        self.data, self.limit, self.error, self.at = data, limit, error, 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        self.at = {io.SEEK_SET: 0, io.SEEK_CUR: self.at, io.SEEK_END: len(self.data)}[whence] + offset
        return self.at

    def readinto(self, view):
        if self.at >= self.limit:
            raise self.error
        n = max(0, min(len(view), self.limit - self.at, len(self.data) - self.at))
        view[:n] = self.data[self.at : self.at + n]
        self.at += n
        return n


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


def test_a_read_that_gives_no_count_is_a_file_error():
    class Broken(FailsAfter):
        def readinto(self, view):
            return "many"

    with pytest.raises(mass11filter.FileError):
        mass11filter.convert(Broken(b"", 0, None))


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


def run_python(code, **environment):
    env = dict(os.environ, **environment)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env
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
