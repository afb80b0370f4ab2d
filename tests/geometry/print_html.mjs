// SPDX-License-Identifier: Apache-2.0
// Prints each DIR/NAME.html in Chromium (headless, the page's own @page size)
// to DIR/NAME.print.pdf for check_geometry.py, and writes DIR/NAME.screen.txt:
// the text that stands, on screen, outside the white page (one line each),
// and DIR/NAME.zoom.txt: the printed content's width in CSS pixels.
//   node tests/geometry/print_html.mjs DIR NAME...
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from '../browser/chromium.mjs';

const [folder, ...names] = process.argv.slice(2);
const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  for (const name of names) {
    await page.goto(pathToFileURL(join(folder, `${name}.html`)).href);
    const outside = await page.evaluate(() => {
      const body = document.body.getBoundingClientRect();
      const found = [];
      for (const p of document.querySelectorAll('p')) {
        const range = document.createRange();
        range.selectNodeContents(p);
        for (const box of range.getClientRects()) {
          if (box.width > 0 && box.right > body.right + 0.5) {
            found.push(`${p.textContent.slice(0, 40)} reaches ${box.right.toFixed(1)}px, the page ${body.right.toFixed(1)}px`);
            break;
          }
        }
      }
      return found;
    });
    writeFileSync(join(folder, `${name}.screen.txt`), outside.map((l) => `${l}\n`).join(''));
    // Printed, Chromium shrinks a page whose content is wider than the paper's
    // text: the content's width (the text boxes have their own widths, so the
    // screen's is the print's), in CSS pixels, gives the zoom.
    const wide = await page.evaluate(() => {
      const body = document.body;
      const left = body.getBoundingClientRect().left + parseFloat(getComputedStyle(body).paddingLeft);
      let right = 0;
      for (const p of document.querySelectorAll('p')) {
        right = Math.max(right, p.getBoundingClientRect().right - left);
        const range = document.createRange();
        range.selectNodeContents(p);
        for (const box of range.getClientRects()) right = Math.max(right, box.right - left);
      }
      return right;
    });
    writeFileSync(join(folder, `${name}.zoom.txt`), `${wide}\n`);
    writeFileSync(join(folder, `${name}.print.pdf`), await page.pdf({ preferCSSPageSize: true }));
  }
} finally {
  await browser.close();
}
