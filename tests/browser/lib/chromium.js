// Debian's Chromium, headless, through playwright-core (which downloads no
// browser of its own): the one way the browser tests start it.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

// The chromium found on PATH (Debian's /usr/bin/chromium).
function chromiumPath() {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(folder || '.', 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error('chromium is not on PATH (apt-get install chromium)');
}

// A browser context in a fresh profile of its own (playwright passes it as
// --user-data-dir), removed again by close(). options go to playwright's
// launchPersistentContext (viewport, acceptDownloads, ...).
async function launchChromium(options = {}, extraArgs = []) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'mass11-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ...extraArgs,
  ];
  // Chromium's own sandbox cannot start for root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    args,
    ...options,
  });
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

module.exports = { chromiumPath, launchChromium };
