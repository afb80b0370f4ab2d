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
    const stops = p.dataset.tabs.split(' ').map((s) => s.split(':'));
    const stop = stops[Number(box.dataset.stop)];
    // Stops count from the paragraph's margin, whatever border or padding it has.
    const stopX = rect(p).left + parseFloat(stop[1]) * ptToPx;
    const before = box.querySelector(':scope > .tb');
    const gap = box.querySelector(':scope > .tg');
    const beforeEnd = rect(before).right;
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
        const column = (r.left - left) / columnPx;
        if (onColumns) {
          ++pitchChecked;
          if (Math.abs(column - Math.round(column)) * columnPx > 1)
            pitch.push(`"${p.innerText.replace(/\s+/g, ' ').trim().slice(0, 40)}": "${c}" at x ${r.left.toFixed(1)} is off the columns`);
        }
        if (up.includes(c)) joins.up.push(x);
        if (down.includes(c)) joins.down.push(x);
      }
    }
    lines.push(joins);
  }
  const boxes = [];
  let joinsChecked = 0;
  for (let i = 0; i + 1 < lines.length; ++i) {
    const a = lines[i], b = lines[i + 1];
    if (a.p.nextElementSibling !== b.p) continue;
    for (const [from, to, what] of [[a.down, b.up, 'below'], [b.up, a.down, 'above']]) {
      for (const x of from) {
        ++joinsChecked;
        const nearest = Math.min(...to.map((t) => Math.abs(t - x)), Infinity);
        if (nearest > 1)
          boxes.push(`"${(what === 'below' ? a : b).p.innerText.trim()}": no join ${what} at x ${x.toFixed(1)} (nearest ${nearest.toFixed(1)} px off)`);
      }
    }
  }

  // The text between page breaks, header and footer apart: a printed page each.
  const sections = [[]];
  const apart = [];
  for (const el of document.body.children) {
    if (el.matches('hr.page-break')) sections.push([]);
    else if (el.matches('header, footer')) apart.push(el.innerText);
    else sections[sections.length - 1].push(el.innerText);
  }
  return {
    tabs,
    boxes,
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
  failures.push(...m.boxes, ...m.pitch.slice(0, 10));
  if (m.pitch.length > 10) failures.push(`... ${m.pitch.length - 10} more characters off the columns`);
  return failures;
}
