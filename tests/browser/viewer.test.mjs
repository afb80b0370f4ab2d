// SPDX-License-Identifier: Apache-2.0
// The viewer (build-web/site) in Debian's Chromium, as a person uses it: a
// document chosen with the page's button, its pages, fonts and downloads,
// compared with what the mass11 command gives for the same file.
//
// Environment: MASS11 (the command), MAKE_DOCUMENT (the generator of large
// documents), SITE (the built site), SAMPLES (*.m11 to check), OUT (where
// screenshots go).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchChromium } from './chromium.mjs';
import { measure, positionFailures, sameWords, words } from './html_measure.mjs';
import { serveFolder } from './static_server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const mass11 = path.resolve(process.env.MASS11 || path.join(root, 'build/bin/mass11'));
const makeDocument = path.resolve(process.env.MAKE_DOCUMENT || path.join(path.dirname(mass11), 'make-document'));
const compose = path.join(path.dirname(mass11), 'mass11-compose');
const site = path.resolve(process.env.SITE || path.join(root, 'build-web/site'));
const samplesFolder = path.resolve(process.env.SAMPLES || path.join(root, 'samples'));
const out = path.resolve(process.env.OUT || path.join(root, 'build/web-viewer'));
const samples = fs.readdirSync(samplesFolder).filter((f) => f.endsWith('.m11')).sort()
  .map((f) => path.join(samplesFolder, f));
const siteFiles = ['index.html', 'viewer.css', 'engine.js', 'viewer.js', 'favicon.svg'];
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'mass11-viewer-'));

let chromium, browser;
before(async () => {
  fs.mkdirSync(out, { recursive: true });
  chromium = await launchChromium();
  browser = chromium.context;
});
after(async () => {
  await chromium?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// --- the command ---

function command(...args) {
  return execFileSync(mass11, args, { maxBuffer: 1 << 30 });
}
function pageCount(file, lines) {
  const run = spawnSync(mass11, ['text', '--page', '1000000', '--page-lines', String(lines), '--page-breaks', file]);
  const found = /the document has (\d+)\)/.exec(run.stderr.toString());
  assert.ok(found, `mass11 names the page count of ${file}: ${run.stderr}`);
  return Number(found[1]);
}
function formatsOfCommand() {
  const help = command('--help').toString();
  return ['text', 'html', 'md'].filter((name) => new RegExp(`^\\s+${name}\\b`, 'm').test(help));
}

// Text as a person reads it, word by word in order, as stage 55 compares it;
// null when the same.
function wordsDiffer(shown, text) {
  return sameWords(words(shown), words(text));
}

// --- the page ---

// Opens the viewer and records every request and every refusal of its policy.
async function openViewer(url) {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1200, height: 900 });
  const seen = { requests: [], violations: [], dialogs: 0, errors: [] };
  page.on('request', (request) => seen.requests.push(request.url()));
  page.on('dialog', (dialog) => { seen.dialogs += 1; dialog.dismiss(); });
  page.on('pageerror', (error) => seen.errors.push(error.message));
  page.on('worker', (worker) => worker.on('request', (r) => seen.requests.push(r.url())));
  await page.addInitScript(() => {
    // The messages between the page and its worker (type, generation), for a
    // failure to name where it stopped.
    window.__worker = [];
    window.__workers = [];  // for a test to listen to the worker itself
    const Real = window.Worker;
    window.Worker = function (...args) {
      const worker = new Real(...args);
      window.__workers.push(worker);
      const post = worker.postMessage.bind(worker);
      worker.postMessage = (m, transfer) => {
        window.__worker.push(['to', m.type, m.generation]);
        return post(m, transfer);
      };
      worker.addEventListener('message', (e) => window.__worker.push(['from', e.data.type, e.data.generation]));
      return worker;
    };
    window.__violations = [];
    document.addEventListener('securitypolicyviolation',
      (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
  });
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('identification').textContent.startsWith('Filter:'));
  page.seen = seen;
  return page;
}

