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

// Resolves to { browser, close }; close() ends the browser and removes its profile.
export async function launchChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'mass11-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  // launch() would take the profile from its own option; a persistent
  // context is how playwright accepts --user-data-dir.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumOnPath(),
    headless: true,
    args: args.filter((a) => !a.startsWith('--user-data-dir')),
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
