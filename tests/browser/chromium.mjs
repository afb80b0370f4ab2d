// SPDX-License-Identifier: Apache-2.0
// Starts Debian's Chromium headless for the checks in this folder, with a
// fresh profile that is removed again on close. The driver downloads no
// browser: it runs the chromium found on PATH.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function chromiumOnPath() {
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('chromium is not on PATH (apt-get install chromium)');
  }
}

// Resolves to { context, close }: a browser context to open pages in, and
// close(), which ends the browser and removes its profile.
export async function launchChromium() {
  // A persistent context is how playwright starts Chromium with a
  // --user-data-dir of our own: a fresh, empty one.
  const profile = mkdtempSync(join(tmpdir(), 'mass11-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumOnPath(),
      headless: true,
      args,
    });
  } catch (e) {
    rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