async function shownRender(page) {
  return page.$eval('#document', (frame) => frame.dataset.shown || '');
}

// Waits until the frame has drawn page number after render count before.
async function waitForPage(page, number, before) {
  await page.waitForFunction(([n, b]) => {
    const shown = (document.getElementById('document').dataset.shown || '0 0').split(' ').map(Number);
    return shown[0] === n && shown[1] > b;
  }, [number, before], { timeout: 20000, polling: 20 });
}

function renders(shown) { return Number((shown || '0 0').split(' ')[1]); }

async function chooseDocument(page, file, lines) {
  await page.fill('#lines', String(lines));
  await page.$eval('#lines', (input) => { input.dispatchEvent(new Event('change')); input.blur(); });
  const before = renders(await shownRender(page));
  await page.setInputFiles('#open', file);
  await waitForPage(page, 1, before);
}

// Clicks a download button and waits for the download itself: the browser's
// event, then the whole file. The worker converts the whole document first,
// so the bound is generous enough for a loaded machine; nothing else waits.
const kDownloadBound = 300000;
async function downloadOf(page, format) {
  const started = page.waitForEvent('download', { timeout: kDownloadBound });
  // A conversion the page reports as failed, or a crashed page, gives no
  // download: either ends the wait at once, with what the page said.
  const said = await page.textContent('#status');
  const refused = Promise.race([
    page.waitForFunction((before) => {
      const status = document.getElementById('status');
      return status.classList.contains('error') && status.textContent !== before;
    }, said, { timeout: kDownloadBound, polling: 50 }).then(async () => `the page says: ${await page.textContent('#status')}`),
    page.waitForEvent('crash', { timeout: kDownloadBound }).then(() => 'the page crashed'),
  ]).then((why) => { throw new Error(`no ${format} download: ${why}`); });
  started.catch(() => {});
  refused.catch(() => {});  // it stays pending until the page closes once the download has come
  await page.click(`#downloads button[data-format=${format}]`);
  let download;
  try {
    download = await Promise.race([started, refused]);
  } catch (error) {
    // Say where it stopped: what the page shows, and its last words with the worker.
    const shown = await page.evaluate(() => [document.getElementById('status').textContent,
      document.getElementById('page-count').textContent, document.getElementById('document-name').textContent]);
    error.message += `\npage: ${JSON.stringify(shown)}\nworker: ${JSON.stringify(await page.evaluate(() => window.__worker.slice(-20)))}`;
    throw error;
  }
  // path() resolves once the file is complete, and has no bound of its own.
  let timer;
  const bound = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`the ${format} download began and did not finish in ` +
      `${kDownloadBound / 1000} s (${download.suggestedFilename()})`)), kDownloadBound);
  });
  try {
    await Promise.race([download.path(), bound]);
  } finally {
    clearTimeout(timer);
  }
  return download;
}

async function waitForCount(page) {
  await page.waitForFunction(() => /^of \d+$/.test(document.getElementById('page-count').textContent),
    null, { timeout: 120000, polling: 20 });
  return Number((await page.textContent('#page-count')).slice(3));
}

function documentFrame(page) {
  return page.frames().find((frame) => frame.parentFrame() === page.mainFrame());
}

// --- checks ---

