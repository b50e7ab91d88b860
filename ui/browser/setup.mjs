import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { ARTIFACTS, launchBrowser, openPage, startServer } from './harness.mjs';

/** One server and one browser per test file; `open` gives a fresh page with a fake bridge. */
export function useBrowser() {
  let server;
  let browser;
  const pages = [];
  beforeAll(async () => {
    server = await startServer();
    browser = await launchBrowser();
    await mkdir(ARTIFACTS, { recursive: true });
  });
  afterEach(async () => {
    for (const t of pages.splice(0)) {
      // Nothing may leave the local origin, and the page must run under its policy without complaint.
      expect(t.outside).toEqual([]);
      expect(await t.violations()).toEqual([]);
      expect(t.pageErrors).toEqual([]);
      await t.page.close();
    }
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    open: async (config) => {
      const t = await openPage(browser.context, server.url, config);
      pages.push(t);
      return t;
    },
  };
}

/** Waits out the entry animation, then keeps a screenshot in artifacts/. */
export async function shoot(page, name) {
  await page.waitForTimeout(500);
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

export const STAGES = [
  { name: 'prereqs', title: 'Checking prerequisites', category: 'system', needs_user_input: false },
  { name: 'python', title: 'Installing Python', category: 'system', needs_user_input: false },
  { name: 'agent', title: 'Installing Brindle Agent', category: 'app', needs_user_input: false },
  { name: 'desktop', title: 'Building the desktop app', category: 'app', needs_user_input: true },
];

export const manifest = (stages = STAGES) => ({ type: 'manifest', stages, protocolVersion: 1 });
export const stage = (name, state, extra = {}) => ({ type: 'stage', name, state, ...extra });
export const log = (line, stream = 'stdout', stageName) => ({
  type: 'log',
  line,
  stream,
  ...(stageName ? { stage: stageName } : {}),
});
