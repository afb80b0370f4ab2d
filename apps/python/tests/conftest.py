# SPDX-License-Identifier: Apache-2.0
"""Fixtures for the package's tests: the built command, the sample
documents, and documents composed in the test (a description written for
mass11-compose, or records put together here for generated documents)."""

import io
import os
import pathlib
import subprocess

import pytest

# Formats that stamp the time they were made in (pdf) stamp this one instead,
# in the command and in the package alike, so that both compare byte for byte.
os.environ["SOURCE_DATE_EPOCH"] = "1000000000"

SAMPLES = pathlib.Path(os.environ.get("MASS11_TEST_SAMPLES", "samples"))
SAMPLE_NAMES = sorted(p.stem for p in SAMPLES.glob("*.m11"))

HEADER = bytes(500)
TEXT_RECORD = 1
CONTROL = 133  # a control sequence: the control byte follows
LINE_END = bytes([CONTROL, 4, ord("A")])


class BytesSource(io.RawIOBase):
    """A seekable raw stream over bytes, with no descriptor: the file object
    the tests' own sources build on."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        self.at = {io.SEEK_SET: 0, io.SEEK_CUR: self.at, io.SEEK_END: len(self.data)}[whence] + offset
        return self.at

    def tell(self):
        return self.at

    def readinto(self, view):
        n = max(0, min(len(view), len(self.data) - self.at))
        view[:n] = self.data[self.at : self.at + n]
        self.at += n
        return n


def record(data, kind=TEXT_RECORD):
    """One record as it stands after the header: length (data + 1), type, data."""
    length = len(data) + 1
    return bytes([length & 0xFF, length >> 8, kind]) + bytes(data)


def document(records):
    """The header and the records, each padded to an even offset."""
    out = bytearray(HEADER)
    for r in records:
        out += r
        if len(out) % 2:
            out += b"\0"
    return bytes(out)


def repeated_lines(text, count):
    """count lines of text: one record, padded, repeated (quick at any size)."""
    one = record(text + LINE_END)
    return HEADER + (one + b"\0" * (len(one) % 2)) * count


def numbered_lines(count):
    return document(record(b"line %d" % i + LINE_END) for i in range(1, count + 1))


def sample(name):
    return SAMPLES / f"{name}.m11"


@pytest.fixture
def compose(tmp_path):
    """Writes a document from a description (the syntax of mass11-compose)."""
    tool = os.environ["MASS11_TEST_COMPOSE"]

    def make(description, name="doc"):
        desc = tmp_path / f"{name}.desc"
        desc.write_text(description)
        subprocess.run([tool, "--write", str(desc)], check=True)
        return tmp_path / f"{name}.m11"

    return make


def command(*args, input=None):
    """The mass11 command's standard output for args; it must succeed."""
    run = subprocess.run(
        [os.environ["MASS11_TEST_COMMAND"], *map(str, args)],
        input=input,
        capture_output=True,
        check=False,
    )
    assert run.returncode == 0, run.stderr.decode()
    return run.stdout