test('every sample: each page as mass11 --page --page-breaks gives it, the page count, the text', async () => {
  const page = await openViewer(pathToFileURL(path.join(site, 'index.html')).href);
  for (const sample of samples) {
    for (const lines of [60, 10]) {
      await chooseDocument(page, sample, lines);
      const count = await waitForCount(page);
      assert.equal(count, pageCount(sample, lines), `${path.basename(sample)}: pages of ${lines} lines`);
      const shownPages = [];
      for (let number = 1; number <= count; ++number) {
        if (number > 1) {
          const before = renders(await shownRender(page));
          await page.click('#next');
          await waitForPage(page, number, before);
        }
        const where = `${path.basename(sample)} page ${number} of ${lines} lines`;
        const html = await page.$eval('#document', (frame) => frame.srcdoc);
        const pageArgs = ['--page', String(number), '--page-lines', String(lines), '--page-breaks', sample];
        assert.equal(html, command('html', ...pageArgs).toString(), `${where}: html`);
        const shown = await documentFrame(page).evaluate(() => document.body.innerText);
        assert.equal(wordsDiffer(shown, command('text', ...pageArgs).toString()), null, `${where}: text`);
        shownPages.push(shown);
        if (lines === 60 && number === 1) {
          await page.screenshot({ path: path.join(out, path.basename(sample, '.m11') + '.png') });
          // The README's picture: the viewer's bars and the top of the tabs sample.
          if (path.basename(sample) === 'tabs.m11')
            await page.screenshot({ path: path.join(out, 'viewer-tabs.png'), clip: { x: 0, y: 0, width: 1200, height: 470 } });
        }
      }
      assert.equal(await page.isDisabled('#next'), true, 'no page after the last');
      assert.equal(wordsDiffer(shownPages.join('\n'), command('text', sample).toString()), null,
        `${path.basename(sample)}: the pages joined are the document`);
    }
  }
  assert.deepEqual(page.seen.errors, []);
  await page.close();
});

// The viewer's pages follow the document's page breaks; lines per page split
// only what lies between two. (Each page's html and text are the command's,
// as the samples' test checks.)
test('the pages follow the page breaks: as many as the document has', async () => {
  const description = path.join(scratch, 'pages.desc');
  fs.copyFileSync(path.join(root, 'tests/browser/documents/pages.desc'), description);
  execFileSync(compose, ['--write', description]);
  const document = path.join(scratch, 'pages.m11');
  // The document's pages: its page breaks (those outside regions, which the
  // html writer draws as a rule) plus one.
  const breaks = (command('html', document).toString().match(/<hr class="page-break">/g) || []).length;
  assert.equal(breaks, 3);
  const page = await openViewer(pathToFileURL(path.join(site, 'index.html')).href);
  await chooseDocument(page, document, 60);
  assert.equal(await waitForCount(page), breaks + 1);
  assert.equal(pageCount(document, 60), breaks + 1);
  const firsts = [];
  for (let number = 1; number <= breaks + 1; ++number) {
    if (number > 1) {
      const before = renders(await shownRender(page));
      await page.click('#next');
      await waitForPage(page, number, before);
    }
    firsts.push(words(await documentFrame(page).evaluate(() => document.body.innerText))[0]);
    if (number === 2) await page.screenshot({ path: path.join(out, 'pages-2.png') });
  }
  // Each page begins where a break began it (the second inside a line).
  assert.deepEqual(firsts, ['First', 'Second', 'Third', 'Fourth']);
  // Two lines a page: the parts between the breaks split, never across one.
  await chooseDocument(page, document, 2);
  const count = await waitForCount(page);
  assert.equal(count, pageCount(document, 2));
  assert.ok(count > breaks + 1);
  await page.close();
});

test('the page shows the filter\'s identification as mass11 info gives it', async () => {
  const page = await openViewer(pathToFileURL(path.join(site, 'index.html')).href);
  const info = command('info').toString();
  const field = (pattern) => pattern.exec(info)[1].trim();
  const shown = await page.textContent('#identification');
  assert.equal(shown, `Filter: ${field(/^filter:\s*(.*)$/m)} · kind ${field(/^kind:\s*(.*)$/m)} · version ` +
    `${field(/^version:\s*(.*)$/m)} · built ${field(/^\s*8 build date:\s*([^(\n]*)/m)} ${field(/^\s*9 build time:\s*([^(\n]*)/m)} · ` +
    'running in this page as WebAssembly');
  await page.close();
});

