import { describe, expect, it } from 'vitest';
import { log, manifest, shoot, stage, useBrowser } from './setup.mjs';

const UPDATE_STAGES = [
  { name: 'handoff', title: 'Preparing to update', category: 'update', needs_user_input: false },
  { name: 'update', title: 'Downloading the latest version', category: 'update', needs_user_input: false },
  { name: 'rebuild', title: 'Rebuilding the desktop app', category: 'update', needs_user_input: false },
];
const text = (page, selector) => page.locator(selector).innerText();
const screenOf = (page) => page.locator('main').getAttribute('data-screen');

describe('update mode', () => {
  const browser = useBrowser();

  for (const theme of ['light', 'dark']) {
    it(`starts by itself and ends on "Done" (${theme})`, async () => {
      const t = await browser.open({ theme, mode: 'update', logPath: 'C:\\h\\logs\\installer.log' });
      const { page } = t;
      await expect.poll(screenOf.bind(null, page)).toBe('progress');
      const cmds = (await t.calls()).map((c) => c.cmd);
      expect(cmds.slice(-1)).toEqual(['start_update']);
      expect(cmds).not.toContain('start_bootstrap');

      await t.emit(
        manifest(UPDATE_STAGES),
        stage('handoff', 'running'),
        log('[handoff] waiting for Brindle Agent to close', 'stdout', 'handoff'),
        stage('handoff', 'succeeded', { durationMs: 2300 }),
        stage('update', 'running'),
      );
      expect(await text(page, '.progress-title')).toBe('Updating Brindle Agent');
      expect(await text(page, '.progress-subtitle')).toBe(
        'Brindle Agent is updating to the latest version — this only takes a moment.',
      );
      expect(await text(page, '.steps')).toBe('1 of 3 steps complete');
      expect(await text(page, '.percent')).toBe('33%');
      expect(await page.getByRole('button', { name: 'Cancel' }).count()).toBe(1);
      await shoot(page, `update-progress-${theme}`);

      await t.emit(
        stage('update', 'succeeded', { durationMs: 61_000 }),
        stage('rebuild', 'running'),
        stage('rebuild', 'succeeded', { durationMs: 119_600 }),
        { type: 'complete', installRoot: 'C:\\h\\brindle-agent', marker: null },
      );
      expect(await screenOf(page)).toBe('progress');
      expect(await text(page, '.progress-title')).toBe('Done');
      expect(await page.locator('.stage-time').allInnerTexts()).toEqual(['2.3s', '1m 1s', '2m 0s']);
      expect(await page.getByRole('button', { name: 'Cancel' }).count()).toBe(0);
      expect(await page.locator('.steps').getAttribute('class')).not.toContain('shimmer');
      await shoot(page, `update-done-${theme}`);
    });

    it(`failure and Retry update (${theme})`, async () => {
      const t = await browser.open({ theme, mode: 'update', logPath: 'C:\\h\\logs\\installer.log' });
      const { page } = t;
      await expect.poll(screenOf.bind(null, page)).toBe('progress');
      const still = 'Brindle Agent is still running. Close all Brindle Agent windows and try the update again.';
      await t.emit(
        manifest(UPDATE_STAGES),
        stage('handoff', 'running'),
        stage('handoff', 'succeeded', { durationMs: 10 }),
        stage('update', 'running'),
        stage('update', 'failed', { durationMs: 9000, error: still }),
        { type: 'failed', stage: 'update', error: still },
        { type: 'failed', error: still },
      );
      expect(await screenOf(page)).toBe('failure');
      expect(await text(page, 'h1')).toBe('UPDATE DIDN’T FINISH');
      expect(await text(page, '.failure-text')).toBe(still);
      expect(await text(page, '.retry-btn')).toBe('Retry update');
      await expect.poll(() => page.evaluate(() => document.activeElement?.innerText)).toBe('Retry update');
      await shoot(page, `update-failure-${theme}`);

      await page.keyboard.press('Enter');
      expect((await t.calls()).at(-1)).toEqual({ cmd: 'start_update', args: {} });
      await expect.poll(screenOf.bind(null, page)).toBe('progress');
      expect(await page.locator('.stage').count()).toBe(0);
    });
  }

  it('a failure without text gets the update wording', async () => {
    const t = await browser.open({ mode: 'update' });
    await t.emit({ type: 'failed' });
    expect(await text(t.page, '.failure-text')).toBe('Something went wrong during the update.');
  });

  it('when the mode query fails: a warning, the welcome screen, no update', async () => {
    const t = await browser.open({ mode: 'update', fail: { get_mode: 'window not ready' } });
    await t.page.waitForTimeout(200);
    expect(await screenOf(t.page)).toBe('welcome');
    expect((await t.calls()).map((c) => c.cmd)).not.toContain('start_update');
    expect(await t.warnings()).toContainEqual(expect.stringContaining('failed to fetch installer paths'));
  });
});
