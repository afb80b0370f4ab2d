// Prints each DIR/NAME.html in Chromium (headless, the page's own @page size)
// to DIR/NAME.print.pdf for check_geometry.py, and writes DIR/NAME.screen.txt:
// the text that stands, on screen, outside the white page (one line each).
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
    writeFileSync(join(folder, `${name}.print.pdf`), await page.pdf({ preferCSSPageSize: true }));
  }
} finally {
  await browser.close();
}