test('a document dropped on the page opens as one chosen with the button', async () => {
  const page = await openViewer(pathToFileURL(path.join(site, 'index.html')).href);
  const sample = samples.find((s) => s.endsWith('memo.m11')) || samples[0];
  const before = renders(await shownRender(page));
  const drop = await page.evaluateHandle(([name, base64]) => {
    const transfer = new DataTransfer();
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    transfer.items.add(new File([bytes], name));
    return transfer;
  }, [path.basename(sample), fs.readFileSync(sample).toString('base64')]);
  await page.dispatchEvent('main', 'drop', { dataTransfer: drop });
  await waitForPage(page, 1, before);
  assert.equal(await page.textContent('#document-name'), path.basename(sample));
  assert.equal(await page.$eval('#document', (frame) => frame.srcdoc),
    command('html', '--page', '1', sample).toString());
  await page.close();
});

test('downloads equal the command\'s outputs byte for byte', async () => {
  const expected = formatsOfCommand();
  assert.ok(expected.includes('text') && expected.includes('html'), expected.join(' '));
  for (const sample of samples) {
    // A page for each document: Chromium takes a page's downloads past the
    // first few that no click of the moment started as "multiple automatic
    // downloads", which a person allows at its prompt and a headless
    // browser, with no prompt, refuses in silence.
    const page = await openViewer(pathToFileURL(path.join(site, 'index.html')).href);
    await chooseDocument(page, sample, 60);
    await waitForCount(page);  // nothing in the bar moves any more
    const enabled = await page.$$eval('#downloads button:not([disabled])', (b) => b.map((x) => x.dataset.format));
    assert.deepEqual(enabled, expected, 'the page offers the formats the command writes');
    // The html follows the font chosen, as mass11 html --font does.
    const downloads = enabled.map((format) => [format, 'serif']).concat(
      enabled.includes('html') ? [['html', 'mono']] : []);
    for (const [format, font] of downloads) {
      await page.check(`input[name=font][value=${font}]`);
      const download = await downloadOf(page, format);
      const extension = { text: '.txt', html: '.html', md: '.md' }[format];
      assert.equal(download.suggestedFilename(), path.basename(sample, '.m11') + extension);
      const bytes = fs.readFileSync(await download.path());
      const args = format === 'html' ? [format, '--font', font, sample] : [format, sample];
      assert.ok(bytes.equals(command(...args)), `${path.basename(sample)} as ${format} (${font})`);
    }
    await page.close();
  }
});

// Geometry of the text: where each run of a paragraph starts and ends,
// measured from the page's text column, in the frame and in the html page
// itself. The tab stops hold in the viewer when both agree.
async function textGeometry(frame) {
  return frame.evaluate(() => {
    const origin = document.body.getBoundingClientRect().left;
    const rows = [];
    for (const paragraph of document.querySelectorAll('p')) {
      const walker = document.createTreeWalker(paragraph, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects())
          rows.push({ text: node.data.trim().slice(0, 12), left: r.left - origin, right: r.right - origin });
      }
    }
    return rows;
  });
}

