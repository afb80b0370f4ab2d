// SPDX-License-Identifier: Apache-2.0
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
//   ink      in the screenshot, every run of box-drawing characters is drawn
//            without a gap from its first one's centre to its last one's, and
//            every join between two lines without a gap from one to the other
//            (at every size: the glyphs touch, within 1 px);
//   rows     a line with tabs is one line high; outside lines on the grid,
//            only fixed-pitch runs are monospace;
//   commands no embedded command (<BH=1> ...) shows, except in pages written
//            with --keep-commands (NAME-keep), where they must;
//   pages    ... and, printed, the header and the footer are on every page;
//   text     the page's text, word by word and in order, is `mass11 text`'s.
// Each page's screenshot is kept beside it as NAME.png.
//
// Usage: node html_layout.mjs FOLDER NAME...   (FOLDER/NAME.html, FOLDER/NAME.txt)
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from './chromium.mjs';
import { countWords, measure, positionFailures, sameWords, words } from './html_measure.mjs';
import { readPng } from './png.mjs';

// An embedded command as the filter finds one: '<', a keyword, '=', '>'.
const kCommand = /<[^<>\s]{1,39}=[^<>]{0,38}>/;

// The ink of a clip: whether some row (bars) or some column (stems) of it
// is drawn from end to end, within a pixel at each end.
async function inkJoins(page, clip, along) {
  const box = {
    x: Math.floor(clip.x), y: Math.floor(clip.y),
    width: Math.max(1, Math.ceil(clip.x + clip.width) - Math.floor(clip.x)),
    height: Math.max(1, Math.ceil(clip.y + clip.height) - Math.floor(clip.y)),
  };
  const png = readPng(await page.screenshot({ clip: box, fullPage: true }));
  const [lines, length] = along === 'row' ? [png.height, png.width] : [png.width, png.height];
  for (let l = 0; l < lines; ++l) {
    let drawn = true;
    for (let k = 1; k + 1 < length && drawn; ++k)
      drawn = along === 'row' ? png.dark(k, l) : png.dark(l, k);
    if (drawn) return true;
  }
  return false;
}

// A page whose parts between breaks each hold more lines than a letter page
// prints over more pages than its breaks make; its count is only a minimum.
const kLinesPerPrintedPage = 40;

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

  failures.push(...positionFailures(m));
  let leaders = 0, pushed = 0;
  for (const t of m.tabs) {
    if (t.pushed) ++pushed;
    if (!t.leader) continue;
    ++leaders;
    const l = t.leader;
    // Drawn: the gap looks different with the leader hidden.
    if (l.width >= 1) {
      const drawn = await page.screenshot({ clip: l.clip });
      const style = await page.addStyleTag({ content: '.tg::before{visibility:hidden}' });
      const bare = await page.screenshot({ clip: l.clip });
      await style.evaluate((s) => s.remove());
      if (drawn.equals(bare)) failures.push(`"${t.line}": ${t.kind} stop: leader not drawn`);
    }
  }

  // Ink: box drawing joins, across and down.
  for (const bar of m.bars)
    if (!(await inkJoins(page, bar.clip, 'row'))) failures.push(`"${bar.line}": a box-drawing run has a gap`);
  for (const stem of m.stems)
    if (!(await inkJoins(page, stem.clip, 'column'))) failures.push(`"${stem.line}": the join below has a gap`);

  // The ruler document's second ruler moves R right: its prose is wider.
  if (name.startsWith('ruler') && !(m.proseWidths.length === 2 && m.proseWidths[1] > m.proseWidths[0] + 1))
    failures.push(`moving R right does not widen the text: prose widths ${m.proseWidths.map((w) => w.toFixed(1))}`);

  // Commands.
  const command = kCommand.exec(m.text);
  if (name.endsWith('-keep') ? !command : command)
    failures.push(command ? `command text shows: ${command[0]}` : 'no command text with --keep-commands');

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
    // The header and the footer, on every page.
    for (let k = 0; k < pages; ++k) {
      const onPage = countWords(words(printed[k]));
      for (const w of words(m.apart))
        if (!onPage.has(w)) failures.push(`page ${k + 1}: the header or footer's "${w}" is not printed there`);
    }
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
    summary: `${m.tabs.length} tabs (${pushed} pushed on), ${leaders} leaders, ${m.rows.length} rows, ${m.joinsChecked} box joins, ${m.bars.length + m.stems.length} inked, ${m.pitchChecked} characters on columns, ${pages} pages for ${breaks} breaks`,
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
