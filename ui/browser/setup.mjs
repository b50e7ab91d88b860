import { mkdir, readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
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
    open: async (config, extraInit) => {
      const t = await openPage(browser.context, server.url, config, extraInit);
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

const axeSource = readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/** Runs axe-core on the page as it is (colour contrast included) and returns the violations. */
export async function axeViolations(page) {
  // Evaluated through the driver, so the page's policy against inline scripts does not apply.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(await axeSource);
  // The screen as it is read: a screen that is still fading in has text below its contrast for a
  // moment (on a loaded machine, long enough for axe to see it). Endless animations don't end.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return results.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }));
}

/** Where focus is: the focused element's tag and its text or label, or "body" when focus is lost. */
export const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return `${el.tagName.toLowerCase()}:${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim()}`;
  });