test('tab positions, fixed pitch and fonts hold in the frame as in the html page', async (t) => {
  const page = await openViewer(pathToFileURL(path.join(site, 'index.html')).href);
  const frameBox = await page.$eval('#document', (f) => ({ width: f.clientWidth, height: f.clientHeight }));
  const direct = await browser.newPage();
  await direct.setViewportSize(frameBox);
  for (const sample of samples) {
    for (const font of ['serif', 'mono']) {
      await page.bringToFront();  // a page in the background draws late
      const before = renders(await shownRender(page));
      if (font === 'serif') {
        await page.check('input[name=font][value=serif]');
        await chooseDocument(page, sample, 60);
      } else {
        await page.check('input[name=font][value=mono]');
        await waitForPage(page, 1, before);
      }
      const html = await page.$eval('#document', (frame) => frame.srcdoc);
      assert.equal(html, command('html', '--font', font, '--page', '1', '--page-breaks', sample).toString(),
        `${path.basename(sample)} (${font}): the page as mass11 html --font draws it`);
      // Stage 55's measurements, in the viewer's frame.
      const measured = await documentFrame(page).evaluate(measure);
      const file = path.join(scratch, path.basename(sample, '.m11') + '-' + font + '.html');
      fs.writeFileSync(file, html);
      await direct.bringToFront();
      await direct.goto(pathToFileURL(file).href);
      const inViewer = await textGeometry(documentFrame(page));
      const inPage = await textGeometry(direct.mainFrame());
      const again = await direct.evaluate(measure);
      assert.deepEqual([measured.tabs.length, measured.joinsChecked, measured.pitchChecked],
        [again.tabs.length, again.joinsChecked, again.pitchChecked], 'as many stops, joins and columns');
      // Serif pages hold stage 55's measures; a monospace page holds them in
      // the frame as far as it does by itself.
      const failures = positionFailures(measured);
      assert.equal(failures.length, positionFailures(again).length, `${path.basename(sample)} (${font})`);
      if (font === 'serif') assert.deepEqual(failures, [], path.basename(sample));
      else if (failures.length > 0)
        t.diagnostic(`${path.basename(sample)} (mono), in the frame as in the page itself: ${failures[0]}`);
      assert.equal(inViewer.length, inPage.length, `${path.basename(sample)} (${font}): runs`);
      inViewer.forEach((run, i) => {
        const where = `${path.basename(sample)} (${font}) "${run.text}"`;
        assert.ok(Math.abs(run.left - inPage[i].left) <= 1, `${where} starts at ${inPage[i].left}, not ${run.left}`);
        assert.ok(Math.abs(run.right - inPage[i].right) <= 1, `${where} ends at ${inPage[i].right}, not ${run.right}`);
      });
    }
  }
  await direct.close();
  await page.close();
});

test('no request leaves the page, from file:// and from a static server', async () => {
  const server = await serveFolder(site);
  // The folder as a person copies it elsewhere, say onto a USB stick.
  const copy = path.join(scratch, 'USB stick', 'Mass 11 viewer');
  fs.cpSync(site, copy, { recursive: true });
  try {
    for (const base of [pathToFileURL(copy).href + '/', server.url]) {
      const page = await openViewer(base + 'index.html');
      await chooseDocument(page, samples.find((s) => s.endsWith('tabs.m11')) || samples[0], 60);
      await waitForCount(page);
      await downloadOf(page, 'html');
      // The browser may fetch the icon itself, unseen by the page.
      const own = page.seen.requests.filter((url) => !url.startsWith('blob:'))
        .map((url) => url.slice(base.length)).filter((name) => name !== 'favicon.svg');
      assert.deepEqual(own.sort(), siteFiles.filter((name) => name !== 'favicon.svg').sort(),
        `from ${base}: only the site's own files`);
      for (const url of page.seen.requests.filter((u) => u.startsWith('blob:')))
        assert.ok(url.startsWith('blob:' + (base.startsWith('file:') ? 'null' : base.slice(0, -1))), url);
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
      // And the policy refuses any that the page's script would make, even to the server itself.
      const tried = await page.evaluate((url) => fetch(url).then(() => 'fetched', () => 'refused'),
        server.url + 'index.html');
      assert.equal(tried, 'refused');
      await page.close();
    }
    assert.deepEqual(server.requests.sort(), siteFiles.map((f) => '/' + f).sort());
  } finally {
    await server.close();
  }
});

