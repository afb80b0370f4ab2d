// SPDX-License-Identifier: Apache-2.0
// Measures the viewer (bench/web-viewer runs this). Each round, in turn:
// native mass11 html over the document (the whole process, to a file), then
// in a fresh page choosing the document and waiting for its first page, then
// asking for its last page, then converting it all to html in the worker. Figures are the fastest rounds
// (the least disturbed on a shared machine) and the medians.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchChromium } from '../tests/browser/chromium.mjs';

const [file, roundsText, mass11, nativeHtml] = process.argv.slice(2);
const rounds = Number(roundsText);
const site = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../build-web/site/index.html');
const bytes = fs.statSync(file).size;

const fastest = (list) => Math.min(...list);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const mibPerSecond = (ms) => bytes / 1048576 / (ms / 1000);

(async () => {
  const chromium = await launchChromium();
  const browser = chromium.context;
  const firstPage = [];
  const decode = [];
  const lastPage = [];
  const native = [];
  let same = null;
  try {
    for (let round = 0; round < rounds; ++round) {
      const started = process.hrtime.bigint();
      execFileSync(mass11, ['html', '-o', nativeHtml, file]);
      native.push(Number(process.hrtime.bigint() - started) / 1e6);

      const page = await browser.newPage();
      await page.setViewportSize({ width: 1200, height: 900 });
      await page.goto(pathToFileURL(site).href);
      await page.waitForFunction(() => document.getElementById('identification').textContent.startsWith('Filter:'));
      // From the moment the file input reports the choice to the frame's drawing of page 1.
      await page.evaluate(() => {
        window.__chosen = null;
        window.__drawn = new Promise((resolve) => {
          document.getElementById('open').addEventListener('change', () => { window.__chosen = performance.now(); }, true);
          const frame = document.getElementById('document');
          frame.addEventListener('load', () => { if (frame.dataset.shown) resolve(performance.now()); });
        });
      });
      await page.setInputFiles('#open', file);
      const drawn = await page.evaluate(() => window.__drawn);
      firstPage.push(drawn - (await page.evaluate(() => window.__chosen)));
      await page.waitForFunction(() => /^of \d+$/.test(document.getElementById('page-count').textContent));
      // The last page: every page before it is decoded again without output, as mass11 --page does.
      const count = (await page.textContent('#page-count')).slice(3);
      const asked = await page.evaluate(() => performance.now());
      await page.fill('#page', count);
      await page.$eval('#page', (input) => input.dispatchEvent(new Event('change')));
      await page.waitForFunction((n) => (document.getElementById('document').dataset.shown || '').startsWith(n + ' '), count);
      lastPage.push((await page.evaluate(() => performance.now())) - asked);
      // The whole document as html in the worker, as the download does it.
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#downloads button[data-format=html]')]);
      const saved = await download.path();
      const status = await page.textContent('#status');
      decode.push(Number(/in (\d+) ms/.exec(status)[1]));
      if (same === null) same = fs.readFileSync(saved).equals(fs.readFileSync(nativeHtml));
      await page.close();
    }
  } finally {
    await chromium.close();
  }
  const nativeMs = fastest(native);
  const row = (label, value) => console.log(label.padEnd(58) + value);
  console.log(`document: ${(bytes / 1048576).toFixed(0)} MiB (make-document), ${rounds} rounds each`);
  row('choosing the document to its first page: ms, fastest', fastest(firstPage).toFixed(1));
  row('choosing the document to its first page: ms, median', median(firstPage).toFixed(1));
  row('the last page, asked for once counted: ms, fastest', fastest(lastPage).toFixed(0));
  row('whole document as html in the worker: ms, fastest', fastest(decode).toFixed(0));
  row('whole document as html in the worker: ms, median', median(decode).toFixed(0));
  row('whole document as html in the worker: MiB/s', mibPerSecond(fastest(decode)).toFixed(1));
  row('native mass11 html, whole process: ms, fastest', nativeMs.toFixed(0));
  row('native mass11 html, whole process: ms, median', median(native).toFixed(0));
  row('native mass11 html: MiB/s', mibPerSecond(nativeMs).toFixed(1));
  row('browser / native time (decode speed ratio)', (fastest(decode) / nativeMs).toFixed(2));
  row('browser download equals native output byte for byte', same ? 'yes' : 'NO');
})().catch((error) => { console.error(error); process.exit(1); });
