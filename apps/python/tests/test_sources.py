# SPDX-License-Identifier: Apache-2.0
"""A document may come as a path, as bytes or as a binary file object; each
gives the same result, and the package keeps its hands off the caller's
objects."""

import io
import os
import pathlib

import pytest

import mass11filter
from conftest import BytesSource, command, sample


class Unbuffered(BytesSource):
    """A seekable raw stream with no descriptor, over bytes."""


class ReadOnly:
    """Only read(): a stream that cannot go back, like a pipe or a socket."""

    def __init__(self, data):
        self.stream = io.BytesIO(data)

    def read(self, n=-1):
        return self.stream.read(n)


class ReadAndSeek(Unbuffered):
    """Seekable, with read() but no readinto()."""

    readinto = None

    def read(self, n=-1):
        chunk = self.data[self.at : self.at + n if n >= 0 else None]
        self.at += len(chunk)
        return chunk


def opened(path):
    return open(path, "rb")


def after_junk(path):
    # A file object positioned at the document's start inside a larger file.
    data = b"junk before" + pathlib.Path(path).read_bytes()
    f = io.BufferedReader(Unbuffered(data))
    f.seek(len(b"junk before"))
    return f


SOURCES = [
    ("str path", lambda p: str(p)),
    ("pathlib path", lambda p: pathlib.Path(p)),
    ("bytes", lambda p: p.read_bytes()),
    ("bytearray", lambda p: bytearray(p.read_bytes())),
    ("memoryview", lambda p: memoryview(p.read_bytes())),
    ("open file", opened),
    ("BytesIO", lambda p: io.BytesIO(p.read_bytes())),
    ("raw stream without descriptor", lambda p: Unbuffered(p.read_bytes())),
    ("buffered stream without descriptor", lambda p: io.BufferedReader(Unbuffered(p.read_bytes()))),
    ("read and seek, no readinto", lambda p: ReadAndSeek(p.read_bytes())),
    ("stream that cannot go back", lambda p: ReadOnly(p.read_bytes())),
    ("file object past a prefix", after_junk),
]


@pytest.fixture
def made():
    """Makes sources from a path and closes those that need it."""
    sources = []

    def make(maker, path):
        sources.append(maker(path))
        return sources[-1]

    yield make
    for source in sources:
        if hasattr(source, "close"):
            source.close()


@pytest.mark.parametrize("kind,make", SOURCES, ids=[s[0] for s in SOURCES])
@pytest.mark.parametrize("to,options", [("text", {}), ("html", {"title": "t"}), ("trace", {})])
def test_every_kind_of_source_gives_the_same_result(made, kind, make, to, options):
    path = sample("long")
    expected = mass11filter.convert(path, to, **options)
    source = made(make, path)
    assert mass11filter.convert(source, to, **options) == expected
    if hasattr(source, "seek"):
        # Read again from where it stood: the package put it back.
        assert mass11filter.convert(source, to, **options) == expected


@pytest.mark.parametrize("kind,make", SOURCES, ids=[s[0] for s in SOURCES])
def test_every_kind_of_source_streams(made, kind, make):
    path = sample("tabs")
    expected = [p.text for p in mass11filter.open(path).paragraphs()]
    doc = mass11filter.open(made(make, path))
    assert [p.text for p in doc.paragraphs()] == expected
    assert doc.text() == mass11filter.convert(path)


def test_a_file_object_is_left_open():
    with open(sample("memo"), "rb") as f:
        mass11filter.convert(f)
        assert not f.closed
        assert f.read(3) == sample("memo").read_bytes()[:3]


def test_a_name_that_is_not_utf8_is_a_path(tmp_path):
    name = os.fsdecode(b"caf\xe9.m11")
    target = tmp_path / name
    target.write_bytes(sample("memo").read_bytes())
    assert mass11filter.convert(target) == mass11filter.convert(sample("memo"))
    assert mass11filter.convert(str(target)) == mass11filter.convert(sample("memo"))
    # The title keeps the name's bytes, as the command's does.
    assert mass11filter.convert(target, "html").encode("utf-8", "surrogateescape") == command(
        "html", target
    )


@pytest.mark.parametrize(
    "source",
    [42, None, 3.5, ["memo.m11"], io.StringIO("text")],
    ids=["int", "None", "float", "list", "text-mode file"],
)
def test_what_is_no_source_is_a_type_error(source):
    with pytest.raises(TypeError):
        mass11filter.convert(source)