test('a file that is not a document is named in the command\'s warning before its page', async () => {
  const text = path.join(scratch, 'notes.txt');
  fs.writeFileSync(text, 'Plain prose, as a README has it, with no records.\n'.repeat(40));
  const picture = path.join(root, 'docs', 'html-tabs.png');
  const memo = fs.readFileSync(samples.find((s) => s.endsWith('memo.m11')) || samples[0]);
  const damaged = path.join(scratch, 'damaged.m11');
  fs.writeFileSync(damaged, Buffer.concat([memo, Buffer.from('appended')]));
  const page = await openViewer(pathToFileURL(path.join(site, 'index.html')).href);
  // What is shown first for each document: the warning, or its page in the frame.
  await page.evaluate(() => {
    window.__order = [];
    const warning = document.getElementById('warning');
    const frame = document.getElementById('document');
    const name = () => document.getElementById('document-name').textContent;
    new MutationObserver(() => { if (!warning.hidden) window.__order.push([name(), 'warning']); })
      .observe(warning, { attributes: true, attributeFilter: ['hidden'] });
    new MutationObserver(() => window.__order.push([name(), 'page']))
      .observe(frame, { attributes: true, attributeFilter: ['srcdoc'] });
  });
  for (const file of [text, picture, damaged, ...samples]) {
    await chooseDocument(page, file, 60);
    const run = spawnSync(mass11, ['text', file]);
    const said = /^mass11: warning: (.*)\n$/.exec(run.stderr.toString());
    const shown = await page.$eval('#warning', (w) => (w.hidden ? null : w.textContent));
    const order = (await page.evaluate(() => window.__order))
      .filter(([name]) => name === path.basename(file)).map(([, what]) => what);
    if (samples.includes(file)) {
      assert.equal(said, null, `${file}: the command warns: ${run.stderr}`);
      assert.equal(shown, null, `${file}: a sample is not warned about`);
      continue;
    }
    assert.ok(said, `${file}: the command warns`);
    // The command's words after its name for the file; the page names the file by its own name.
    const verdict = said[1].slice(file.length + 2);
    assert.equal(shown, `Warning: ${path.basename(file)}: ${verdict}. What follows is what the filter makes of it.`);
    assert.equal(order[0], 'warning', `${file}: the warning comes before the page (${order})`);
    await page.screenshot({ path: path.join(out, `warning-${path.basename(file)}.png`) });
  }
  assert.deepEqual(page.seen.errors, []);
  await page.close();
});

