#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Holds mass11 pdf --pdfa's files to what PDF/A-2u and a tagged PDF ask,
with poppler, qpdf and pikepdf, beside LibreOffice's PDF/A-2 export of our
ODT of the same documents.

check_pdfa.py OUT: OUT/pdfa/NAME.pdf (ours), OUT/pdfa-again/NAME.pdf (ours, a
second time), OUT/lo-pdfa/NAME.pdf (LibreOffice's), OUT/text/NAME.txt and
OUT/html/NAME.html (the text and its header and footer). Prints each
document's markers, ours beside LibreOffice's, writes them to
OUT/pdfa-markers.txt, and exits 1 on any finding in ours.

check_pdfa.py --file PDF...: the markers of each file alone (the package
stage holds the installed command's output to them), exits 1 on a finding.

Run with the system's Python: pikepdf is Debian's python3-pikepdf.
"""
import datetime
import os
import re
import subprocess
import sys

import pikepdf

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_pdf import RegionText, run, without_once, words_of  # noqa: E402

FORBIDDEN_ACTIONS = {'/JavaScript', '/Launch', '/ImportData', '/SubmitForm', '/ResetForm',
                     '/Movie', '/Sound', '/Hide', '/Rendition'}
# The Info entries and the XMP properties that must say the same.
AGREEING = [('/Title', 'dc:title'), ('/Creator', 'xmp:CreatorTool'),
            ('/Producer', 'pdf:Producer'), ('/CreationDate', 'xmp:CreateDate'),
            ('/ModDate', 'xmp:ModifyDate')]

findings = []


def pdf_date(text):
    m = re.match(r"D:(\d{4})(\d\d)?(\d\d)?(\d\d)?(\d\d)?(\d\d)?(Z|[+-]\d\d'?\d\d'?)?", text)
    if not m:
        return None
    parts = [int(p) if p else d for p, d in zip(m.groups()[:6], (0, 1, 1, 0, 0, 0))]
    zone = m.group(7) or 'Z'
    offset = 0 if zone == 'Z' else (1 if zone[0] == '+' else -1) * (
        int(zone[1:3]) * 60 + int(zone.replace("'", '')[3:5]))
    return datetime.datetime(*parts, tzinfo=datetime.timezone(datetime.timedelta(minutes=offset)))


def xmp_date(text):
    return datetime.datetime.fromisoformat(text.replace('Z', '+00:00'))


def disagreements(pdf):
    """Where the XMP and the Info dictionary differ."""
    meta = pdf.open_metadata()
    info = pdf.docinfo
    differ = []
    for key, prop in AGREEING:
        if key not in info and prop not in meta:
            continue
        ours = str(info.get(key, ''))
        theirs = meta.get(prop, '')
        if 'Date' in key:
            same = ours and theirs and pdf_date(ours) == xmp_date(theirs)
        else:
            same = ours == theirs
        if not same:
            differ.append(f'{key} {ours!r} / {prop} {theirs!r}')
    return differ


def struct_text(path):
    """The structure tree's text, in the tree's order, and its element types."""
    lines = run('pdfinfo', '-struct-text', path).splitlines()
    text = [m.group(1) for m in (re.match(r'^\s*"(.*)"$', line) for line in lines) if m]
    kinds = [m.group(1) for m in (re.match(r'^\s*(\w+)(?: \(\w+\))?:?$', line) for line in lines)
             if m]
    return text, kinds


def tables(path):
    """The tables of the structure tree: (rows, cells) for each Table, and
    what is amiss in their nesting (a Table holds rows, a row cells, each
    in its own; a table has two rows or more)."""
    found, amiss = [], []
    stack = []  # (depth, kind) of the elements around the line
    for line in run('pdfinfo', '-struct-text', path).splitlines():
        m = re.match(r'^(\s*)(\w+)(?: \(\w+\))?:?$', line)
        if not m:
            continue
        depth, kind = len(m.group(1)), m.group(2)
        while stack and stack[-1][0] >= depth:
            stack.pop()
        parent = stack[-1][1] if stack else None
        if ((kind == 'TR') != (parent == 'Table')) or ((kind == 'TD') != (parent == 'TR')):
            amiss.append(f'{kind} in {parent or "the root"}')
        if kind == 'Table':
            found.append([0, 0])
        elif kind == 'TR' and found:
            found[-1][0] += 1
        elif kind == 'TD' and found:
            found[-1][1] += 1
        stack.append((depth, kind))
    amiss += [f'a table of {rows} row' for rows, _ in found if rows < 2]
    return found, amiss


def markers(path):
    """What PDF/A-2u and tagging ask, as a reader sees it."""
    info = run('pdfinfo', path)
    subtype = re.search(r'^PDF subtype:\s+(.*)$', info, re.M)
    tagged = re.search(r'^Tagged:\s+(.*)$', info, re.M)
    fonts = run('pdffonts', path).splitlines()[2:]
    embedded = sum(1 for row in fonts if row.split()[-5] == 'yes')
    unicode = sum(1 for row in fonts if row.split()[-3] == 'yes')
    check = subprocess.run(['qpdf', '--check', path], capture_output=True, text=True)
    clean = check.returncode == 0 and 'WARNING' not in check.stdout + check.stderr
    _, kinds = struct_text(path)
    result = {
        'pdfinfo PDF subtype': subtype.group(1) if subtype else 'none',
        'pdfinfo Tagged': tagged.group(1) if tagged else 'none',
        'structure: elements': str(len(kinds)),
        'structure: root': kinds[0] if kinds else 'none',
        'structure: Table, TR, TD': ', '.join(str(kinds.count(k)) for k in ('Table', 'TR', 'TD')),
        'pdffonts emb yes': f'{embedded} of {len(fonts)}',
        'pdffonts uni yes': f'{unicode} of {len(fonts)}',
        'qpdf --check': 'clean' if clean else 'FINDINGS',
    }
    with open(path, 'rb') as f:
        data = f.read()
    # The header's comment of four bytes past 127, nothing after %%EOF but
    # a line end, and a line end before each endstream.
    first = data.split(b'\n', 2)
    result['header, %%EOF'] = ('yes' if re.match(rb'%PDF-1\.[0-7]$', first[0])
                               and re.match(rb'%[\x80-\xff]{4}', first[1])
                               and re.search(rb'%%EOF\r?\n?$', data) else 'no')
    result['EOL before endstream'] = ('yes' if data.count(b'endstream') ==
                                      len(re.findall(rb'[\r\n]endstream', data)) else 'no')
    with pikepdf.open(path) as pdf:
        meta = pdf.open_metadata()
        root, trailer = pdf.Root, pdf.trailer
        result['XMP PDF/A status'] = meta.pdfa_status or 'none'
        differ = disagreements(pdf)
        result['XMP and Info agree'] = 'yes' if not differ else '; '.join(differ)
        intents = root.get('/OutputIntents', [])
        intent = next((i for i in intents if i.get('/S') == '/GTS_PDFA1'), None)
        if intent is None or '/DestOutputProfile' not in intent:
            result['output intent'] = 'none'
        else:
            profile = intent.DestOutputProfile.read_bytes()
            good = profile[36:40] == b'acsp' and profile[16:20] == b'RGB '
            result['output intent'] = (f'GTS_PDFA1 {intent.get("/OutputConditionIdentifier")}, '
                                       f'ICC v{profile[8]}.{profile[9] >> 4} '
                                       f'{profile[16:20].decode("latin-1").strip()}'
                                       + ('' if good else ' (not an RGB profile)'))
        ids = trailer.get('/ID')
        result['trailer /ID'] = 'yes' if ids is not None and len(ids) == 2 else 'none'
        result['encryption'] = 'yes' if pdf.is_encrypted or '/Encrypt' in trailer else 'none'
        actions = set()
        for obj in pdf.objects:
            if isinstance(obj, pikepdf.Stream):
                obj = obj.stream_dict
            if not isinstance(obj, pikepdf.Dictionary):
                continue
            if '/JS' in obj:
                actions.add('/JS')
            if obj.get('/S') in FORBIDDEN_ACTIONS:
                actions.add(str(obj.get('/S')))
        if '/AA' in root:
            actions.add('/AA')
        opening = root.get('/OpenAction')
        # A destination to open at is no action; an action dictionary is.
        if isinstance(opening, pikepdf.Dictionary):
            actions.add('/OpenAction ' + str(opening.get('/S')))
        result['actions, scripts'] = ', '.join(sorted(actions)) or 'none'
        result['open at'] = 'a destination' if isinstance(opening, pikepdf.Array) else 'none'
        filters = set()
        annotations = 0
        for obj in pdf.objects:
            if isinstance(obj, pikepdf.Stream):
                named = obj.stream_dict.get('/Filter')
                for f in (named if isinstance(named, pikepdf.Array) else [named]):
                    if f is not None:
                        filters.add(str(f))
        for page in pdf.pages:
            annotations += len(page.obj.get('/Annots', []))
        result['stream filters'] = ', '.join(sorted(filters)) or 'none'
        result['annotations'] = str(annotations)
        metadata = root.get('/Metadata')
        result['XMP stream unfiltered'] = ('yes' if metadata is not None
                                           and '/Filter' not in metadata.stream_dict else 'no')
        result['/Lang'] = str(root.get('/Lang', 'none'))
        mark = root.get('/MarkInfo')
        result['/MarkInfo Marked'] = 'true' if mark is not None and mark.get('/Marked') else 'none'
        prefs = root.get('/ViewerPreferences')
        result['DisplayDocTitle'] = ('true' if prefs is not None and prefs.get('/DisplayDocTitle')
                                     else 'none')
        cid_fonts = [o for o in pdf.objects if isinstance(o, pikepdf.Dictionary)
                     and o.get('/Subtype') == '/CIDFontType2']
        forms = [o for o in pdf.objects if isinstance(o, pikepdf.Stream)
                 and o.stream_dict.get('/Subtype') == '/Form']
        result['forms marked as artifacts'] = (
            f'{sum(1 for f in forms if f.read_bytes().startswith(b"/Artifact BMC"))} of '
            f'{len(forms)}')
        result['CIDToGIDMap on CID fonts'] = (
            f'{sum(1 for f in cid_fonts if "/CIDToGIDMap" in f)} of {len(cid_fonts)}')
    return result


# What ours must show; LibreOffice's values stand beside them as the anchor.
def expected(name, value):
    if name == 'pdfinfo PDF subtype':
        return value == 'PDF/A-2u'
    if name == 'pdfinfo Tagged':
        return value == 'yes'
    if name == 'structure: root':
        return value == 'Document'
    if name in ('pdffonts emb yes', 'pdffonts uni yes', 'CIDToGIDMap on CID fonts',
                'forms marked as artifacts'):
        a, b = value.split(' of ')
        return a == b
    if name == 'XMP PDF/A status':
        return value == '2U'
    if name in ('XMP and Info agree', 'trailer /ID'):
        return value == 'yes'
    if name in ('encryption', 'actions, scripts'):
        return value == 'none'
    if name == 'output intent':
        return value.startswith('GTS_PDFA1') and 'not an RGB' not in value
    if name in ('header, %%EOF', 'EOL before endstream', 'XMP stream unfiltered'):
        return value == 'yes'
    if name == 'stream filters':
        return set(value.split(', ')) <= {'/FlateDecode', '/DCTDecode', 'none'}
    if name == 'annotations':
        return value == '0'
    if name == 'qpdf --check':
        return value == 'clean'
    if name in ('/Lang',):
        return value != 'none'
    if name in ('/MarkInfo Marked', 'DisplayDocTitle'):
        return value == 'true'
    return True


def check(out, name, lines):
    ours, theirs = f'{out}/pdfa/{name}.pdf', f'{out}/lo-pdfa/{name}.pdf'
    mine = markers(ours)
    anchor = markers(theirs) if os.path.exists(theirs) else {}
    width = max(len(k) for k in mine)
    lines.append(f'{name}:')
    lines.append(f'  {"marker":<{width}}  {"mass11 pdf --pdfa":<42}  LibreOffice PDF/A-2 of our ODT')
    for key, value in mine.items():
        ok = expected(key, value)
        if not ok:
            findings.append(f'{name}: {key}: {value}')
        lines.append(f'  {key:<{width}}  {value + ("" if ok else "  <- FINDING"):<42}  '
                     f'{anchor.get(key, "(no file)")}')

    found, amiss = tables(ours)
    findings.extend(f'{name}: the tree\'s tables: {what}' for what in amiss)
    if found and not amiss:
        lines.append(f'  tables: {len(found)}, each of rows, each row of cells')

    with open(ours, 'rb') as a, open(f'{out}/pdfa-again/{name}.pdf', 'rb') as b:
        if a.read() != b.read():
            findings.append(f'{name}: a second run gave other bytes')

    # The tree's text in order is mass11 text's, the header and footer
    # (outside the tree) left out once each.
    regions = RegionText()
    with open(f'{out}/html/{name}.html', encoding='utf-8') as f:
        regions.feed(f.read())
    with open(f'{out}/text/{name}.txt', encoding='utf-8') as f:
        text = f.read()
    want = ''.join(without_once(without_once(words_of(text), regions.words['header']),
                                regions.words['footer']))
    texts, _ = struct_text(ours)
    got = ''.join(''.join(words_of(t)) for t in texts)
    if got != want:
        at = next((i for i, (x, y) in enumerate(zip(got, want)) if x != y), min(len(got), len(want)))
        findings.append(f'{name}: the structure tree\'s text differs from mass11 text at character '
                        f'{at}: {got[at:at + 30]!r} against {want[at:at + 30]!r}')
    else:
        lines.append(f'  structure text in order = mass11 text: {len(want)} characters')


def check_files(paths):
    for path in paths:
        for key, value in markers(path).items():
            ok = expected(key, value)
            if not ok:
                findings.append(f'{path}: {key}: {value}')
            print(f'{path}: {key}: {value}{"" if ok else "  <- FINDING"}')


def main():
    if sys.argv[1] == '--file':
        check_files(sys.argv[2:])
        if findings:
            print(f'pdfa check: {len(findings)} findings', file=sys.stderr)
            return 1
        return 0
    out = sys.argv[1]
    names = sorted(f[:-4] for f in os.listdir(f'{out}/pdfa') if f.endswith('.pdf'))
    lines = []
    for name in names:
        check(out, name, lines)
    with open(f'{out}/pdfa-markers.txt', 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')
    print('\n'.join(lines))
    if findings:
        print('\n'.join(findings), file=sys.stderr)
        print(f'pdfa check: {len(findings)} findings', file=sys.stderr)
        return 1
    print(f'pdfa check: {len(names)} documents are PDF/A-2u and tagged, their tree in order')
    return 0


if __name__ == '__main__':
    sys.exit(main())
