// SPDX-License-Identifier: Apache-2.0
// What stage 55 (html_layout.mjs) and the viewer's checks (viewer.test.mjs)
// measure in a page that `mass11 html` wrote, and the words they compare.
export const kTolerancePx = 1;

// Words as a reader sees them: leaders (runs of . - _) and soft hyphens are
// not words, and any space separates.
export function words(text) {
  return text
    .replace(/\u00ad/g, '')
    .replace(/([._-])\1{2,}/g, ' ')
    .split(/[\s\u00a0]+/u)
    .filter((w) => w.length > 0);
}

export function sameWords(got, want) {
  for (let i = 0; i < Math.max(got.length, want.length); ++i)
    if (got[i] !== want[i])
      return `word ${i + 1}: page has ${JSON.stringify(got[i])}, mass11 text ${JSON.stringify(want[i])}`;
  return null;
}

export function countWords(list) {
  const counts = new Map();
  for (const w of list) counts.set(w, (counts.get(w) || 0) + 1);
  return counts;
}

// Runs in the page (page.evaluate(measure), or a frame's evaluate): every measurement of tabs, leaders and box drawing.
export function measure() {
  const ptToPx = 96 / 72;
  const rect = (el) => el.getBoundingClientRect();
  const tabs = [];
  for (const box of document.querySelectorAll('.tab[data-stop]')) {
    const p = box.closest('p');
    const stops = (p.dataset.tabs || '').split(' ').map((s) => s.split(':'));
    // A left stop where the box names one (data-at: past every stop, or
    // where the columns put text that runs past its stop).
    const stop = box.dataset.at ? ['left', box.dataset.at] : stops[Number(box.dataset.stop)];
    // Stops count from the paragraph's margin, whatever border or padding it has.
    const stopX = rect(p).left + parseFloat(stop[1]) * ptToPx;
    const before = box.querySelector(':scope > .tb');
    const gap = box.querySelector(':scope > .tg');
    // Text that runs past its stop pushes what follows a space on (a column on the grid).
    const grid = p.matches('.fx, body.mono p');
    const beforeEnd = rect(before).right + (grid ? 7.2 * ptToPx : parseFloat(getComputedStyle(gap).fontSize) / 4);
    const kind = stop[0];
    let at, want, text;
    if (kind === 'left') {
      text = box.nextElementSibling;
      at = rect(text).left;
      want = Math.max(stopX, beforeEnd);
    } else if (kind === 'right' || kind === 'decimal') {
      // Decimal: the point (where the rest begins), or the end without one.
      text = box.querySelector(':scope > .ts');
      const point = text.querySelector(':scope > .tpt');
      const width = (point ? rect(point).left : rect(text).right) - rect(text).left;
      at = point ? rect(point).left : rect(text).right;
      want = Math.max(stopX, beforeEnd + width);
    } else {
      text = box.nextElementSibling.querySelector('.ts');
      const r = rect(text);
      at = (r.left + r.right) / 2;
      want = Math.max(stopX, beforeEnd + r.width / 2);
    }
    // A stop with a leader has it as the third field of data-tabs.
    const leader = stop.length > 2 ? getComputedStyle(gap, '::before').content : null;
    tabs.push({
      line: p.innerText.replace(/\s+/g, ' ').trim().slice(0, 40),
      kind,
      at,
      want,
      pushed: want > stopX + 0.01,
      leader: leader && {
        content: leader.length > 2 && leader !== 'none',
        width: rect(gap).width,
        end: rect(gap).right,
        textStart: rect(text).left,
        clip: { x: rect(gap).left, y: rect(gap).top, width: rect(gap).width, height: rect(gap).height },
      },
    });
  }

  // Box drawing: x of every character that joins the line above or below.
  const up = '│║└┘╚╝├┤╠╣┴╩┼╬╘╙╛╜╞╟╡╢╧╨╪╫';
  const down = '│║┌┐╔╗├┤╠╣┬╦┼╬╒╓╕╖╞╟╡╢╤╥╪╫';
  const lines = [];
  // Lines in fixed pitch: every character starts on a column (7.2pt) from the margin.
  const columnPx = 7.2 * ptToPx;
  let pitchChecked = 0;
  const pitch = [];
  // Runs of box-drawing characters, whose ink must join from the first one's
  // centre to the last one's (bars), and the joins between lines (stems).
  const bars = [];
  const isBox = (c) => c >= '\u2500' && c <= '\u257f';
  for (const p of document.querySelectorAll('p.fx, body.mono p')) {
    const joins = { up: [], down: [], p };
    const left = rect(p).left;
    const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      // Hidden copies and the tabs' own characters are not drawn; centred
      // text is centred on its stop, not on a column.
      const parent = node.parentElement;
      if (parent.closest('.half, .room, .tt, .tn')) continue;
      const onColumns = !parent.closest('.tcv');
      for (let i = 0; i < node.data.length; ++i) {
        const c = node.data[i];
        const joining = up.includes(c) || down.includes(c);
        if (!joining && !onColumns) continue;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        const x = (r.left + r.right) / 2;
        if (isBox(c) && (i === 0 || !isBox(node.data[i - 1]))) {
          let end = i;
          while (end + 1 < node.data.length && isBox(node.data[end + 1])) ++end;
          if (end > i) {
            const last = document.createRange();
            last.setStart(node, end);
            last.setEnd(node, end + 1);
            const lr = last.getBoundingClientRect();
            bars.push({
              line: p.innerText.trim().slice(0, 40),
              clip: { x, y: r.top, width: (lr.left + lr.right) / 2 - x, height: r.height },
            });
          }
        }
        const column = (r.left - left) / columnPx;
        if (onColumns) {
          ++pitchChecked;
          if (Math.abs(column - Math.round(column)) * columnPx > 1)
            pitch.push(`"${p.innerText.replace(/\s+/g, ' ').trim().slice(0, 40)}": "${c}" at x ${r.left.toFixed(1)} is off the columns`);
        }
        if (up.includes(c)) joins.up.push({ x, y: (r.top + r.bottom) / 2 });
        if (down.includes(c)) joins.down.push({ x, y: (r.top + r.bottom) / 2 });
      }
    }
    lines.push(joins);
  }
  const boxes = [];
  const stems = [];
  let joinsChecked = 0;
  for (let i = 0; i + 1 < lines.length; ++i) {
    const a = lines[i], b = lines[i + 1];
    if (a.p.nextElementSibling !== b.p) continue;
    for (const [from, to, what] of [[a.down, b.up, 'below'], [b.up, a.down, 'above']]) {
      for (const f of from) {
        ++joinsChecked;
        let nearest = Infinity, match = null;
        for (const t of to) {
          if (Math.abs(t.x - f.x) < nearest) [nearest, match] = [Math.abs(t.x - f.x), t];
        }
        if (nearest > 1)
          boxes.push(`"${(what === 'below' ? a : b).p.innerText.trim()}": no join ${what} at x ${f.x.toFixed(1)} (nearest ${nearest.toFixed(1)} px off)`);
        else if (what === 'below')
          stems.push({ line: a.p.innerText.trim().slice(0, 40), clip: { x: f.x - 1.5, y: f.y, width: 3, height: match.y - f.y } });
      }
    }
  }

  // Rows (lines with tabs) are one line high, whatever their stops.
  const rows = [];
  for (const p of document.querySelectorAll('p.row')) {
    // The content's height: a note's paragraph has a border and padding.
    const style = getComputedStyle(p);
    const frame = ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth']
      .reduce((sum, k) => sum + parseFloat(style[k]), 0);
    rows.push({ line: p.innerText.replace(/\s+/g, ' ').trim().slice(0, 40), height: rect(p).height - frame,
                lineHeight: parseFloat(style.lineHeight) });
  }
  // The width of each paragraph of prose, in order.
  const proseWidths = [...document.querySelectorAll('body > p:not(.row):not(.fx)')]
    .filter((p) => p.innerText.trim()).map((p) => rect(p).width);
  // Only fixed-pitch runs are monospace outside lines on the grid.
  const mono = [];
  for (const p of document.querySelectorAll('body:not(.mono) p:not(.fx)')) {
    const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.data.trim() || node.parentElement.closest('.half, .room, .tt, .tn')) continue;
      const fixed = Boolean(node.parentElement.closest('.a11'));
      const family = getComputedStyle(node.parentElement).fontFamily;
      if (fixed !== /Mono/.test(family))
        mono.push(`"${node.data.trim().slice(0, 30)}": ${fixed ? 'a fixed-pitch run' : 'proportional text'} set in ${family}`);
    }
  }

  // The text between page breaks, header and footer apart: a printed page each.
  const sections = [[]];
  const apart = [];
  for (const el of document.body.children) {
    if (el.matches('hr.page-break')) sections.push([]);
    else if (el.matches('header, footer')) apart.push(el.innerText);
    else if (el.matches('style')) continue;  // the printed page's size, set at the end
    else if (el.matches('.foot')) continue;  // the footer's printed copy
    else sections[sections.length - 1].push(el.innerText);
  }
  return {
    tabs,
    boxes,
    bars,
    stems,
    rows,
    mono,
    proseWidths,
    joinsChecked,
    pitch,
    pitchChecked,
    text: document.body.innerText,
    sections: sections.map((s) => s.join('\n')),
    apart: apart.join('\n'),
  };
}

