import { describe, expect, it } from 'vitest';
import { log, manifest, stage, useBrowser } from './setup.mjs';

const screenOf = (page) => page.locator('main').getAttribute('data-screen');
const idle = { running: false, completed: false, install_root: null, last_error: null };

describe('start-up and a page loaded again', () => {
  const browser = useBrowser();

  it('shows no mode-specific screen before the mode is known: update mode never flashes Install', async () => {
    const t = await browser.open({ mode: 'update', hold: ['get_mode'], noWait: true }, () => {
      window.__screensSeen = [];
      new MutationObserver(() => {
        const screen = document.querySelector('main')?.getAttribute('data-screen');
        if (screen && window.__screensSeen.at(-1) !== screen) window.__screensSeen.push(screen);
      }).observe(document, { subtree: true, childList: true, attributes: true });
    });
    const { page } = t;
    await page.waitForFunction(() => window.__fake.held.get_mode);
    await page.waitForTimeout(200);
    expect(await screenOf(page)).toBe('starting');
    expect(await page.locator('button').count()).toBe(0);
    await page.evaluate(() => window.__fake.held.get_mode.resolve('update'));
    await expect.poll(() => screenOf(page)).toBe('progress');
    expect(await page.evaluate(() => window.__screensSeen)).toEqual(['starting', 'progress']);
  });

  it('a run going on: its progress screen with Cancel, its stages as they come, then success', async () => {
    const t = await browser.open({ status: { ...idle, running: true } });
    const { page } = t;
    await expect.poll(() => screenOf(page)).toBe('progress');
    expect((await t.calls()).filter((c) => c.cmd === 'get_bootstrap_status')).toHaveLength(1);
    expect(await page.getByRole('button', { name: 'Install' }).count()).toBe(0);
    expect(await page.locator('.steps').innerText()).toBe('Still working…');
    expect(await page.locator('.steps [role="status"]').count()).toBe(1);
    await page.getByRole('button', { name: 'Cancel' }).click();
    expect((await t.calls()).at(-1).cmd).toBe('cancel_bootstrap');
    await t.emit(log('Collecting brindle-agent', 'stdout', 'agent'), stage('agent', 'running'));
    expect(await page.locator('.stage').allTextContents()).toEqual([expect.stringContaining('agent, running')]);
    await t.emit(stage('agent', 'succeeded', { durationMs: 2000 }), { type: 'complete', installRoot: 'C:\\r', marker: null });
    expect(await screenOf(page)).toBe('success');
  });

  it.each([
    ['a finished run: success, and Launch uses its install root', { ...idle, completed: true, install_root: 'C:\\r\\brindle-agent' }, 'success'],
    ['a failed run: its error', { ...idle, last_error: 'stage agent failed: exit Some(1)' }, 'failure'],
    ['nothing ran: the welcome screen', idle, 'welcome'],
  ])('%s', async (_, status, screen) => {
    const t = await browser.open({ status });
    const { page } = t;
    await expect.poll(() => screenOf(page)).toBe(screen);
    if (screen === 'success') {
      await page.keyboard.press('Enter');
      expect((await t.calls()).at(-1)).toEqual({ cmd: 'launch_tallow_desktop', args: { installRoot: 'C:\\r\\brindle-agent' } });
    }
    if (screen === 'failure') expect(await page.locator('.failure-text').innerText()).toBe(status.last_error);
  });
});

describe('the output panel', () => {
  const browser = useBrowser();

  it('is as wide as the longest line it keeps, in 12 px type', async () => {
    const t = await browser.open();
    const { page } = t;
    await page.click('.bracket-btn');
    await t.emit(manifest(), log('x'.repeat(5000)));
    await page.click('.details-toggle');
    const scroller = page.locator('.log-scroll');
    const wide = () => scroller.evaluate((el) => el.scrollWidth > el.clientWidth + 1);
    await expect.poll(wide).toBe(true);
    expect(await page.locator('.log-line').first().evaluate((el) => getComputedStyle(el).fontSize)).toBe('12px');
    await page.evaluate(() => {
      for (let i = 0; i < 2000; i++) window.__fake.emit('bootstrap', { type: 'log', line: `line ${i}`, stream: 'stdout' });
    });
    await expect.poll(() => page.locator('.log-count').innerText()).toBe('2000 lines');
    await expect.poll(wide).toBe(false);
  });

  it('preparing: a spinner, the words and Cancel, until the manifest', async () => {
    const t = await browser.open();
    const { page } = t;
    await page.click('.bracket-btn');
    expect(await page.locator('.steps').innerText()).toBe('Preparing…');
    expect(await page.locator('.steps [role="status"][aria-label="Loading"]').count()).toBe(1);
    await page.getByRole('button', { name: 'Cancel' }).click();
    expect((await t.calls()).at(-1)).toEqual({ cmd: 'cancel_bootstrap', args: {} });
    await t.emit(manifest());
    expect(await page.locator('.steps').innerText()).toBe('4 of 4 steps complete'.replace('4 of 4', '0 of 4'));
  });
});
