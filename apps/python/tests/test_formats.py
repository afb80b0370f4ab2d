# SPDX-License-Identifier: Apache-2.0
"""Every format of the registry, through the package, gives what the mass11
command gives, byte for byte; options are keyword arguments."""

import os

import pytest

import mass11filter
from conftest import LINE_END, SAMPLE_NAMES, command, document, record, sample

FORMATS = sorted(mass11filter.formats())

# A PDF records when it was made: one fixed date for the package and the
# command alike, so that their bytes can be compared.
os.environ["SOURCE_DATE_EPOCH"] = "946728000"

# Option cases: keywords and the command's spelling of them.
OPTION_CASES = [
    ("text", {"layout": True}),
    ("text", {"width": 40}),
    ("text", {"layout": True, "width": 30}),
    ("html", {"font": "mono"}),
    ("html", {"font": "serif"}),
    ("pandoc", {"pandoc_api": "1.22"}),
    ("pandoc", {"pandoc_api": "1.23"}),
    ("odt", {"max_memory": 1 << 30}),
    ("docx", {"max_memory": 1 << 30}),
    ("pdf", {"paper": "a4"}),
    ("pdf", {"paper": "letter"}),
    ("pdf", {"pdfa": True}),
    ("pdf", {"pdfa": True, "lang": "de", "paper": "a4"}),
] + [(name, {"keep_commands": True}) for name in FORMATS if name != "trace"]


def command_output(tmp_path, name, path, options=()):
    args = [name, *options]
    if mass11filter.formats()[name].binary:
        out = tmp_path / ("out" + mass11filter.formats()[name].extension)
        command(*args, "-q", "-o", out, path)
        return out.read_bytes()
    return command(*args, path)


def spelled(options):
    args = []
    for key, value in options.items():
        flag = "--" + key.replace("_", "-")
        args += [flag] if value is True else [flag, str(value)]
    return args


@pytest.mark.parametrize("name", FORMATS)
@pytest.mark.parametrize("doc", SAMPLE_NAMES)
def test_every_format_matches_the_command(tmp_path, name, doc):
    result = mass11filter.convert(sample(doc), name)
    expected = command_output(tmp_path, name, sample(doc))
    if mass11filter.formats()[name].binary:
        assert isinstance(result, bytes)
        assert result == expected
    else:
        assert isinstance(result, str)
        assert result.encode("utf-8", "surrogateescape") == expected


@pytest.mark.parametrize("name,options", OPTION_CASES)
@pytest.mark.parametrize("doc", ["memo", "marks"])
def test_options_match_the_command(tmp_path, name, options, doc):
    result = mass11filter.convert(sample(doc), name, **options)
    if isinstance(result, str):
        result = result.encode()
    assert result == command_output(tmp_path, name, sample(doc), spelled(options))


def test_every_option_of_the_registry_has_a_case():
    cased = {(name, key) for name, options in OPTION_CASES for key in options}
    declared = {
        (name, key)
        for name, info in mass11filter.formats().items()
        for key in info.options
        if key != "title"  # the command takes the file's name
    }
    assert declared <= cased


@pytest.mark.parametrize("name", ["odt", "docx"])
def test_a_format_that_refuses_a_document_raises_an_error(name):
    with pytest.raises(mass11filter.Error, match="memory"):
        mass11filter.convert(sample("long"), name, max_memory=1000)


def test_a_title_names_the_page():
    html = mass11filter.convert(sample("memo"), "html", title="A <memo>")
    assert "<title>A &lt;memo&gt;</title>" in html
    assert "<title>memo.m11</title>" in mass11filter.convert(sample("memo"), "html")


@pytest.mark.parametrize(
    "name,options,error",
    [
        ("text", {"font": "mono"}, TypeError),  # another format's option
        ("text", {"layout": 1}, TypeError),
        ("text", {"width": "72"}, TypeError),
        ("text", {"width": -1}, ValueError),
        ("html", {"font": "sans"}, ValueError),
        ("pandoc", {"pandoc_api": "2.0"}, ValueError),
        ("pdf", {"paper": "a5"}, ValueError),
        ("odt", {"max_memory": -1}, ValueError),
        ("odt", {"max_memory": "2G"}, TypeError),
        ("trace", {"keep_commands": True}, TypeError),
        ("docx-or-so", {}, ValueError),
    ],
)
def test_options_are_checked(name, options, error):
    with pytest.raises(error):
        mass11filter.convert(sample("memo"), name, **options)


def test_text_of_every_width_comes_back_as_the_command_writes_it(tmp_path):
    # ASCII, then characters of one byte, then of two (box drawing), each for
    # megabytes, so that the str widens part way and sequences are cut where
    # the output's buffers end.
    ascii_line = record(b"plain words " * 8 + LINE_END)
    wide_line = record(bytes(range(0xA0, 0xFF)) + LINE_END)
    latin_line = record(bytes([0x82, 0x8A, 0x97, 0xA4]) * 20 + LINE_END)
    path = tmp_path / "widths.m11"
    path.write_bytes(document([ascii_line] * 20000 + [latin_line] * 20000 + [wide_line] * 20000))
    for to in ("text", "html", "md"):
        assert mass11filter.convert(path, to).encode() == command(to, path), to