// What the measurements show out of place: a tabbed segment off its stop, a
// leader without text or not ending at its segment, a box-drawing join
// missing, a character of a column-kept line off its column.
export function positionFailures(m) {
  const failures = [];
  for (const t of m.tabs) {
    if (Math.abs(t.at - t.want) > kTolerancePx)
      failures.push(`"${t.line}": ${t.kind} stop: at x ${t.at.toFixed(2)}, wanted ${t.want.toFixed(2)}`);
    if (!t.leader) continue;
    const l = t.leader;
    if (!l.content) failures.push(`"${t.line}": ${t.kind} stop: leader has no text`);
    if (Math.abs(l.end - l.textStart) > kTolerancePx)
      failures.push(`"${t.line}": ${t.kind} stop: leader ends at ${l.end.toFixed(2)}, its text starts at ${l.textStart.toFixed(2)}`);
  }
  for (const r of m.rows)
    if (r.height > r.lineHeight + kTolerancePx)
      failures.push(`"${r.line}": a row ${r.height.toFixed(1)} px high, its line ${r.lineHeight.toFixed(1)} px`);
  failures.push(...m.boxes, ...m.mono, ...m.pitch.slice(0, 10));
  if (m.pitch.length > 10) failures.push(`... ${m.pitch.length - 10} more characters off the columns`);
  return failures;
}
