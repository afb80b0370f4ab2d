# SPDX-License-Identifier: Apache-2.0
"""The stub types convert() by its format, so that a caller written with
types passes mypy --strict; the stub's formats are the registry's; help()
shows the package's interface, not its private parts or every member of
Exception; __version__ is the project's."""

import pathlib
import pydoc
import re
import shutil
import subprocess
import sys
import typing

import pytest

import mass11filter

HERE = pathlib.Path(__file__).parent
STUB = pathlib.Path(mass11filter.__file__).parent / "__init__.pyi"


def literal_names(alias):
    text = STUB.read_text()
    return set(re.findall(r'"([\w-]+)"', re.search(alias + r" = Literal\[([^\]]*)\]", text).group(1)))


def test_the_stub_names_each_format_by_what_convert_gives():
    formats = mass11filter.formats()
    assert literal_names("TextFormat") == {n for n, f in formats.items() if not f.binary}
    assert literal_names("BinaryFormat") == {n for n, f in formats.items() if f.binary}


@pytest.mark.skipif(shutil.which("mypy") is None, reason="Debian's mypy is not installed")
def test_a_typed_caller_passes_mypy_strict(tmp_path):
    # Against the package as it is (its stub beside it), from a folder of its own.
    package = pathlib.Path(mass11filter.__file__).parent
    done = subprocess.run(
        ["mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
         str(HERE / "typed" / "example.py")],
        cwd=tmp_path, env={"MYPYPATH": str(package.parent), "PATH": "/usr/bin:/bin"},
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert done.returncode == 0, done.stdout
    # And a caller that takes a binary format's result for text is refused.
    wrong = tmp_path / "wrong.py"
    wrong.write_text('import mass11filter\ntext: str = mass11filter.convert("memo.m11", "pdf")\n')
    refused = subprocess.run(
        ["mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"), str(wrong)],
        cwd=tmp_path, env={"MYPYPATH": str(package.parent), "PATH": "/usr/bin:/bin"},
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert refused.returncode == 1 and 'has type "bytes"' in refused.stdout, refused.stdout


def test_help_shows_the_interface():
    text = pydoc.render_doc(mass11filter, renderer=pydoc.plaintext)
    for name in mass11filter.__all__:
        assert re.search(r"\b%s\b" % name, text), name
    assert "convert(source, to='text', *, page=None" in text
    assert "_core" not in text
    assert "inherited from builtins" not in text
    assert "with_traceback" not in text
    assert "mass11filter._mass11filter.Paragraph\n" not in text  # in the class tree
    # An exception's page is its own words, a few lines.
    page = pydoc.render_doc(mass11filter.FileError, renderer=pydoc.plaintext)
    assert len(page.splitlines()) < 20, page


def test_the_version_is_the_projects():
    cmake = (HERE.parent.parent.parent / "CMakeLists.txt").read_text()
    assert mass11filter.__version__ == re.search(r"project\(mass11filter VERSION ([0-9.]+)", cmake).group(1)
    assert "__version__" in dir(mass11filter) and "_core" not in dir(mass11filter)
