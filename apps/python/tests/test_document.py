# SPDX-License-Identifier: Apache-2.0
"""open() streams a document's paragraphs with their style, inlines and role,
and its page breaks; pages() cuts it where convert(page=N) does."""

import warnings

import pytest

import mass11filter
from conftest import document, numbered_lines, record, sample


def items(source, **kwargs):
    return list(mass11filter.open(source, **kwargs))


def test_a_paragraph_carries_its_style_runs_and_tabs(compose):
    path = compose(
        "ruler   20L    B      ,T         >    V     D              J\n"
        "line {b}Bold{/} {i}x{i}{tab}left{tab}right\n"
        "ruler   20L                                                R\n"
        "line {center}Centred {u}under{/}\n"
    )
    first, second = items(path)
    assert first.role == "body"
    assert first.text == "Bold x\tleft\tright"
    assert first.style.alignment == "justified"
    assert [(s.kind, s.leader) for s in first.style.tab_stops] == [
        ("left", "."),
        ("right", " "),
        ("centred", " "),
        ("decimal", " "),
    ]
    assert [s.position for s in first.style.tab_stops] == sorted(
        s.position for s in first.style.tab_stops
    )
    assert first.style.first_line_indent > 0
    assert [(i.kind, i.text, sorted(i.attributes)) for i in first.inlines] == [
        ("text", "Bold", ["bold"]),
        ("text", " ", []),
        ("text", "x", ["italic"]),
        ("tab", "\t", []),
        ("text", "left", []),
        ("tab", "\t", []),
        ("text", "right", []),
    ]
    tabs = [i for i in first.inlines if i.kind == "tab"]
    assert [t.stop.kind for t in tabs] == ["left", "right"]
    assert all(t.columns >= 1 for t in tabs)
    assert second.style.alignment == "centred"
    assert second.style.tab_stops == ()
    assert [(i.text, sorted(i.attributes)) for i in second.inlines] == [
        ("Centred ", []),
        ("under", ["underline"]),
    ]
    assert second.style.font_size == first.style.font_size == 240


@pytest.mark.parametrize(
    "markup,special,text",
    [
        ("{nbsp}", "no_break_space", "\u00a0"),
        ("{shy}", "soft_hyphen", "\u00ad"),
        ("{mark}", "insertion_mark", "*"),
    ],
)
def test_specials_are_inlines_of_their_own(compose, markup, special, text):
    (paragraph,) = items(compose(f"line a{markup}b\n"))
    kinds = [(i.kind, i.special, i.text) for i in paragraph.inlines]
    assert kinds == [("text", None, "a"), ("special", special, text), ("text", None, "b")]


def test_a_page_break_stands_between_the_pieces_of_its_line(compose):
    first, brk, second = items(compose("line before{page}after\n"))
    assert isinstance(brk, mass11filter.PageBreak)
    assert (first.text, first.ends_line) == ("before", False)
    assert (second.text, second.continues_line) == ("after", True)
    assert [type(p) for p in mass11filter.open(compose("line a{page}b\n")).paragraphs()] == [
        mass11filter.Paragraph
    ] * 2


@pytest.mark.parametrize(
    "opening,closing,role",
    [
        ("<BH=1>", "<EH=1>", "header"),
        ("<BF=1>", "<EF=1>", "footer"),
        ("{region}", "{/region}", "note"),
    ],
)
def test_a_region_gives_its_paragraphs_their_role(compose, opening, closing, role):
    doc = items(compose(f"line body\nline {opening}in it\nline {closing}after\n"))
    assert [p.role for p in doc] == ["body", role, "body"]


def test_the_samples_stream_what_the_text_format_shows():
    for name in ("memo", "tabs", "marks", "long", "charsets"):
        doc = mass11filter.open(sample(name))
        texts = [p.text for p in doc.paragraphs()]
        assert texts, name
        assert doc.text() == mass11filter.convert(sample(name))
        assert doc.info == mass11filter.Info("Mass 11", 120, 0x10100)


def test_every_iteration_reads_the_document_again():
    doc = mass11filter.open(sample("memo"))
    once = [p.text for p in doc.paragraphs()]
    assert [p.text for p in doc.paragraphs()] == once
    with mass11filter.open(sample("memo")) as partly:
        next(iter(partly))  # stopped part way: the reading thread ends with it


@pytest.mark.parametrize("lines", [1, 7, 25, 60, 1000])
@pytest.mark.parametrize("name", ["long", "marks", "memo"])
def test_pages_joined_equal_the_whole_document(name, lines):
    path = sample(name)
    pages = list(mass11filter.open(path, page_lines=lines).pages())
    assert [p.number for p in pages] == list(range(1, len(pages) + 1))
    assert "".join(p.text() for p in pages) == mass11filter.convert(path)
    for p in pages:
        assert p.text() == mass11filter.convert(path, page=p.number, page_lines=lines)
    with pytest.raises(mass11filter.NoSuchPageError):
        mass11filter.convert(path, page=len(pages) + 1, page_lines=lines)
    streamed = [p.text for p in mass11filter.open(path).paragraphs()]
    assert [i.text for p in pages for i in p.items if isinstance(i, mass11filter.Paragraph)] == streamed


@pytest.mark.parametrize(
    "lines,per_page,pages",
    [(100, 10, 10), (101, 10, 11), (7, 1, 7), (5, 50, 1), (0, 3, 1)],
)
def test_pages_are_counted_as_the_command_counts_them(lines, per_page, pages):
    data = numbered_lines(lines)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mass11filter.DoubtWarning)  # no lines: no text
        assert len(list(mass11filter.open(data, page_lines=per_page).pages())) == pages


def test_layout_sets_the_pages_text_as_text_does():
    path = sample("tabs")
    (page,) = mass11filter.open(path).pages(layout=True)
    assert page.text() == mass11filter.convert(path, layout=True)


def test_an_unfinished_last_line_is_a_paragraph():
    data = document([record(b"one\x85\x04A"), record(b"two")])
    assert [p.text for p in mass11filter.open(data)] == ["one", "two"]
