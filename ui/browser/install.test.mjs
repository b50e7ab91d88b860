import { describe, expect, it } from 'vitest';
import { log, manifest, shoot, stage, STAGES, useBrowser } from './setup.mjs';

const LOG_PATH = 'C:\\Users\\ada\\.brindle\\logs\\installer.log';
const ROOT = 'C:\\Users\\ada\\.brindle\\brindle-agent';
const text = (page, selector) => page.locator(selector).innerText();

describe('install mode', () => {
  const browser = useBrowser();

  for (const theme of ['light', 'dark']) {
    it(`walks welcome → progress → success (${theme})`, async () => {
      const t = await browser.open({ theme, logPath: LOG_PATH });
      const { page } = t;

      expect(await page.title()).toBe('Brindle Agent Setup');
      expect(await text(page, 'h1')).toBe('BRINDLE AGENT');
      await expect
        .poll(() => page.locator('.wordmark-measure').getAttribute('aria-hidden'))
        .toBe('true');
      expect(await text(page, '.lead')).toBe(
        'The agent that grows with you. We’ll set things up in the background — takes a few minutes.',
      );
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('[Install]');
      await shoot(page, `welcome-${theme}`);

      // Keyboard only: the focused Install button.
      await page.keyboard.press('Enter');
      await expect.poll(() => page.locator('main').getAttribute('data-screen')).toBe('progress');
      expect((await t.calls()).at(-1)).toEqual({
        cmd: 'start_bootstrap',
        args: { args: { commit: null, branch: null, include_desktop: true, tallow_home: null } },
      });

      await t.emit(
        manifest(),
        stage('prereqs', 'running'),
        stage('prereqs', 'succeeded', { durationMs: 1500 }),
        stage('python', 'running'),
        stage('python', 'skipped', { durationMs: 999 }),
        stage('agent', 'running'),
        log('[bootstrap] using cached install.ps1', 'stdout'),
        log('Collecting brindle-agent', 'stdout', 'agent'),
        log('WARNING: pip is out of date', 'stderr', 'agent'),
      );
      expect(await text(page, '.progress-title')).toBe('Setting up Brindle Agent');
      expect(await text(page, '.progress-subtitle')).toBe(
        'This is a one-time setup. The Brindle installer is downloading dependencies and configuring your machine. Subsequent launches will skip this step.',
      );
      expect(await text(page, '.steps')).toBe('2 of 4 steps complete');
      expect(await page.locator('.steps').getAttribute('class')).toContain('shimmer');
      expect(await text(page, '.percent')).toBe('50%');
      const rows = page.locator('.stage');
      expect(await rows.allInnerTexts()).toEqual([
        // Each row tells its state in words as well as by its mark.
        expect.stringMatching(/^Checking prerequisites\s+, done\s+1\.5s$/),
        expect.stringMatching(/^Installing Python\s+, skipped\s+999ms$/),
        expect.stringMatching(/^Installing Brindle Agent\s+, running\s+0s$/),
        expect.stringMatching(/^Building the desktop app\s+, waiting\s*$/),
      ]);
      expect(await rows.nth(0).locator('.mark--ok').count()).toBe(1);
      expect(await rows.nth(1).locator('.mark--skipped').count()).toBe(1);
      expect(await rows.nth(2).locator('[role="status"][aria-label="Loading"]').count()).toBe(1);
      // The running clock advances by itself.
      await expect.poll(() => text(page, '.stage--running .stage-time'), { timeout: 4000 }).toMatch(/^[12]s$/);
      await shoot(page, `progress-${theme}`);

      // Details: keyboard toggle, lines as text, stderr fainter.
      expect(await page.locator('#live-output').count()).toBe(0);
      await page.locator('.details-toggle').focus();
      await page.keyboard.press('Enter');
      expect(await text(page, '.details-toggle')).toBe('Hide details');
      expect(await page.locator('.details-toggle').getAttribute('aria-expanded')).toBe('true');
      expect(await text(page, '.log-head')).toMatch(/^Live output\s+3 lines$/);
      // The panel lays its lines out in the frame after it opens.
      await expect.poll(() => page.locator('.log-line').count()).toBe(3);
      const [out, err] = await page.evaluate(() =>
        [...document.querySelectorAll('.log-line')].slice(1).map((el) => getComputedStyle(el).color),
      );
      expect(out).not.toBe(err);
      await shoot(page, `details-${theme}`);

      await t.emit(
        stage('agent', 'succeeded', { durationMs: 75_000 }),
        stage('desktop', 'running'),
        stage('desktop', 'succeeded', { durationMs: 62 * 60_000 }),
      );
      expect(await rows.allInnerTexts()).toEqual([
        expect.stringMatching(/1\.5s$/),
        expect.stringMatching(/999ms$/),
        expect.stringMatching(/1m 15s$/),
        expect.stringMatching(/1h 2m$/),
      ]);
      expect(await text(page, '.steps')).toBe('4 of 4 steps complete');
      expect(await text(page, '.percent')).toBe('100%');

      await t.emit({ type: 'complete', installRoot: ROOT, marker: { commit: 'abc' } });
      await expect.poll(() => page.locator('main').getAttribute('data-screen')).toBe('success');
      expect(await text(page, 'h1')).toBe('BRINDLE AGENT IS READY');
      expect(await text(page, '.lead')).toBe(
        'You can launch from here, or any time from your terminal with brindle-agent desktop.',
      );
      expect(await text(page, '.lead code')).toBe('brindle-agent desktop');
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('[Launch]');
      await shoot(page, `success-${theme}`);
    });
  }

  it('shows a running stage as a clock, a failed stage as a red cross without duration', async () => {
    const t = await browser.open();
    await t.page.click('.bracket-btn');
    await t.emit(manifest(), stage('prereqs', 'running'), stage('prereqs', 'failed', { durationMs: 4000, error: 'x' }));
    const row = t.page.locator('.stage').first();
    expect(await row.locator('.mark--failed').count()).toBe(1);
    expect(await row.locator('.stage-time').innerText()).toBe('');
    const cross = await row.locator('.mark--failed').evaluate((el) => getComputedStyle(el).color);
    expect(cross).toBe('rgb(201, 44, 83)');
  });

  it('a manifest with no stages reads 0 of 0 and keeps the bar at 2 %', async () => {
    const t = await browser.open();
    await t.page.click('.bracket-btn');
    await t.emit(manifest([]));
    expect(await text(t.page, '.steps')).toBe('0 of 0 steps complete');
    expect(await text(t.page, '.percent')).toBe('0%');
    expect(await t.page.locator('.bar-fill').evaluate((el) => el.style.width)).toBe('2%');
    const [fill, track] = await t.page.evaluate(() => [
      document.querySelector('.bar-fill').getBoundingClientRect().width,
      document.querySelector('.bar').getBoundingClientRect().width,
    ]);
    expect(fill / track).toBeCloseTo(0.02, 3);
    expect(await t.page.locator('.bar').evaluate((el) => el.getBoundingClientRect().height)).toBe(6);
  });

  it('shows log lines with markup literally', async () => {
    const t = await browser.open();
    await t.page.click('.bracket-btn');
    const line = '<img src=x onerror="window.__pwned=1"><b>bold</b> & <script>alert(1)</script>';
    await t.emit(manifest(), log(line), log('  indented\ttab'));
    await t.page.click('.details-toggle');
    await expect.poll(() => t.page.locator('.log-line').count()).toBe(2);
    expect(await t.page.locator('.log-line').first().innerText()).toBe(line);
    expect(await t.page.locator('.log-list img, .log-list b, .log-list script').count()).toBe(0);
    expect(await t.page.evaluate(() => window.__pwned)).toBeUndefined();
  });

  it('keeps the newest 2000 lines in the panel', async () => {
    const t = await browser.open();
    await t.page.click('.bracket-btn');
    await t.emit(manifest());
    await t.page.click('.details-toggle');
    await t.page.evaluate(() => {
      for (let i = 0; i < 2000; i++) window.__fake.emit('bootstrap', { type: 'log', line: `line ${i}`, stream: 'stdout' });
    });
    await expect.poll(() => t.page.locator('.log-count').innerText()).toBe('2000 lines');
    await t.emit(log('line 2000'));
    expect(await t.page.locator('.log-count').innerText()).toBe('2000 lines');
    const visible = () =>
      t.page.evaluate(() => {
        const box = document.querySelector('.log-scroll').getBoundingClientRect();
        return [...document.querySelectorAll('.log-line')]
          .filter((r) => !r.hidden)
          .map((r) => [r.getBoundingClientRect().top, r.textContent])
          .filter(([top]) => top >= box.top && top < box.bottom)
          .sort((a, b) => a[0] - b[0])
          .map(([, text]) => text);
      });
    // Each new line takes the view to the bottom, where the newest line shows.
    await expect.poll(async () => (await visible()).at(-1), { timeout: 10_000 }).toBe('line 2000');
    await t.page.locator('.log-scroll').evaluate((el) => el.scrollTo({ top: 0, behavior: 'instant' }));
    await expect.poll(async () => (await visible())[0]).toBe('line 1');
    // Only the rows in view exist, whatever the number of lines.
    expect(await t.page.locator('.log-line').count()).toBeLessThan(100);
  });

  it('Cancel is shown while running and sends cancel_bootstrap', async () => {
    const t = await browser.open();
    await t.page.click('.bracket-btn');
    await t.emit(manifest(), stage('prereqs', 'running'));
    await t.page.getByRole('button', { name: 'Cancel' }).click();
    expect((await t.calls()).at(-1)).toEqual({ cmd: 'cancel_bootstrap', args: {} });
    await t.emit({ type: 'failed', stage: 'prereqs', error: 'cancelled' });
    expect(await t.page.getByRole('button', { name: 'Cancel' }).count()).toBe(0);
  });

  for (const theme of ['light', 'dark']) {
    it(`failure, then retry clears the run (${theme})`, async () => {
      const t = await browser.open({ theme, logPath: LOG_PATH });
      const { page } = t;
      await page.click('.bracket-btn');
      await t.emit(
        manifest(),
        stage('prereqs', 'running'),
        log('boom'),
        stage('prereqs', 'failed', { durationMs: 10, error: 'exit Some(1)' }),
        { type: 'failed', stage: 'prereqs', error: 'stage prereqs failed: exit Some(1)' },
      );
      await expect.poll(() => page.locator('main').getAttribute('data-screen')).toBe('failure');
      expect(await text(page, 'h1')).toBe('INSTALL DIDN’T FINISH');
      expect(await page.locator('h1').evaluate((el) => getComputedStyle(el).color)).toBe(
        theme === 'dark' ? 'rgb(214, 129, 120)' : 'rgb(201, 44, 83)',
      );
      expect(await text(page, '.failure-text')).toBe('stage prereqs failed: exit Some(1)');
      expect(await text(page, '.log-path')).toBe(`Log: ${LOG_PATH}`);
      await expect.poll(() => page.evaluate(() => document.activeElement?.innerText)).toBe('Retry install');
      await shoot(page, `failure-${theme}`);

      await page.getByRole('button', { name: 'Open logs' }).click();
      expect((await t.calls()).at(-1)).toEqual({ cmd: 'open_log_dir', args: {} });

      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Enter');
      expect((await t.calls()).at(-1).cmd).toBe('start_bootstrap');
      await expect.poll(() => page.locator('main').getAttribute('data-screen')).toBe('progress');
      expect(await page.locator('.stage').count()).toBe(0);
      expect(await text(page, '.steps')).toBe('Preparing…');
    });
  }

  it('without an error text or a log path the failure screen says so plainly', async () => {
    const t = await browser.open();
    await t.page.click('.bracket-btn');
    await t.emit({ type: 'failed' });
    expect(await text(t.page, '.failure-text')).toBe('Something went wrong during installation.');
    expect(await t.page.locator('.log-path').count()).toBe(0);
  });

  for (const theme of ['light', 'dark']) {
    it(`Launch shows "Launching", then the error block on failure (${theme})`, async () => {
      const t = await browser.open({ theme, hold: ['launch_tallow_desktop'] });
      const { page } = t;
      await page.click('.bracket-btn');
      await t.emit(manifest(STAGES.slice(0, 1)), { type: 'complete', installRoot: ROOT, marker: null });
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('[Launch]');
      await page.keyboard.press('Enter');
      const button = page.locator('.bracket-btn');
      await expect.poll(() => button.textContent()).toBe('[Launching]');
      expect(await button.isDisabled()).toBe(true);
      expect(await button.locator('svg.spin').count()).toBe(1);
      expect((await t.calls()).at(-1)).toEqual({ cmd: 'launch_tallow_desktop', args: { installRoot: ROOT } });
      await shoot(page, `launching-${theme}`);

      await page.evaluate(() =>
        window.__fake.held.launch_tallow_desktop.reject('desktop app not found under C:\\Users\\ada\\.brindle'),
      );
      await expect.poll(() => page.locator('[role="alert"]').count()).toBe(1);
      expect(await text(page, '.alert-title')).toBe('Couldn’t launch the desktop app');
      expect(await text(page, '.alert-text')).toBe('desktop app not found under C:\\Users\\ada\\.brindle');
      expect(await button.isDisabled()).toBe(false);
      expect(await button.textContent()).toBe('[Launch]');
      await shoot(page, `launch-failed-${theme}`);
    });
  }
});