test('a hostile document shows as text, and no script runs in the document frame', async () => {
  const description = path.join(scratch, 'hostile.desc');
  fs.writeFileSync(description, [
    'ruler   20L                                                                 R',
    'line <script>parent.document.title="run"</script>',
    'line <img src=x onerror="parent.document.title=\'run\'">',
    'line <a href="javascript:parent.document.title=\'run\'">click</a> &amp; &lt;b&gt;',
    'line <iframe srcdoc="<script>alert(1)</script>"></iframe>',
    '',
  ].join('\n'));
  execFileSync(compose, ['--write', description]);
  const hostile = path.join(scratch, 'hostile.m11');
  const page = await openViewer(pathToFileURL(path.join(site, 'index.html')).href);
  await chooseDocument(page, hostile, 60);
  const frame = documentFrame(page);
  assert.equal(await page.$eval('#document', (f) => f.getAttribute('sandbox')), '');
  const shown = await frame.evaluate(() => document.body.innerText);
  assert.equal(wordsDiffer(shown, command('text', hostile).toString()), null);
  assert.match(shown, /<script>parent\.document\.title="run"<\/script>/);
  assert.match(shown, /<img src=x onerror=/);
  assert.match(shown, /<a href="javascript:/);
  assert.equal(await frame.evaluate(() => document.querySelectorAll('script, img, a, iframe').length), 0);

  // Whatever the frame were given, it runs no script: a page with one, put
  // into the same frame, cannot reach the viewer.
  const before = renders(await shownRender(page));
  await page.evaluate(() => {
    window.__heard = 0;
    window.addEventListener('message', (e) => { if (e.data === 'ran') window.__heard += 1; });
    const frame = document.getElementById('document');
    frame.dataset.pending = '1 ' + 1e9;
    frame.srcdoc = '<p>probe</p><script>parent.postMessage("ran", "*"); parent.document.title = "run";</script>' +
      '<img src="data:," onerror="parent.postMessage(\'ran\', \'*\')">';
  });
  await waitForPage(page, 1, before);
  // A script in the frame would have run, and posted, before the frame's load;
  // a message the page posts now comes after any it posted.
  await page.evaluate(() => new Promise((resolve) => {
    window.addEventListener('message', (e) => { if (e.data === 'mark') resolve(); });
    window.postMessage('mark', '*');
  }));
  assert.equal(await page.evaluate(() => window.__heard), 0);
  assert.equal(await page.title(), 'Mass 11 viewer');
  assert.equal(page.seen.dialogs, 0);
  assert.deepEqual(page.seen.errors, []);
  await page.close();
});

test('a 16 MiB document: the first page comes before the whole is read, and the main thread answers meanwhile', async () => {
  const big = path.join(scratch, 'large.m11');
  execFileSync(makeDocument, ['16M', big]);
  assert.equal(fs.statSync(big).size, 16 << 20);
  const page = await openViewer(pathToFileURL(path.join(site, 'index.html')).href);
  // One list, in the order the main thread handles them: the worker's
  // messages (its progress: which task, how far into the file), the frame
  // drawing a page, and a timer the main thread runs whenever it is free.
  // A page that decoded on its main thread would run no timer while the
  // reading went on; what is compared is order, never how long anything took.
  await page.evaluate(() => {
    window.__events = [];
    const frame = document.getElementById('document');
    const bar = document.getElementById('progress');
    window.__workers[0].addEventListener('message', (e) => window.__events.push(
      ['from', e.data.type, e.data.task, e.data.done, e.data.total]));
    frame.addEventListener('load', () => window.__events.push(['shown', frame.dataset.shown]));
    window.__timer = setInterval(() => window.__events.push(
      ['tick', !bar.hidden && bar.value > 0 && bar.value < bar.max]), 20);
  });
  await chooseDocument(page, big, 60);
  const count = await waitForCount(page);
  assert.ok(count > 100, `a large document has many pages (${count})`);
  await downloadOf(page, 'html');
  const events = await page.evaluate(() => { clearInterval(window.__timer); return window.__events; });
  const seen = () => JSON.stringify(events.filter(([kind]) => kind !== 'tick').slice(0, 60));
  const total = 16 << 20;
  const progressOf = (task) => events.filter(([kind, type, t]) => kind === 'from' && type === 'progress' && t === task);
  // The first page was drawn having read only the start of the file; the
  // count and the download read all of it.
  const pageReads = progressOf('page').map(([, , , done]) => done);
  assert.ok(pageReads.length > 0 && pageReads.every((done) => done < total / 2),
    `the first page reads the start of the file only (${pageReads}): ${seen()}`);
  const drawn = events.findIndex(([kind, type]) => kind === 'from' && type === 'page');
  const counted = events.findIndex(([kind, type]) => kind === 'from' && type === 'count');
  assert.ok(drawn >= 0 && drawn < counted, 'the first page comes before the document is counted');
  assert.ok(events.some(([kind, what]) => kind === 'shown' && what.startsWith('1 ')), 'and is drawn');
  for (const task of ['count', 'export'])
    assert.ok(Math.max(...progressOf(task).map(([, , , done]) => done)) >= total - (1 << 20),
      `the ${task} reads the whole file`);
  // While the worker was part way through the whole document, the main thread
  // ran its timer between one progress report and the next, and the bar showed
  // a fraction between none and all.
  const between = [];
  for (const task of ['count', 'export']) {
    const reports = events.map((e, i) => [e, i])
      .filter(([[kind, type, t, done]]) => kind === 'from' && type === 'progress' && t === task && done > 0);
    for (let k = 1; k < reports.length; ++k)
      if (events.slice(reports[k - 1][1], reports[k][1]).some(([kind]) => kind === 'tick')) between.push(task);
  }
  assert.ok(between.includes('count') || between.includes('export'),
    `the timer ran while the worker was part way through the document: ${seen()}`);
  assert.ok(events.some(([kind, partWay]) => kind === 'tick' && partWay), 'the progress bar moved');
  assert.equal(count, pageCount(big, 60));
  await page.close();
});
