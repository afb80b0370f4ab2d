// Checks pages written by `mass11 html` as Chromium draws and prints them:
//   tabs     each tabbed segment's left edge (left stop), right edge (right),
//            centre (centred) or decimal point (decimal) stands within 1 px of
//            its stop, or, when the text before it runs past the stop, right
//            after that text; every leader is drawn and ends at its segment;
//   boxes    in lines kept in columns, every character starts on a column
//            (7.2pt), and every box-drawing character that joins the line
//            below has one there at the same x, and the other way;
//   pages    printed to PDF, the page count is the page breaks plus one, and
//            each printed page holds the text between its breaks;
//   text     the page's text, word by word and in order, is `mass11 text`'s.
// Each page's screenshot is kept beside it as NAME.png.
//
// Usage: node html_layout.mjs FOLDER NAME...   (FOLDER/NAME.html, FOLDER/NAME.txt)
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from './chromium.mjs';

const kTolerancePx = 1;
// A page whose parts between breaks each hold more lines than a letter page
// prints over more pages than its breaks make; its count is only a minimum.
const kLinesPerPrintedPage = 40;

// Words as a reader sees them: leaders (runs of . - _) and soft hyphens are
// not words, and any space separates.
function words(text) {
  return text
    .replace(/\u00ad/g, '')
    .replace(/([._-])\1{2,}/g, ' ')
    .split(/[\s\u00a0]+/u)
    .filter((w) => w.length > 0);
}

function sameWords(got, want) {
  for (let i = 0; i < Math.max(got.length, want.length); ++i)
    if (got[i] !== want[i])
      return `word ${i + 1}: page has ${JSON.stringify(got[i])}, mass11 text ${JSON.stringify(want[i])}`;
  return null;
}

function countWords(list) {
  const counts = new Map();
  for (const w of list) counts.set(w, (counts.get(w) || 0) + 1);
  return counts;
}

// Runs in the page: every measurement of tabs, leaders and box drawing.
function measure() {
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

async function checkPage(context, folder, name) {
  const failures = [];
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (!r.url().startsWith('file:')) errors.push(`request for ${r.url()}`);
  });
  const htmlPath = resolve(folder, `${name}.html`);
  await page.setViewportSize({ width: 1000, height: 1100 });
  await page.goto(pathToFileURL(htmlPath).href);
  await page.screenshot({ path: join(folder, `${name}.png`), fullPage: true });
  const m = await page.evaluate(measure);

  let leaders = 0, pushed = 0;
  for (const t of m.tabs) {
    if (t.pushed) ++pushed;
    if (Math.abs(t.at - t.want) > kTolerancePx)
      failures.push(`"${t.line}": ${t.kind} stop: at x ${t.at.toFixed(2)}, wanted ${t.want.toFixed(2)}`);
    if (!t.leader) continue;
    ++leaders;
    const l = t.leader;
    if (!l.content) failures.push(`"${t.line}": ${t.kind} stop: leader has no text`);
    if (Math.abs(l.end - l.textStart) > kTolerancePx)
      failures.push(`"${t.line}": ${t.kind} stop: leader ends at ${l.end.toFixed(2)}, its text starts at ${l.textStart.toFixed(2)}`);
    // Drawn: the gap looks different with the leader hidden.
    if (l.width >= 1) {
      const drawn = await page.screenshot({ clip: l.clip });
      const style = await page.addStyleTag({ content: '.tg::before{visibility:hidden}' });
      const bare = await page.screenshot({ clip: l.clip });
      await style.evaluate((s) => s.remove());
      if (drawn.equals(bare)) failures.push(`"${t.line}": ${t.kind} stop: leader not drawn`);
    }
  }
  failures.push(...m.boxes, ...m.pitch.slice(0, 10));
  if (m.pitch.length > 10) failures.push(`... ${m.pitch.length - 10} more characters off the columns`);

  // Text.
  const want = readFileSync(join(folder, `${name}.txt`), 'utf8');
  const textDiff = sameWords(words(m.text), words(want));
  if (textDiff) failures.push(`text: ${textDiff}`);

  // Pages.
  const pdfPath = join(folder, `${name}.pdf`);
  writeFileSync(pdfPath, await page.pdf({ preferCSSPageSize: true }));
  const info = execFileSync('pdfinfo', [pdfPath], { encoding: 'utf8' });
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  const breaks = m.sections.length - 1;
  const fits = m.sections.every((s) => s.split('\n').length <= kLinesPerPrintedPage);
  if (fits ? pages !== breaks + 1 : pages < breaks + 1)
    failures.push(`pages: ${pages} printed, ${breaks} page breaks`);
  if (fits && pages === breaks + 1) {
    const printed = execFileSync('pdftotext', ['-layout', pdfPath, '-'], { encoding: 'utf8' }).split('\f');
    const apart = countWords(words(m.apart));
    m.sections.forEach((section, k) => {
      const onPage = countWords(words(printed[k]));
      for (const w of words(section)) {
        const n = onPage.get(w) || 0;
        if (n === 0) {
          failures.push(`page ${k + 1}: "${w}" is not printed there`);
          return;
        }
        onPage.set(w, n - 1);
      }
      for (const [w, n] of onPage)
        if (n > 0 && !apart.has(w)) failures.push(`page ${k + 1}: "${w}" printed there from another part`);
    });
  }
  failures.push(...errors);
  await page.close();
  return {
    failures,
    summary: `${m.tabs.length} tabs (${pushed} pushed on), ${leaders} leaders, ${m.joinsChecked} box joins, ${m.pitchChecked} characters on columns, ${pages} pages for ${breaks} breaks`,
  };
}

const [folder, ...names] = process.argv.slice(2);
if (!folder || names.length === 0) {
  console.error('usage: node html_layout.mjs FOLDER NAME...');
  process.exit(2);
}
const chromium = await launchChromium();
let failed = 0;
try {
  for (const name of names) {
    const { failures, summary } = await checkPage(chromium.context, folder, name);
    console.log(`${failures.length ? 'FAIL' : 'ok  '} ${name}: ${summary}`);
    for (const f of failures) console.log(`       ${f}`);
    if (failures.length) ++failed;
  }
} finally {
  await chromium.close();
}
process.exit(failed ? 1 : 0);
